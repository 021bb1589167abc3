// The order of a sorted list and how it follows changes: a full sort when the list changed
// much, and for a few changed rows each taken out and put back where it now belongs.

export type Compare = (a: string, b: string) => number;

// Ties are broken by the rows' order in the list, so equal rows keep their place.
export function sortedOrder(keys: readonly string[], compare: Compare): string[] {
  const position = new Map(keys.map((key, index) => [key, index]));
  return [...keys].sort((a, b) => compare(a, b) || (position.get(a) ?? 0) - (position.get(b) ?? 0));
}

// Puts the changed keys of `order` (sorted before they changed) back in order: the unchanged
// rows are still sorted, so the changed ones, sorted among themselves, are merged into them;
// O(n + k log k) for k changed rows, where a full sort costs O(n log n) compares. Returns
// whether any row moved.
export function resortChanged(
  order: string[],
  changed: ReadonlySet<string>,
  compare: Compare,
): boolean {
  if (changed.size === 0) {
    return false;
  }
  const rest = order.filter((key) => !changed.has(key));
  const back = order.filter((key) => changed.has(key)).sort(compare);
  const merged: string[] = [];
  let r = 0;
  let b = 0;
  while (r < rest.length || b < back.length) {
    const fromRest = rest[r];
    const fromBack = back[b];
    if (fromBack === undefined || (fromRest !== undefined && compare(fromRest, fromBack) <= 0)) {
      merged.push(fromRest as string);
      r += 1;
    } else {
      merged.push(fromBack);
      b += 1;
    }
  }
  const moved = merged.some((key, index) => key !== order[index]);
  merged.forEach((key, index) => (order[index] = key));
  return moved;
}

// A filtered, sorted order after some keys changed: the changed keys leave it, and those that
// `keep` still admits go back in where `compare` puts them; O(n + k log k) for k changed keys.
// `order` (sorted by `compare`) is left as it was.
export function mergeChanged(
  order: readonly string[],
  changed: ReadonlySet<string>,
  keep: (key: string) => boolean,
  compare: Compare,
): string[] {
  const rest = order.filter((key) => !changed.has(key));
  const back = [...changed].filter(keep).sort(compare);
  if (back.length === 0) {
    return rest;
  }
  const merged: string[] = [];
  let r = 0;
  let b = 0;
  while (r < rest.length || b < back.length) {
    const fromRest = rest[r];
    const fromBack = back[b];
    if (fromBack === undefined || (fromRest !== undefined && compare(fromRest, fromBack) <= 0)) {
      merged.push(fromRest as string);
      r += 1;
    } else {
      merged.push(fromBack);
      b += 1;
    }
  }
  return merged;
}
