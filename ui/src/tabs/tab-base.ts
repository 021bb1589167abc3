// What the one-torrent tabs share: the torrent they show (the grid's first selected), whether
// they are on screen, and the rule that a hidden tab only keeps the latest update and does
// its work once it is shown, unless the user wants inactive tabs updated.

import type { UiValue } from '../bridge/ui-value';
import type { TabContext, TabName, TabView } from './tab-view';

export abstract class TorrentTab implements TabView {
  readonly element: HTMLElement;
  protected hash: string | null = null;
  protected visible = false;
  private kept: UiValue | undefined;
  private stale = true;

  constructor(
    readonly name: TabName,
    protected readonly context: TabContext,
  ) {
    this.element = document.createElement('section');
    this.element.className = `tab-view tab-${name.toLowerCase().replace(/ /g, '-')}`;
    this.element.setAttribute('aria-label', name);
  }

  // whether the per-tick work runs now
  protected get active(): boolean {
    return this.visible || this.context.settings.get('update_inactive_tabs');
  }

  showTorrents(hashes: readonly string[]): void {
    const hash = hashes[0] ?? null;
    if (hash === this.hash) {
      return;
    }
    this.hash = hash;
    this.kept = undefined;
    this.torrentChanged();
    this.invalidate();
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible && this.kept !== undefined) {
      const update = this.kept;
      this.kept = undefined;
      this.applyUpdate(update);
    }
    if (visible && this.stale) {
      this.stale = false;
      this.refresh();
    }
  }

  takeUpdate(hash: string, update: UiValue): void {
    if (hash !== this.hash) {
      return;
    }
    if (this.active) {
      this.kept = undefined;
      this.applyUpdate(update);
    } else {
      this.kept = update;
    }
  }

  // Redraws now when active, else when next shown.
  protected invalidate(): void {
    if (this.active) {
      this.stale = false;
      this.refresh();
    } else {
      this.stale = true;
    }
  }

  // the selected torrent changed (its rows are dropped before its first update)
  protected torrentChanged(): void {}
  // eslint-disable-next-line @typescript-eslint/no-unused-vars -- the tabs of the live parts read it
  protected applyUpdate(update: UiValue): void {}
  protected abstract refresh(): void;
}

// The element of a part of an update: [status map, peers, trackers].
export function partOf(update: UiValue, index: number): UiValue | undefined {
  return Array.isArray(update) ? update[index] : undefined;
}

export function reportError(what: string): (error: unknown) => void {
  return (error) => console.error(`velmora: ${what}`, error);
}
