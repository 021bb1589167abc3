// The torrent grid of the main window: the torrent list's rows with their live fields, in the
// virtual list, sortable by a header click, selectable by mouse and keyboard.

import { kTorrentColumns, statusOf } from '../list/torrent-columns';
import { isMoveKey, moveTarget, Selection } from '../list/selection';
import { resortChanged, sortedOrder } from '../list/sort';
import { type ListSource, VirtualList } from '../list/virtual-list';
import type { TorrentList } from '../stores/torrent-list';
import type { TorrentLive } from '../stores/torrent-live';

const kRowHeight = 24;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

interface SortState {
  column: number;
  descending: boolean;
}

function compareKeys(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') {
    return a - b;
  }
  return collator.compare(String(a), String(b));
}

export class TorrentGrid implements ListSource {
  readonly element: HTMLElement;
  readonly selection = new Selection();
  private readonly view: VirtualList;
  private readonly headers: HTMLElement[] = [];
  private readonly head: HTMLElement;
  private order: string[] = [];
  private orderStale = true;
  private sort: SortState | null = null;
  private readonly sortKeys = new Map<string, number | string>();
  private readonly changed = new Set<string>();
  private readonly drawnListeners: (() => void)[] = [];

  constructor(
    private readonly list: TorrentList,
    private readonly live: TorrentLive,
  ) {
    const grid = document.createElement('div');
    grid.className = 'torrent-grid';
    grid.tabIndex = 0;
    grid.setAttribute('role', 'grid');
    grid.setAttribute('aria-label', 'Torrents');
    grid.setAttribute('aria-multiselectable', 'true');
    grid.setAttribute('aria-colcount', String(kTorrentColumns.length));
    grid.setAttribute('aria-rowcount', '1');
    const widths = kTorrentColumns.map((column) => column.width);
    grid.style.setProperty('--grid-columns', widths.map((w) => `${w}px`).join(' '));
    grid.style.setProperty('--grid-width', `${widths.reduce((a, b) => a + b, 0)}px`);
    grid.style.setProperty('--row-height', `${kRowHeight}px`);

    this.head = document.createElement('div');
    this.head.className = 'grid-head';
    this.head.setAttribute('role', 'rowgroup');
    const headRow = document.createElement('div');
    headRow.className = 'vrow';
    headRow.setAttribute('role', 'row');
    headRow.setAttribute('aria-rowindex', '1');
    kTorrentColumns.forEach((column, index) => {
      const header = document.createElement('div');
      header.className = `vcell col-${column.id}${column.numeric ? ' numeric' : ''}`;
      header.setAttribute('role', 'columnheader');
      header.setAttribute('aria-colindex', String(index + 1));
      header.setAttribute('aria-sort', 'none');
      if (column.caption === '') {
        header.setAttribute('aria-label', column.label);
      }
      header.textContent = column.caption;
      header.addEventListener('click', () => this.sortBy(index));
      this.headers.push(header);
      headRow.append(header);
    });
    this.head.append(headRow);

    const body = document.createElement('div');
    body.className = 'grid-body';
    body.setAttribute('role', 'rowgroup');
    grid.append(this.head, body);
    this.element = grid;

    this.view = new VirtualList(
      grid,
      body,
      this,
      {
        rowHeight: kRowHeight,
        columns: kTorrentColumns.length,
        firstRowIndex: 2,
        cellClass: (index) => {
          const column = kTorrentColumns[index];
          return column ? `col-${column.id}${column.numeric ? ' numeric' : ''}` : '';
        },
        idPrefix: 'torrent-row-',
      },
      () => this.head.offsetHeight,
    );
    body.addEventListener('click', (event) => this.onClick(event));
    grid.addEventListener('keydown', (event) => this.onKey(event));
    list.subscribe(() => {
      this.orderStale = true;
      this.view.schedule();
    });
    live.subscribe((changed) => {
      for (const hash of changed) {
        this.changed.add(hash);
      }
      this.view.schedule();
    });
    this.view.schedule();
  }

  // ListSource
  get count(): number {
    return this.order.length;
  }

  cellText(index: number, column: number): string {
    const row = this.list.get(this.order[index] ?? '');
    const def = kTorrentColumns[column];
    return row && def ? def.text(row, this.live.get(row.hash)) : '';
  }

  rowState(index: number): Readonly<Record<string, string>> {
    const hash = this.order[index] ?? '';
    const row = this.list.get(hash);
    const status = row ? statusOf(row, this.live.get(hash)) : '';
    return {
      'aria-selected': String(this.selection.has(hash)),
      'data-focus': String(this.selection.focus === hash),
      'data-status': status.toLowerCase().split(' ')[0] ?? '',
    };
  }

