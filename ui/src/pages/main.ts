// The main page: for now the developer's command console, the stores, and the answers a client
// needs from its main page to start, to restore its torrents and to add new ones.

import * as commands from '../bridge/api.generated';
import { definePageFunctions, velmora } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import '../components/command-console';
import { LogStore } from '../stores/log-store';
import { storePageFunctions } from '../stores/page-functions';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';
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
stores.log.catch((error: unknown) => console.error('velmora: log.db cannot be used', error));

definePageFunctions({
  ...storePageFunctions(stores, commands),
  // No dialogs yet: a torrent file starts at once with what it brings.
  pre_add_torrent: (torrent) =>
    addAtOnce(field(torrent, 'trackers') ?? [], field(torrent, 'save_path') ?? ''),
  show_magnet_options: async () => addAtOnce([], await commands.get_user_download_folder()),
  get_files_prioraty: () => [],
  do_exit: () => 1,
});

// The developer's handles on the commands' typed wrappers and the stores (the console page's
// browser tests drive them too).
window.velmoraDev = { commands, stores };

declare global {
  interface Window {
    velmoraDev: { commands: typeof commands; stores: typeof stores };
  }
}
