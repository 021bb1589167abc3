// The confirmations before a torrent is deleted, with or without its data: "Yes", "No" and
// the check box that keeps asking, stored with the layout as soon as it changes.

import type { UiValue } from '../bridge/ui-value';
import { type DeleteKind, kDeleteConfirmations, keepsAsking, kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface AskSettings {
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

const kAskTexts: Record<DeleteKind, string> = {
  delete: 'Always ask before deleting torrents',
  'delete-data': 'Always ask before deleting torrents and their data',
};

// 1 for "Yes", 0 for "No"; 1 without a dialog when the user asked not to be asked.
export async function confirmDelete(
  kind: DeleteKind,
  count: number,
  settings: AskSettings,
): Promise<number> {
  const { caption, captionMany, askKey } = kDeleteConfirmations[kind];
  if (!keepsAsking(settings.layout(askKey))) {
    return kYes;
  }
  return showModal({
    caption: count > 1 ? captionMany : caption,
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
      label.append(box, ` ${kAskTexts[kind]}`);
      parent.append(label);
    },
  });
}
