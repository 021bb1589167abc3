// The torrent grid of the main window (desktop mode): the torrents in the virtual list, one
// column per shown column of the user's layout. A header click sorts; dragging a header moves
// its column and dragging its right edge sizes it; the header menu (right click, or the
// context-menu key on a focused header) shows and hides columns and moves them. On a focused
// header Ctrl+arrow moves its column and Shift+arrow sizes it.

import { ColumnLayout } from '../list/column-layout';
import { kTorrentColumns, statusOf } from '../list/torrent-columns';
import type { TorrentOrder } from '../list/torrent-order';
import { openPopupMenu, type PopupItem } from './popup-menu';
import { TorrentView } from './torrent-view';

const kRowHeight = 24;
// how far a pressed header moves before it is being dragged rather than clicked
const kDragThreshold = 6;
// what Shift+arrow on a header adds to or takes from its width
const kWidthStep = 10;

function cellClassOf(index: number): string {
  const column = kTorrentColumns[index];
  return column ? `col-${column.id}${column.numeric ? ' numeric' : ''}` : '';
}

export class TorrentGrid extends TorrentView {
  protected readonly firstRowIndex = 2;
  readonly columns: ColumnLayout;
  // the layout changed by the user (not by a restore): it is worth storing
  onLayoutChange: () => void = () => undefined;
  private readonly headRow: HTMLElement;
  private headers: HTMLElement[] = [];
  private focusedHeader = 0;
  private suppressClick = false;

  constructor(model: TorrentOrder, storedColumns?: ConstructorParameters<typeof ColumnLayout>[1]) {
    super(model, 'torrent-grid');
    this.columns = new ColumnLayout(kTorrentColumns, storedColumns);
    this.element.style.setProperty('--row-height', `${kRowHeight}px`);

    const head = document.createElement('div');
    head.className = 'grid-head';
    head.setAttribute('role', 'rowgroup');
    this.headRow = document.createElement('div');
    this.headRow.className = 'vrow';
    this.headRow.setAttribute('role', 'row');
    this.headRow.setAttribute('aria-rowindex', '1');
    head.append(this.headRow);
    const body = document.createElement('div');
    body.className = 'grid-body';
    body.setAttribute('role', 'rowgroup');
    this.element.append(head, body);

    const shown = (): readonly number[] => this.columns.shown;
    this.startList(
      body,
      {
        rowHeight: kRowHeight,
        get columns() {
          return shown().length;
        },
        firstRowIndex: 2,
        cellClass: (position) => cellClassOf(shown()[position] ?? -1),
        idPrefix: 'torrent-row-',
      },
      () => head.offsetHeight,
    );
    this.wireHeader(head);
    this.applyColumns();
  }

  cellText(index: number, column: number): string {
    const row = this.model.rowAt(index);
    const def = kTorrentColumns[this.columns.shown[column] ?? -1];
    return row && def ? def.text(row, this.model.liveOf(row.hash)) : '';
  }

  rowState(index: number): Readonly<Record<string, string>> {
    const row = this.model.rowAt(index);
    const status = row ? statusOf(row, this.model.liveOf(row.hash)) : '';
    return {
      ...this.rowFlags(index),
      'data-status': status.toLowerCase().split(' ')[0] ?? '',
    };
  }

  // Sorts by a column: a second click on it turns the order round.
  sortBy(columnId: string): void {
    this.model.sortBy(columnId);
    this.showSort();
    this.onLayoutChange();
  }

  // The sort changed elsewhere (a restore): the headers show it.
  showSort(): void {
    const sort = this.model.sort;
    this.headers.forEach((header) => {
      const id = header.dataset['column'];
      header.setAttribute(
        'aria-sort',
        sort === null || sort.column !== id ? 'none' : sort.descending ? 'descending' : 'ascending',
      );
    });
  }

