// The values the confirmations close with and the settings that say whether to ask at all.

// Every confirmation closes with 1 on "Yes" and 0 on "No"; Escape and the close box are "No".
export const kYes = 1;
export const kNo = 0;

export type DeleteKind = 'delete' | 'delete-data';

export interface DeleteConfirmation {
  caption: string;
  captionMany: string;
  // the layout key of the check box that keeps asking
  askKey: string;
}

export const kDeleteConfirmations: Record<DeleteKind, DeleteConfirmation> = {
  delete: {
    caption: 'Are you sure you want to delete the torrent',
    captionMany: 'Are you sure you want to delete the selected torrents',
    askKey: 'confirm.delete-torrent',
  },
  'delete-data': {
    caption: 'Are you sure you want to delete the torrent and its data',
    captionMany: 'Are you sure you want to delete the selected torrents and their data',
    askKey: 'confirm.delete-torrent-data',
  },
};

// Asking is the default; only a stored false turns it off.
export function keepsAsking(stored: unknown): boolean {
  return stored !== false;
}

// The value a key closes a dialog with, or undefined when the key leaves it open; "Enter"
// is the focused button's own.
export function valueForKey(key: string, cancelValue: number): number | undefined {
  return key === 'Escape' ? cancelValue : undefined;
}
