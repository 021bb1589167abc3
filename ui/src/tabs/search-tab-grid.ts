// The small grids of the lower tabs (files, history, search results, categories): a header and
// the one virtual list, rows keyed so a selection survives a change of order, one click to
// select (Ctrl and Shift as in the torrent grid), a double click or Enter to act on a row.

import { isMoveKey, moveTarget, Selection } from '../list/selection';
import { type ListSource, VirtualList } from '../list/virtual-list';

export interface GridColumn {
  id: string;
  caption: string;
  width: number;
  numeric?: boolean;
  // a column that shows an icon names itself to assistive technology
  label?: string;
}

export interface GridRows {
  readonly count: number;
  key(index: number): string;
  text(index: number, column: number): string;
  // data-* attributes of a drawn row (data-kind=folder ...)
  state?(index: number): Readonly<Record<string, string>>;
  // the row of a key, -1 when none; without it a key is looked for row by row
  indexOf?(key: string): number;
}

export interface GridOptions {
  label: string;
  columns: readonly GridColumn[];
  idPrefix: string;
  rowHeight?: number;
  // runs before a frame is drawn and after it
  prepare?: () => void;
  drawn?: (first: number, end: number) => void;
}

export class TabGrid implements ListSource {
  readonly element: HTMLElement;
  readonly selection = new Selection();
  // the selection's keys: the chosen rows are found without a walk over every row
  private readonly picked = new Set<string>();
  // a Shift range is kept as its ends until the rows move: choosing 100,000 rows makes no key
  private range: { from: number; to: number } | null = null;
  private readonly view: VirtualList;
  private readonly rowHeight: number;
  private readonly head: HTMLElement;
  private rows: GridRows = { count: 0, key: () => '', text: () => '' };
  // double click or Enter on a row
  onActivate: (index: number) => void = () => undefined;
  // the context menu at (x, y) for the selected rows
  onMenu: (x: number, y: number) => void = () => undefined;
  onSelect: () => void = () => undefined;
  onHeader: (column: number) => void = () => undefined;

