// "Are you sure you want to exit": the page's answer to the client's "do_exit". While the box
// "Always check before exiting" (the setting "Let me know before closing") is on the user is
// asked; otherwise the client may exit at once.

import type { AskSettings } from './delete-torrent-dialog';
import { keepsAsking, kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';
import { kAskBeforeExitKey } from './pre-add-values';

// A second close while the question is open gets the same answer, not a second dialog.
let asking: Promise<number> | null = null;

// 1 to exit, 0 to stay.
export function confirmExit(settings: AskSettings): Promise<number> {
  if (!keepsAsking(settings.layout(kAskBeforeExitKey))) {
    return Promise.resolve(kYes);
  }
  asking ??= showModal({
    caption: 'Are you sure you want to exit',
    cancelValue: kNo,
    buttons: [
      { text: 'Yes', value: kYes },
      { text: 'No', value: kNo },
    ],
    focusButton: 1,
    body: (parent) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = true;
      box.addEventListener('change', () => {
        settings
          .setLayout(kAskBeforeExitKey, box.checked)
          .catch((error: unknown) => console.error('velmora: settings.db', error));
      });
      label.append(box, ' Always check before exiting');
      parent.append(label);
    },
  }).finally(() => {
    asking = null;
  });
  return asking;
}
