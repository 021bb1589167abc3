// "Add Web Seed": one http or https address the torrent also downloads from.

import { showModal } from './modal-dialog';

export function checkWebSeed(
  text: string,
): { ok: true; url: string } | { ok: false; message: string } {
  const url = text.trim();
  if (url === '') {
    return { ok: false, message: 'Enter the web seed\u2019s address.' };
  }
  try {
    const parsed = new URL(url);
    if ((parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.host !== '') {
      return { ok: true, url };
    }
  } catch {
    // reported below
  }
  return { ok: false, message: 'A web seed is an http:// or https:// address.' };
}

// The address chosen, or null when the dialog was left.
export async function showAddWebSeedDialog(): Promise<string | null> {
  let chosen: string | null = null;
  const input = document.createElement('input');
  input.type = 'text';
  input.name = 'web-seed';
  input.spellcheck = false;
  input.placeholder = 'https://';
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  const value = await showModal({
    caption: 'Add Web Seed',
    cancelValue: 0,
    buttons: [
      { text: 'Save', value: 1 },
      { text: 'Cancel', value: 0 },
    ],
    body: (parent) => {
      const label = document.createElement('label');
      label.className = 'dialog-field';
      label.append('Web Seed', input);
      parent.append(label, message);
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          parent.parentElement?.querySelector<HTMLButtonElement>('.modal-buttons button')?.click();
        }
      });
    },
    accept: (button) => {
      if (button !== 1) {
        return true;
      }
      const check = checkWebSeed(input.value);
      if (!check.ok) {
        message.textContent = check.message;
        message.hidden = false;
        return false;
      }
      chosen = check.url;
      return true;
    },
  });
  return value === 1 ? chosen : null;
}
