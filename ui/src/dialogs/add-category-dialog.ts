// "Add Category": one name for the torrent list's categories. The dialog stays open while the
// name is empty or already listed, and says why.

import { showModal } from './modal-dialog';

export type CategoryAdd = (name: string) => Promise<'added' | 'empty' | 'exists'>;

const kRefusals = { empty: 'No category entered', exists: 'Category already exists' };

// The name added (trimmed), or null when the dialog was left.
export async function showAddCategoryDialog(add: CategoryAdd): Promise<string | null> {
  let chosen: string | null = null;
  const input = document.createElement('input');
  input.type = 'text';
  input.name = 'category';
  input.spellcheck = false;
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  const value = await showModal({
    caption: 'Add Category',
    cancelValue: 0,
    buttons: [
      { text: 'Add', value: 1 },
      { text: 'Cancel', value: 0 },
    ],
    body: (parent) => {
      const label = document.createElement('label');
      label.className = 'dialog-field';
      label.append('Category', input);
      parent.append(label, message);
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          parent.parentElement?.querySelector<HTMLButtonElement>('.modal-buttons button')?.click();
        }
      });
    },
    accept: async (button) => {
      if (button !== 1) {
        return true;
      }
      const outcome = await add(input.value);
      if (outcome !== 'added') {
        message.textContent = kRefusals[outcome];
        message.hidden = false;
        clearTimeout(hideTimer);
        hideTimer = setTimeout(() => (message.hidden = true), 2000);
        return false;
      }
      chosen = input.value.trim();
      return true;
    },
  });
  clearTimeout(hideTimer);
  return value === 1 ? chosen : null;
}
