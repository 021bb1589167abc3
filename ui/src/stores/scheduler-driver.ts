// Puts the week schedule into effect: at start, at each change of the hour and whenever the
// week or its switch changes, the hour's cell decides whether the scheduler holds the session
// paused ("pause_schedule", ended by "pause_schedule_end", which keeps a pause of the user's
// own) and which session rate limits apply; leaving a limited hour gives the session back the
// user's own limits. Only changes are sent, so the user's own choices made within an hour stay
// until the next hour that differs.

import type { UiValue } from '../bridge/ui-value';
import { type Cell, cellAt, slotOf, type WeekSchedule } from './week-schedule';

export interface Limits {
  download: number;
  upload: number;
}

// What the scheduler has done to the session.
export interface Applied {
  pausing: boolean;
  limit: Limits | null; // the limits it set, null while the user's own apply
}

export type Step =
  | { command: 'pause_schedule' }
  | { command: 'pause_schedule_end' }
  | { command: 'set_global_download'; rate: number }
  | { command: 'set_global_upload'; rate: number };

export const kNothingApplied: Applied = { pausing: false, limit: null };

const kNoCell: Cell = { kind: 'none' };

// Both limits when the user's own were in force (the page cannot know that the session still
// has them), else only the one that changes.
function limitSteps(from: Limits | null, to: Limits): Step[] {
  const steps: Step[] = [];
  if (from === null || from.download !== to.download) {
    steps.push({ command: 'set_global_download', rate: to.download });
  }
  if (from === null || from.upload !== to.upload) {
    steps.push({ command: 'set_global_upload', rate: to.upload });
  }
  return steps;
}

// The commands that take the session from `applied` to what `cell` wants, and the state after
// them. `user` holds the limits the user chose, given back when the scheduler's own end.
export function stepsFor(
  applied: Applied,
  cell: Cell,
  user: Limits,
): { steps: Step[]; applied: Applied } {
  const steps: Step[] = [];
  if (cell.kind === 'limit') {
    if (applied.pausing) {
      steps.push({ command: 'pause_schedule_end' });
    }
    const to = { download: cell.download, upload: cell.upload };
    steps.push(...limitSteps(applied.limit, to));
    return { steps, applied: { pausing: false, limit: to } };
  }
  if (applied.limit !== null) {
    steps.push(
      { command: 'set_global_download', rate: user.download },
      { command: 'set_global_upload', rate: user.upload },
    );
  }
  if (cell.kind === 'pause' && !applied.pausing) {
    steps.push({ command: 'pause_schedule' });
  } else if (cell.kind === 'none' && applied.pausing) {
    steps.push({ command: 'pause_schedule_end' });
  }
  return { steps, applied: { pausing: cell.kind === 'pause', limit: null } };
}

// The cell in force at `when`: nothing while the scheduler is off.
export function cellInForce(schedule: WeekSchedule, when: Date): Cell {
  return schedule.on ? cellAt(schedule, slotOf(when)) : kNoCell;
}

// How long to wait for the next look: just past the next full hour, but no more than a minute,
// so that a suspended machine or a clock set by hand is caught up with soon.
export function delayToNextCheck(now: Date): number {
  const next = new Date(now.getTime());
  next.setMinutes(60, 0, 0);
  return Math.min(next.getTime() - now.getTime() + 250, 60_000);
}

export interface SchedulerCommands {
  pause_schedule(paused: UiValue): Promise<UiValue>;
  pause_schedule_end(): Promise<UiValue>;
  set_global_download(rate: UiValue): Promise<UiValue>;
  set_global_upload(rate: UiValue): Promise<UiValue>;
}

export interface Clock {
  now(): Date;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const kSystemClock: Clock = {
  now: () => new Date(),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SchedulerState {
  on: boolean;
  pausing: boolean;
  // the session's limits now: the scheduler's while it sets them, else the user's
  limits: Limits;
  cell: Cell;
}

export interface SchedulerHost {
  commands: SchedulerCommands;
  userLimits(): Limits;
  clock?: Clock;
  onState?(state: SchedulerState): void;
}

export class SchedulerDriver {
  private applied: Applied = kNothingApplied;
  private timer: unknown = null;
  private running = false;
  // one look at a time, in order: a change of the week waits for the hour's look to finish
  private queue: Promise<void> = Promise.resolve();
  private readonly clock: Clock;

  constructor(
    private readonly host: SchedulerHost,
    private schedule: WeekSchedule,
  ) {
    this.clock = host.clock ?? kSystemClock;
  }

  get week(): WeekSchedule {
    return this.schedule;
  }

  // Applies the hour's cell now and then at every change of the hour.
  start(): Promise<void> {
    this.running = true;
    return this.check();
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) {
      this.clock.clearTimer(this.timer);
      this.timer = null;
    }
  }

  setSchedule(schedule: WeekSchedule): Promise<void> {
    this.schedule = schedule;
    return this.check();
  }

  // Looks at the clock now (as the timer does), and arms the next look.
  check(): Promise<void> {
    this.queue = this.queue.then(() => this.apply());
    return this.queue;
  }

  private async apply(): Promise<void> {
    if (this.timer !== null) {
      this.clock.clearTimer(this.timer);
      this.timer = null;
    }
    const now = this.clock.now();
    const cell = cellInForce(this.schedule, now);
    const user = this.host.userLimits();
    const { steps, applied } = stepsFor(this.applied, cell, user);
    try {
      for (const step of steps) {
        await this.send(step);
      }
      this.applied = applied;
    } catch (error) {
      // tried again at the next look
      console.error('velmora: scheduler', error);
    }
    this.host.onState?.({
      on: this.schedule.on,
      pausing: this.applied.pausing,
      limits: this.applied.limit ?? user,
      cell,
    });
    if (this.running) {
      this.timer = this.clock.setTimer(() => void this.check(), delayToNextCheck(now));
    }
  }

  private async send(step: Step): Promise<void> {
    const { commands } = this.host;
    switch (step.command) {
      case 'pause_schedule':
        await commands.pause_schedule(true);
        return;
      case 'pause_schedule_end':
        await commands.pause_schedule_end();
        return;
      case 'set_global_download':
        await commands.set_global_download(step.rate);
        return;
      case 'set_global_upload':
        await commands.set_global_upload(step.rate);
        return;
    }
  }
}
