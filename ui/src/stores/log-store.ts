// log.db: the pages' log, newest last, never longer than its limit. Lines are written behind,
// many to a statement, so a burst of engine errors costs a few requests.

import {
  migrate,
  placeholders,
  type SqlValue,
  StoreClient,
  type StoreTransport,
  type WriteOptions,
  WriteBehind,
} from './store-client';

const kSchema = [
  `CREATE TABLE IF NOT EXISTS log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time_ms INTEGER NOT NULL,
    kind TEXT NOT NULL,
    text TEXT NOT NULL
  )`,
];

export const kDefaultLogLimit = 5000;
const kLinesPerStatement = 500;

export interface LogLine {
  id: number;
  timeMs: number; // since the epoch
  kind: string; // 'info', 'warning', 'error' ...
  text: string;
}

export class LogStore {
  private pending: Omit<LogLine, 'id'>[] = [];
  private trimDue = false;
  private lineLimit = kDefaultLogLimit;
  private readonly writes: WriteBehind;

  private constructor(
    private readonly client: StoreClient,
    options: WriteOptions,
  ) {
    this.writes = new WriteBehind(() => this.flush(), 'log', options);
  }

  static async open(transport: StoreTransport, options: WriteOptions = {}): Promise<LogStore> {
    const store = new LogStore(new StoreClient('log', transport), options);
    await migrate(store.client, kSchema);
    return store;
  }

  get limit(): number {
    return this.lineLimit;
  }

  // At least one line; the oldest lines beyond it go at the next write.
  setLimit(lines: number): void {
    this.lineLimit = Math.max(1, Math.floor(lines));
    this.trimDue = true;
    this.writes.queue();
  }

  append(kind: string, text: string, timeMs: number = Date.now()): void {
    this.pending.push({ timeMs, kind, text });
    this.trimDue = true;
    this.writes.queue();
  }

  // The newest `count` lines (at most the limit), oldest first.
  async recent(count: number = this.lineLimit): Promise<LogLine[]> {
    await this.written();
    const rows = await this.client.rows(
      'SELECT id, time_ms, kind, text FROM ' +
        '(SELECT * FROM log ORDER BY id DESC LIMIT ?) ORDER BY id',
      [Math.min(count, this.lineLimit)],
    );
    return rows.map(([id, timeMs, kind, text]) => ({
      id: Number(id),
      timeMs: Number(timeMs),
      kind: String(kind),
      text: String(text),
    }));
  }

  async remove(ids: readonly number[]): Promise<void> {
    await this.written();
    for (let at = 0; at < ids.length; at += kLinesPerStatement) {
      const part = ids.slice(at, at + kLinesPerStatement);
      await this.client.run(
        `DELETE FROM log WHERE id IN (${new Array<string>(part.length).fill('?').join(',')})`,
        part,
      );
    }
  }

  async clear(): Promise<void> {
    this.pending = [];
    await this.written();
    await this.client.run('DELETE FROM log');
  }

  // Resolves once every line appended so far is on disk (or reported).
  written(): Promise<void> {
    return this.writes.written();
  }

  private async flush(): Promise<void> {
    const lines = this.pending;
    const trim = this.trimDue;
    this.pending = [];
    this.trimDue = false;
    try {
      for (let at = 0; at < lines.length; at += kLinesPerStatement) {
        const part = lines.slice(at, at + kLinesPerStatement);
        await this.client.run(
          `INSERT INTO log (time_ms, kind, text) VALUES ${placeholders(part.length, 3)}`,
          part.flatMap((line): SqlValue[] => [line.timeMs, line.kind, line.text]),
        );
      }
      if (trim) {
        // ids grow by one a line: the newest `limit` lines are those above max(id) - limit
        await this.client.run('DELETE FROM log WHERE id <= (SELECT max(id) FROM log) - ?', [
          this.lineLimit,
        ]);
      }
    } catch (error) {
      this.writes.report(error);
    }
  }
}
