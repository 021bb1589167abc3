// "Save To": a folder picker inside the page, browsing the client's folder listing (a page
// cannot learn a path from the browser's own file dialogs). The folder shown is the folder
// chosen, unless one of its subfolders is selected.

import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface FolderListing {
  path: string;
  parent: string | null;
  folders: string[];
  // only from a lister that was asked for files too
  files?: string[];
}

// Lists one folder; rejects with a message the user can read.
export type FolderLister = (path: string) => Promise<FolderListing>;

// The client's listing answer: {"path", "parent", "entries": [{"name", "dir", "size"}]} or
// {"error"}. Only folders are kept, in the client's order, and the files too when asked for.
export function readListing(answer: unknown, withFiles = false): FolderListing {
  const value = (answer ?? {}) as Record<string, unknown>;
  if (typeof value['error'] === 'string') {
    throw new Error(value['error']);
  }
  if (typeof value['path'] !== 'string' || !Array.isArray(value['entries'])) {
    throw new Error('the folder listing could not be read');
  }
  const folders: string[] = [];
  const files: string[] = [];
  for (const entry of value['entries'] as unknown[]) {
    const item = (entry ?? {}) as Record<string, unknown>;
    if (typeof item['name'] !== 'string') {
      continue;
    }
    if (item['dir'] === true) {
      folders.push(item['name']);
    } else if (item['dir'] === false) {
      files.push(item['name']);
    }
  }
  return {
    path: value['path'],
    parent: typeof value['parent'] === 'string' ? value['parent'] : null,
    folders,
    ...(withFiles ? { files } : {}),
  };
}

// `address` makes the client's address of a resource ("api/fs/list?...").
export function httpFolderLister(
  address: (path: string) => string,
  withFiles = false,
): FolderLister {
  return async (path) => {
    const response = await fetch(address(`api/fs/list?path=${encodeURIComponent(path)}`));
    let body: unknown;
    try {
      body = await response.json();
    } catch {
      throw new Error(`the client answered ${response.status}`);
    }
    return readListing(body, withFiles);
  };
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

export type PickKind = 'folder' | 'file' | 'either';

export interface ChooseOptions {
  pick: PickKind;
  caption: string;
  acceptText: string;
  // which files are offered; all when undefined
  showFile?: (name: string) => boolean;
}

interface Entry {
  name: string;
  dir: boolean;
}

// Resolves with the chosen folder, or null when the user gave up.
export function chooseFolder(
  start: string,
  list: FolderLister,
  caption = 'Save To',
): Promise<string | null> {
  return choosePath(start, list, {
    pick: 'folder',
    caption,
    acceptText: 'Select Folder',
  });
}

// Resolves with the chosen path, or null when the user gave up. A file can be chosen only from
// a lister that gives files. Opening a folder (double click, Enter) browses into it; "accept"
// takes the selected entry, or with none selected the folder shown, unless a file is wanted.
export async function choosePath(
  start: string,
  list: FolderLister,
  options: ChooseOptions,
): Promise<string | null> {
  let current: FolderListing | null = null;
  let shown: Entry[] = [];
  let selected = -1;
  let pathField!: HTMLInputElement;
  let upButton!: HTMLButtonElement;
  let entries!: HTMLElement;
  let message!: HTMLElement;
  const withFiles = options.pick !== 'folder';

  const show = (text: string): void => {
    message.textContent = text;
    message.hidden = text === '';
  };

  const select = (index: number, focus = false): void => {
    const rows = Array.from(entries.children) as HTMLElement[];
    selected = index;
    rows.forEach((row, at) => {
      row.setAttribute('aria-selected', String(at === index));
      row.tabIndex = at === Math.max(0, index) ? 0 : -1;
    });
    const row = rows[index];
    if (row !== undefined) {
      row.scrollIntoView({ block: 'nearest' });
      if (focus) {
        row.focus();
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
      const files = withFiles
        ? (listing.files ?? []).filter((name) => options.showFile?.(name) ?? true)
        : [];
      shown = [
        ...listing.folders.map((name) => ({ name, dir: true })),
        ...files.map((name) => ({ name, dir: false })),
      ];
      entries.replaceChildren(
        ...shown.map((entry) => {
          const row = document.createElement('div');
          row.setAttribute('role', 'option');
          row.className = entry.dir ? 'folder-entry' : 'file-entry';
          row.textContent = entry.name;
          return row;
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

  const openSelected = (): boolean => {
    const entry = shown[selected];
    if (current === null || entry === undefined || !entry.dir) {
      return false;
    }
    void open(joinPath(current.path, entry.name)).then(() => select(0, true));
    return true;
  };

  // the dialog's first button takes a file chosen by double click or Enter
  const acceptButton = (): HTMLButtonElement | null =>
    entries.closest('.modal-dialog')?.querySelector('.modal-buttons button') ?? null;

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
    entries.setAttribute('aria-label', withFiles ? 'Folders and files' : 'Folders');
    entries.tabIndex = 0;
    entries.addEventListener('click', (event) => {
      const at = Array.prototype.indexOf.call(entries.children, event.target);
      if (at >= 0) {
        select(at, true);
      }
    });
    entries.addEventListener('dblclick', (event) => {
      if (event.target !== entries && !openSelected() && shown[selected] !== undefined) {
        acceptButton()?.click();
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
        if (!openSelected()) {
          acceptButton()?.click();
        }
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
    caption: options.caption,
    cancelValue: kNo,
    buttons: [
      { text: options.acceptText, value: kYes },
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
          show(
            options.pick === 'folder'
              ? 'Enter the full path of a folder, starting with "/".'
              : 'Enter the full path, starting with "/".',
          );
          return false;
        }
        chosen = typed;
        return true;
      }
      const entry = shown[selected];
      if (options.pick === 'file' && (entry === undefined || entry.dir)) {
        if (!openSelected()) {
          show('Choose a file.');
        }
        return false;
      }
      if (options.pick === 'folder' && entry !== undefined && !entry.dir) {
        return false;
      }
      chosen = entry === undefined ? current.path : joinPath(current.path, entry.name);
      return true;
    },
  });
  return value === kYes ? chosen : null;
}
