// The main page: for now the developer's command console, and the answers a client needs from
// its main page to start and to add torrents.

import * as commands from '../bridge/api.generated';
import { definePageFunctions } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import '../components/command-console';

// The answer to pre_add_torrent and show_magnet_options: add at once, started, no category.
function addAtOnce(trackers: UiValue, folder: UiValue): UiValue[] {
  return [1, false, true, 0, '', trackers, folder, false];
}

function field(value: UiValue, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

definePageFunctions({
  // The client asks for the page's saved settings at start; none are kept yet.
  get_resume_data: async () => {
    try {
      await commands.set_resumed_settings([]);
    } catch (error) {
      console.error('velmora: set_resumed_settings failed', error);
    }
    return 0;
  },
  // This page keeps no torrent list yet: every torrent is new, and a torrent file starts at
  // once with what it brings.
  IndexFromHash: () => -1,
  pre_add_torrent: (torrent) =>
    addAtOnce(field(torrent, 'trackers') ?? [], field(torrent, 'save_path') ?? ''),
  show_magnet_options: async () => addAtOnce([], await commands.get_user_download_folder()),
  get_files_prioraty: () => [],
  do_exit: () => 1,
});
