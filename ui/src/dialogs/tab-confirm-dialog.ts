// The confirmations of the lower tabs (a category deleted, all of them reset, the unused ones
// removed, the history cleared): "Yes", "No" and the check box that keeps asking, stored with
// the layout as soon as it changes, as the torrent deletions do.

import { type AskSettings, confirmAsking, type Question } from './confirm-dialog';

export type TabConfirmKind =
  'delete-category' | 'delete-all-category' | 'delete-unused-category' | 'delete-history';

export const kTabConfirmations: Record<TabConfirmKind, Question> = {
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
export function confirmTab(kind: TabConfirmKind, settings: AskSettings): Promise<number> {
  return confirmAsking(kTabConfirmations[kind], settings);
}
