// The client's page stores (settings.db, torrents.db, log.db) as the pages reach them: one SQL
// statement per request with its parameters bound, answered with the rows or an error.
//
// Nothing here touches the DOM: the transport is handed in, so the stores run under node:test
// against a real SQLite.

export type StoreName = 'settings' | 'torrents' | 'log';

// What a statement binds and what its rows hold (the client reads blobs back as text).
export type SqlValue = null | boolean | number | string;

export interface StoreRequest {
  sql: string;
  params: SqlValue[];
}

export interface StoreAnswer {
  rows: SqlValue[][];
  changes: number;
}

// How a store writes behind.
export interface WriteOptions {
  // Runs `flush` a little later; changes made meanwhile are written together.
  schedule?: (flush: () => void) => void;
  // A write that failed; the change stays in memory only.
  report?: (error: unknown) => void;
}

// Writes a store's changes behind: `queue` asks for a flush a little later, once however often
// it is asked meanwhile; flushes run one after another, never two at once.
export class WriteBehind {
  private isQueued = false;
  private writing: Promise<void> = Promise.resolve();
  private readonly schedule: (flush: () => void) => void;
  readonly report: (error: unknown) => void;

  constructor(
    private readonly flush: () => Promise<void>,
    store: StoreName,
    options: WriteOptions,
  ) {
    this.schedule = options.schedule ?? ((run) => setTimeout(run, 0));
    this.report = options.report ?? ((error) => console.error(`velmora: ${store}.db`, error));
  }

  queue(): void {
    if (this.isQueued) {
      return;
    }
    this.isQueued = true;
    this.schedule(() => {
      this.isQueued = false;
      this.writing = this.writing.then(this.flush);
    });
  }

  // Resolves once every change queued so far is on disk (or reported).
  async written(): Promise<void> {
    this.writing = this.writing.then(this.flush);
    await this.writing;
  }
}

// Sends one request to a store and resolves with the decoded JSON answer, whatever it holds.
export type StoreTransport = (store: StoreName, request: StoreRequest) => Promise<unknown>;

export class StoreError extends Error {
  constructor(
    readonly store: StoreName,
    readonly sql: string,
    message: string,
  ) {
    super(`${store}.db: ${message} (${sql.slice(0, 80)})`);
    this.name = 'StoreError';
  }
}

function isRow(value: unknown): value is SqlValue[] {
  return Array.isArray(value);
}

// Statements of one store run in the order they were asked for: requests sent side by side
// could reach the client over different connections and run in any order.
export class StoreClient {
  private tail: Promise<unknown> = Promise.resolve();

  constructor(
    readonly store: StoreName,
    private readonly transport: StoreTransport,
  ) {}

  // Rejects with a StoreError when the client refuses the statement or cannot be reached.
  run(sql: string, params: SqlValue[] = []): Promise<StoreAnswer> {
    const result = this.tail.then(() => this.send(sql, params));
    this.tail = result.catch(() => undefined);
    return result;
  }

  async rows(sql: string, params: SqlValue[] = []): Promise<SqlValue[][]> {
    return (await this.run(sql, params)).rows;
  }

  private async send(sql: string, params: SqlValue[]): Promise<StoreAnswer> {
    let answer: unknown;
    try {
      answer = await this.transport(this.store, { sql, params });
    } catch (error) {
      throw new StoreError(this.store, sql, error instanceof Error ? error.message : String(error));
    }
    const shaped = answer as Partial<Record<'rows' | 'changes' | 'error', unknown>> | null;
    if (typeof shaped?.error === 'string') {
      throw new StoreError(this.store, sql, shaped.error);
    }
    if (!Array.isArray(shaped?.rows) || !shaped.rows.every(isRow)) {
      throw new StoreError(this.store, sql, 'the answer holds no rows');
    }
    return {
      rows: shaped.rows,
      changes: typeof shaped.changes === 'number' ? shaped.changes : 0,
    };
  }
}

// Brings a store's schema up to date. Each step is one statement, run once and in order;
// `pragma user_version` counts the steps done, so an upgrade that stopped half-way goes on from
// where it stopped. Steps are written to run again harmlessly (IF NOT EXISTS) where SQL allows,
// for the one step that ran while its count was not yet written.
export async function migrate(client: StoreClient, steps: readonly string[]): Promise<void> {
  const [[done] = []] = await client.rows('PRAGMA user_version');
  if (typeof done !== 'number' || done < 0 || done > steps.length) {
    throw new StoreError(client.store, 'PRAGMA user_version', `unknown schema ${String(done)}`);
  }
  for (let step = done; step < steps.length; ++step) {
    await client.run(steps[step] as string);
    // a pragma takes no parameters; `step` is a number of ours
    await client.run(`PRAGMA user_version = ${step + 1}`);
  }
}

// Placeholders for `rows` rows of `columns` values each: "(?,?),(?,?)".
export function placeholders(rows: number, columns: number): string {
  const one = `(${new Array<string>(columns).fill('?').join(',')})`;
  return new Array<string>(rows).fill(one).join(',');
}

// A transport over the client's HTTP endpoint; `addressOf("api/store/log")` names the address
// (the bridge's velmora.address).
export function httpTransport(
  addressOf: (path: string) => string,
  fetchFn: typeof fetch = fetch,
): StoreTransport {
  return async (store, request) => {
    const response = await fetchFn(addressOf(`api/store/${store}`), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    const text = await response.text();
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return { error: `HTTP ${response.status}: ${text.trim().slice(0, 200)}` };
    }
  };
}
