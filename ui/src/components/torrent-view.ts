// What the grid and the list view of the torrents share: a virtual list drawn from the one
// TorrentOrder, selection by mouse and keyboard, the focused row kept by its torrent across
// redraws, and Enter or a double click handed to whoever opens a torrent.

import type { TorrentOrder } from '../list/torrent-order';
import { type ListOptions, type ListSource, VirtualList } from '../list/virtual-list';

export abstract class TorrentView implements ListSource {
  readonly element: HTMLElement;
  protected view!: VirtualList;
  // Enter or a double click on a row
  onActivate: (hash: string) => void = () => undefined;
  private readonly drawnListeners: (() => void)[] = [];
  private active = true;

  constructor(
    protected readonly model: TorrentOrder,
    className: string,
  ) {
    const element = document.createElement('div');
    element.className = className;
    element.tabIndex = 0;
    element.setAttribute('role', 'grid');
    element.setAttribute('aria-label', 'Torrents');
    element.setAttribute('aria-multiselectable', 'true');
    element.setAttribute('aria-rowcount', '1');
    this.element = element;
    model.subscribe(() => {
      if (this.active) {
        this.view.schedule();
      }
    });
  }

  // Builds the virtual list over `body`; called by the subclass once its elements exist.
  protected startList(body: HTMLElement, options: ListOptions, headerHeight?: () => number): void {
    this.view = new VirtualList(this.element, body, this, options, headerHeight);
    body.addEventListener('click', (event) => this.onClick(event));
    body.addEventListener('dblclick', (event) => {
      const hash = this.hashAt(event.target);
      if (hash !== undefined) {
        this.onActivate(hash);
      }
    });
    this.element.addEventListener('keydown', (event) => this.onKey(event));
    this.view.schedule();
  }

  // A hidden view draws nothing; shown again, it draws at once.
  setActive(active: boolean): void {
    this.active = active;
    this.element.hidden = !active;
    if (active) {
      this.view.schedule();
    }
  }

  get isActive(): boolean {
    return this.active;
  }

  // ListSource
  get count(): number {
    return this.model.count;
  }

  abstract cellText(index: number, column: number): string;
  abstract rowState(index: number): Readonly<Record<string, string>>;
  protected abstract readonly firstRowIndex: number;

  prepare(): void {
    this.model.prepare();
    this.element.setAttribute('aria-rowcount', String(this.model.count + this.firstRowIndex - 1));
  }

  drawn(): void {
    this.drawnListeners.forEach((listener) => listener());
    const element = this.focusedRowElement();
    if (element) {
      this.element.setAttribute('aria-activedescendant', element.id);
    } else {
      this.element.removeAttribute('aria-activedescendant');
    }
  }

  // Called after each drawing: the selection or the rows may have changed.
  onDrawn(listener: () => void): void {
    this.drawnListeners.push(listener);
  }

  // The torrent of the row an event happened in; undefined outside the rows.
  hashAt(target: EventTarget | null): string | undefined {
    const rowElement = target instanceof Element ? target.closest('.vrow') : null;
    const index = rowElement ? this.view.indexOf(rowElement) : -1;
    return index < 0 ? undefined : this.model.hashAt(index);
  }

  // The row element of the focused torrent, where a menu opened by keyboard appears.
  focusedRowElement(): HTMLElement | undefined {
    const focus = this.model.selection.focus;
    return focus === null ? undefined : this.view.rowElement(this.model.indexOf(focus));
  }

  protected rowFlags(index: number): Record<string, string> {
    const hash = this.model.hashAt(index) ?? '';
    return {
      'aria-selected': String(this.model.selection.has(hash)),
      'data-focus': String(this.model.selection.focus === hash),
    };
  }

  private onClick(event: MouseEvent): void {
    const rowElement = (event.target as Element | null)?.closest('.vrow');
    const index = rowElement ? this.view.indexOf(rowElement) : -1;
    if (index < 0) {
      return;
    }
    // the check box toggles its row alone, as Ctrl+click does
    const onCheck = (event.target as Element).closest('.col-check') !== null;
    this.model.select(index, event.shiftKey, event.ctrlKey || event.metaKey || onCheck, true);
    this.element.focus();
  }

  private onKey(event: KeyboardEvent): void {
    if (event.target !== this.element) {
      return;
    }
    if (event.key === 'Enter') {
      const focus = this.model.selection.focus;
      if (focus !== null && this.model.indexOf(focus) >= 0) {
        event.preventDefault();
        this.onActivate(focus);
      }
      return;
    }
    const reveal = this.model.key(event, this.view.rowsPerPage);
    if (reveal === undefined) {
      return;
    }
    event.preventDefault();
    if (reveal >= 0) {
      this.view.reveal(reveal);
    }
  }
}
