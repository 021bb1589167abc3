// The Files tab: the first selected torrent's files as a folder tree or a flat list, with their
// progress, priority and SHA-1; priorities, renames and opening go to the client. Only the
// rows drawn are ever computed, so a torrent of 100,000 files costs what a screen of them does.

import type { UiValue } from '../bridge/ui-value';
import { showRenameFileDialog } from '../dialogs/rename-file-dialog';
import { showThreatReport } from '../dialogs/threat-report-dialog';
import { threatAnalysis, threatBook } from '../services/threat-book';
import { percentText, sizeText } from '../list/format';
import {
  fileCatalog,
  storedPriorities,
  storePriorities,
  type TorrentFiles,
} from './files-tab-catalog';
import { FileTree, type FilesView, type TreeRow } from './files-tree';
import { TabGrid, type GridColumn } from './search-tab-grid';
import { openTabMenu, TabButtons, type TabItem } from './search-tab-menu';
import type { TabContext, TabView } from './tab-view';

export const kFilePriorities = [
  { text: 'High Priority', value: 7 },
  { text: 'Medium Priority', value: 4 },
  { text: 'Low Priority', value: 1 },
  { text: "Don't Download", value: 0 },
] as const;

export function priorityText(value: number): string {
  if (value === 0) {
    return "Don't Download";
  }
  return value >= 6 ? 'High' : value >= 3 ? 'Medium' : 'Low';
}

const kColumns: readonly GridColumn[] = [
  { id: 'want', caption: '', width: 26, label: 'Download' },
  { id: 'threat', caption: '', width: 36, label: 'Threat State' },
  { id: 'file', caption: 'File', width: 260 },
  { id: 'path', caption: 'Path', width: 260 },
  { id: 'pct', caption: '% Done', width: 70, numeric: true },
  { id: 'size', caption: 'Size', width: 90, numeric: true },
  { id: 'priority', caption: 'Priority', width: 110 },
  { id: 'sha1', caption: 'SHA1', width: 330 },
];

const kButtons = [
  { name: 'priority', text: 'File Priority' },
  { name: 'rename', text: 'Rename File' },
  { name: 'threat-check', text: 'Threat Check' },
  { name: 'threat-report', text: 'Threat Report' },
  { name: 'open', text: 'Open File' },
  { name: 'open-location', text: 'Open File Location' },
];

function dirOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
}

function baseOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

class FilesTab implements TabView {
  readonly name = 'Files' as const;
  readonly element = document.createElement('section');
  private readonly grid: TabGrid;
  private readonly buttons: TabButtons;
  private readonly viewButton = document.createElement('button');
  private files: TorrentFiles | undefined;
  private tree: FileTree | null = null;
  // the torrent, paths version and view the tree was built for
  private treeOf = '';
  // the catalogue entries given their stored priorities
  private readonly restored = new WeakSet<TorrentFiles>();
  private hash = '';
  private visible = false;
  private view: FilesView = 'tree';

