// The main page: the main window (the torrent grid and the status bar) fed from the stores and
// the client's ticks, and the answers a client needs from its main page to start, to restore
// its torrents and to add new ones. With ?console=1 in its address it shows the developer's
// command console instead of the window.

import * as commands from '../bridge/api.generated';
import { definePageFunctions, velmora } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import '../components/command-console';
import '../components/status-bar';
import type { StatusBar } from '../components/status-bar';
import { TorrentGrid } from '../components/torrent-grid';
import { LogStore } from '../stores/log-store';
import { storePageFunctions } from '../stores/page-functions';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';
import { TorrentLive } from '../stores/torrent-live';
import { TorrentStore } from '../stores/torrent-store';

// The answer to pre_add_torrent and show_magnet_options: add at once, started, no category.
function addAtOnce(trackers: UiValue, folder: UiValue): UiValue[] {
  return [1, false, true, 0, '', trackers, folder, false];
}

function field(value: UiValue, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

const transport = httpTransport((path) => velmora.address(path));
const stores = {
  settings: SettingsStore.open(transport),
  torrents: TorrentStore.open(transport),
  log: LogStore.open(transport),
};
const live = new TorrentLive();
stores.log.catch((error: unknown) => console.error('velmora: log.db cannot be used', error));

const fromStores = storePageFunctions(stores, commands);

definePageFunctions({
  ...fromStores,
  // gone from the list: its live fields go too
  torrent_deleted_alert: (hash) => {
    if (typeof hash === 'string') {
      live.forget(hash.toLowerCase());
    }
    return fromStores.torrent_deleted_alert?.(hash);
  },
  // No dialogs yet: a torrent file starts at once with what it brings.
  pre_add_torrent: (torrent) =>
    addAtOnce(field(torrent, 'trackers') ?? [], field(torrent, 'save_path') ?? ''),
  show_magnet_options: async () => addAtOnce([], await commands.get_user_download_folder()),
  get_files_prioraty: () => [],
  do_exit: () => 1,
  update_torrent: (update) => {
    live.take(update);
    return null;
  },
  do_statusbar: (map) => {
    document.querySelector<StatusBar>('velmora-status-bar')?.show(map);
    return null;
  },
});

async function showMainWindow(): Promise<void> {
  document.body.className = 'main-window';
  const area = document.createElement('main');
  area.className = 'torrent-area';
  const statusBar = document.createElement('velmora-status-bar');
  statusBar.setAttribute('role', 'contentinfo');
  document.body.append(area, statusBar);
  try {
    const { list } = await stores.torrents;
    area.append(new TorrentGrid(list, live).element);
  } catch (error) {
    console.error('velmora: the torrent list cannot be shown', error);
  }
}

if (new URLSearchParams(location.search).get('console') === '1') {
  document.body.className = 'console';
  document.body.append(document.createElement('velmora-command-console'));
} else {
  void showMainWindow();
}
// The client's tick (the torrents' updates, the status bar, the alerts) runs from now on.
commands.start_timer().catch((error: unknown) => console.error('velmora: start_timer', error));

// The developer's handles on the commands' typed wrappers and the stores (the console page's
// browser tests drive them too).
window.velmoraDev = { commands, stores };

declare global {
  interface Window {
    velmoraDev: { commands: typeof commands; stores: typeof stores };
  }
}
