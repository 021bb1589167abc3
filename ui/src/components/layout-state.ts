// The main window's layout as settings.db keeps it: what each stored value may hold and the
// default for anything else, and the writes, held back a moment so that a drag or a held key
// stores its last value once.

import type { UiValue } from '../bridge/ui-value';
import type { SortState } from '../list/torrent-order';
import { isStatusFacet, type StatusFacet } from '../list/torrent-filter';
import { kTabNames, type TabName } from '../tabs/tab-view';

export const kLayoutKeys = {
  columns: 'main.columns',
  sort: 'main.sort',
  splitter: 'main.splitter',
  tab: 'main.tab',
  filter: 'main.filter',
} as const;

export interface LayoutStore {
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

// The torrent area's share of the height the list and the tabs divide, in percent.
export const kSplitMin = 15;
export const kSplitMax = 85;
export const kSplitDefault = 60;

function field(value: UiValue | undefined, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

export function sortOf(value: UiValue | undefined, columnIds: readonly string[]): SortState | null {
  const column = field(value, 'column');
  const descending = field(value, 'descending');
  return typeof column === 'string' && columnIds.includes(column)
    ? { column, descending: descending === true }
    : null;
}

export function splitOf(value: UiValue | undefined): number {
  return typeof value === 'number' && Number.isFinite(value)
    ? Math.min(kSplitMax, Math.max(kSplitMin, value))
    : kSplitDefault;
}

export function tabOf(value: UiValue | undefined): TabName {
  return kTabNames.find((name) => name === value) ?? 'Info';
}

export interface FacetChoice {
  status: StatusFacet;
  category: string | null;
}

export function facetOf(value: UiValue | undefined): FacetChoice {
  const status = field(value, 'status');
  const category = field(value, 'category');
  return {
    status: isStatusFacet(status) ? status : 'all',
    category: typeof category === 'string' ? category : null,
  };
}

// Writes layout values behind: the last value of a key within `delayMs` is stored, once.
export class LayoutWriter {
  private readonly pending = new Map<string, UiValue>();
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly store: LayoutStore,
    private readonly delayMs = 250,
    private readonly report: (error: unknown) => void = (error) =>
      console.error('velmora: settings.db', error),
  ) {}

  save(key: string, value: UiValue): void {
    this.pending.set(key, value);
    this.timer ??= setTimeout(() => void this.flush(), this.delayMs);
  }

  async flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const writes = [...this.pending];
    this.pending.clear();
    await Promise.all(
      writes.map(([key, value]) => this.store.setLayout(key, value).catch(this.report)),
    );
  }
}
