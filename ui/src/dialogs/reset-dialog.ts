// reset.htm, "Are you sure you want to reset": the settings window's "Reset" asks first.

import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

// 1 for "Yes", 0 for "No"; "No" has the focus, so a stray Enter resets nothing.
export function confirmReset(): Promise<number> {
  return showModal({
    caption: 'Are you sure you want to reset',
    cancelValue: kNo,
    buttons: [
      { text: 'Yes', value: kYes },
      { text: 'No', value: kNo },
    ],
    focusButton: 1,
    body: (parent) => {
      const text = document.createElement('p');
      text.className = 'modal-text';
      text.textContent = 'Every setting of this window goes back to its default.';
      parent.append(text);
    },
  });
}
