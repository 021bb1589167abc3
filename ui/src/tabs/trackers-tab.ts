// Trackers: the first selected torrent's trackers with their last answers, and the menu that
// adds (through the list the user saved), deletes, reannounces and scrapes them.

import type { UiValue } from '../bridge/ui-value';
import { showAddTrackerDialog } from '../dialogs/add-tracker-dialog';
import { confirmItemDelete } from '../dialogs/delete-item-dialog';
import { showTrackerManagerDialog } from '../dialogs/tracker-manager-dialog';
import { kYes } from '../dialogs/dialog-values';
import { type TrackerRow, trackersOf } from './tab-data';
import { openTabMenu } from './tab-menu';
import { partOf, reportError, TorrentTab } from './tab-base';
import { type TableColumn, TabTable } from './tab-table';
import type { TabContext } from './tab-view';

const kStateText: Record<TrackerRow['state'], string> = {
  updating: 'Updating',
  working: 'Working',
  failed: 'Not working',
  idle: '',
};

function count(value: number): string {
  return value < 0 ? '' : String(value);
}

const kColumns: TableColumn<TrackerRow>[] = [
  {
    id: 'state',
    caption: '',
    label: 'Status',
    width: 90,
    text: (tracker) => kStateText[tracker.state],
  },
  { id: 'tracker', caption: 'Tracker', width: 260, text: (tracker) => tracker.url },
  {
    id: 'seeds',
    caption: 'Seeds',
    width: 60,
    numeric: true,
    text: (tracker) => count(tracker.seeds),
    key: (tracker) => tracker.seeds,
  },
  {
    id: 'peers',
    caption: 'Peers',
    width: 60,
    numeric: true,
    text: (tracker) => count(tracker.peers),
    key: (tracker) => tracker.peers,
  },
  {
    id: 'next',
    caption: 'Next Announce',
    width: 110,
    numeric: true,
    text: (tracker) => tracker.nextAnnounce,
    key: (tracker) => tracker.nextAnnounceSeconds,
  },
  { id: 'message', caption: 'Message', width: 240, text: (tracker) => tracker.message },
];

// two ticks of the client
const kTickLagMs = 2000;

// The rows of a list of URLs before the client reported on them.
function unreported(urls: readonly string[]): TrackerRow[] {
  return urls.map((url, index) => ({
    url,
    index,
    state: 'idle',
    seeds: -1,
    peers: -1,
    nextAnnounce: '',
    nextAnnounceSeconds: 0,
    message: '',
  }));
}

function savedTrackers(text: string): string[] {
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list)
      ? list.filter((item): item is string => typeof item === 'string')
      : [];
  } catch {
    return [];
  }
}

export class TrackersTab extends TorrentTab {
  readonly table: TabTable<TrackerRow>;
  private reported = false;
  // until when the lists of the ticks may be older than the one shown
  private heldUntil = 0;

  constructor(context: TabContext) {
    super('Trackers', context);
    this.table = new TabTable<TrackerRow>({
      label: 'Trackers',
      columns: kColumns,
      keyOf: (tracker) => tracker.url,
      state: (tracker) => ({ 'data-tracker': tracker.state }),
      onMenu: (x, y) => this.openMenu(x, y),
      onDelete: () => void this.deleteTrackers(),
      idPrefix: 'tracker-row-',
    });
    this.element.append(this.table.element);
    context.torrents.list.subscribe(() => {
      if (!this.reported) {
        this.invalidate();
      }
    });
  }

  protected override torrentChanged(): void {
    this.reported = false;
    this.table.setRows([]);
  }

  protected override applyUpdate(update: UiValue): void {
    const trackers = trackersOf(partOf(update, 2));
    // The client reads a tick's tracker lists as it asks for the tick's statuses and sends
    // them a tick later: a list changed meanwhile comes back as it was before the change.
    // The list sent on its own after the change is the newer one.
    const alone = partOf(update, 0) === null;
    if (alone) {
      this.heldUntil = Date.now() + kTickLagMs;
    } else if (Date.now() < this.heldUntil) {
      return;
    }
    if (trackers !== null) {
      this.reported = true;
      this.table.setRows(trackers);
    }
  }

