// The scheduler's week: 7 days of 24 hours, each hour nothing, a pause of the session or a pair
// of session rate limits, and the switch that turns the whole week on or off. Plain data and
// pure functions, so the week grid, the settings window and the main page's driver share it.

import type { UiValue } from '../bridge/ui-value';

export const kDays = 7;
export const kHours = 24;

// Monday first, as the grid shows the days; Date.getDay() counts from Sunday.
export const kDayNames = [
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
  'Sunday',
] as const;

// The session's rates in bytes per second: 0 unlimited, 1 nothing at all.
export type Cell =
  { kind: 'none' } | { kind: 'pause' } | { kind: 'limit'; download: number; upload: number };

export interface WeekSchedule {
  on: boolean;
  // kDays * kHours cells, day by day from Monday, each day from 00:00
  cells: readonly Cell[];
}

export interface Slot {
  day: number; // 0 Monday .. 6 Sunday
  hour: number; // 0 .. 23
}

const kNone: Cell = { kind: 'none' };
const kPause: Cell = { kind: 'pause' };

export function emptySchedule(): WeekSchedule {
  return { on: false, cells: new Array<Cell>(kDays * kHours).fill(kNone) };
}

export function cellAt(schedule: WeekSchedule, slot: Slot): Cell {
  return schedule.cells[slot.day * kHours + slot.hour] ?? kNone;
}

// The slot a moment falls in, by the local clock.
export function slotOf(when: Date): Slot {
  return { day: (when.getDay() + 6) % 7, hour: when.getHours() };
}

export function sameCell(a: Cell, b: Cell): boolean {
  if (a.kind === 'limit' && b.kind === 'limit') {
    return a.download === b.download && a.upload === b.upload;
  }
  return a.kind === b.kind;
}

function clamp(value: number, high: number): number {
  return Math.min(high, Math.max(0, Math.trunc(value)));
}

// Every slot of the rectangle between two corners, in either order, gets `cell`; the schedule
// given is left as it was.
export function paint(schedule: WeekSchedule, from: Slot, to: Slot, cell: Cell): WeekSchedule {
  const days = [clamp(from.day, kDays - 1), clamp(to.day, kDays - 1)].sort((a, b) => a - b);
  const hours = [clamp(from.hour, kHours - 1), clamp(to.hour, kHours - 1)].sort((a, b) => a - b);
  const cells = schedule.cells.slice();
  for (let day = days[0] ?? 0; day <= (days[1] ?? 0); day += 1) {
    for (let hour = hours[0] ?? 0; hour <= (hours[1] ?? 0); hour += 1) {
      cells[day * kHours + hour] = cell;
    }
  }
  return { on: schedule.on, cells };
}

export function inRectangle(slot: Slot, from: Slot, to: Slot): boolean {
  return (
    slot.day >= Math.min(from.day, to.day) &&
    slot.day <= Math.max(from.day, to.day) &&
    slot.hour >= Math.min(from.hour, to.hour) &&
    slot.hour <= Math.max(from.hour, to.hour)
  );
}

// Stored form: {"on": bool, "cells": [...]} with 0 for nothing, 1 for a pause and
// [download, upload] for limits.
export function scheduleToValue(schedule: WeekSchedule): UiValue {
  return {
    on: schedule.on,
    cells: schedule.cells.map((cell): UiValue => {
      if (cell.kind === 'pause') {
        return 1;
      }
      return cell.kind === 'limit' ? [cell.download, cell.upload] : 0;
    }),
  };
}

function isRate(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

// A stored week; anything it cannot read (another version, a hand-edited store) is an empty
// week that is off, and an unreadable cell is nothing.
export function scheduleFromValue(value: unknown): WeekSchedule {
  const empty = emptySchedule();
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return empty;
  }
  const { on, cells } = value as { on?: unknown; cells?: unknown };
  if (!Array.isArray(cells) || cells.length !== kDays * kHours) {
    return empty;
  }
  return {
    on: on === true,
    cells: cells.map((each: unknown): Cell => {
      if (each === 1) {
        return kPause;
      }
      if (Array.isArray(each) && each.length === 2 && isRate(each[0]) && isRate(each[1])) {
        return { kind: 'limit', download: each[0], upload: each[1] };
      }
      return kNone;
    }),
  };
}

// Whether any hour of the week does something, so that switching the scheduler on matters.
export function isBlank(schedule: WeekSchedule): boolean {
  return schedule.cells.every((cell) => cell.kind === 'none');
}
