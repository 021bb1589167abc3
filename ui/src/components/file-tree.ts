// A torrent's files as a tree with a check box and a priority per file and per folder. The
// model counts each folder's files by priority, so a folder's state is read without walking
// its files, and keeps the rows that are shown as one flat array that an expand or a
// collapse splices. The view draws only the rows in sight from a small pool of row elements:
// a torrent of 100,000 files costs as many elements as one of ten.

import { kFilePriorities } from '../actions/choices';
import { sizeText } from '../list/format';
import { visibleRange } from '../list/range';

export interface TreeFile {
  kind: 'file';
  name: string;
  depth: number;
  parent: TreeFolder;
  size: number;
  index: number; // the file's index in the torrent
}

export interface TreeFolder {
  kind: 'folder';
  name: string;
  depth: number;
  parent: TreeFolder | null;
  children: TreeNode[];
  size: number;
  fileCount: number;
  wantedSize: number;
  // files by priority 0..7
  counts: Int32Array;
  expanded: boolean;
}

export type TreeNode = TreeFile | TreeFolder;

export type CheckState = 'checked' | 'unchecked' | 'mixed';

const kHighest = 7;
const kWantedAgain = 4;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function folder(name: string, parent: TreeFolder | null): TreeFolder {
  return {
    kind: 'folder',
    name,
    depth: parent === null ? -1 : parent.depth + 1,
    parent,
    children: [],
    size: 0,
    fileCount: 0,
    wantedSize: 0,
    counts: new Int32Array(kHighest + 1),
    expanded: false,
  };
}

function clampPriority(value: number): number {
  return Number.isInteger(value) ? Math.min(kHighest, Math.max(0, value)) : kWantedAgain;
}

function byFoldersThenName(a: TreeNode, b: TreeNode): number {
  if (a.kind !== b.kind) {
    return a.kind === 'folder' ? -1 : 1;
  }
  return collator.compare(a.name, b.name);
}

export class FileTreeModel {
  // the invisible folder that holds the torrent's root
  readonly top: TreeFolder;
  readonly files: TreeFile[] = [];
  // the rows shown, in order
  readonly rows: TreeNode[] = [];
  private readonly priorityOf: Uint8Array;

  // `paths` are the files' paths inside the torrent ("root/dir/file"), in file order.
  constructor(paths: readonly string[], sizes: readonly number[], priorities?: readonly number[]) {
    this.top = folder('', null);
    this.priorityOf = new Uint8Array(paths.length);
    const folders = new Map<string, TreeFolder>();
    paths.forEach((path, index) => {
      const parts = path.split('/').filter((part) => part !== '');
      let parent = this.top;
      let key = '';
      for (const part of parts.slice(0, -1)) {
        key += `/${part}`;
        let next = folders.get(key);
        if (next === undefined) {
          next = folder(part, parent);
          folders.set(key, next);
          parent.children.push(next);
        }
        parent = next;
      }
      const file: TreeFile = {
        kind: 'file',
        name: parts[parts.length - 1] ?? path,
        depth: parent.depth + 1,
        parent,
        size: Math.max(0, sizes[index] ?? 0),
        index,
      };
      parent.children.push(file);
      this.files.push(file);
      const priority = clampPriority(priorities?.[index] ?? kWantedAgain);
      this.priorityOf[index] = priority;
      for (let up: TreeFolder | null = parent; up !== null; up = up.parent) {
        up.size += file.size;
        up.fileCount += 1;
        up.counts[priority] = (up.counts[priority] ?? 0) + 1;
        if (priority > 0) {
          up.wantedSize += file.size;
        }
      }
    });
    this.top.children.sort(byFoldersThenName);
    for (const each of folders.values()) {
      each.children.sort(byFoldersThenName);
    }
    this.top.expanded = true;
    this.rows.push(...this.top.children);
    // a torrent of many files has one root folder: open it, the user came to see its files
    const only = this.top.children.length === 1 ? this.top.children[0] : undefined;
    if (only?.kind === 'folder') {
      this.expand(only);
    }
  }

  get fileCount(): number {
    return this.files.length;
  }

  get wantedSize(): number {
    return this.top.wantedSize;
  }

  get totalSize(): number {
    return this.top.size;
  }

  // The priority of a file, or of a folder whose files all have one; -1 for a mixed folder.
  priority(node: TreeNode): number {
    if (node.kind === 'file') {
      return this.priorityOf[node.index] ?? 0;
    }
    const same = node.counts.findIndex((count) => count === node.fileCount);
    return node.fileCount === 0 ? kWantedAgain : same;
  }