  prepare(): void {
    if (this.orderStale) {
      this.orderStale = false;
      this.changed.clear();
      const hashes = Array.from(this.list.inOrder(), (row) => row.hash);
      this.selection.forget((hash) => this.list.get(hash) === undefined);
      this.sortKeys.clear();
      if (this.sort === null) {
        this.order = hashes;
      } else {
        hashes.forEach((hash) => this.refreshKey(hash));
        this.order = sortedOrder(hashes, this.compare);
      }
      this.element.setAttribute('aria-rowcount', String(this.order.length + 1));
    } else if (this.changed.size > 0) {
      if (this.sort !== null) {
        this.changed.forEach((hash) => this.refreshKey(hash));
        resortChanged(this.order, this.changed, this.compare);
      }
      this.changed.clear();
    }
  }

  drawn(): void {
    this.drawnListeners.forEach((listener) => listener());
    const focus = this.selection.focus;
    const element = focus === null ? undefined : this.view.rowElement(this.order.indexOf(focus));
    if (element) {
      this.element.setAttribute('aria-activedescendant', element.id);
    } else {
      this.element.removeAttribute('aria-activedescendant');
    }
  }

  // The hashes in the order shown (the tests and the strip read it).
  get shownOrder(): readonly string[] {
    return this.order;
  }

  // Called after each drawing: the selection or the rows may have changed.
  onDrawn(listener: () => void): void {
    this.drawnListeners.push(listener);
  }

  // The selected torrents in the order shown.
  selectedHashes(): string[] {
    return this.order.filter((hash) => this.selection.has(hash));
  }

  // The torrent of the row an event happened in; undefined outside the rows.
  hashAt(target: EventTarget | null): string | undefined {
    const rowElement = target instanceof Element ? target.closest('.vrow') : null;
    const index = rowElement ? this.view.indexOf(rowElement) : -1;
    return index < 0 ? undefined : this.order[index];
  }

  selectOnly(hash: string): void {
    this.selection.only(hash);
    this.view.schedule();
  }

  selectAll(all: boolean): void {
    if (all) {
      this.selection.selectAll();
    } else {
      this.selection.clear();
    }
    this.view.schedule();
  }

  // The row element of the focused torrent, where a menu opened by keyboard appears.
  focusedRowElement(): Element | undefined {
    const focus = this.selection.focus;
    return focus === null ? undefined : this.view.rowElement(this.order.indexOf(focus));
  }

  // Sorts by a column: a second click on it turns the order round.
  sortBy(column: number): void {
    const def = kTorrentColumns[column];
    if (def === undefined) {
      return;
    }
    this.sort =
      this.sort?.column === column
        ? { column, descending: !this.sort.descending }
        : { column, descending: def.numeric };
    this.headers.forEach((header, index) =>
      header.setAttribute(
        'aria-sort',
        index !== column ? 'none' : this.sort?.descending ? 'descending' : 'ascending',
      ),
    );
    this.orderStale = true;
    this.view.schedule();
  }

  private readonly compare = (a: string, b: string): number => {
    const order = compareKeys(this.sortKeys.get(a) ?? 0, this.sortKeys.get(b) ?? 0);
    return this.sort?.descending ? -order : order;
  };

  private refreshKey(hash: string): void {
    const row = this.list.get(hash);
    const def = this.sort === null ? undefined : kTorrentColumns[this.sort.column];
    if (row && def) {
      this.sortKeys.set(hash, def.key(row, this.live.get(hash)));
    }
  }

  private onClick(event: MouseEvent): void {
    const rowElement = (event.target as Element | null)?.closest('.vrow');
    const index = rowElement ? this.view.indexOf(rowElement) : -1;
    if (index < 0) {
      return;
    }
    this.select(index, event.shiftKey, event.ctrlKey || event.metaKey, true);
    this.element.focus();
  }

  private onKey(event: KeyboardEvent): void {
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key.toLowerCase() === 'a') {
      this.selection.selectAll();
    } else if (isMoveKey(event.key)) {
      const from = this.selection.focus === null ? -1 : this.order.indexOf(this.selection.focus);
      const target = moveTarget(event.key, from, this.order.length, this.view.rowsPerPage);
      if (target < 0) {
        return;
      }
      this.select(target, event.shiftKey, ctrl, false);
      this.view.reveal(target);
    } else if (event.key === ' ' && this.selection.focus !== null) {
      if (ctrl) {
        this.selection.toggle(this.selection.focus);
      } else {
        this.selection.only(this.selection.focus);
      }
    } else {
      return;
    }
    event.preventDefault();
    this.view.schedule();
  }

  // A click (`toggles`: Ctrl toggles the row) or a key (Ctrl only moves the focus).
  private select(index: number, shift: boolean, ctrl: boolean, toggles: boolean): void {
    const hash = this.order[index];
    if (hash === undefined) {
      return;
    }
    if (shift) {
      const anchor =
        this.selection.anchor === null ? -1 : this.order.indexOf(this.selection.anchor);
      this.selection.extendTo(index, anchor, (at) => this.order[at]);
    } else if (ctrl && toggles) {
      this.selection.toggle(hash);
    } else if (ctrl) {
      this.selection.focus = hash;
    } else {
      this.selection.only(hash);
    }
    this.view.schedule();
  }
}
