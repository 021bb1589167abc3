// Renaming a file of a torrent: the new name (the file's own name, its folders stay), a button
// that puts the original name back, and "Save". Closes with the new name, or null.

import { showModal } from './modal-dialog';

const kSave = 1;
const kCancel = 0;

export async function showRenameFileDialog(original: string): Promise<string | null> {
  let input: HTMLInputElement | null = null;
  const value = await showModal({
    caption: 'Rename File',
    cancelValue: kCancel,
    buttons: [
      { text: 'Save', value: kSave },
      { text: 'Cancel', value: kCancel },
    ],
    body: (parent) => {
      const row = document.createElement('div');
      row.className = 'rename-row';
      input = document.createElement('input');
      input.type = 'text';
      input.value = original;
      input.setAttribute('aria-label', 'New name');
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          parent
            .closest('.modal-dialog')
            ?.querySelector<HTMLButtonElement>('.modal-buttons button')
            ?.click();
        }
      });
      const back = document.createElement('button');
      back.type = 'button';
      back.textContent = 'Original';
      back.addEventListener('click', () => {
        if (input !== null) {
          input.value = original;
          input.focus();
        }
      });
      row.append(input, back);
      parent.append(row);
    },
    // a name is one path segment: no folder separators, nothing empty
    accept: (choice) => {
      if (choice !== kSave || input === null) {
        return true;
      }
      const name = input.value.trim();
      return name !== '' && !name.includes('/') && name !== '.' && name !== '..';
    },
  });
  const name = (input as HTMLInputElement | null)?.value.trim() ?? '';
  return value === kSave && name !== original ? name : null;
}
