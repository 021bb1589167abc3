// The torrents as both views of the main window show them: the list narrowed by the filter,
// sorted by a column, with one selection and one focus, and the facet counts of the filter
// box. The views draw from it; it holds nothing of the DOM, so it runs under node:test.

import type { LiveFields, TorrentLive } from '../stores/torrent-live';
import type { TorrentList } from '../stores/torrent-list';
import type { TorrentRow } from '../stores/torrent-row';
import { isMoveKey, moveTarget, Selection } from './selection';
import { mergeChanged, sortedOrder } from './sort';
import { kTorrentColumns, type TorrentColumn } from './torrent-columns';
import {
  FacetCounts,
  filterMatches,
  isNoFilter,
  kNoFilter,
  statusFacetsOf,
  textMatcher,
  type TorrentFilter,
} from './torrent-filter';

export interface SortState {
  column: string; // a column id of kTorrentColumns
  descending: boolean;
}

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function compareKeys(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') {
    return a - b;
  }
  return collator.compare(String(a), String(b));
}

export class TorrentOrder {
  readonly selection = new Selection();
  readonly counts = new FacetCounts();
  // grows whenever the selection (or the order of the selected rows) may have changed
  selectionVersion = 0;
  private order: string[] = [];
  private positions: Map<string, number> | null = null;
  private orderStale = true;
  private sortState: SortState | null = null;
  private sortColumn: TorrentColumn | undefined;
  private filterState: TorrentFilter = kNoFilter;
  private nameMatches: (name: string) => boolean = () => true;
  private readonly sortKeys = new Map<string, number | string>();
  private readonly changed = new Set<string>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly list: TorrentList,
    private readonly live: TorrentLive,
  ) {
    list.subscribe(() => {
      this.orderStale = true;
      this.notify();
    });
    live.subscribe((changed) => {
      for (const hash of changed) {
        this.changed.add(hash);
      }
      this.notify();
    });
  }

  // listener() runs when the views have something new to draw.
  subscribe(listener: () => void): () => boolean {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get count(): number {
    return this.order.length;
  }

  get sort(): SortState | null {
    return this.sortState;
  }

  get filter(): TorrentFilter {
    return this.filterState;
  }

  hashAt(index: number): string | undefined {
    return this.order[index];
  }

  rowAt(index: number): TorrentRow | undefined {
    return this.list.get(this.order[index] ?? '');
  }

  liveOf(hash: string): LiveFields | undefined {
    return this.live.get(hash);
  }

  // The row of a torrent in the order shown, -1 when it is not shown.
  indexOf(hash: string): number {
    if (this.positions === null) {
      this.positions = new Map(this.order.map((each, index) => [each, index]));
    }
    return this.positions.get(hash) ?? -1;
  }

  // The hashes in the order shown.
  get shownOrder(): readonly string[] {
    return this.order;
  }

  // The selected torrents that are shown, in the order shown.
  selectedHashes(): string[] {
    return this.order.filter((hash) => this.selection.has(hash));
  }

  setSort(sort: SortState | null): void {
    this.sortColumn = kTorrentColumns.find((column) => column.id === sort?.column);
    this.sortState = sort !== null && this.sortColumn !== undefined ? { ...sort } : null;
    this.invalidate();
  }

  // A header click: a column sorts ascending (numbers largest first) and turns on a second click.
  sortBy(column: string): void {
    const def = kTorrentColumns.find((each) => each.id === column);
    if (def !== undefined) {
      this.setSort(
        this.sortState?.column === column
          ? { column, descending: !this.sortState.descending }
          : { column, descending: def.numeric },
      );
    }
  }

  setFilter(filter: TorrentFilter): void {
    this.filterState = { ...filter };
    this.nameMatches = textMatcher(filter.text);
    this.invalidate();
  }

  // Brings the order and the counts up to date: a full pass after the list itself changed,
  // otherwise only the torrents whose live fields changed are placed again.
  prepare(): void {
    if (this.orderStale) {
      this.orderStale = false;
      this.changed.clear();
      this.selection.forget((hash) => this.list.get(hash) === undefined);
      this.selectionVersion += 1;
      const shown: string[] = [];
      const counted: [TorrentRow, number][] = [];
      for (const row of this.list.inOrder()) {
        const mask = statusFacetsOf(row, this.live.get(row.hash));
        counted.push([row, mask]);
        if (filterMatches(this.filterState, this.nameMatches, row, mask)) {
          shown.push(row.hash);
        }
      }
      this.counts.recount(counted);
      this.sortKeys.clear();
      if (this.sortState !== null) {
        shown.forEach((hash) => this.refreshKey(hash));
      }
      this.order = this.sortState === null ? shown : sortedOrder(shown, this.compare);
      this.positions = null;
    } else if (this.changed.size > 0) {
      for (const hash of this.changed) {
        const row = this.list.get(hash);
        this.counts.set(hash, row, row && statusFacetsOf(row, this.live.get(hash)));
        if (this.sortState !== null) {
          this.refreshKey(hash);
        }
      }
      if (this.sortState !== null || !isNoFilter(this.filterState)) {
        const before = this.order;
        this.order = mergeChanged(before, this.changed, this.keeps, this.compare);
        if (this.order.some((hash, index) => hash !== before[index])) {
          this.positions = null;
          this.selectionVersion += 1;
        }
      }
      this.changed.clear();
    }
  }

  // A click (`toggles`: Ctrl toggles the row) or a key (Ctrl only moves the focus).
  select(index: number, shift: boolean, ctrl: boolean, toggles: boolean): void {
    const hash = this.order[index];
    if (hash === undefined) {
      return;
    }
    if (shift) {
      const anchor = this.selection.anchor === null ? -1 : this.indexOf(this.selection.anchor);
      this.selection.extendTo(index, anchor, (at) => this.order[at]);
    } else if (ctrl && toggles) {
      this.selection.toggle(hash);
    } else if (ctrl) {
      this.selection.focus = hash;
    } else {
      this.selection.only(hash);
    }
    this.selectionChanged();
  }

  selectOnly(hash: string): void {
    this.selection.only(hash);
    this.selectionChanged();
  }

  toggle(hash: string): void {
    this.selection.toggle(hash);
    this.selectionChanged();
  }

  selectAll(all: boolean): void {
    if (all) {
      this.selection.selectAll();
    } else {
      this.selection.clear();
    }
    this.selectionChanged();
  }

  // The selection keys of both views; answers the row to scroll to (-1: none), or undefined
  // for a key it does not take.
  key(event: KeyLike, rowsPerPage: number): number | undefined {
    const ctrl = event.ctrlKey || event.metaKey;
    const focus = this.selection.focus;
    if (ctrl && event.key.toLowerCase() === 'a') {
      this.selectAll(true);
      return -1;
    }
    if (isMoveKey(event.key)) {
      const from = focus === null ? -1 : this.indexOf(focus);
      const target = moveTarget(event.key, from, this.order.length, rowsPerPage);
      if (target >= 0) {
        this.select(target, event.shiftKey, ctrl, false);
      }
      return target;
    }
    if (event.key === ' ' && focus !== null) {
      if (ctrl) {
        this.toggle(focus);
      } else {
        this.selectOnly(focus);
      }
      return this.indexOf(focus);
    }
    return undefined;
  }

  private selectionChanged(): void {
    this.selectionVersion += 1;
    this.notify();
  }

  private invalidate(): void {
    this.orderStale = true;
    this.notify();
  }

  private notify(): void {
    for (const listener of this.listeners) {
      listener();
    }
  }

  private readonly keeps = (hash: string): boolean => {
    const row = this.list.get(hash);
    return (
      row !== undefined &&
      filterMatches(this.filterState, this.nameMatches, row, this.counts.maskOf(hash))
    );
  };

  // By the sort column, or without one by the list's own order.
  private readonly compare = (a: string, b: string): number => {
    if (this.sortState === null) {
      return this.list.indexOf(a) - this.list.indexOf(b);
    }
    const order = compareKeys(this.sortKeys.get(a) ?? 0, this.sortKeys.get(b) ?? 0);
    return this.sortState.descending ? -order : order;
  };

  private refreshKey(hash: string): void {
    const row = this.list.get(hash);
    if (row && this.sortColumn) {
      this.sortKeys.set(hash, this.sortColumn.key(row, this.live.get(hash)));
    }
  }
}
