// "Are you sure you want to exit": the page's answer to the client's "do_exit". While the box
// "Always check before exiting" (the setting "Let me know before closing") is on the user is
// asked; otherwise the client may exit at once.

import { type AskSettings, confirmAsking } from './confirm-dialog';
import { kAskBeforeExitKey } from './pre-add-values';

// A second close while the question is open gets the same answer, not a second dialog.
let asking: Promise<number> | null = null;

// 1 to exit, 0 to stay; "No" has the focus, a stray Enter keeps the client running.
export function confirmExit(settings: AskSettings): Promise<number> {
  asking ??= confirmAsking(
    {
      caption: 'Are you sure you want to exit',
      ask: 'Always check before exiting',
      askKey: kAskBeforeExitKey,
      focusButton: 1,
    },
    settings,
  ).finally(() => {
    asking = null;
  });
  return asking;
}
