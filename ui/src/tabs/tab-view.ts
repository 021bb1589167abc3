// The tabs under the torrent area: one view per tab name, shown one at a time in the tab strip,
// each told which torrents the grid selected and what the client's ticks report of them.

import type * as commands from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { LogStore } from '../stores/log-store';
import type { SettingsStore } from '../stores/settings-store';
import type { TorrentLive } from '../stores/torrent-live';
import type { TorrentStore } from '../stores/torrent-store';

export const kTabNames = [
  'Category',
  'Files',
  'History',
  'Info',
  'Log',
  'Peers',
  'Search',
  'Trackers',
  'Web Seeds',
] as const;

export type TabName = (typeof kTabNames)[number];

export interface TabContext {
  readonly commands: typeof commands;
  readonly settings: SettingsStore;
  readonly torrents: TorrentStore;
  readonly log: LogStore;
  readonly live: TorrentLive;
}

export interface TabView {
  readonly name: TabName;
  readonly element: HTMLElement;
  // The grid's selection, in the grid's order; the first is the torrent a one-torrent tab shows.
  showTorrents(hashes: readonly string[]): void;
  // A hidden tab skips its per-tick work unless the user wants inactive tabs updated.
  setVisible(visible: boolean): void;
  // One torrent's "update_torrent" argument of this tick: [status map, peers, trackers].
  takeUpdate?(hash: string, update: UiValue): void;
}