  constructor(private readonly context: TabContext) {
    this.element.className = 'files-tab tab-pane';
    this.element.setAttribute('aria-label', 'Files');
    this.grid = new TabGrid({
      label: 'Files',
      columns: kColumns,
      idPrefix: 'file-row-',
      drawn: (first, end) => this.askHashes(first, end),
    });
    this.grid.onActivate = (index) => this.activate(index);
    this.grid.onMenu = (x, y) => this.openMenu(x, y);
    this.grid.onSelect = () => this.refreshButtons();
    this.grid.element.addEventListener('click', (event) => {
      const cell = event.target instanceof Element ? event.target.closest('.col-want') : null;
      const row = cell?.closest('.vrow');
      if (cell && row) {
        this.toggleWant(row);
      }
    });
    this.buttons = new TabButtons('File Controls', kButtons, (name, button) => {
      if (name === 'priority') {
        const box = button.getBoundingClientRect();
        openTabMenu(this.priorityItems(), box.left, box.bottom, 'File Priority', (item, value) =>
          this.run(item, value),
        );
      } else {
        this.run(name);
      }
    });
    this.viewButton.type = 'button';
    this.viewButton.className = 'files-view';
    this.viewButton.addEventListener('click', () =>
      this.setView(this.view === 'tree' ? 'list' : 'tree'),
    );
    this.buttons.element.append(this.viewButton);
    this.element.append(this.buttons.element, this.grid.element);
    fileCatalog.subscribe((hash) => {
      if (hash === this.hash) {
        this.rebuild();
      }
    });
    const on = (name: string, take: (arg: UiValue) => string | null): void =>
      window.addEventListener(`velmora:${name}`, (event) => {
        if (take((event as CustomEvent<UiValue>).detail) === this.hash && this.visible) {
          this.grid.redraw();
        }
      });
    on('set_file_sha1', (arg) => fileCatalog.takeSha1(arg));
    on('do_file_complete', (arg) => fileCatalog.takeComplete(arg));
    threatBook.subscribe(() => {
      if (this.visible) {
        this.grid.redraw();
        this.refreshButtons();
      }
    });
    this.setView('tree');
  }

