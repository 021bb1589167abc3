// Threat checks: the report service's answers read, the queue held to 4 lookups in any minute
// by its own clock, failures tried again and then reported, and the waiting files handed out
// to be stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  kMostAttempts,
  parseReport,
  type ThreatJob,
  ThreatQueue,
  type ThreatResult,
  torrentVerdict,
} from '../src/services/threat-queue';

const kWhen = '2026-12-14T00:00:00.000Z';

test('report answers: detections, clean, unknown, and what is no answer', () => {
  const positive = JSON.stringify({
    response_code: 1,
    positives: 2,
    total: 60,
    scan_date: '2026-12-01 10:00:00',
    scans: {
      Zeta: { detected: true, result: 'Trojan.Gen' },
      Alpha: { detected: true, result: null },
      Beta: { detected: false, result: null },
    },
  });
  assert.deepEqual(parseReport(positive, kWhen), {
    state: 'suspicious',
    positives: 2,
    total: 60,
    detections: [
      ['Alpha', 'detected'],
      ['Zeta', 'Trojan.Gen'],
    ],
    scanDate: '2026-12-01 10:00:00',
    checked: kWhen,
  });
  assert.equal(parseReport('{"response_code":1,"positives":0,"total":60}', kWhen)?.state, 'clean');
  // unknown to the service, or still queued there: no upload, reported as unknown
  for (const code of [0, -2]) {
    assert.equal(parseReport(JSON.stringify({ response_code: code }), kWhen)?.state, 'unknown');
  }
  // the service's "limit exceeded" is an empty 204; none of these is a report
  for (const body of ['', 'not json', '[]', '{"positives":3}', '{"response_code":"1"}']) {
    assert.equal(parseReport(body, kWhen), null, body);
  }
});

test("a torrent's verdict is its worst file's state and its highest rating", () => {
  const result = (state: ThreatResult['state'], positives = 0): ThreatResult => ({
    state,
    positives,
    total: 60,
    detections: [],
    scanDate: '',
    checked: kWhen,
  });
  assert.deepEqual(torrentVerdict([]), { state: '', positives: 0 });
  assert.deepEqual(torrentVerdict([result('clean'), result('unknown')]), {
    state: 'unknown',
    positives: 0,
  });
  assert.deepEqual(
    torrentVerdict([result('suspicious', 1), result('error'), result('suspicious', 7)]),
    { state: 'suspicious', positives: 7 },
  );
});

interface Rig {
  queue: ThreatQueue;
  asked: ThreatJob[];
  done: [ThreatJob, ThreatResult][];
  saved: (readonly ThreatJob[])[];
  answer(at: number, body: string | null): Promise<void>;
  setNow(ms: number): void;
  // the start times handed out to be kept
  kept(): number[];
}

function rig(starts: number[] = []): Rig {
  let now = 1_000_000;
  const pending: { resolve(body: string): void; reject(error: Error): void }[] = [];
  const asked: ThreatJob[] = [];
  const done: [ThreatJob, ThreatResult][] = [];
  const saved: (readonly ThreatJob[])[] = [];
  let kept: number[] = [];
  const queue = new ThreatQueue(
    {
      now: () => now,
      lookup: (job) => {
        asked.push(job);
        return new Promise((resolve, reject) => pending.push({ resolve, reject }));
      },
      done: (job, result) => done.push([job, result]),
      saved: (jobs) => saved.push(jobs),
      changed: () => undefined,
      startsChanged: (list) => (kept = [...list]),
    },
    starts,
  );
  return {
    queue,
    asked,
    done,
    saved,
    async answer(at, body) {
      const entry = pending[at];
      if (body === null) {
        entry?.reject(new Error('no answer'));
      } else {
        entry?.resolve(body);
      }
      await new Promise((resolve) => setImmediate(resolve));
    },
    setNow: (ms) => (now = ms),
    kept: () => kept,
  };
}

const sha = (n: number): string => n.toString(16).padStart(40, 'a');
const job = (index: number): ThreatJob => ({
  hash: 'f'.repeat(40),
  index,
  sha1: sha(index),
  name: `f${index}`,
});

test('at most 4 lookups in any minute; the 5th waits for the first to leave the window', () => {
  const r = rig();
  r.setNow(0);
  assert.equal(r.queue.add([1, 2, 3, 4, 5, 6].map(job)), true);
  r.queue.pump();
  assert.deepEqual(
    r.asked.map((j) => j.index),
    [1, 2, 3, 4],
  );
  assert.deepEqual(r.queue.counts, { processing: 4, queued: 2 });
  r.setNow(59_999);
  assert.equal(r.queue.waitMs(), 1);
  r.queue.pump();
  assert.equal(r.asked.length, 4);
  r.setNow(60_000);
  r.queue.pump();
  // the window slides: all four started at 0, so both may go now
  assert.deepEqual(
    r.asked.map((j) => j.index),
    [1, 2, 3, 4, 5, 6],
  );
  r.setNow(60_001);
  r.queue.add([7, 8, 9].map(job));
  r.queue.pump();
  assert.deepEqual(
    r.asked.map((j) => j.index),
    [1, 2, 3, 4, 5, 6, 7, 8],
  );
  assert.equal(r.queue.waitMs(), 59_999);
  assert.deepEqual(r.queue.counts, { processing: 8, queued: 1 });
});

test("the last minute's lookups before a restart still count", () => {
  const r = rig([1_000_000 - 50_000, 1_000_000 - 40_000, 1_000_000 - 30_000]);
  r.queue.add([1, 2, 3].map(job));
  r.queue.pump();
  assert.equal(r.asked.length, 1);
  assert.equal(r.queue.waitMs(), 10_000);
  assert.deepEqual(r.kept(), [950_000, 960_000, 970_000, 1_000_000]);
  r.setNow(1_010_000);
  r.queue.pump();
  assert.equal(r.asked.length, 2);
});

test('the same file is queued once; a bad digest never; stored jobs include the running', () => {
  const r = rig();
  assert.equal(r.queue.add([job(1), job(1)]), true);
  assert.equal(r.queue.add([job(1), { ...job(2), sha1: 'xyz' }]), false);
  r.queue.pump();
  assert.equal(r.queue.add([job(1)]), false, 'already being looked up');
  r.queue.add([job(3)]);
  // a restart mid-lookup asks again for the running one
  assert.deepEqual(
    r.saved.at(-1)?.map((j) => j.index),
    [1, 3],
  );
  r.queue.forget('f'.repeat(40));
  assert.deepEqual(
    r.saved.at(-1)?.map((j) => j.index),
    [1],
  );
});

test('answers: a report is done; a failure is tried again, then reported as an error', async () => {
  const r = rig();
  r.queue.add([job(1), job(2)]);
  r.queue.pump();
  await r.answer(0, '{"response_code":0}');
  assert.equal(r.done[0]?.[1].state, 'unknown');
  for (let attempt = 0; attempt < kMostAttempts; attempt += 1) {
    await r.answer(1 + attempt, attempt % 2 === 0 ? null : '');
    r.setNow(1_000_000 + (attempt + 1) * 60_000);
    r.queue.pump();
  }
  assert.equal(r.asked.filter((j) => j.index === 2).length, kMostAttempts);
  assert.deepEqual(
    r.done.map(([j, result]) => [j.index, result.state]),
    [
      [1, 'unknown'],
      [2, 'error'],
    ],
  );
  assert.deepEqual(r.queue.counts, { processing: 0, queued: 0 });
});
