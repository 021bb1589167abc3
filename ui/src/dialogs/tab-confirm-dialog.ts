// The confirmations of the lower tabs (a category deleted, all of them reset, the unused ones
// removed, the history cleared): "Yes", "No" and the check box that keeps asking, stored with
// the layout as soon as it changes, as the torrent deletions do.

import { keepsAsking, kNo, kYes } from './dialog-values';
import type { AskSettings } from './delete-torrent-dialog';
import { showModal } from './modal-dialog';

export type TabConfirmKind =
  'delete-category' | 'delete-all-category' | 'delete-unused-category' | 'delete-history';

interface Confirmation {
  caption: string;
  ask: string;
  askKey: string;
}

export const kTabConfirmations: Record<TabConfirmKind, Confirmation> = {
  'delete-category': {
    caption: 'Are you sure you want to delete the category',
    ask: 'Always ask before deleting categories',
    askKey: 'confirm.delete-category',
  },
  'delete-all-category': {
    caption: 'Are you sure you want to reset the categories',
    ask: 'Always ask before deleting categories',
    askKey: 'confirm.delete-category',
  },
  'delete-unused-category': {
    caption: 'Are you sure you want to remove the unused categories',
    ask: 'Always ask before deleting categories',
    askKey: 'confirm.delete-category',
  },
  'delete-history': {
    caption: 'Are you sure you want to delete the history',
    ask: 'Always ask before deleting the history',
    askKey: 'confirm.delete-history',
  },
};

// 1 for "Yes", 0 for "No"; 1 without a dialog when the user asked not to be asked.
export async function confirmTab(kind: TabConfirmKind, settings: AskSettings): Promise<number> {
  const { caption, ask, askKey } = kTabConfirmations[kind];
  if (!keepsAsking(settings.layout(askKey))) {
    return kYes;
  }
  return showModal({
    caption,
    cancelValue: kNo,
    buttons: [
      { text: 'Yes', value: kYes },
      { text: 'No', value: kNo },
    ],
    focusButton: 0,
    body: (parent) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.addEventListener('change', () => {
        settings
          .setLayout(askKey, box.checked)
          .catch((error: unknown) => console.error('velmora: settings.db', error));
      });
      label.append(box, ` ${ask}`);
      parent.append(label);
    },
  });
}
