// The confirmations before a torrent is deleted, with or without its data: "Yes", "No" and
// the check box that keeps asking, stored with the layout as soon as it changes.

import { type AskSettings, confirmAsking } from './confirm-dialog';
import { type DeleteKind, kDeleteConfirmations } from './dialog-values';

export type { AskSettings } from './confirm-dialog';

const kAskTexts: Record<DeleteKind, string> = {
  delete: 'Always ask before deleting torrents',
  'delete-data': 'Always ask before deleting torrents and their data',
};

// 1 for "Yes", 0 for "No"; 1 without a dialog when the user asked not to be asked.
export function confirmDelete(
  kind: DeleteKind,
  count: number,
  settings: AskSettings,
): Promise<number> {
  const { caption, captionMany, askKey } = kDeleteConfirmations[kind];
  return confirmAsking(
    { caption: count > 1 ? captionMany : caption, ask: kAskTexts[kind], askKey },
    settings,
  );
}
