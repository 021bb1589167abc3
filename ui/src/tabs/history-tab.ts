// The History tab: the torrents added in earlier runs and this one, newest first, kept with the
// layout in settings.db. A row adds its torrent again by hash; "Delete History On Exit" keeps
// the list for the run only: the next start begins with an empty one.

import type { UiValue } from '../bridge/ui-value';
import { kYes } from '../dialogs/dialog-values';
import { confirmTab } from '../dialogs/tab-confirm-dialog';
import { sizeText } from '../list/format';
import { infoHashHex } from '../stores/torrent-row';
import { TabGrid } from './search-tab-grid';
import { openTabMenu, type TabItem } from './search-tab-menu';
import type { TabContext, TabView } from './tab-view';

export const kHistoryKey = 'history';
// the oldest entries go beyond this many
export const kHistoryLimit = 5000;

export interface HistoryEntry {
  hash: string;
  name: string;
  size: number;
  date: string;
  trackers: string[];
}

function field(map: UiValue | undefined, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

// The entry an "add_torrent_alert" map makes, or null without a hash.
export function historyEntryOf(map: UiValue, now: Date = new Date()): HistoryEntry | null {
  const hash = infoHashHex(field(map, 'hash'));
  if (hash === null) {
    return null;
  }
  const name = field(map, 'name');
  const size = field(map, 'total_size');
  const trackers = field(map, 'trackers');
  const added = field(map, 'added_time');
  return {
    hash,
    name: typeof name === 'string' && name !== '' ? name : hash,
    size: typeof size === 'number' ? size : 0,
    date:
      typeof added === 'string' && added !== ''
        ? added
        : now.toISOString().slice(0, 19).replace('T', ' '),
    trackers: Array.isArray(trackers)
      ? trackers.flatMap((entry) => {
          const url = typeof entry === 'string' ? entry : field(entry, 'name');
          return typeof url === 'string' && url !== '' ? [url] : [];
        })
      : [],
  };
}

// The stored list, whatever was stored.
export function historyOf(stored: UiValue | undefined): HistoryEntry[] {
  if (!Array.isArray(stored)) {
    return [];
  }
  return stored.flatMap((item) => {
    const hash = infoHashHex(field(item, 'hash'));
    if (hash === null) {
      return [];
    }
    const name = field(item, 'name');
    const size = field(item, 'size');
    const date = field(item, 'date');
    const trackers = field(item, 'trackers');
    return [
      {
        hash,
        name: typeof name === 'string' ? name : hash,
        size: typeof size === 'number' ? size : 0,
        date: typeof date === 'string' ? date : '',
        trackers: Array.isArray(trackers)
          ? trackers.filter((url): url is string => typeof url === 'string')
          : [],
      },
    ];
  });
}

class HistoryTab implements TabView {
  readonly name = 'History' as const;
  readonly element = document.createElement('section');
  private readonly grid: TabGrid;
  private entries: HistoryEntry[];
  private visible = false;
  private saving = false;

  constructor(private readonly context: TabContext) {
    this.element.className = 'history-tab tab-pane';
    this.element.setAttribute('aria-label', 'History');
    this.grid = new TabGrid({
      label: 'History',
      idPrefix: 'history-row-',
      columns: [
        { id: 'date', caption: 'Date', width: 160 },
        { id: 'size', caption: 'Size', width: 90, numeric: true },
        { id: 'name', caption: 'Name', width: 420 },
      ],
    });
    this.grid.onActivate = () => this.run('add');
    this.grid.onMenu = (x, y) => this.openMenu(x, y);
    this.element.append(this.grid.element);
    const settings = context.settings;
    if (settings.get('delete_history_on_exit')) {
      this.entries = [];
      this.save();
    } else {
      this.entries = historyOf(settings.layout(kHistoryKey));
    }
    window.addEventListener('velmora:add_torrent_alert', (event) => {
      const entry = historyEntryOf((event as CustomEvent<UiValue>).detail);
      const known = entry !== null && context.torrents.list.get(entry.hash) !== undefined;
      if (entry !== null && !known && !this.entries.some((each) => each.hash === entry.hash)) {
        this.entries.unshift(entry);
        this.entries.length = Math.min(this.entries.length, kHistoryLimit);
        this.save();
        this.show();
      }
    });
    this.show();
  }

  showTorrents(): void {
    // the history is the page's, whichever torrents are chosen
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    this.show();
  }

  private show(): void {
    if (!this.visible) {
      return;
    }
    const entries = this.entries;
    this.grid.setRows(
      {
        count: entries.length,
        key: (index) => entries[index]?.hash ?? '',
        text: (index, column) => {
          const entry = entries[index];
          if (entry === undefined) {
            return '';
          }
          return column === 0 ? entry.date : column === 1 ? sizeText(entry.size) : entry.name;
        },
      },
      (hash) => entries.some((entry) => entry.hash === hash),
    );
  }

  // Written behind: a burst of adds (a restore) is one write.
  private save(): void {
    if (this.saving) {
      return;
    }
    this.saving = true;
    setTimeout(() => {
      this.saving = false;
      this.context.settings
        .setLayout(kHistoryKey, this.entries as unknown as UiValue)
        .catch((error: unknown) => console.error('velmora: settings.db', error));
    }, 250);
  }

  private chosen(): HistoryEntry[] {
    return this.grid.selectedIndices().flatMap((index) => {
      const entry = this.entries[index];
      return entry === undefined ? [] : [entry];
    });
  }

  private openMenu(x: number, y: number): void {
    const any = this.chosen().length > 0;
    const items: TabItem[] = [
      { name: 'add', text: 'Add Torrent', enabled: any },
      { name: 'clear', text: 'Clear List', enabled: this.entries.length > 0 },
      { name: 'delete', text: 'Delete', enabled: any },
      {
        name: 'on-exit',
        text: 'Delete History On Exit',
        checked: this.context.settings.get('delete_history_on_exit'),
      },
    ];
    openTabMenu(items, x, y, 'History', (name) => this.run(name));
  }

  private run(name: string): void {
    void this.perform(name).catch((error: unknown) => console.error(`velmora: ${name}`, error));
  }

  private async perform(name: string): Promise<void> {
    const { commands, settings } = this.context;
    if (name === 'add') {
      for (const entry of this.chosen()) {
        await commands.do_add_history_hash(entry.hash, entry.name, entry.trackers);
      }
    } else if (name === 'clear') {
      if ((await confirmTab('delete-history', settings)) === kYes) {
        this.entries = [];
      }
    } else if (name === 'delete') {
      const gone = new Set(this.chosen().map((entry) => entry.hash));
      if (gone.size > 0 && (await confirmTab('delete-history', settings)) === kYes) {
        this.entries = this.entries.filter((entry) => !gone.has(entry.hash));
      }
    } else if (name === 'on-exit') {
      await settings.set('delete_history_on_exit', !settings.get('delete_history_on_exit'));
    }
    this.save();
    this.show();
  }
}

export function createHistoryTab(context: TabContext): TabView {
  return new HistoryTab(context);
}
