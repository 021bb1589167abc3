// Adding a category: the name is trimmed; an empty one or one the list holds already shows a
// callout under the field for two seconds and the dialog stays open. Closes with the name, or
// null.

import { showModal } from './modal-dialog';

const kAdd = 1;
const kCancel = 0;
export const kCalloutMs = 2000;

export const kCategoryCallouts = {
  empty: 'No category entered',
  exists: 'Category already exists',
} as const;

// `indexOf` answers as the page function "IndexFromCategory": -1 for a name not listed.
export async function showAddCategoryDialog(
  indexOf: (name: string) => number,
): Promise<string | null> {
  let input: HTMLInputElement | null = null;
  let callout: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const say = (text: string): void => {
    if (callout === null) {
      return;
    }
    callout.textContent = text;
    callout.hidden = false;
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (callout !== null) {
        callout.hidden = true;
      }
    }, kCalloutMs);
  };
  const value = await showModal({
    caption: 'Add Category',
    cancelValue: kCancel,
    buttons: [
      { text: 'Add', value: kAdd },
      { text: 'Cancel', value: kCancel },
    ],
    body: (parent) => {
      input = document.createElement('input');
      input.type = 'text';
      input.setAttribute('aria-label', 'Category');
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          parent
            .closest('.modal-dialog')
            ?.querySelector<HTMLButtonElement>('.modal-buttons button')
            ?.click();
        }
      });
      callout = document.createElement('div');
      callout.className = 'callout';
      callout.setAttribute('role', 'alert');
      callout.hidden = true;
      parent.append(input, callout);
    },
    accept: (choice) => {
      if (choice !== kAdd || input === null) {
        return true;
      }
      const name = input.value.trim();
      if (name === '') {
        say(kCategoryCallouts.empty);
        return false;
      }
      if (indexOf(name) !== -1) {
        say(kCategoryCallouts.exists);
        return false;
      }
      return true;
    },
  });
  clearTimeout(timer);
  return value === kAdd ? ((input as HTMLInputElement | null)?.value.trim() ?? null) : null;
}
