// The lists of the tabs (peers, trackers, web seeds, log): rows keyed by a text, in the one
// virtual list, sorted by a header click, selected by mouse and keyboard, with a context menu
// over the rows and over the empty space below them.

import { isMoveKey, moveTarget, Selection } from '../list/selection';
import { sortedOrder } from '../list/sort';
import { type ListSource, VirtualList } from '../list/virtual-list';

export interface TableColumn<Row> {
  id: string;
  caption: string;
  label?: string; // the header's accessible name when the caption is empty
  width: number;
  numeric?: boolean;
  text: (row: Row) => string;
  key?: (row: Row) => number | string;
}

export interface TableOptions<Row> {
  label: string;
  columns: readonly TableColumn<Row>[];
  keyOf(row: Row): string;
  // a row's extra attributes for the styles (a tracker's state ...)
  state?(row: Row): Record<string, string>;
  // with `selectedKeys()` of the moment: the x, y of the click or of the focused row
  onMenu?(x: number, y: number): void;
  // the Delete key on the selected rows
  onDelete?(): void;
  sortable?: boolean;
  idPrefix: string;
}

const kRowHeight = 22;
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export function compareKeys(a: number | string, b: number | string): number {
  if (typeof a === 'number' && typeof b === 'number') {
    return a - b;
  }
  return collator.compare(String(a), String(b));
}

export class TabTable<Row> implements ListSource {
  readonly element: HTMLElement;
  readonly selection = new Selection();
  private readonly view: VirtualList;
  private readonly head: HTMLElement;
  private readonly headers: HTMLElement[] = [];
  private rows = new Map<string, Row>();
  private order: string[] = [];
  private sort: { column: number; descending: boolean } | null = null;