  constructor(private readonly options: GridOptions) {
    this.rowHeight = options.rowHeight ?? 22;
    const grid = document.createElement('div');
    grid.className = 'tab-grid';
    grid.tabIndex = 0;
    grid.setAttribute('role', 'grid');
    grid.setAttribute('aria-label', options.label);
    grid.setAttribute('aria-multiselectable', 'true');
    grid.setAttribute('aria-colcount', String(options.columns.length));
    const widths = options.columns.map((column) => column.width);
    grid.style.setProperty('--grid-columns', widths.map((w) => `${w}px`).join(' '));
    grid.style.setProperty('--grid-width', `${widths.reduce((a, b) => a + b, 0)}px`);
    grid.style.setProperty('--row-height', `${this.rowHeight}px`);
    this.head = document.createElement('div');
    this.head.className = 'grid-head';
    this.head.setAttribute('role', 'rowgroup');
    const headRow = document.createElement('div');
    headRow.className = 'vrow';
    headRow.setAttribute('role', 'row');
    headRow.setAttribute('aria-rowindex', '1');
    options.columns.forEach((column, index) => {
      const header = document.createElement('div');
      header.className = `vcell ${this.cellClass(index)}`;
      header.setAttribute('role', 'columnheader');
      header.setAttribute('aria-colindex', String(index + 1));
      if (column.label !== undefined) {
        header.setAttribute('aria-label', column.label);
      }
      header.textContent = column.caption;
      header.addEventListener('click', () => this.onHeader(index));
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
        rowHeight: this.rowHeight,
        columns: options.columns.length,
        firstRowIndex: 2,
        cellClass: (index) => this.cellClass(index),
        idPrefix: options.idPrefix,
      },
      () => this.head.offsetHeight,
    );
    body.addEventListener('click', (event) => {
      const index = this.indexAt(event.target);
      if (index >= 0) {
        this.select(index, event.shiftKey, event.ctrlKey || event.metaKey);
      }
    });
    body.addEventListener('dblclick', (event) => {
      const index = this.indexAt(event.target);
      if (index >= 0) {
        this.onActivate(index);
      }
    });
    grid.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      const index = this.indexAt(event.target);
      if (index >= 0 && !this.selection.has(this.rows.key(index))) {
        this.select(index, false, false);
      }
      this.onMenu(event.clientX, event.clientY);
    });
    grid.addEventListener('keydown', (event) => this.onKey(event));
  }

  get count(): number {
    return this.rows.count;
  }

  cellText(index: number, column: number): string {
    return this.rows.text(index, column);
  }

  rowState(index: number): Readonly<Record<string, string>> {
    const key = this.rows.key(index);
    return {
      'aria-selected': String(this.selection.has(key)),
      'data-focus': String(this.selection.focus === key),
      ...this.rows.state?.(index),
    };
  }

  prepare(): void {
    this.options.prepare?.();
    this.element.setAttribute('aria-rowcount', String(this.rows.count + 1));
  }

  drawn(): void {
    const first = this.view.firstDrawn;
    this.options.drawn?.(first, Math.min(this.rows.count, first + this.view.poolLength));
  }

  // New rows (or the same rows changed): drawn at the next frame; keys gone leave the selection.
  setRows(rows: GridRows, keep: (key: string) => boolean = () => true): void {
    this.rowsMoving();
    this.rows = rows;
    this.selection.forget((key) => !keep(key));
    for (const key of this.picked) {
      if (!keep(key)) {
        this.picked.delete(key);
      }
    }
    this.view.schedule();
  }

  redraw(): void {
    this.view.schedule();
  }

  // Draws now: a caller that measures (the tests, a long task probe) sees the rows at once.
  drawNow(): void {
    this.view.render();
  }

  // The rows are about to change order (a folder opens): a range becomes its keys.
  rowsMoving(): void {
    if (this.range !== null) {
      for (let at = this.range.from; at <= this.range.to && at < this.rows.count; at += 1) {
        this.picked.add(this.rows.key(at));
      }
      this.range = null;
    }
  }

  selectedIndices(): number[] {
    if (this.range !== null) {
      const { from, to } = this.range;
      const end = Math.min(to, this.rows.count - 1);
      return end < from ? [] : Array.from({ length: end - from + 1 }, (_, i) => from + i);
    }
    const out: number[] = [];
    for (const key of this.picked) {
      const index = this.indexOfKey(key);
      if (index >= 0 && this.selection.has(key)) {
        out.push(index);
      }
    }
    return out.sort((a, b) => a - b);
  }

  selectOnly(index: number): void {
    this.select(index, false, false);
  }

  clearSelection(): void {
    this.selection.clear();
    this.picked.clear();
    this.range = null;
    this.view.schedule();
    this.onSelect();
  }

  indexOfRow(row: Element): number {
    return this.view.indexOf(row);
  }

  rowElement(index: number): HTMLElement | undefined {
    return this.view.rowElement(index);
  }

  private cellClass(index: number): string {
    const column = this.options.columns[index];
    return column ? `col-${column.id}${column.numeric === true ? ' numeric' : ''}` : '';
  }

  private indexAt(target: EventTarget | null): number {
    const row = target instanceof Element ? target.closest('.vrow') : null;
    return row === null ? -1 : this.view.indexOf(row);
  }

  private indexOfKey(key: string): number {
    if (this.rows.indexOf !== undefined) {
      return this.rows.indexOf(key);
    }
    for (let index = 0; index < this.rows.count; index += 1) {
      if (this.rows.key(index) === key) {
        return index;
      }
    }
    return -1;
  }

  private focusIndex(): number {
    const focus = this.selection.focus;
    return focus === null ? -1 : this.indexOfKey(focus);
  }

  private select(index: number, shift: boolean, ctrl: boolean): void {
    const key = this.rows.key(index);
    if (shift) {
      const anchor = this.selection.anchor;
      const anchorIndex = anchor === null ? -1 : this.indexOfKey(anchor);
      this.selection.extendTo(index, anchorIndex, (at) =>
        at < this.rows.count ? this.rows.key(at) : undefined,
      );
      this.picked.clear();
      const from = anchorIndex < 0 ? index : anchorIndex;
      this.range = { from: Math.min(from, index), to: Math.max(from, index) };
    } else if (ctrl) {
      this.rowsMoving();
      this.selection.toggle(key);
      if (!this.picked.delete(key)) {
        this.picked.add(key);
      }
    } else {
      this.selection.only(key);
      this.range = null;
      this.picked.clear();
      this.picked.add(key);
    }
    this.view.reveal(index);
    this.view.schedule();
    this.onSelect();
  }

  private onKey(event: KeyboardEvent): void {
    if (isMoveKey(event.key)) {
      event.preventDefault();
      const to = moveTarget(event.key, this.focusIndex(), this.rows.count, this.view.rowsPerPage);
      if (to >= 0) {
        this.select(to, event.shiftKey, false);
      }
    } else if (event.key === 'Enter') {
      const at = this.focusIndex();
      if (at >= 0) {
        event.preventDefault();
        this.onActivate(at);
      }
    } else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      const box = (this.rowElement(this.focusIndex()) ?? this.element).getBoundingClientRect();
      this.onMenu(box.left + 40, box.bottom);
    }
  }
}
