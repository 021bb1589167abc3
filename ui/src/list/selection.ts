// The selection of a list whose rows are keyed (torrents by hash): a set of keys plus an
// anchor for range selection and a focus the keyboard moves. "Everything" is a flag with the
// keys taken out since, never a set of every key.

export class Selection {
  private readonly chosen = new Set<string>();
  // with `all`, the keys taken out of "everything"
  private readonly except = new Set<string>();
  private all = false;
  anchor: string | null = null;
  focus: string | null = null;

  get isAll(): boolean {
    return this.all && this.except.size === 0;
  }

  has(key: string): boolean {
    return this.all ? !this.except.has(key) : this.chosen.has(key);
  }

  // How many of `count` rows are selected; the keys must be those of the list.
  count(total: number): number {
    return this.all ? total - this.except.size : this.chosen.size;
  }

  clear(): void {
    this.all = false;
    this.chosen.clear();
    this.except.clear();
  }

  selectAll(): void {
    this.clear();
    this.all = true;
  }

  // A plain click or move: this row alone, which becomes the anchor.
  only(key: string): void {
    this.clear();
    this.chosen.add(key);
    this.anchor = key;
    this.focus = key;
  }

  // Ctrl+click, Ctrl+Space: the row in or out, the rest as it was.
  toggle(key: string): void {
    if (this.all) {
      if (!this.except.delete(key)) {
        this.except.add(key);
      }
    } else if (!this.chosen.delete(key)) {
      this.chosen.add(key);
    }
    this.anchor = key;
    this.focus = key;
  }

  // Shift+click, Shift+arrow: the rows from the anchor to `index` and nothing else; the
  // anchor stays. `keyAt` reads the list's current order; `anchorIndex` is -1 when the anchor
  // left the list, and the range then starts at `index`.
  extendTo(index: number, anchorIndex: number, keyAt: (index: number) => string | undefined): void {
    const key = keyAt(index);
    if (key === undefined) {
      return;
    }
    const from = anchorIndex < 0 ? index : anchorIndex;
    this.clear();
    for (let at = Math.min(from, index); at <= Math.max(from, index); at += 1) {
      const each = keyAt(at);
      if (each !== undefined) {
        this.chosen.add(each);
      }
    }
    if (anchorIndex < 0) {
      this.anchor = key;
    }
    this.focus = key;
  }

  // Keys that left the list leave the selection.
  forget(gone: (key: string) => boolean): void {
    for (const set of [this.chosen, this.except]) {
      for (const key of set) {
        if (gone(key)) {
          set.delete(key);
        }
      }
    }
    if (this.anchor !== null && gone(this.anchor)) {
      this.anchor = null;
    }
    if (this.focus !== null && gone(this.focus)) {
      this.focus = null;
    }
  }
}

export type MoveKey = 'ArrowUp' | 'ArrowDown' | 'Home' | 'End' | 'PageUp' | 'PageDown';

export function isMoveKey(key: string): key is MoveKey {
  return ['ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'].includes(key);
}

// Where a key moves the focus in a list of `count` rows from row `from` (-1: none yet), with
// `pageRows` rows on a screen; -1 for an empty list.
export function moveTarget(key: MoveKey, from: number, count: number, pageRows: number): number {
  if (count === 0) {
    return -1;
  }
  const page = Math.max(1, pageRows - 1);
  const last = count - 1;
  if (from < 0) {
    return key === 'End' || key === 'ArrowUp' || key === 'PageUp' ? last : 0;
  }
  const target = {
    ArrowUp: from - 1,
    ArrowDown: from + 1,
    Home: 0,
    End: last,
    PageUp: from - page,
    PageDown: from + page,
  }[key];
  return Math.max(0, Math.min(last, target));
}
