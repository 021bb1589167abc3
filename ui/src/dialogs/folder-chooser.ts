// "Save To": a folder picker inside the page, browsing the client's folder listing (a page
// cannot learn a path from the browser's own file dialogs). The folder shown is the folder
// chosen, unless one of its subfolders is selected.

import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface FolderListing {
  path: string;
  parent: string | null;
  folders: string[];
}

// Lists one folder; rejects with a message the user can read.
export type FolderLister = (path: string) => Promise<FolderListing>;

// The client's listing answer: {"path", "parent", "entries": [{"name", "dir", "size"}]} or
// {"error"}. Only folders are kept, in the client's order.
export function readListing(answer: unknown): FolderListing {
  const value = (answer ?? {}) as Record<string, unknown>;
  if (typeof value['error'] === 'string') {
    throw new Error(value['error']);
  }
  if (typeof value['path'] !== 'string' || !Array.isArray(value['entries'])) {
    throw new Error('the folder listing could not be read');
  }
  const folders: string[] = [];
  for (const entry of value['entries'] as unknown[]) {
    const item = (entry ?? {}) as Record<string, unknown>;
    if (item['dir'] === true && typeof item['name'] === 'string') {
      folders.push(item['name']);
    }
  }
  return {
    path: value['path'],
    parent: typeof value['parent'] === 'string' ? value['parent'] : null,
    folders,
  };
}

// `address` makes the client's address of a resource ("api/fs/list?...").
export function httpFolderLister(address: (path: string) => string): FolderLister {
  return async (path) => {
    const response = await fetch(address(`api/fs/list?path=${encodeURIComponent(path)}`));
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      throw new Error(`the client answered ${response.status}`);
    }
    return readListing(body);
  };
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

// Resolves with the chosen folder, or null when the user gave up.
export async function chooseFolder(
  start: string,
  list: FolderLister,
  caption = 'Save To',
): Promise<string | null> {
  let current: FolderListing | null = null;
  let selected = -1;
  let pathField!: HTMLInputElement;
  let upButton!: HTMLButtonElement;
  let entries!: HTMLElement;
  let message!: HTMLElement;

  const show = (text: string): void => {
    message.textContent = text;
    message.hidden = text === '';
  };

  const select = (index: number, focus = false): void => {
    const options = Array.from(entries.children) as HTMLElement[];
    selected = index;
    options.forEach((option, at) => {
      option.setAttribute('aria-selected', String(at === index));
      option.tabIndex = at === Math.max(0, index) ? 0 : -1;
    });
    const option = options[index];
    if (option !== undefined) {
      option.scrollIntoView({ block: 'nearest' });
      if (focus) {
        option.focus();
      }
    }
  };

  // Only the latest listing asked for is shown, and a path the user typed meanwhile stays.
  const latest = { asked: 0, typed: false };
  const nextListing = (): number => {
    latest.typed = false;
    return ++latest.asked;
  };
  const open = async (path: string): Promise<void> => {
    const mine = nextListing();
    try {
      const listing = await list(path);
      if (mine !== latest.asked) {
        return;
      }
      current = listing;
      if (!latest.typed) {
        pathField.value = listing.path;
      }
      upButton.disabled = listing.parent === null;
      entries.replaceChildren(
        ...listing.folders.map((name) => {
          const option = document.createElement('div');
          option.setAttribute('role', 'option');
          option.className = 'folder-entry';
          option.textContent = name;
          return option;
        }),
      );
      select(-1);
      show('');
    } catch (error) {
      if (mine === latest.asked) {
        show(`${path}: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
  };

  const openSelected = (): void => {
    const name = current?.folders[selected];
    if (current !== null && name !== undefined) {
      void open(joinPath(current.path, name)).then(() => select(0, true));
    }
  };

  const body = (parent: HTMLElement): void => {
    parent.classList.add('folder-chooser');
    const row = document.createElement('div');
    row.className = 'folder-path';
    const label = document.createElement('label');
    label.htmlFor = 'folder-chooser-path';
    label.textContent = 'Folder';
    pathField = document.createElement('input');
    pathField.id = 'folder-chooser-path';
    pathField.type = 'text';
    pathField.spellcheck = false;
    pathField.autocomplete = 'off';
    pathField.value = start;
    pathField.addEventListener('input', () => {
      latest.typed = true;
    });
    pathField.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        void open(pathField.value.trim());
      }
    });
    upButton = document.createElement('button');
    upButton.type = 'button';
    upButton.textContent = 'Up';
    upButton.title = 'The folder above';
    upButton.addEventListener('click', () => {
      if (current?.parent != null) {
        void open(current.parent);
      }
    });
    row.append(label, pathField, upButton);
    entries = document.createElement('div');
    entries.className = 'folder-entries';
    entries.setAttribute('role', 'listbox');
    entries.setAttribute('aria-label', 'Folders');
    entries.tabIndex = 0;
    entries.addEventListener('click', (event) => {
      const at = Array.prototype.indexOf.call(entries.children, event.target);
      if (at >= 0) {
        select(at, true);
      }
    });
    entries.addEventListener('dblclick', (event) => {
      if (event.target !== entries) {
        openSelected();
      }
    });
    entries.addEventListener('keydown', (event) => {
      const count = entries.children.length;
      const moves: Record<string, number> = {
        ArrowDown: Math.min(count - 1, selected + 1),
        ArrowUp: Math.max(0, selected - 1),
        Home: 0,
        End: count - 1,
      };
      const to = moves[event.key];
      if (to !== undefined && count > 0) {
        event.preventDefault();
        select(to, true);
      } else if (event.key === 'Enter' && selected >= 0) {
        event.preventDefault();
        openSelected();
      } else if (event.key === 'Backspace' && current?.parent != null) {
        event.preventDefault();
        void open(current.parent);
      }
    });
    message = document.createElement('p');
    message.className = 'modal-message';
    message.setAttribute('role', 'alert');
    message.hidden = true;
    parent.append(row, entries, message);
    void open(start === '' ? '/' : start);
  };

  let chosen: string | null = null;
  const value = await showModal({
    caption,
    cancelValue: kNo,
    buttons: [
      { text: 'Select Folder', value: kYes },
      { text: 'Cancel', value: kNo },
    ],
    body,
    accept: (button) => {
      if (button !== kYes) {
        return true;
      }
      const typed = pathField.value.trim();
      if (current === null || typed !== current.path) {
        // a path typed and not opened yet is taken as typed: the client makes what is missing
        if (!typed.startsWith('/')) {
          show('Enter the full path of a folder, starting with "/".');
          return false;
        }
        chosen = typed;
        return true;
      }
      const name = current.folders[selected];
      chosen = name === undefined ? current.path : joinPath(current.path, name);
      return true;
    },
  });
  return value === kYes ? chosen : null;
}