  checkState(node: TreeNode): CheckState {
    if (node.kind === 'file') {
      return this.priority(node) > 0 ? 'checked' : 'unchecked';
    }
    const unwanted = node.counts[0] ?? 0;
    if (unwanted === 0) {
      return 'checked';
    }
    return unwanted === node.fileCount ? 'unchecked' : 'mixed';
  }

  // Every file under `node` gets `priority`.
  setPriority(node: TreeNode, priority: number): void {
    const value = clampPriority(priority);
    this.eachFile(node, (file) => this.setFile(file, value));
  }

  // Checked: the files not to be downloaded get the medium priority, the others keep theirs;
  // unchecked: none is downloaded.
  setWanted(node: TreeNode, wanted: boolean): void {
    this.eachFile(node, (file) => {
      if (!wanted) {
        this.setFile(file, 0);
      } else if (this.priorityOf[file.index] === 0) {
        this.setFile(file, kWantedAgain);
      }
    });
  }

  // The priority of each file, in file order: the answer the client reads.
  priorities(): number[] {
    return Array.from(this.priorityOf);
  }

  isOpen(node: TreeNode): boolean {
    return node.kind === 'folder' && node.expanded;
  }

  // Shows a folder's children below it, with those of its open subfolders.
  expand(node: TreeFolder): void {
    if (node.expanded) {
      return;
    }
    node.expanded = true;
    const at = this.rows.indexOf(node);
    if (at < 0) {
      return; // under a closed folder: shown open when that one opens
    }
    const shown: TreeNode[] = [];
    this.appendShown(node, shown);
    // in slices: a spread of 100,000 arguments would overflow the stack
    for (let from = 0; from < shown.length; from += 10_000) {
      this.rows.splice(at + 1 + from, 0, ...shown.slice(from, from + 10_000));
    }
  }

  collapse(node: TreeFolder): void {
    if (!node.expanded) {
      return;
    }
    node.expanded = false;
    const at = this.rows.indexOf(node);
    if (at < 0) {
      return;
    }
    let end = at + 1;
    while (end < this.rows.length && (this.rows[end]?.depth ?? -1) > node.depth) {
      end += 1;
    }
    this.rows.splice(at + 1, end - at - 1);
  }

  // The torrent's root (its folder, or its one file) under another name, as the dialog shows
  // a rename before it is made.
  renameRoot(name: string): void {
    const root = this.top.children.length === 1 ? this.top.children[0] : undefined;
    if (root !== undefined) {
      root.name = name;
    }
  }

  private appendShown(node: TreeFolder, into: TreeNode[]): void {
    for (const child of node.children) {
      into.push(child);
      if (child.kind === 'folder' && child.expanded) {
        this.appendShown(child, into);
      }
    }
  }

  private eachFile(node: TreeNode, run: (file: TreeFile) => void): void {
    if (node.kind === 'file') {
      run(node);
      return;
    }
    const stack: TreeFolder[] = [node];
    for (let next = stack.pop(); next !== undefined; next = stack.pop()) {
      for (const child of next.children) {
        if (child.kind === 'file') {
          run(child);
        } else {
          stack.push(child);
        }
      }
    }
  }

  private setFile(file: TreeFile, priority: number): void {
    const before = this.priorityOf[file.index] ?? 0;
    if (before === priority) {
      return;
    }
    this.priorityOf[file.index] = priority;
    const wantedChange = (priority > 0 ? file.size : 0) - (before > 0 ? file.size : 0);
    for (let up: TreeFolder | null = file.parent; up !== null; up = up.parent) {
      up.counts[before] = (up.counts[before] ?? 0) - 1;
      up.counts[priority] = (up.counts[priority] ?? 0) + 1;
      up.wantedSize += wantedChange;
    }
  }
}

interface PooledRow {
  element: HTMLElement;
  toggle: HTMLElement;
  box: HTMLInputElement;
  label: Text;
  size: Text;
  choice: HTMLSelectElement;
  index: number;
}

const kRowHeight = 26;
const kOverscan = 10;
const kMixed = '';

// The view of a FileTreeModel: a tree grid with a header, drawn rows only. `onChange` hears
// every change of a priority or a check box.
export class FileTree {
  readonly element: HTMLElement;
  onChange: () => void = () => undefined;
  private readonly scroller: HTMLElement;
  private readonly space: HTMLElement;
  private readonly pool: PooledRow[] = [];
  private frame = 0;
  // the row whose controls Tab reaches: one row in the tab order, the arrows move it
  private activeIndex = 0;