  protected refresh(): void {
    if (!this.reported) {
      const row = this.hash === null ? undefined : this.context.torrents.list.get(this.hash);
      this.table.setRows(unreported(row?.trackers ?? []));
    }
    this.table.redraw();
  }

  private openMenu(x: number, y: number): void {
    const one = this.hash !== null;
    const chosen = this.table.selectedRows().length > 0;
    openTabMenu(
      [
        { text: 'Add Tracker', enabled: one, run: () => void this.addTracker() },
        { text: 'Delete Tracker', enabled: chosen, run: () => void this.deleteTrackers() },
        { text: 'Reannounce Tracker', enabled: one, run: () => void this.reannounce() },
        { text: 'Scrape Tracker', enabled: chosen, run: () => void this.scrape() },
        { text: 'Tracker Manager', enabled: true, run: () => void this.manageTrackers() },
      ],
      x,
      y,
      'Trackers',
    );
  }

  async manageTrackers(): Promise<void> {
    await showTrackerManagerDialog(this.context.commands, this.context.settings).catch(
      reportError('tracker manager'),
    );
  }

  // The list changed here: shown (and kept for the next start) before the client reports.
  private showList(hash: string, urls: string[]): void {
    this.context.torrents.update(hash, { trackers: urls });
    if (hash === this.hash) {
      this.heldUntil = Date.now() + kTickLagMs;
      this.reported = false;
      this.table.setRows(unreported(urls));
    }
  }

  async addTracker(): Promise<void> {
    const hash = this.hash;
    if (hash === null) {
      return;
    }
    const { settings } = this.context;
    const current = this.table.shownRows().sort((a, b) => a.index - b.index);
    const choice = await showAddTrackerDialog(
      current.map((tracker) => tracker.url),
      savedTrackers(settings.get('saved_trackers')),
    );
    if (choice === null) {
      return;
    }
    settings.set('saved_trackers', JSON.stringify(choice.saved)).catch(reportError('settings.db'));
    await this.context.commands
      .set_torrent_trackers(hash, choice.trackers)
      .catch(reportError('set_torrent_trackers'));
    this.showList(hash, choice.trackers);
  }

  async deleteTrackers(): Promise<void> {
    const hash = this.hash;
    const chosen = this.table.selectedRows();
    if (hash === null || chosen.length === 0) {
      return;
    }
    if ((await confirmItemDelete('tracker', chosen.length, this.context.settings)) !== kYes) {
      return;
    }
    // from the last: each deletion moves the trackers after it up by one
    const indexes = chosen.map((tracker) => tracker.index).sort((a, b) => b - a);
    for (const index of indexes) {
      await this.context.commands
        .do_delete_trackers(hash, index)
        .catch(reportError('do_delete_trackers'));
    }
    const gone = new Set(chosen.map((tracker) => tracker.url));
    const rest = this.table
      .shownRows()
      .sort((a, b) => a.index - b.index)
      .map((tracker) => tracker.url)
      .filter((url) => !gone.has(url));
    this.showList(hash, rest);
  }

  // The selected trackers, or all of them (-1) when none is selected.
  private targets(): number[] {
    const chosen = this.table.selectedRows().map((tracker) => tracker.index);
    return chosen.length > 0 ? chosen : [-1];
  }

  async reannounce(): Promise<void> {
    const hash = this.hash;
    if (hash !== null) {
      for (const index of this.targets()) {
        await this.context.commands
          .do_update_trackers(hash, index)
          .catch(reportError('do_update_trackers'));
      }
    }
  }

  async scrape(): Promise<void> {
    const hash = this.hash;
    if (hash !== null) {
      for (const index of this.targets()) {
        await this.context.commands
          .do_scrape_trackers(hash, index)
          .catch(reportError('do_scrape_trackers'));
      }
    }
  }
}
