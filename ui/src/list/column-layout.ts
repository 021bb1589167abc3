// Which of a grid's columns are shown, in which order and how wide: the user's choices over
// the columns' own defaults, kept as plain data so that it goes into settings.db as it is and
// comes back from it whatever an older or damaged copy holds.

import type { UiValue } from '../bridge/ui-value';

export interface ColumnDefault {
  readonly id: string;
  readonly width: number;
}

export interface ColumnLayoutState {
  order: string[];
  widths: Record<string, number>;
  hidden: string[];
}

export const kMinColumnWidth = 24;
export const kMaxColumnWidth = 2000;

function clampWidth(width: number): number {
  return Math.round(Math.min(kMaxColumnWidth, Math.max(kMinColumnWidth, width)));
}

function record(value: UiValue | undefined): Record<string, UiValue> {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function texts(value: UiValue | undefined): string[] {
  return Array.isArray(value)
    ? value.filter((item): item is string => typeof item === 'string')
    : [];
}

export class ColumnLayout {
  private order: string[];
  private readonly widths = new Map<string, number>();
  private readonly hidden = new Set<string>();
  private shownCache: number[] | null = null;

  // `stored` is what toJSON() gave earlier: unknown columns are dropped, columns it does not
  // name (new ones) keep their default place at the end, and a layout hiding everything shows
  // everything.
  constructor(
    private readonly columns: readonly ColumnDefault[],
    stored?: UiValue,
  ) {
    const ids = new Set(columns.map((column) => column.id));
    const state = record(stored);
    const named = [...new Set(texts(state['order']))].filter((id) => ids.has(id));
    this.order = [...named, ...columns.map((c) => c.id).filter((id) => !named.includes(id))];
    for (const [id, width] of Object.entries(record(state['widths']))) {
      if (ids.has(id) && typeof width === 'number' && Number.isFinite(width)) {
        this.widths.set(id, clampWidth(width));
      }
    }
    for (const id of texts(state['hidden'])) {
      if (ids.has(id)) {
        this.hidden.add(id);
      }
    }
    if (this.hidden.size >= columns.length) {
      this.hidden.clear();
    }
  }

  // The definition index of each shown column, left to right.
  get shown(): readonly number[] {
    if (this.shownCache === null) {
      const index = new Map(this.columns.map((column, at) => [column.id, at]));
      this.shownCache = this.order
        .filter((id) => !this.hidden.has(id))
        .map((id) => index.get(id) ?? 0);
    }
    return this.shownCache;
  }

  // Every column, shown or not, in the user's order.
  get allInOrder(): readonly string[] {
    return this.order;
  }

  isHidden(id: string): boolean {
    return this.hidden.has(id);
  }

  width(id: string): number {
    return this.widths.get(id) ?? this.columns.find((column) => column.id === id)?.width ?? 100;
  }

  setWidth(id: string, width: number): void {
    this.widths.set(id, clampWidth(width));
  }

  // Shows or hides a column; the last shown column stays. Answers whether it is shown now.
  toggle(id: string): boolean {
    if (this.hidden.has(id)) {
      this.hidden.delete(id);
    } else if (this.shown.length > 1 && this.order.includes(id)) {
      this.hidden.add(id);
    }
    this.shownCache = null;
    return !this.hidden.has(id);
  }

  // Moves a shown column `delta` places among the shown columns; false when it cannot go.
  move(id: string, delta: number): boolean {
    const shownIds = this.shownIds();
    const from = shownIds.indexOf(id);
    return from >= 0 && this.moveTo(id, from + delta);
  }

  // Puts a shown column at `position` among the shown columns (clamped).
  moveTo(id: string, position: number): boolean {
    const shownIds = this.shownIds();
    const from = shownIds.indexOf(id);
    const to = Math.max(0, Math.min(shownIds.length - 1, position));
    if (from < 0 || from === to) {
      return false;
    }
    const target = shownIds[to] as string;
    this.order = this.order.filter((each) => each !== id);
    const at = this.order.indexOf(target);
    this.order.splice(to > from ? at + 1 : at, 0, id);
    this.shownCache = null;
    return true;
  }

  reset(): void {
    this.order = this.columns.map((column) => column.id);
    this.widths.clear();
    this.hidden.clear();
    this.shownCache = null;
  }

  toJSON(): ColumnLayoutState {
    return {
      order: [...this.order],
      widths: Object.fromEntries(this.widths),
      hidden: [...this.hidden],
    };
  }

  private shownIds(): string[] {
    return this.order.filter((id) => !this.hidden.has(id));
  }
}
