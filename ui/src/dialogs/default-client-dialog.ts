// "Set Velmora as the default torrent client": the page's answer to the client's
// "call_default_client_dialog". The client registers itself when the answer is 1. The box
// "Always check default status" goes to the client and to the stored settings at once, so the
// client stops asking in this run and the next.

import type { UiValue } from '../bridge/ui-value';
import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface DefaultClientPorts {
  set_default_client_check(checked: UiValue): Promise<UiValue>;
  // the stored setting that set_resumed_settings hands back at the next start
  storeCheck(checked: boolean): Promise<void>;
}

let asking: Promise<number> | null = null;

// 1 when the user wants Velmora to be the default client, 0 otherwise.
export function askDefaultClient(ports: DefaultClientPorts): Promise<number> {
  asking ??= showModal({
    caption: 'Set Velmora as the default torrent client',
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
        const checked = box.checked;
        Promise.all([ports.set_default_client_check(checked), ports.storeCheck(checked)]).catch(
          (error: unknown) => console.error('velmora: default client check', error),
        );
      });
      label.append(box, ' Always check default status');
      parent.append(label);
    },
  }).finally(() => {
    asking = null;
  });
  return asking;
}
