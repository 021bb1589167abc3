// The scheduler's week (painting, the hour in force, the stored form) and its driver's commands
// as the hours pass, on a clock of the test's.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import {
  type Applied,
  type Clock,
  delayToNextCheck,
  kNothingApplied,
  SchedulerDriver,
  type SchedulerState,
  type Step,
  stepsFor,
} from '../src/stores/scheduler-driver';
import {
  type Cell,
  cellAt,
  emptySchedule,
  kDays,
  kHours,
  paint,
  scheduleFromValue,
  scheduleToValue,
  slotOf,
  type WeekSchedule,
} from '../src/stores/week-schedule';

const pause: Cell = { kind: 'pause' };
const none: Cell = { kind: 'none' };
const limit = (download: number, upload: number): Cell => ({ kind: 'limit', download, upload });

// Each painted slot as "day:hour=kind".
function painted(schedule: WeekSchedule): string[] {
  const found: string[] = [];
  for (let day = 0; day < kDays; day += 1) {
    for (let hour = 0; hour < kHours; hour += 1) {
      const cell = cellAt(schedule, { day, hour });
      if (cell.kind !== 'none') {
        found.push(`${day}:${hour}=${cell.kind}`);
      }
    }
  }
  return found;
}

describe('the week', () => {
  test('painting fills the rectangle between two corners, in either order', () => {
    const week = emptySchedule();
    const expected = ['1:22=pause', '1:23=pause', '2:22=pause', '2:23=pause'];
    assert.deepEqual(
      painted(paint(week, { day: 1, hour: 22 }, { day: 2, hour: 23 }, pause)),
      expected,
    );
    assert.deepEqual(
      painted(paint(week, { day: 2, hour: 23 }, { day: 1, hour: 22 }, pause)),
      expected,
    );
    // the week painted on is left as it was
    assert.deepEqual(painted(week), []);
    // corners beyond the week are held to its edges
    assert.equal(
      painted(paint(week, { day: -3, hour: -1 }, { day: 9, hour: 30 }, pause)).length,
      168,
    );
  });

  test('a later stroke paints over an earlier one, and nothing clears', () => {
    let week = paint(emptySchedule(), { day: 0, hour: 0 }, { day: 0, hour: 3 }, pause);
    week = paint(week, { day: 0, hour: 2 }, { day: 0, hour: 5 }, limit(1000, 1));
    week = paint(week, { day: 0, hour: 5 }, { day: 0, hour: 5 }, none);
    assert.deepEqual(painted(week), [
      '0:0=pause',
      '0:1=pause',
      '0:2=limit',
      '0:3=limit',
      '0:4=limit',
    ]);
    assert.deepEqual(cellAt(week, { day: 0, hour: 4 }), limit(1000, 1));
  });

  test('a moment falls in its weekday and hour, Monday first', () => {
    const cases: [string, number, number][] = [
      ['2026-12-14T00:00:00', 0, 0], // a Monday
      ['2026-12-16T13:59:59', 2, 13],
      ['2026-12-20T23:30:00', 6, 23], // a Sunday
    ];
    for (const [when, day, hour] of cases) {
      assert.deepEqual(slotOf(new Date(when)), { day, hour }, when);
    }
  });

  test('the stored form reads back the same week; what it cannot read is an empty week, off', () => {
    let week = paint(emptySchedule(), { day: 4, hour: 8 }, { day: 5, hour: 9 }, pause);
    week = paint(week, { day: 6, hour: 23 }, { day: 6, hour: 23 }, limit(0, 5000));
    week = { ...week, on: true };
    const stored = JSON.parse(JSON.stringify(scheduleToValue(week))) as UiValue;
    assert.deepEqual(scheduleFromValue(stored), week);

    const cells = new Array<UiValue>(168).fill(0);
    cells[0] = [100, 'x'];
    cells[1] = 7;
    cells[2] = 1;
    const odd = scheduleFromValue({ on: true, cells });
    assert.deepEqual(painted(odd), ['0:2=pause']);
    for (const bad of [null, 3, 'week', [], { on: true, cells: [1, 1] }, { cells: 'x' }]) {
      assert.deepEqual(scheduleFromValue(bad), emptySchedule(), JSON.stringify(bad));
    }
  });
});

