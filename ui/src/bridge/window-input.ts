// The main window's input that belongs to the client: function keys the page left alone and
// dropped files, which go up first (a page never learns a file's path).

import type { Channel } from './channel';

// F1..F12 without modifiers and not repeated; 0 for any other key.
export function functionKeyNumber(event: KeyboardEvent): number {
  if (event.repeat || event.ctrlKey || event.altKey || event.metaKey) {
    return 0;
  }
  const match = /^F([1-9]|1[0-2])$/.exec(event.key);
  return match ? Number(match[1]) : 0;
}

// One dropped file to the client; resolves with the name to drop it by, or null.
async function uploadFile(base: string, file: File): Promise<string | null> {
  try {
    const response = await fetch(`${base}drop?name=${encodeURIComponent(file.name)}`, {
      method: 'POST',
      body: file,
      credentials: 'same-origin',
    });
    if (!response.ok) {
      console.error(`velmora: the client refused the dropped file ${file.name}:`, response.status);
      return null;
    }
    const { file: name } = (await response.json()) as { file?: unknown };
    return typeof name === 'string' ? name : null;
  } catch (error) {
    console.error(`velmora: the dropped file ${file.name} could not be sent`, error);
    return null;
  }
}

// One after another, so that the client sees them in drop order and no more than one file's
// bytes are in flight.
export async function dropFiles(channel: Channel, base: string, files: File[]): Promise<string[]> {
  const names: string[] = [];
  for (const file of files) {
    const name = await uploadFile(base, file);
    if (name !== null) {
      names.push(name);
    }
  }
  if (names.length > 0 && channel.status !== 'closed') {
    channel.send({ t: 'drop', files: names });
  }
  return names;
}

// Listeners on window run after the page's own ones on its elements and document.
export function forwardWindowInput(channel: Channel, base: string): void {
  window.addEventListener('keydown', (event) => {
    const number = event.defaultPrevented ? 0 : functionKeyNumber(event);
    if (number !== 0) {
      event.preventDefault();
      channel.send({ t: 'key', key: number });
    }
  });
  window.addEventListener('dragover', (event) => {
    const transfer = event.dataTransfer;
    if (!event.defaultPrevented && transfer && Array.from(transfer.types).includes('Files')) {
      event.preventDefault(); // without it the browser would not let the files be dropped
      transfer.dropEffect = 'copy';
    }
  });
  window.addEventListener('drop', (event) => {
    const files = event.dataTransfer ? Array.from(event.dataTransfer.files) : [];
    if (event.defaultPrevented || files.length === 0) {
      return;
    }
    event.preventDefault(); // the browser would open the file in place of the page
    void dropFiles(channel, base, files);
  });
}
