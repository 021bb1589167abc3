// The two views of the torrents, stacked in one element: the grid (desktop mode) or the list
// (tablet mode), one shown at a time, both over one TorrentOrder, so that the selection, the
// focus, the sort and the filter stay when the view changes.

import type { Selection } from '../list/selection';
import type { TorrentOrder } from '../list/torrent-order';
import { TorrentGrid } from './torrent-grid';
import { TorrentTabletList } from './torrent-tablet-list';
import type { TorrentView } from './torrent-view';

export class TorrentViews {
  readonly element: HTMLElement;
  readonly grid: TorrentGrid;
  readonly list: TorrentTabletList;
  private desktopMode = true;

  constructor(
    readonly model: TorrentOrder,
    storedColumns: ConstructorParameters<typeof TorrentGrid>[1],
    desktop: boolean,
  ) {
    this.grid = new TorrentGrid(model, storedColumns);
    this.list = new TorrentTabletList(model);
    this.element = document.createElement('div');
    this.element.className = 'torrent-views';
    this.element.append(this.grid.element, this.list.element);
    this.setDesktop(desktop);
  }

  get active(): TorrentView {
    return this.desktopMode ? this.grid : this.list;
  }

  get desktop(): boolean {
    return this.desktopMode;
  }

  // The view of "Use Desktop Mode"; the focus goes along when it was in the other view.
  setDesktop(desktop: boolean): void {
    const hadFocus = this.element.contains(document.activeElement);
    this.desktopMode = desktop;
    this.grid.setActive(desktop);
    this.list.setActive(!desktop);
    if (hadFocus) {
      this.active.element.focus();
    }
  }

  set onActivate(open: (hash: string) => void) {
    this.grid.onActivate = open;
    this.list.onActivate = open;
  }

  get selection(): Selection {
    return this.model.selection;
  }

  selectedHashes(): string[] {
    return this.model.selectedHashes();
  }

  selectOnly(hash: string): void {
    this.model.selectOnly(hash);
  }

  selectAll(all: boolean): void {
    this.model.selectAll(all);
  }

  hashAt(target: EventTarget | null): string | undefined {
    return this.active.hashAt(target);
  }

  focusedRowElement(): Element | undefined {
    return this.active.focusedRowElement();
  }

  focus(): void {
    this.active.element.focus();
  }

  onDrawn(listener: () => void): void {
    this.grid.onDrawn(listener);
    this.list.onDrawn(listener);
  }
}