  constructor(
    readonly model: FileTreeModel,
    label = 'Files',
  ) {
    const tree = document.createElement('div');
    tree.className = 'file-tree';
    tree.setAttribute('role', 'treegrid');
    tree.setAttribute('aria-label', label);
    tree.setAttribute('aria-colcount', '3');
    tree.style.setProperty('--row-height', `${kRowHeight}px`);
    const head = document.createElement('div');
    head.className = 'file-tree-head';
    head.setAttribute('role', 'row');
    head.setAttribute('aria-rowindex', '1');
    for (const text of ['Name', 'Size', 'Priority']) {
      const cell = document.createElement('span');
      cell.setAttribute('role', 'columnheader');
      cell.textContent = text;
      head.append(cell);
    }
    this.scroller = document.createElement('div');
    this.scroller.className = 'file-tree-scroller';
    // the tree itself takes the focus when the row that had it scrolls out of the pool
    this.scroller.tabIndex = -1;
    this.space = document.createElement('div');
    this.space.className = 'file-tree-space';
    this.space.setAttribute('role', 'rowgroup');
    this.scroller.append(this.space);
    tree.append(head, this.scroller);
    this.element = tree;

    this.scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(this.scroller);
    this.space.addEventListener('change', (event) => this.changed(event));
    this.space.addEventListener('click', (event) => this.clicked(event));
    this.space.addEventListener('keydown', (event) => this.keyed(event));
    this.space.addEventListener('focusin', (event) => {
      const hit = this.rowOf(event.target);
      if (hit !== undefined && hit.row.index !== this.activeIndex) {
        this.activeIndex = hit.row.index;
        this.render();
      }
    });
  }

  // Draws at the next animation frame; any number of calls before it draw once.
  schedule(): void {
    if (this.frame === 0) {
      this.frame = requestAnimationFrame(() => {
        this.frame = 0;
        this.render();
      });
    }
  }

  render(): void {
    const rows = this.model.rows;
    this.activeIndex = Math.max(0, Math.min(this.activeIndex, rows.length - 1));
    this.element.setAttribute('aria-rowcount', String(rows.length + 1));
    this.space.style.height = `${rows.length * kRowHeight}px`;
    const range = visibleRange(
      this.scroller.scrollTop,
      this.scroller.clientHeight || kRowHeight * 12,
      kRowHeight,
      rows.length,
      kOverscan,
    );
    // which row had the focus, so that it keeps it wherever that row is drawn now
    const focused = this.pool.find((row) => row.element.contains(document.activeElement));
    const focusIndex = focused?.index ?? -1;
    const focusPart = focused?.choice === document.activeElement ? 'choice' : 'box';
    while (this.pool.length < range.end - range.first) {
      this.pool.push(this.makeRow());
    }
    this.pool.forEach((row, slot) => {
      const index = range.first + slot;
      const node = rows[index];
      if (node === undefined) {
        row.index = -1;
        row.element.hidden = true;
        return;
      }
      this.drawRow(row, node, index);
    });
    if (focusIndex >= 0) {
      const now = this.pool.find((row) => row.index === focusIndex);
      if (now === undefined) {
        this.scroller.focus({ preventScroll: true });
      } else if (!now.element.contains(document.activeElement)) {
        (focusPart === 'choice' ? now.choice : now.box).focus({ preventScroll: true });
      }
    }
  }

  private makeRow(): PooledRow {
    const element = document.createElement('div');
    element.className = 'file-tree-row';
    element.setAttribute('role', 'row');
    const nameCell = document.createElement('span');
    nameCell.className = 'file-tree-name';
    nameCell.setAttribute('role', 'gridcell');
    const toggle = document.createElement('span');
    toggle.className = 'file-tree-toggle';
    toggle.setAttribute('aria-hidden', 'true');
    const box = document.createElement('input');
    box.type = 'checkbox';
    const label = document.createTextNode('');
    const title = document.createElement('span');
    title.className = 'file-tree-label';
    title.append(label);
    nameCell.append(toggle, box, title);
    const sizeCell = document.createElement('span');
    sizeCell.className = 'file-tree-size';
    sizeCell.setAttribute('role', 'gridcell');
    const size = document.createTextNode('');
    sizeCell.append(size);
    const choiceCell = document.createElement('span');
    choiceCell.setAttribute('role', 'gridcell');
    const choice = document.createElement('select');
    const mixed = document.createElement('option');
    mixed.value = kMixed;
    mixed.textContent = 'Mixed';
    mixed.disabled = true;
    mixed.hidden = true;
    choice.append(mixed);
    for (const { text, value } of kFilePriorities) {
      const option = document.createElement('option');
      option.value = String(value);
      option.textContent = text;
      choice.append(option);
    }
    choiceCell.append(choice);
    element.append(nameCell, sizeCell, choiceCell);
    this.space.append(element);
    return { element, toggle, box, label, size, choice, index: -1 };
  }