  showTorrents(hashes: readonly string[]): void {
    const hash = hashes[0] ?? '';
    if (hash !== this.hash) {
      this.hash = hash;
      this.grid.selection.clear();
      this.rebuild();
    }
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible) {
      this.rebuild();
    }
  }

  // whether the per-tick work runs now: when shown, or always if the user wants hidden tabs kept
  private get active(): boolean {
    return this.visible || this.context.settings.get('update_inactive_tabs');
  }

  takeUpdate(hash: string, update: UiValue): void {
    if (!this.active || hash !== this.hash || !Array.isArray(update)) {
      return;
    }
    const status = update[0];
    const bytes =
      status !== null && typeof status === 'object' && !Array.isArray(status)
        ? status['file_prg']
        : undefined;
    if (fileCatalog.takeProgress(hash, bytes)) {
      this.grid.redraw();
    }
  }

  private setView(view: FilesView): void {
    this.view = view;
    this.viewButton.textContent = view === 'tree' ? 'List View' : 'Tree View';
    this.tree = null;
    this.rebuild();
  }

  // The tree is built again only when the torrent or its paths changed.
  private rebuild(): void {
    this.files = fileCatalog.get(this.hash);
    const files = this.files;
    if (files === undefined) {
      this.tree = null;
      this.grid.setRows({ count: 0, key: () => '', text: () => '' }, () => false);
      this.refreshButtons();
      return;
    }
    if (!this.restored.has(files)) {
      this.restored.add(files);
      storedPriorities(this.context.settings, files.hash, files.paths.length).forEach(
        (value, index) => {
          if (index < files.priority.length) {
            files.priority[index] = value;
          }
        },
      );
    }
    const built = `${files.hash}/${files.version}/${this.view}`;
    if (this.tree === null || this.treeOf !== built) {
      this.tree = new FileTree(files.paths, this.view);
      this.treeOf = built;
    }
    const tree = this.tree;
    this.grid.setRows({
      get count() {
        return tree.count;
      },
      key: (index) => {
        if (tree.view === 'list') {
          return `file:${index}`;
        }
        const row = tree.row(index);
        return row === undefined ? '' : `${row.kind}:${row.key}`;
      },
      text: (index, column) => this.cellText(files, tree.row(index), column),
      indexOf: (key) => tree.indexOfKey(key),
      state: (index) => {
        const row = tree.row(index);
        return {
          'data-kind': row?.kind ?? 'file',
          'data-open': String(row?.open === true),
          'data-want': String(row !== undefined && row.files.some((i) => files.priority[i] !== 0)),
          'data-threat':
            row?.kind === 'file'
              ? (threatBook.result(files.hash, row.files[0] ?? 0)?.state ?? '')
              : '',
        };
      },
    });
    this.refreshButtons();
  }

  private cellText(files: TorrentFiles, row: TreeRow | undefined, column: number): string {
    if (row === undefined) {
      return '';
    }
    const first = row.files[0] ?? 0;
    switch (column) {
      case 1:
        return row.kind === 'file' ? threatBook.mark(files.hash, first) : '';
      case 2:
        return (
          '\u2003'.repeat(row.depth) +
          (row.kind === 'folder' ? `${row.open ? '▾' : '▸'} ${row.name}` : baseOf(row.name))
        );
      case 3:
        return row.kind === 'folder' ? row.key : dirOf(files.paths[first] ?? '');
      case 4: {
        let done = 0;
        let total = 0;
        for (const index of row.files) {
          done += files.progress[index] ?? 0;
          total += files.sizes[index] ?? 0;
        }
        return total > 0 ? percentText((100 * done) / total) : '';
      }
      case 5:
        if (row.kind === 'file') {
          return files.sizeTexts[first] ?? sizeText(files.sizes[first] ?? 0);
        }
        return sizeText(row.files.reduce((sum, index) => sum + (files.sizes[index] ?? 0), 0));
      case 6:
        return row.kind === 'file' ? priorityText(files.priority[first] ?? 4) : '';
      case 7:
        return row.kind === 'file' ? (files.sha1[first] ?? '') : '';
      default:
        return '';
    }
  }

  // The files under the chosen rows, each once, in file order.
  private chosenFiles(): number[] {
    const tree = this.tree;
    if (tree === null) {
      return [];
    }
    const chosen = new Set<number>();
    for (const index of this.grid.selectedIndices()) {
      for (const file of tree.row(index)?.files ?? []) {
        chosen.add(file);
      }
    }
    return [...chosen].sort((a, b) => a - b);
  }

  // The one chosen row when it is a file.
  private oneFile(): number | undefined {
    const rows = this.grid.selectedIndices();
    const row = rows.length === 1 ? this.tree?.row(rows[0] ?? -1) : undefined;
    return row?.kind === 'file' ? row.files[0] : undefined;
  }

  // Runs on every change of the selection: one pass over the chosen rows, whatever they hold.
  private refreshButtons(): void {
    const rows = this.grid.selectedIndices();
    const first = rows.length === 1 ? this.tree?.row(rows[0] ?? -1) : undefined;
    const any = rows.length > 0;
    const one = first?.kind === 'file';
    this.buttons.enable('priority', any);
    this.buttons.enable('rename', one);
    this.buttons.enable('threat-check', any);
    this.buttons.enable('threat-report', one);
    this.buttons.enable('open', one);
    this.buttons.enable('open-location', one);
  }

  private priorityItems(): TabItem[] {
    const files = this.chosenFiles();
    const current = this.files?.priority[files[0] ?? 0];
    const same = files.every((index) => this.files?.priority[index] === current);
    return kFilePriorities.map(({ text, value }) => ({
      name: 'set-priority',
      text,
      argument: value,
      checked: same && current === value,
      enabled: files.length > 0,
    }));
  }

  private openMenu(x: number, y: number): void {
    const one = this.oneFile();
    const any = this.chosenFiles().length > 0;
    const items: TabItem[] = [
      {
        name: 'copy-sha1',
        text: 'Copy SHA1',
        enabled: one !== undefined && this.files?.sha1[one] !== undefined,
      },
      { name: 'open', text: 'Open File', enabled: one !== undefined },
      { name: 'open-location', text: 'Open File Location', enabled: one !== undefined },
      { name: 'priority', text: 'Priority', entries: this.priorityItems(), enabled: any },
      { name: 'rename', text: 'Rename File', enabled: one !== undefined },
      { name: 'threat-check', text: 'Threat Check', enabled: any },
      { name: 'threat-report', text: 'Threat Report', enabled: one !== undefined },
    ];
    openTabMenu(items, x, y, 'Files', (name, value) => this.run(name, value));
  }

  private run(name: string, value?: number): void {
    const files = this.files;
    if (files === undefined) {
      return;
    }
    const one = this.oneFile();
    const { commands } = this.context;
    const report = (error: unknown): void => console.error(`velmora: ${name}`, error);
    switch (name) {
      case 'set-priority':
        if (value !== undefined) {
          this.setPriority(this.chosenFiles(), value);
        }
        break;
      case 'copy-sha1':
        if (one !== undefined) {
          const clipboard = (navigator as { clipboard?: Clipboard }).clipboard;
          void clipboard?.writeText(files.sha1[one] ?? '').catch(report);
        }
        break;
      case 'open':
        if (one !== undefined) {
          commands.file_open(true, fileCatalog.fullPath(files, one)).catch(report);
        }
        break;
      case 'open-location':
        if (one !== undefined) {
          commands.file_open(false, fileCatalog.fullPath(files, one)).catch(report);
        }
        break;
      case 'rename':
        if (one !== undefined) {
          void this.rename(files, one).catch(report);
        }
        break;
      case 'threat-check':
        threatAnalysis()?.check(files.hash, this.chosenFiles());
        break;
      case 'threat-report':
        if (one !== undefined) {
          void showThreatReport(files.paths[one] ?? '', threatBook.result(files.hash, one)).catch(
            report,
          );
        }
        break;
      default:
        break;
    }
  }

  private setPriority(indexes: readonly number[], value: number): void {
    const files = this.files;
    if (files === undefined) {
      return;
    }
    for (const index of indexes) {
      if (files.priority[index] !== value) {
        files.priority[index] = value;
        this.context.commands
          .set_prioraty(value, index, files.hash)
          .catch((error: unknown) => console.error('velmora: set_prioraty', error));
      }
    }
    storePriorities(this.context.settings, files).catch((error: unknown) =>
      console.error('velmora: settings.db', error),
    );
    this.grid.redraw();
  }

  private toggleWant(row: Element): void {
    const at = this.grid.indexOfRow(row);
    const files = this.tree?.row(at)?.files;
    if (files !== undefined && this.files !== undefined) {
      const wanted = files.some((file) => this.files?.priority[file] !== 0);
      this.setPriority(files, wanted ? 0 : 4);
    }
  }

  private async rename(files: TorrentFiles, index: number): Promise<void> {
    const path = files.paths[index] ?? '';
    const name = await showRenameFileDialog(baseOf(path));
    if (name !== null) {
      const folder = dirOf(path);
      await this.context.commands.rename_torrent_file(
        files.hash,
        index,
        folder === '' ? name : `${folder}/${name}`,
      );
    }
  }

  // A double click opens a folder, and shows a file in its folder or opens it, as the user chose.
  private activate(index: number): void {
    const row = this.tree?.row(index);
    if (row?.kind === 'folder') {
      this.grid.rowsMoving();
      this.tree?.toggle(index);
      this.grid.redraw();
    } else if (row !== undefined && this.files !== undefined) {
      const open = !this.context.settings.get('double_click_opens_location');
      this.context.commands
        .file_open(open, fileCatalog.fullPath(this.files, row.files[0] ?? 0))
        .catch((error: unknown) => console.error('velmora: file_open', error));
    }
  }

  // The SHA-1 of each complete file drawn is asked for once.
  private askHashes(first: number, end: number): void {
    const files = this.files;
    const tree = this.tree;
    if (files === undefined || tree === null || !this.visible) {
      return;
    }
    for (let at = first; at < end; at += 1) {
      const row = tree.row(at);
      const index = row?.kind === 'file' ? (row.files[0] ?? -1) : -1;
      const size = files.sizes[index] ?? 0;
      if (
        index >= 0 &&
        files.hashAsked[index] === 0 &&
        size > 0 &&
        (files.progress[index] ?? 0) >= size
      ) {
        files.hashAsked[index] = 1;
        this.context.commands
          .do_get_file_hashes(files.hash, fileCatalog.fullPath(files, index), index, false, true)
          .catch((error: unknown) => console.error('velmora: do_get_file_hashes', error));
      }
    }
  }
}

export function createFilesTab(context: TabContext): TabView {
  return new FilesTab(context);
}
