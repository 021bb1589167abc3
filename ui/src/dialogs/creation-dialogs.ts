// The main window's way into the torrent creation and editing dialogs.

import type { UiValue } from '../bridge/ui-value';
import { notify } from '../services/notify';
import { showCreateTorrentDialog } from './create-torrent-dialog';
import { showEditTorrentDialog } from './edit-torrent-dialog';
import { httpFolderLister } from './folder-chooser';

export interface CreationCommands {
  make_new_torrent: (a0: UiValue, a1: UiValue, a2: UiValue) => Promise<UiValue>;
  do_edit_torrent: (a0: UiValue) => Promise<UiValue>;
  file_exists: (a0: UiValue) => Promise<UiValue>;
  get_user_download_folder: () => Promise<UiValue>;
  file_open: (a0: UiValue, a1: UiValue) => Promise<UiValue>;
}

// `address` makes the client's address of a resource, for its folder listing.
export function creationDialogs(
  commands: CreationCommands,
  address: (path: string) => string,
): { openCreateDialog(): Promise<void>; openEditDialog(): Promise<void> } {
  const listPaths = httpFolderLister(address, true);
  return {
    openCreateDialog: () => showCreateTorrentDialog({ ...commands, listPaths }),
    openEditDialog: () =>
      showEditTorrentDialog({
        ...commands,
        listPaths,
        // the edits' successes have no event of the client's: the dialog tells them itself
        notify: (note) => notify({ ...note, notable: true }),
      }),
  };
}