describe('the driver', () => {
  const user = { download: 500_000, upload: 0 };
  const pausing: Applied = { pausing: true, limit: null };
  const limited: Applied = { pausing: false, limit: { download: 1000, upload: 1 } };
  const calls = (steps: Step[]): string[] =>
    steps.map((step) => ('rate' in step ? `${step.command} ${step.rate}` : step.command));

  test('each move between kinds of hour sends only what changes', () => {
    const cases: [string, Applied, Cell, string[], Applied][] = [
      ['nothing stays nothing', kNothingApplied, none, [], kNothingApplied],
      ['a pause begins', kNothingApplied, pause, ['pause_schedule'], pausing],
      ['a pause goes on', pausing, pause, [], pausing],
      ['a pause ends', pausing, none, ['pause_schedule_end'], kNothingApplied],
      [
        'limits begin: both sent',
        kNothingApplied,
        limit(1000, 1),
        ['set_global_download 1000', 'set_global_upload 1'],
        limited,
      ],
      ['the same limits go on', limited, limit(1000, 1), [], limited],
      [
        'one limit changes',
        limited,
        limit(1000, 0),
        ['set_global_upload 0'],
        { pausing: false, limit: { download: 1000, upload: 0 } },
      ],
      [
        'limits end: the user gets his own back',
        limited,
        none,
        ['set_global_download 500000', 'set_global_upload 0'],
        kNothingApplied,
      ],
      [
        'a pause after limits',
        limited,
        pause,
        ['set_global_download 500000', 'set_global_upload 0', 'pause_schedule'],
        pausing,
      ],
      [
        'limits after a pause',
        pausing,
        limit(1000, 1),
        ['pause_schedule_end', 'set_global_download 1000', 'set_global_upload 1'],
        limited,
      ],
    ];
    for (const [name, from, cell, sent, after] of cases) {
      const { steps, applied } = stepsFor(from, cell, user);
      assert.deepEqual(calls(steps), sent, name);
      assert.deepEqual(applied, after, name);
    }
  });

  test('the next look is just past the hour, and never more than a minute away', () => {
    assert.equal(delayToNextCheck(new Date('2026-12-14T10:59:30')), 30_250);
    assert.equal(delayToNextCheck(new Date('2026-12-14T10:59:59.900')), 350);
    assert.equal(delayToNextCheck(new Date('2026-12-14T10:10:00')), 60_000);
  });

  // A clock the test moves; its one timer runs when the time passes it.
  class TestClock implements Clock {
    private timer: { at: number; callback: () => void } | null = null;
    constructor(public time: number) {}
    now(): Date {
      return new Date(this.time);
    }
    setTimer(callback: () => void, ms: number): unknown {
      this.timer = { at: this.time + ms, callback };
      return this.timer;
    }
    clearTimer(handle: unknown): void {
      if (this.timer === handle) {
        this.timer = null;
      }
    }
    async advanceTo(when: string): Promise<void> {
      const to = new Date(when).getTime();
      while (this.timer !== null && this.timer.at <= to) {
        this.time = this.timer.at;
        const { callback } = this.timer;
        this.timer = null;
        callback();
        await new Promise((resolve) => setImmediate(resolve));
      }
      this.time = to;
    }
  }

  function driven(week: WeekSchedule, start: string) {
    const clock = new TestClock(new Date(start).getTime());
    const sent: string[] = [];
    const states: SchedulerState[] = [];
    // commands named here fail, as with a client that went away
    const failing = new Set<string>();
    const record =
      (name: string) =>
      (arg?: UiValue): Promise<UiValue> => {
        const call = arg === undefined ? name : `${name} ${JSON.stringify(arg)}`;
        sent.push(failing.has(name) ? `${call} failed` : call);
        return failing.has(name) ? Promise.reject(new Error('gone')) : Promise.resolve(true);
      };
    const driver = new SchedulerDriver(
      {
        commands: {
          pause_schedule: record('pause_schedule'),
          pause_schedule_end: record('pause_schedule_end'),
          set_global_download: record('set_global_download'),
          set_global_upload: record('set_global_upload'),
        },
        userLimits: () => ({ download: 0, upload: 2000 }),
        clock,
        onState: (state) => states.push(state),
      },
      week,
    );
    return { clock, sent, states, driver, failing };
  }

  // Wednesday 10:00 to 12:00 paused, 12:00 to 13:00 limited.
  let week = paint(emptySchedule(), { day: 2, hour: 10 }, { day: 2, hour: 11 }, pause);
  week = { ...paint(week, { day: 2, hour: 12 }, { day: 2, hour: 12 }, limit(1, 1000)), on: true };

  test('it applies the hour at start and follows the hours as they change', async () => {
    const { clock, sent, states, driver } = driven(week, '2026-12-16T10:30:00');
    await driver.start();
    assert.deepEqual(sent, ['pause_schedule true']);
    assert.deepEqual(states.at(-1), {
      on: true,
      pausing: true,
      limits: { download: 0, upload: 2000 },
      cell: pause,
    });
    await clock.advanceTo('2026-12-16T11:59:00');
    assert.deepEqual(sent, ['pause_schedule true'], 'an hour like the last sends nothing');
    await clock.advanceTo('2026-12-16T12:00:01');
    await clock.advanceTo('2026-12-16T13:00:01');
    assert.deepEqual(sent.slice(1), [
      'pause_schedule_end',
      'set_global_download 1',
      'set_global_upload 1000',
      'set_global_download 0',
      'set_global_upload 2000',
    ]);
    assert.equal(states.at(-1)?.pausing, false);
    driver.stop();
  });

  test('switching the week off, or changing it, takes effect at once', async () => {
    const { sent, states, driver } = driven(week, '2026-12-16T11:15:00');
    await driver.start();
    await driver.setSchedule({ ...week, on: false });
    assert.deepEqual(sent, ['pause_schedule true', 'pause_schedule_end']);
    assert.deepEqual(states.at(-1)?.on, false);
    await driver.setSchedule(
      paint(week, { day: 2, hour: 11 }, { day: 2, hour: 11 }, limit(5000, 0)),
    );
    assert.deepEqual(sent.slice(2), ['set_global_download 5000', 'set_global_upload 0']);
    driver.stop();
  });

  test('a command the client fails is tried again at the next look', async (t) => {
    const { clock, sent, driver, failing } = driven(week, '2026-12-16T10:00:05');
    t.mock.method(console, 'error', () => undefined);
    failing.add('pause_schedule');
    await driver.start();
    failing.clear();
    await clock.advanceTo('2026-12-16T10:01:10');
    driver.stop();
    assert.deepEqual(sent, ['pause_schedule true failed', 'pause_schedule true']);
  });
});
