// A "Yes" / "No" question with the check box that keeps asking it: the box's state is stored
// with the layout as soon as it changes, and a question the user turned off answers "Yes"
// without a dialog.

import type { UiValue } from '../bridge/ui-value';
import { keepsAsking, kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface AskSettings {
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

export interface Question {
  caption: string;
  ask: string; // the check box's text
  askKey: string; // its layout key in settings.db
  focusButton?: number; // "Yes" unless told
}

// 1 for "Yes", 0 for "No".
export async function confirmAsking(question: Question, settings: AskSettings): Promise<number> {
  const { caption, ask, askKey, focusButton = 0 } = question;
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
    focusButton,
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
