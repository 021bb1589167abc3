// What the filter box narrows the torrent list to: a text on the name and one status facet and
// one category facet; and the number of torrents under each facet, kept up to date from the
// torrents that changed in a tick rather than counted again over the whole list.

import type { LiveFields } from '../stores/torrent-live';
import type { TorrentRow } from '../stores/torrent-row';
import { statusOf } from './torrent-columns';

export const kStatusFacets = [
  ['all', 'All'],
  ['downloading', 'Downloading'],
  ['seeding', 'Seeding'],
  ['completed', 'Completed'],
  ['checking', 'Checking'],
  ['paused', 'Paused'],
  ['stopped', 'Stopped'],
  ['active', 'Active'],
  ['inactive', 'Inactive'],
  ['error', 'Error'],
] as const;

export type StatusFacet = (typeof kStatusFacets)[number][0];

export function isStatusFacet(value: unknown): value is StatusFacet {
  return kStatusFacets.some(([facet]) => facet === value);
}

const kBit = new Map<StatusFacet, number>(kStatusFacets.map(([facet], at) => [facet, 1 << at]));

function bit(facet: StatusFacet): number {
  return kBit.get(facet) ?? 0;
}

// The status facets a torrent falls under, one bit each in the order of kStatusFacets.
export function statusFacetsOf(row: TorrentRow, live: LiveFields | undefined): number {
  const status = statusOf(row, live);
  let mask = bit('all');
  if (status === 'Downloading' || status === 'Downloading metadata') {
    mask |= bit('downloading');
  }
  if (status === 'Seeding') {
    mask |= bit('seeding');
  }
  if (row.completed !== '' || (live?.pctDone ?? 0) >= 100) {
    mask |= bit('completed');
  }
  if (status.startsWith('Checking') || status === 'Allocating') {
    mask |= bit('checking');
  }
  if (status === 'Paused') {
    mask |= bit('paused');
  }
  if (status === 'Stopped') {
    mask |= bit('stopped');
  }
  if (status === 'Error') {
    mask |= bit('error');
  }
  mask |= (live?.downSpeed ?? 0) > 0 || (live?.upSpeed ?? 0) > 0 ? bit('active') : bit('inactive');
  return mask;
}

export interface TorrentFilter {
  text: string;
  status: StatusFacet;
  category: string | null; // null: every category; '' the torrents without one
}

export const kNoFilter: TorrentFilter = { text: '', status: 'all', category: null };

export function isNoFilter(filter: TorrentFilter): boolean {
  return filter.text.trim() === '' && filter.status === 'all' && filter.category === null;
}

// The text's words: each must be in the name, one starting with "-" must not.
export function textMatcher(text: string): (name: string) => boolean {
  const words = text
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word !== '' && word !== '-');
  const wanted = words.filter((word) => !word.startsWith('-'));
  const unwanted = words.filter((word) => word.startsWith('-')).map((word) => word.slice(1));
  if (words.length === 0) {
    return () => true;
  }
  return (name) => {
    const lower = name.toLowerCase();
    return (
      wanted.every((word) => lower.includes(word)) && !unwanted.some((word) => lower.includes(word))
    );
  };
}

// Whether a torrent is shown under `filter`; `nameMatches` is textMatcher(filter.text).
export function filterMatches(
  filter: TorrentFilter,
  nameMatches: (name: string) => boolean,
  row: TorrentRow,
  facets: number,
): boolean {
  return (
    (facets & bit(filter.status)) !== 0 &&
    (filter.category === null || row.category === filter.category) &&
    nameMatches(row.name)
  );
}

// The number of torrents under each status facet and each category. A torrent's facets are
// remembered, so one that changed costs the same however long the list is.
export class FacetCounts {
  private readonly masks = new Map<string, number>();
  private readonly categoryOf = new Map<string, string>();
  private readonly statusCounts = new Array<number>(kStatusFacets.length).fill(0);
  private readonly categoryCounts = new Map<string, number>();
  // grows at every change of a count, so a view redraws its counts only when they changed
  version = 0;

  status(facet: StatusFacet): number {
    return this.statusCounts[kStatusFacets.findIndex(([each]) => each === facet)] ?? 0;
  }

  // '' counts the torrents without a category.
  category(name: string): number {
    return this.categoryCounts.get(name) ?? 0;
  }

  // The facets of a torrent's own (its mask from statusFacetsOf); undefined mask: it is gone.
  set(hash: string, row: TorrentRow | undefined, mask: number | undefined): void {
    const oldMask = this.masks.get(hash);
    const oldCategory = this.categoryOf.get(hash);
    if (row !== undefined && mask === oldMask && row.category === oldCategory) {
      return;
    }
    if (oldMask !== undefined && oldCategory !== undefined) {
      this.add(oldMask, oldCategory, -1);
    }
    if (row === undefined || mask === undefined) {
      this.masks.delete(hash);
      this.categoryOf.delete(hash);
    } else {
      this.masks.set(hash, mask);
      this.categoryOf.set(hash, row.category);
      this.add(mask, row.category, 1);
    }
    this.version += 1;
  }

  // Counts the whole list again (the list itself changed), one pass.
  recount(rows: Iterable<[TorrentRow, number]>): void {
    this.masks.clear();
    this.categoryOf.clear();
    this.statusCounts.fill(0);
    this.categoryCounts.clear();
    for (const [row, mask] of rows) {
      this.masks.set(row.hash, mask);
      this.categoryOf.set(row.hash, row.category);
      this.add(mask, row.category, 1);
    }
    this.version += 1;
  }

  maskOf(hash: string): number {
    return this.masks.get(hash) ?? 0;
  }

  private add(mask: number, category: string, by: number): void {
    for (let at = 0; at < kStatusFacets.length; at += 1) {
      if ((mask & (1 << at)) !== 0) {
        this.statusCounts[at] = (this.statusCounts[at] ?? 0) + by;
      }
    }
    this.categoryCounts.set(category, (this.categoryCounts.get(category) ?? 0) + by);
  }
}
