// The confirmations before trackers or web seeds leave a torrent: "Yes", "No" and the check
// box that keeps asking, stored with the layout as soon as it changes.

import { type AskSettings, confirmAsking } from './confirm-dialog';

export type ItemKind = 'tracker' | 'web-seed';

export const kItemConfirmations: Record<
  ItemKind,
  { caption: string; captionMany: string; ask: string; askKey: string }
> = {
  tracker: {
    caption: 'Are you sure you want to delete the tracker',
    captionMany: 'Are you sure you want to delete the selected trackers',
    ask: 'Always ask before deleting trackers',
    askKey: 'confirm.delete-tracker',
  },
  'web-seed': {
    caption: 'Are you sure you want to delete the web seed',
    captionMany: 'Are you sure you want to delete the selected web seeds',
    ask: 'Always ask before deleting web seeds',
    askKey: 'confirm.delete-web-seed',
  },
};

// 1 for "Yes", 0 for "No"; 1 without a dialog when the user asked not to be asked.
export function confirmItemDelete(
  kind: ItemKind,
  count: number,
  settings: AskSettings,
): Promise<number> {
  const { caption, captionMany, ask, askKey } = kItemConfirmations[kind];
  return confirmAsking({ caption: count > 1 ? captionMany : caption, ask, askKey }, settings);
}
