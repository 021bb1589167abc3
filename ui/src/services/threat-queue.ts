// Threat checks: each file's SHA-1 is looked up in the public file-report service, whose free
// key allows 4 requests a minute. The queue keeps to that window itself (a refused request
// still counts: the service counted it too), and reads its clock through a function so that
// the limit can be tested without waiting. Nothing here touches the DOM.

export const kRequestsPerMinute = 4;
export const kWindowMs = 60_000;
// a lookup that failed (no answer, the service's own limit) is tried again this often, then
// reported as an error
export const kMostAttempts = 3;

export interface ThreatJob {
  hash: string; // the torrent's info-hash, lower-case hex
  index: number; // the file's index in the torrent
  sha1: string;
  name: string; // the file's path inside the torrent, for the notification
  attempts?: number;
}

export type ThreatState = 'clean' | 'suspicious' | 'unknown' | 'error';

export interface ThreatResult {
  state: ThreatState;
  positives: number;
  total: number;
  // engine -> its verdict, only the engines that detected something
  detections: [string, string][];
  scanDate: string;
  // when the page asked, ISO 8601
  checked: string;
}

export function jobKey(job: Pick<ThreatJob, 'hash' | 'index'>): string {
  return `${job.hash}/${job.index}`;
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

// The report service's answer: response_code 1 with its scan, 0 for a file it does not know,
// -2 for one still queued there (unknown to us as well). null for an answer that is not one
// (the service answers an exceeded limit with an empty 204), which is tried again.
export function parseReport(body: string, checked: string): ThreatResult | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return null;
  }
  const answer = record(parsed);
  const code = answer?.['response_code'];
  if (answer === null || typeof code !== 'number') {
    return null;
  }
  const empty = { positives: 0, total: 0, detections: [], scanDate: '', checked };
  if (code !== 1) {
    return { state: 'unknown', ...empty };
  }
  const positives = typeof answer['positives'] === 'number' ? answer['positives'] : 0;
  const total = typeof answer['total'] === 'number' ? answer['total'] : 0;
  const detections: [string, string][] = [];
  for (const [engine, scan] of Object.entries(record(answer['scans']) ?? {})) {
    const each = record(scan);
    if (each?.['detected'] === true) {
      detections.push([engine, typeof each['result'] === 'string' ? each['result'] : 'detected']);
    }
  }
  detections.sort((a, b) => a[0].localeCompare(b[0]));
  return {
    state: positives > 0 ? 'suspicious' : 'clean',
    positives,
    total,
    detections,
    scanDate: typeof answer['scan_date'] === 'string' ? answer['scan_date'] : '',
    checked,
  };
}

// The torrent's state from its files': the worst of them, and its rating the most positives.
export function torrentVerdict(results: Iterable<ThreatResult>): {
  state: ThreatState | '';
  positives: number;
} {
  const order: (ThreatState | '')[] = ['', 'clean', 'unknown', 'error', 'suspicious'];
  let state: ThreatState | '' = '';
  let positives = 0;
  for (const result of results) {
    if (order.indexOf(result.state) > order.indexOf(state)) {
      state = result.state;
    }
    positives = Math.max(positives, result.positives);
  }
  return { state, positives };
}

export interface QueueHooks {
  now(): number;
  // the report's body, or a rejection when no answer came
  lookup(job: ThreatJob): Promise<string>;
  done(job: ThreatJob, result: ThreatResult): void;
  // the waiting jobs changed: to be stored
  saved(jobs: readonly ThreatJob[]): void;
  // the counts changed
  changed(): void;
  // the start times of the last minute's lookups, to be kept across a restart
  startsChanged?(starts: readonly number[]): void;
}

export class ThreatQueue {
  private readonly waiting: ThreatJob[] = [];
  private readonly running = new Map<string, ThreatJob>();
  // when each request of the last minute started
  private readonly starts: number[];

  // `starts`: the lookups of the last minute before a restart, which still count
  constructor(
    private readonly hooks: QueueHooks,
    starts: readonly number[] = [],
  ) {
    this.starts = starts.filter((at) => Number.isFinite(at)).sort((a, b) => a - b);
  }

  get counts(): { processing: number; queued: number } {
    return { processing: this.running.size, queued: this.waiting.length };
  }

  // the files waiting or being looked up
  keys(): string[] {
    return [...this.running.keys(), ...this.waiting.map(jobKey)];
  }

  // Adds the files not waiting or running already; true when any was added.
  add(jobs: readonly ThreatJob[]): boolean {
    const known = new Set([...this.waiting.map(jobKey), ...this.running.keys()]);
    let added = false;
    for (const job of jobs) {
      const key = jobKey(job);
      if (!known.has(key) && /^[0-9a-f]{40}$/i.test(job.sha1)) {
        known.add(key);
        this.waiting.push({ ...job, sha1: job.sha1.toLowerCase() });
        added = true;
      }
    }
    if (added) {
      this.stored();
    }
    return added;
  }

  // A torrent gone from the list takes its files out of the queue.
  forget(hash: string): void {
    const before = this.waiting.length;
    for (let at = this.waiting.length - 1; at >= 0; at -= 1) {
      if (this.waiting[at]?.hash === hash) {
        this.waiting.splice(at, 1);
      }
    }
    if (this.waiting.length !== before) {
      this.stored();
    }
  }

  // Milliseconds until the next request may start; 0 when one may now.
  waitMs(): number {
    const now = this.hooks.now();
    while (this.starts.length > 0 && now - (this.starts[0] ?? 0) >= kWindowMs) {
      this.starts.shift();
    }
    return this.starts.length < kRequestsPerMinute ? 0 : (this.starts[0] ?? 0) + kWindowMs - now;
  }

  // Starts what the window allows; the page calls it from its timer.
  pump(): void {
    while (this.waiting.length > 0 && this.waitMs() === 0) {
      const job = this.waiting.shift() as ThreatJob;
      this.starts.push(this.hooks.now());
      this.hooks.startsChanged?.(this.starts);
      this.running.set(jobKey(job), job);
      this.stored();
      void this.hooks.lookup(job).then(
        (body) => this.answered(job, body),
        () => this.answered(job, null),
      );
    }
  }

  private answered(job: ThreatJob, body: string | null): void {
    this.running.delete(jobKey(job));
    const checked = new Date(this.hooks.now()).toISOString();
    const result = body === null ? null : parseReport(body, checked);
    if (result !== null) {
      this.hooks.done(job, result);
    } else if ((job.attempts ?? 0) + 1 < kMostAttempts) {
      this.waiting.unshift({ ...job, attempts: (job.attempts ?? 0) + 1 });
      this.stored();
    } else {
      this.hooks.done(job, {
        state: 'error',
        positives: 0,
        total: 0,
        detections: [],
        scanDate: '',
        checked,
      });
    }
    this.hooks.changed();
  }

  private stored(): void {
    this.hooks.saved([...this.running.values(), ...this.waiting]);
    this.hooks.changed();
  }
}