  constructor(private readonly options: TableOptions<Row>) {
    const { columns } = options;
    const grid = document.createElement('div');
    grid.className = 'tab-table';
    grid.tabIndex = 0;
    grid.setAttribute('role', 'grid');
    grid.setAttribute('aria-label', options.label);
    grid.setAttribute('aria-multiselectable', 'true');
    grid.setAttribute('aria-colcount', String(columns.length));
    grid.setAttribute('aria-rowcount', '1');
    const widths = columns.map((column) => column.width);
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
    columns.forEach((column, index) => {
      const header = document.createElement('div');
      header.className = `vcell col-${column.id}${column.numeric === true ? ' numeric' : ''}`;
      header.setAttribute('role', 'columnheader');
      header.setAttribute('aria-colindex', String(index + 1));
      if (options.sortable !== false) {
        header.setAttribute('aria-sort', 'none');
        header.addEventListener('click', () => this.sortBy(index));
      }
      if (column.label !== undefined) {
        header.setAttribute('aria-label', column.label);
      }
      header.textContent = column.caption;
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
        columns: columns.length,
        firstRowIndex: 2,
        cellClass: (index) => {
          const column = columns[index];
          return column ? `col-${column.id}${column.numeric === true ? ' numeric' : ''}` : '';
        },
        idPrefix: options.idPrefix,
      },
      () => this.head.offsetHeight,
    );
    body.addEventListener('click', (event) => this.onClick(event));
    grid.addEventListener('keydown', (event) => this.onKey(event));
    grid.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      const key = this.keyAt(event.target);
      if (key !== undefined && !this.selection.has(key)) {
        this.selectOnly(key);
      } else if (key === undefined && !this.head.contains(event.target as Node)) {
        this.selection.clear();
        this.view.schedule();
      }
      options.onMenu?.(event.clientX, event.clientY);
    });
  }

  // Replaces the rows; the selection keeps the rows that stay.
  setRows(rows: Iterable<Row>): void {
    this.rows = new Map(Array.from(rows, (row) => [this.options.keyOf(row), row]));
    this.selection.forget((key) => !this.rows.has(key));
    this.reorder();
  }

  get size(): number {
    return this.rows.size;
  }

  // The rows in the order shown.
  shownRows(): Row[] {
    return this.order.flatMap((key) => {
      const row = this.rows.get(key);
      return row === undefined ? [] : [row];
    });
  }

  selectedRows(): Row[] {
    return this.shownRows().filter((row) => this.selection.has(this.options.keyOf(row)));
  }

  selectOnly(key: string): void {
    this.selection.only(key);
    this.view.schedule();
  }

  // Draws now rather than at the next frame (a hidden tab's list is drawn when it is shown).
  redraw(): void {
    this.view.schedule();
  }

  scrollToEnd(): void {
    this.element.scrollTop = this.element.scrollHeight;
  }

  // ListSource
  get count(): number {
    return this.order.length;
  }

  cellText(index: number, column: number): string {
    const row = this.rows.get(this.order[index] ?? '');
    const def = this.options.columns[column];
    return row !== undefined && def !== undefined ? def.text(row) : '';
  }

  rowState(index: number): Readonly<Record<string, string>> {
    const key = this.order[index] ?? '';
    const row = this.rows.get(key);
    return {
      'aria-selected': String(this.selection.has(key)),
      'data-focus': String(this.selection.focus === key),
      ...(row !== undefined ? this.options.state?.(row) : undefined),
    };
  }

  private sortBy(column: number): void {
    const def = this.options.columns[column];
    if (def === undefined) {
      return;
    }
    this.sort =
      this.sort?.column === column
        ? { column, descending: !this.sort.descending }
        : { column, descending: def.numeric === true };
    this.headers.forEach((header, index) =>
      header.setAttribute(
        'aria-sort',
        index !== column ? 'none' : this.sort?.descending === true ? 'descending' : 'ascending',
      ),
    );
    this.reorder();
  }

  private reorder(): void {
    const keys = [...this.rows.keys()];
    const def = this.sort === null ? undefined : this.options.columns[this.sort.column];
    if (def === undefined || this.sort === null) {
      this.order = keys;
    } else {
      const sortKey = def.key ?? def.text;
      const values = new Map<string, number | string>();
      for (const [key, row] of this.rows) {
        values.set(key, sortKey(row));
      }
      const sign = this.sort.descending ? -1 : 1;
      this.order = sortedOrder(
        keys,
        (a, b) => sign * compareKeys(values.get(a) ?? 0, values.get(b) ?? 0),
      );
    }
    this.element.setAttribute('aria-rowcount', String(this.order.length + 1));
    this.view.schedule();
  }

  private keyAt(target: EventTarget | null): string | undefined {
    const rowElement = target instanceof Element ? target.closest('.grid-body .vrow') : null;
    const index = rowElement ? this.view.indexOf(rowElement) : -1;
    return index < 0 ? undefined : this.order[index];
  }

  private onClick(event: MouseEvent): void {
    const key = this.keyAt(event.target);
    if (key === undefined) {
      return;
    }
    const index = this.order.indexOf(key);
    if (event.shiftKey) {
      const anchor = this.selection.anchor;
      this.selection.extendTo(index, anchor === null ? -1 : this.order.indexOf(anchor), (at) =>
        this.order.at(at),
      );
    } else if (event.ctrlKey || event.metaKey) {
      this.selection.toggle(key);
    } else {
      this.selection.only(key);
    }
    this.element.focus();
    this.view.schedule();
  }

  private onKey(event: KeyboardEvent): void {
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && event.key.toLowerCase() === 'a') {
      this.selection.selectAll();
    } else if (isMoveKey(event.key) && this.order.length > 0) {
      const focus = this.selection.focus;
      const from = focus === null ? -1 : this.order.indexOf(focus);
      const to = moveTarget(event.key, from, this.order.length, this.view.rowsPerPage);
      const key = this.order[to];
      if (key === undefined) {
        return;
      }
      if (event.shiftKey) {
        const anchor = this.selection.anchor;
        this.selection.extendTo(to, anchor === null ? -1 : this.order.indexOf(anchor), (at) =>
          this.order.at(at),
        );
      } else {
        this.selection.only(key);
      }
      this.view.reveal(to);
    } else if (event.key === 'Delete' && this.options.onDelete !== undefined) {
      if (this.selectedRows().length > 0) {
        this.options.onDelete();
      }
    } else if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      const focus = this.selection.focus;
      const element =
        (focus === null ? undefined : this.view.rowElement(this.order.indexOf(focus))) ??
        this.element;
      const box = element.getBoundingClientRect();
      this.options.onMenu?.(box.left + 40, box.top + Math.min(box.height, kRowHeight));
    } else {
      return;
    }
    // the window's own keys (Delete deletes torrents, Ctrl+A selects them) stay out of it
    event.preventDefault();
    event.stopPropagation();
    this.view.schedule();
  }
}
