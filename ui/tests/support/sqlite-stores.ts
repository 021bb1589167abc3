// The client's page-store endpoint in the tests' own process: each store a real SQLite database
// (SQLite compiled to WebAssembly, sql.js), held to the rules the client's endpoint holds a
// page to: JSON in and out, one statement per request, plain parameters only, the statement's
// rows, and the rows it changed.
import { createRequire } from 'node:module';
import path from 'node:path';
import type { StoreName, StoreRequest, StoreTransport } from '../../src/stores/store-client';

interface SqlStatement {
  bind(values: unknown[]): boolean;
  step(): boolean;
  get(): unknown[];
  free(): boolean;
}

export interface SqlDatabase {
  exec(sql: string): { columns: string[]; values: unknown[][] }[];
  iterateStatements(sql: string): Iterator<SqlStatement> & { getRemainingSQL(): string };
  close(): void;
}

type InitSqlJs = () => Promise<{ Database: new () => SqlDatabase }>;

const load = createRequire(path.join(process.env['VELMORA_UI_DIR'] ?? '.', 'package.json'));
const sqlJs = (load('sql.js') as InitSqlJs)();

function isPlain(value: unknown): boolean {
  return value === null || ['boolean', 'number', 'string'].includes(typeof value);
}

function totalChanges(db: SqlDatabase): number {
  return Number(db.exec('SELECT total_changes()')[0]?.values[0]?.[0] ?? 0);
}

// One statement, as the client runs it; throws the message the client would answer.
function runOne(db: SqlDatabase, request: unknown): unknown {
  const { sql, params = [] } = (request ?? {}) as Partial<Record<'sql' | 'params', unknown>>;
  if (typeof sql !== 'string') {
    throw new Error('expected {"sql": text, "params": [...]}');
  }
  if (!Array.isArray(params)) {
    throw new Error('params is not an array');
  }
  const statements = db.iterateStatements(sql);
  const first = statements.next();
  if (first.done === true) {
    throw new Error('no statement');
  }
  const statement = first.value;
  try {
    // the client prepares the first statement and refuses any text after it but blanks and
    // semicolons, before it runs anything
    if (!/^[ \t\n\r;]*$/.test(statements.getRemainingSQL())) {
      throw new Error('one statement at a time');
    }
    params.forEach((param, i) => {
      if (!isPlain(param)) {
        throw new Error(`parameter ${i + 1} is not a plain value`);
      }
    });
    statement.bind(params);
    const before = totalChanges(db);
    const rows: unknown[][] = [];
    while (statement.step()) {
      rows.push(statement.get());
    }
    return { rows, changes: totalChanges(db) - before };
  } finally {
    statement.free();
  }
}

export interface SqliteStores {
  transport: StoreTransport;
  // the database behind a store, for a test to look into or to break
  database: (store: StoreName) => SqlDatabase;
  // every statement sent, in order
  readonly sent: { store: StoreName; request: StoreRequest }[];
}

export async function sqliteStores(): Promise<SqliteStores> {
  const { Database } = await sqlJs;
  const databases = new Map<StoreName, SqlDatabase>();
  const database = (store: StoreName) => {
    let db = databases.get(store);
    if (db === undefined) {
      db = new Database();
      databases.set(store, db);
    }
    return db;
  };
  const sent: SqliteStores['sent'] = [];
  const transport: StoreTransport = (store, request) => {
    // what travels is JSON, both ways
    const received = JSON.parse(JSON.stringify(request)) as StoreRequest;
    sent.push({ store, request: received });
    let answer: unknown;
    try {
      answer = runOne(database(store), received);
    } catch (error) {
      answer = { error: error instanceof Error ? error.message : String(error) };
    }
    return Promise.resolve(JSON.parse(JSON.stringify(answer)) as unknown);
  };
  return { transport, database, sent };
}
