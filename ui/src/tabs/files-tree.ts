// A torrent's files as the Files tab shows them: a flat list in file order, or a folder tree
// whose folders list their children only once opened. A torrent of 100,000 files builds no
// node per file until a folder holding them is opened; opening one groups only its own files.

export type FilesView = 'list' | 'tree';

export interface TreeRow {
  kind: 'file' | 'folder';
  depth: number;
  name: string;
  // the folder's path inside the torrent ("a/b"), or the file's index as text
  key: string;
  // a file's index, or every file under the folder, in file order
  files: readonly number[];
  open: boolean;
}

function segments(path: string): string[] {
  return path.split('/').filter((part) => part !== '');
}

// The children of the folder at `prefix` (its segments) among `files`. The engine's paths have
// no empty segments, so a child's name is read in place: no path is split.
export function childrenOf(
  paths: readonly string[],
  files: readonly number[],
  prefix: readonly string[],
): TreeRow[] {
  const depth = prefix.length;
  const start = depth === 0 ? 0 : prefix.join('/').length + 1;
  const folders = new Map<string, number[]>();
  const out: TreeRow[] = [];
  const folderRows: TreeRow[] = [];
  for (const index of files) {
    const path = paths[index] ?? '';
    const slash = path.indexOf('/', start);
    if (slash >= 0) {
      const name = path.slice(start, slash);
      let list = folders.get(name);
      if (list === undefined) {
        list = [];
        folders.set(name, list);
        folderRows.push({
          kind: 'folder',
          depth,
          name,
          key: depth === 0 ? name : `${path.slice(0, start)}${name}`,
          files: list,
          open: false,
        });
      }
      list.push(index);
    } else {
      out.push({
        kind: 'file',
        depth,
        name: path.slice(start),
        key: String(index),
        files: [index],
        open: false,
      });
    }
  }
  return folderRows.length === 0 ? out : folderRows.concat(out);
}

export class FileTree {
  private shown: TreeRow[] = [];

  constructor(
    private readonly paths: readonly string[],
    readonly view: FilesView,
  ) {
    const all = paths.map((_, index) => index);
    if (view === 'list') {
      // the list builds nothing per file: a row is made when it is drawn
      this.shown = [];
      return;
    }
    this.shown = childrenOf(paths, all, []);
    // one top folder (a torrent of many files): opened at once
    if (this.shown.length === 1 && this.shown[0]?.kind === 'folder') {
      this.toggle(0);
    }
  }

  get count(): number {
    return this.view === 'list' ? this.paths.length : this.shown.length;
  }

  row(index: number): TreeRow | undefined {
    if (this.view === 'list') {
      const path = this.paths[index];
      return path === undefined
        ? undefined
        : { kind: 'file', depth: 0, name: path, key: String(index), files: [index], open: false };
    }
    return this.shown[index];
  }

  // Opens or closes the folder at `index`; false for a file.
  toggle(index: number): boolean {
    const row = this.shown[index];
    if (row === undefined || row.kind !== 'folder') {
      return false;
    }
    if (row.open) {
      let end = index + 1;
      while (end < this.shown.length && (this.shown[end]?.depth ?? 0) > row.depth) {
        end += 1;
      }
      this.shown = this.shown.slice(0, index + 1).concat(this.shown.slice(end));
    } else {
      const children = childrenOf(this.paths, row.files, segments(row.key));
      // no spread into splice: a folder may hold more children than a call takes arguments
      this.shown = this.shown.slice(0, index + 1).concat(children, this.shown.slice(index + 1));
    }
    row.open = !row.open;
    return true;
  }

  // The shown row of a grid key ("file:<index>" or "folder:<path>"), or -1.
  indexOfKey(key: string): number {
    if (key.startsWith('file:')) {
      return this.indexOfFile(Number(key.slice(5)));
    }
    const path = key.slice(7);
    return this.shown.findIndex((row) => row.kind === 'folder' && row.key === path);
  }

  // The shown row of file `file`, or -1 when its folder is closed.
  indexOfFile(file: number): number {
    if (this.view === 'list') {
      return file < this.paths.length ? file : -1;
    }
    return this.shown.findIndex((row) => row.kind === 'file' && row.files[0] === file);
  }
}