  private drawRow(row: PooledRow, node: TreeNode, index: number): void {
    row.index = index;
    row.element.hidden = false;
    row.element.style.transform = `translateY(${index * kRowHeight}px)`;
    row.element.style.setProperty('--depth', String(node.depth));
    row.element.setAttribute('aria-rowindex', String(index + 2));
    row.element.setAttribute('aria-level', String(node.depth + 1));
    if (node.kind === 'folder') {
      row.element.setAttribute('aria-expanded', String(node.expanded));
      row.toggle.textContent = node.expanded ? '▾' : '▸';
    } else {
      row.element.removeAttribute('aria-expanded');
      row.toggle.textContent = '';
    }
    row.element.dataset['kind'] = node.kind;
    const tab = index === this.activeIndex ? 0 : -1;
    row.box.tabIndex = tab;
    row.choice.tabIndex = tab;
    if (row.label.data !== node.name) {
      row.label.data = node.name;
      row.box.setAttribute('aria-label', node.name);
      row.choice.setAttribute('aria-label', `Priority of ${node.name}`);
    }
    row.size.data = sizeText(node.size);
    const state = this.model.checkState(node);
    row.box.checked = state === 'checked';
    row.box.indeterminate = state === 'mixed';
    const priority = this.model.priority(node);
    row.choice.value = priority < 0 ? kMixed : String(priority);
  }

  private rowOf(target: EventTarget | null): { row: PooledRow; node: TreeNode } | undefined {
    const row = this.pool.find(
      (each) => target instanceof Node && each.index >= 0 && each.element.contains(target),
    );
    const node = row === undefined ? undefined : this.model.rows[row.index];
    return row === undefined || node === undefined ? undefined : { row, node };
  }

  private changed(event: Event): void {
    const hit = this.rowOf(event.target);
    if (hit === undefined) {
      return;
    }
    if (event.target === hit.row.box) {
      this.model.setWanted(hit.node, hit.row.box.checked);
    } else if (event.target === hit.row.choice && hit.row.choice.value !== kMixed) {
      this.model.setPriority(hit.node, Number(hit.row.choice.value));
    }
    this.render();
    this.onChange();
  }

  private clicked(event: MouseEvent): void {
    const hit = this.rowOf(event.target);
    // the arrow or the name opens and closes a folder; the box is for the files
    if (
      hit?.node.kind === 'folder' &&
      event.target !== hit.row.box &&
      event.target !== hit.row.choice &&
      (event.target as Element).closest('.file-tree-name') !== null
    ) {
      this.toggle(hit.node, !hit.node.expanded);
    }
  }

  private toggle(node: TreeFolder, open: boolean): void {
    if (open) {
      this.model.expand(node);
    } else {
      this.model.collapse(node);
    }
    this.render();
  }

  // On a row's check box: up and down move between rows, right opens a folder (or enters an
  // open one), left closes it (or goes to its folder), Home and End go to the ends.
  private keyed(event: KeyboardEvent): void {
    const hit = this.rowOf(event.target);
    if (hit === undefined || event.target !== hit.row.box) {
      return;
    }
    const { node } = hit;
    const rows = this.model.rows;
    let to = -1;
    switch (event.key) {
      case 'ArrowDown':
        to = Math.min(rows.length - 1, hit.row.index + 1);
        break;
      case 'ArrowUp':
        to = Math.max(0, hit.row.index - 1);
        break;
      case 'Home':
        to = 0;
        break;
      case 'End':
        to = rows.length - 1;
        break;
      case 'ArrowRight':
        if (node.kind === 'folder' && !node.expanded) {
          this.toggle(node, true);
        } else if (node.kind === 'folder') {
          to = hit.row.index + 1;
        }
        break;
      case 'ArrowLeft':
        if (node.kind === 'folder' && node.expanded) {
          this.toggle(node, false);
        } else if (node.parent !== null && node.parent !== this.model.top) {
          to = rows.indexOf(node.parent);
        }
        break;
      default:
        return;
    }
    event.preventDefault();
    if (to >= 0) {
      this.focusRow(to);
    }
  }

  private focusRow(index: number): void {
    const top = index * kRowHeight;
    const height = this.scroller.clientHeight;
    if (top < this.scroller.scrollTop) {
      this.scroller.scrollTop = top;
    } else if (top + kRowHeight > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = top + kRowHeight - height;
    }
    this.render();
    this.pool.find((row) => row.index === index)?.box.focus({ preventScroll: true });
  }
}
