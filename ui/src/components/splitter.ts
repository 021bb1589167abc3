// The bar between the torrent area and the tabs: dragged, or moved by the arrow keys, it sets
// the torrent area's share of the height the two divide (aria-valuenow, in percent).

import { kSplitMax, kSplitMin } from './layout-state';

const kStep = 5;

export class Splitter {
  readonly element: HTMLElement;
  private share: number;

  // `apply` shows a share; `done` hears the share the user settled on (a drop, a key).
  constructor(
    private readonly above: HTMLElement,
    private readonly below: HTMLElement,
    share: number,
    private readonly apply: (share: number) => void,
    private readonly done: (share: number) => void,
  ) {
    const element = document.createElement('div');
    element.className = 'splitter';
    element.tabIndex = 0;
    element.setAttribute('role', 'separator');
    element.setAttribute('aria-orientation', 'horizontal');
    element.setAttribute('aria-label', 'Torrent list and tabs');
    element.setAttribute('aria-valuemin', String(kSplitMin));
    element.setAttribute('aria-valuemax', String(kSplitMax));
    this.element = element;
    this.share = share;
    this.set(share);
    element.addEventListener('keydown', (event) => this.onKey(event));
    element.addEventListener('pointerdown', (event) => this.onDrag(event));
  }

  get value(): number {
    return this.share;
  }

  set(share: number): void {
    this.share = Math.round(Math.min(kSplitMax, Math.max(kSplitMin, share)));
    this.element.setAttribute('aria-valuenow', String(this.share));
    this.apply(this.share);
  }

  private onKey(event: KeyboardEvent): void {
    const to = {
      ArrowUp: this.share - kStep,
      ArrowDown: this.share + kStep,
      PageUp: this.share - 2 * kStep,
      PageDown: this.share + 2 * kStep,
      Home: kSplitMin,
      End: kSplitMax,
    }[event.key];
    if (to === undefined) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    this.set(to);
    this.done(this.share);
  }

  private onDrag(down: PointerEvent): void {
    if (down.button !== 0) {
      return;
    }
    down.preventDefault();
    this.element.setPointerCapture(down.pointerId);
    this.element.classList.add('dragging');
    const top = this.above.getBoundingClientRect().top;
    const height = this.below.getBoundingClientRect().bottom - top - this.element.offsetHeight;
    const move = (event: PointerEvent): void => {
      if (height > 0) {
        this.set(((event.clientY - top) / height) * 100);
      }
    };
    const up = (): void => {
      this.element.removeEventListener('pointermove', move);
      this.element.removeEventListener('pointerup', up);
      this.element.removeEventListener('pointercancel', up);
      this.element.classList.remove('dragging');
      this.done(this.share);
    };
    this.element.addEventListener('pointermove', move);
    this.element.addEventListener('pointerup', up);
    this.element.addEventListener('pointercancel', up);
  }
}
