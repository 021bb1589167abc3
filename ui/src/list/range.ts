// Which rows of a fixed-height list are drawn: the visible ones plus an overscan below and
// above, so a short scroll finds its rows ready.

export const kOverscan = 20;

export interface RowRange {
  first: number; // the first row drawn
  end: number; // one past the last row drawn
}

// The rows a viewport of `height` pixels scrolled to `scrollTop` shows, with `overscan` rows
// split over both sides; empty for an empty list.
export function visibleRange(
  scrollTop: number,
  height: number,
  rowHeight: number,
  count: number,
  overscan = kOverscan,
): RowRange {
  const size = poolSize(height, rowHeight, overscan);
  const top = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const first = Math.max(0, Math.min(top - Math.floor(overscan / 2), count - size));
  return { first, end: Math.min(count, first + size) };
}

// How many row elements a viewport needs at most: the rows that fit (a partial row at each
// edge included) plus the overscan. It does not depend on the number of rows.
export function poolSize(height: number, rowHeight: number, overscan = kOverscan): number {
  return Math.ceil(Math.max(0, height) / rowHeight) + 1 + overscan;
}
