// The one virtual list: fixed-height rows drawn from a pool of row elements that only ever
// holds the visible rows plus an overscan, moved with a transform. A cell's text is written
// only when it changed, into the cell's one Text node (never as HTML). The DOM size does not
// grow with the number of rows.

import { poolSize, visibleRange } from './range';

export interface ListSource {
  readonly count: number;
  cellText(index: number, column: number): string;
  // attributes of a drawn row the styles or assistive technology read (aria-selected ...)
  rowState(index: number): Readonly<Record<string, string>>;
  // runs before a frame is drawn (the order brought up to date) and after it
  prepare?(): void;
  drawn?(): void;
  // what a row shows beyond text and attributes (a progress bar's length), after its cells
  decorate?(element: HTMLElement, index: number): void;
}

interface PooledRow {
  element: HTMLElement;
  cells: Text[];
  index: number; // the row drawn, -1 when hidden
  state: Record<string, string>;
}

export interface ListOptions {
  rowHeight: number;
  columns: number;
  // the first row's aria-rowindex (2 under one header row)
  firstRowIndex: number;
  // class name of each cell by column
  cellClass: (column: number) => string;
  idPrefix: string;
}

export class VirtualList {
  private readonly pool: PooledRow[] = [];
  private readonly body: HTMLElement;
  private frame = 0;
  private drawnFirst = 0;

  // `scroller` scrolls (its height is the viewport's); `body` is where rows are drawn, under
  // any sticky header of height `headerHeight()`.
  constructor(
    private readonly scroller: HTMLElement,
    body: HTMLElement,
    private readonly source: ListSource,
    private readonly options: ListOptions,
    private readonly headerHeight: () => number = () => 0,
  ) {
    this.body = body;
    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(scroller);
  }

  get rowsPerPage(): number {
    return Math.max(1, Math.floor(this.viewportHeight() / this.options.rowHeight));
  }

  get poolLength(): number {
    return this.pool.length;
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

  // The cells changed (columns shown, hidden or moved): the rows are built again.
  clearPool(): void {
    this.pool.forEach((row) => row.element.remove());
    this.pool.length = 0;
    this.schedule();
  }

  // The element drawing row `index`, when it is drawn.
  rowElement(index: number): HTMLElement | undefined {
    return this.pool.find((row) => row.index === index)?.element;
  }

  // The row a pooled element draws.
  indexOf(element: Element): number {
    return this.pool.find((row) => row.element === element)?.index ?? -1;
  }

  // Scrolls as little as it takes to show row `index` whole.
  reveal(index: number): void {
    const { rowHeight } = this.options;
    const top = index * rowHeight;
    const height = this.viewportHeight();
    if (top < this.scroller.scrollTop) {
      this.scroller.scrollTop = top;
    } else if (top + rowHeight > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = top + rowHeight - height;
    }
  }

  render(): void {
    this.source.prepare?.();
    const { rowHeight } = this.options;
    const count = this.source.count;
    const height = this.viewportHeight();
    this.body.style.height = `${count * rowHeight}px`;
    this.growPool(Math.min(count, poolSize(height, rowHeight)));
    const range = visibleRange(this.scroller.scrollTop, height, rowHeight, count);
    this.drawnFirst = range.first;
    // a row keeps its element while it stays in range: only rows entering it are rewritten
    const free: PooledRow[] = [];
    for (const row of this.pool) {
      if (row.index < range.first || row.index >= range.end) {
        free.push(row);
      }
    }
    const drawn = new Set(this.pool.map((row) => row.index));
    for (let index = range.first; index < range.end; index += 1) {
      if (!drawn.has(index)) {
        const row = free.pop();
        if (row !== undefined) {
          row.index = index;
        }
      }
    }
    for (const row of free) {
      row.index = -1;
    }
    for (const row of this.pool) {
      this.draw(row);
    }
    this.source.drawn?.();
  }

  private viewportHeight(): number {
    return Math.max(0, this.scroller.clientHeight - this.headerHeight());
  }

  private growPool(size: number): void {
    const { columns, cellClass, idPrefix } = this.options;
    while (this.pool.length < size) {
      const element = document.createElement('div');
      element.className = 'vrow';
      element.setAttribute('role', 'row');
      element.id = `${idPrefix}${this.pool.length}`;
      const cells: Text[] = [];
      for (let column = 0; column < columns; column += 1) {
        const cell = document.createElement('div');
        cell.className = `vcell ${cellClass(column)}`;
        cell.setAttribute('role', 'gridcell');
        cell.setAttribute('aria-colindex', String(column + 1));
        const text = document.createTextNode('');
        cell.append(text);
        cells.push(text);
        element.append(cell);
      }
      element.hidden = true;
      this.body.append(element);
      this.pool.push({ element, cells, index: -1, state: {} });
    }
  }

  private draw(row: PooledRow): void {
    const { element, cells, index } = row;
    if (index < 0) {
      // rewriting the attribute would count as a change to the page
      if (!element.hidden) {
        element.hidden = true;
      }
      return;
    }
    element.hidden = false;
    const transform = `translateY(${index * this.options.rowHeight}px)`;
    if (element.style.transform !== transform) {
      element.style.transform = transform;
      element.setAttribute('aria-rowindex', String(index + this.options.firstRowIndex));
    }
    cells.forEach((cell, column) => {
      const text = this.source.cellText(index, column);
      if (cell.data !== text) {
        cell.data = text;
      }
    });
    const state = this.source.rowState(index);
    for (const [name, value] of Object.entries(state)) {
      if (row.state[name] !== value) {
        element.setAttribute(name, value);
        row.state[name] = value;
      }
    }
    this.source.decorate?.(element, index);
  }

  get firstDrawn(): number {
    return this.drawnFirst;
  }
}
