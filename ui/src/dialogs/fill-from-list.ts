// "Fill From List" beside a saved-trackers box: the live-tracker list's trackers join the box's
// own lines (each once); the box is saved with the dialog, as if typed.

import { liveTrackers, withListedTrackers } from '../services/tracker-list';

export function fillFromListButton(
  box: HTMLTextAreaElement,
  message: HTMLElement,
): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.name = 'fill-from-list';
  button.className = 'fill-from-list';
  button.textContent = 'Fill From List';
  button.addEventListener('click', () => {
    button.disabled = true;
    button.textContent = 'Reading List…';
    liveTrackers()
      .then((listed) => {
        box.value = withListedTrackers(box.value, listed);
        message.hidden = true;
      })
      .catch((error: unknown) => {
        message.textContent = `Live tracker list: ${(error as Error).message}`;
        message.hidden = false;
      })
      .finally(() => {
        button.disabled = false;
        button.textContent = 'Fill From List';
      });
  });
  return button;
}