  // The column menu at (x, y), for the column `id` (the Move items) when there is one.
  openColumnMenu(x: number, y: number, id: string | undefined): void {
    const shownIds = this.columns.shown.map((index) => kTorrentColumns[index]?.id);
    const position = id === undefined ? -1 : shownIds.indexOf(id);
    const items: PopupItem[] = kTorrentColumns.map((column) => ({
      text: column.label,
      checked: !this.columns.isHidden(column.id),
      keepOpen: true,
      run: () => {
        const shownNow = this.columns.toggle(column.id);
        this.changed();
        return shownNow;
      },
    }));
    const move = (delta: number) => () => {
      if (id !== undefined && this.columns.move(id, delta)) {
        this.changed();
        this.focusHeader(id);
      }
    };
    items.push(
      'separator',
      { text: 'Move Left', disabled: position <= 0, run: move(-1) },
      {
        text: 'Move Right',
        disabled: position < 0 || position >= shownIds.length - 1,
        run: move(1),
      },
      {
        text: 'Reset Columns',
        run: () => {
          this.columns.reset();
          this.changed();
        },
      },
    );
    openPopupMenu(items, x, y, 'Columns');
  }

  private changed(): void {
    this.applyColumns();
    this.onLayoutChange();
  }

  // The shown columns as the header, the rows' cells and their widths.
  private applyColumns(): void {
    const shown = this.columns.shown;
    this.setWidths();
    this.element.setAttribute('aria-colcount', String(shown.length));
    this.headers = shown.map((index, position) => {
      const column = kTorrentColumns[index];
      const header = document.createElement('div');
      header.className = `vcell ${cellClassOf(index)}`;
      header.dataset['column'] = column?.id ?? '';
      header.setAttribute('role', 'columnheader');
      header.setAttribute('aria-colindex', String(position + 1));
      header.tabIndex = -1;
      if (column?.caption === '') {
        header.setAttribute('aria-label', column.label);
      }
      const grip = document.createElement('span');
      grip.className = 'col-resizer';
      grip.setAttribute('aria-hidden', 'true');
      header.append(column?.caption ?? '', grip);
      return header;
    });
    this.focusedHeader = Math.min(this.focusedHeader, this.headers.length - 1);
    (this.headers[this.focusedHeader] as HTMLElement).tabIndex = 0;
    this.headRow.replaceChildren(...this.headers);
    this.showSort();
    this.view.clearPool();
  }

  private setWidths(): void {
    const widths = this.columns.shown.map((index) =>
      this.columns.width(kTorrentColumns[index]?.id ?? ''),
    );
    this.element.style.setProperty('--grid-columns', widths.map((w) => `${w}px`).join(' '));
    this.element.style.setProperty('--grid-width', `${widths.reduce((a, b) => a + b, 0)}px`);
  }

  private focusHeader(id: string): void {
    const at = this.headers.findIndex((header) => header.dataset['column'] === id);
    if (at >= 0) {
      this.moveHeaderFocus(at);
    }
  }

  private moveHeaderFocus(at: number): void {
    const target = this.headers[Math.max(0, Math.min(this.headers.length - 1, at))];
    if (target !== undefined) {
      this.headers.forEach((header) => (header.tabIndex = header === target ? 0 : -1));
      this.focusedHeader = this.headers.indexOf(target);
      target.focus();
    }
  }

  private wireHeader(head: HTMLElement): void {
    const headerOf = (target: EventTarget | null): HTMLElement | undefined =>
      (target instanceof Element ? target.closest<HTMLElement>('[role=columnheader]') : null) ??
      undefined;
    head.addEventListener('click', (event) => {
      const header = headerOf(event.target);
      if (this.suppressClick || header === undefined) {
        this.suppressClick = false;
        return;
      }
      this.sortBy(header.dataset['column'] ?? '');
    });
    head.addEventListener('contextmenu', (event) => {
      // the torrents' own menu is not for the header
      event.preventDefault();
      event.stopPropagation();
      this.openColumnMenu(event.clientX, event.clientY, headerOf(event.target)?.dataset['column']);
    });
    head.addEventListener('keydown', (event) => this.onHeaderKey(event, headerOf(event.target)));
    head.addEventListener('pointerdown', (event) => {
      const header = headerOf(event.target);
      if (event.button !== 0 || header === undefined) {
        return;
      }
      if ((event.target as Element).classList.contains('col-resizer')) {
        this.resize(event, header);
      } else {
        this.drag(event, header);
      }
    });
  }

  private onHeaderKey(event: KeyboardEvent, header: HTMLElement | undefined): void {
    if (header === undefined || event.key === 'Tab') {
      return;
    }
    const at = this.headers.indexOf(header);
    const id = header.dataset['column'] ?? '';
    const box = header.getBoundingClientRect();
    const step = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    // Ctrl+arrow moves the column, Shift+arrow sizes it
    if (step !== undefined && (event.ctrlKey || event.shiftKey)) {
      event.preventDefault();
      event.stopPropagation();
      if (event.ctrlKey && this.columns.move(id, step)) {
        this.changed();
        this.focusHeader(id);
      } else if (event.shiftKey && !event.ctrlKey) {
        this.columns.setWidth(id, this.columns.width(id) + step * kWidthStep);
        this.setWidths();
        this.onLayoutChange();
      }
      return;
    }
    switch (event.key) {
      case 'ArrowLeft':
      case 'ArrowRight':
        this.moveHeaderFocus(at + (event.key === 'ArrowLeft' ? -1 : 1));
        break;
      case 'Home':
        this.moveHeaderFocus(0);
        break;
      case 'End':
        this.moveHeaderFocus(this.headers.length - 1);
        break;
      case 'Enter':
      case ' ':
        this.sortBy(id);
        break;
      case 'ArrowDown':
        this.element.focus();
        break;
      case 'ContextMenu':
        this.openColumnMenu(box.left + 8, box.bottom, id);
        break;
      case 'F10':
        if (event.shiftKey) {
          this.openColumnMenu(box.left + 8, box.bottom, id);
        }
        break;
      default:
        // the torrents' shortcuts (Delete ...) are not for a header
        event.stopPropagation();
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }

  // Dragging a header's right edge sizes its column; stored when the button is let go.
  private resize(down: PointerEvent, header: HTMLElement): void {
    down.preventDefault();
    down.stopPropagation();
    const id = header.dataset['column'] ?? '';
    const startWidth = this.columns.width(id);
    const grip = down.target as HTMLElement;
    grip.setPointerCapture(down.pointerId);
    const move = (event: PointerEvent): void => {
      this.columns.setWidth(id, startWidth + event.clientX - down.clientX);
      this.setWidths();
    };
    const up = (): void => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      grip.removeEventListener('pointercancel', up);
      this.suppressClick = true;
      setTimeout(() => (this.suppressClick = false), 0);
      if (this.columns.width(id) !== startWidth) {
        this.onLayoutChange();
      }
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
    grip.addEventListener('pointercancel', up);
  }

  // Dragging a header moves its column to where it is let go; a short press stays a click.
  private drag(down: PointerEvent, header: HTMLElement): void {
    const id = header.dataset['column'] ?? '';
    let dragging = false;
    let marker: HTMLElement | null = null;
    const dropPosition = (x: number): number => {
      const at = this.headers.findIndex((each) => {
        const box = each.getBoundingClientRect();
        return x < box.left + box.width / 2;
      });
      return at < 0 ? this.headers.length : at;
    };
    const move = (event: PointerEvent): void => {
      if (!dragging && Math.abs(event.clientX - down.clientX) < kDragThreshold) {
        return;
      }
      if (!dragging) {
        dragging = true;
        header.setPointerCapture(down.pointerId);
        header.classList.add('dragging');
        marker = document.createElement('div');
        marker.className = 'col-drop-marker';
        this.headRow.append(marker);
      }
      const at = dropPosition(event.clientX);
      const edge =
        at < this.headers.length
          ? (this.headers[at] as HTMLElement).offsetLeft
          : this.headRow.scrollWidth;
      if (marker !== null) {
        marker.style.left = `${edge}px`;
      }
    };
    const up = (event: PointerEvent): void => {
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
      if (!dragging) {
        return;
      }
      marker?.remove();
      header.classList.remove('dragging');
      this.suppressClick = true;
      setTimeout(() => (this.suppressClick = false), 0);
      const from = this.headers.indexOf(header);
      const at = dropPosition(event.clientX);
      // dropped before itself or the next one: it stays
      if (this.columns.moveTo(id, at > from ? at - 1 : at)) {
        this.changed();
      }
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  }
}
