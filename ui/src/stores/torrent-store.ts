// torrents.db: the pages' torrent list with its categories, kept in memory (TorrentList) and
// written behind: a burst of changes (a restore announces tens of thousands of torrents) goes
// out as a few statements of many rows each.

import {
  migrate,
  placeholders,
  type SqlValue,
  StoreClient,
  type StoreTransport,
  type WriteOptions,
  WriteBehind,
} from './store-client';
import { TorrentList } from './torrent-list';
import {
  infoHashHex,
  mergeAdded,
  type QueueState,
  restoreEntryOf,
  type RestoreEntry,
  rowFromAddedMap,
  type TorrentRow,
} from './torrent-row';
import type { UiValue } from '../bridge/ui-value';

const kSchema = [
  `CREATE TABLE IF NOT EXISTS torrents (
    hash TEXT PRIMARY KEY NOT NULL CHECK (length(hash) = 40),
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    size_bytes REAL NOT NULL DEFAULT 0,
    file_count INTEGER NOT NULL DEFAULT 0,
    added TEXT NOT NULL DEFAULT '',
    completed TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL DEFAULT '',
    upload_limit INTEGER NOT NULL DEFAULT -1,
    download_limit INTEGER NOT NULL DEFAULT -1,
    state TEXT NOT NULL DEFAULT 'started' CHECK (state IN ('started', 'paused', 'stopped')),
    queue_position INTEGER NOT NULL DEFAULT -1,
    has_metadata INTEGER NOT NULL DEFAULT 0,
    sequential_download INTEGER NOT NULL DEFAULT 0,
    upload_mode INTEGER NOT NULL DEFAULT 0,
    share_mode INTEGER NOT NULL DEFAULT 0,
    super_seeding INTEGER NOT NULL DEFAULT 0,
    trackers TEXT NOT NULL DEFAULT '[]',
    web_seeds TEXT NOT NULL DEFAULT '[]',
    save_path TEXT NOT NULL DEFAULT ''
  )`,
  'CREATE INDEX IF NOT EXISTS torrents_in_order ON torrents (position)',
  `CREATE TABLE IF NOT EXISTS categories (
    name TEXT PRIMARY KEY NOT NULL,
    position INTEGER NOT NULL
  )`,
];

// Rows per statement: well inside SQLite's 32,766 parameters and the client's bounds on one
// statement's size and time.
const kRowsPerStatement = 250;
const kRowsPerRead = 2000;

// One column of the torrents table and the row field it holds.
interface Column {
  name: string;
  get(row: TorrentRow): SqlValue;
  set(row: TorrentRow, value: SqlValue): void;
}

// The fields whose type is exactly T (not a narrower one, as QueueState is of string).
type FieldsOf<T> = {
  [K in keyof TorrentRow]: [T] extends [TorrentRow[K]]
    ? [TorrentRow[K]] extends [T]
      ? K
      : never
    : never;
}[keyof TorrentRow];

function textColumn(name: string, key: FieldsOf<string>): Column {
  return {
    name,
    get: (row) => row[key],
    set: (row, value) => (row[key] = typeof value === 'string' ? value : ''),
  };
}

function numberColumn(name: string, key: FieldsOf<number>, otherwise: number): Column {
  return {
    name,
    get: (row) => row[key],
    set: (row, value) => (row[key] = typeof value === 'number' ? value : otherwise),
  };
}

function flagColumn(name: string, key: FieldsOf<boolean>): Column {
  return {
    name,
    get: (row) => (row[key] ? 1 : 0),
    set: (row, value) => (row[key] = value === 1 || value === true),
  };
}

function listColumn(name: string, key: FieldsOf<string[]>): Column {
  return {
    name,
    get: (row) => JSON.stringify(row[key]),
    set: (row, value) => {
      let list: unknown;
      try {
        list = JSON.parse(typeof value === 'string' ? value : '[]');
      } catch {
        list = [];
      }
      row[key] = Array.isArray(list) ? list.filter((item) => typeof item === 'string') : [];
    },
  };
}

const kStates: readonly QueueState[] = ['started', 'paused', 'stopped'];

// Every column but `position`, which orders the rows and is no field of a row.
const kColumns: readonly Column[] = [
  textColumn('hash', 'hash'),
  textColumn('name', 'name'),
  numberColumn('size_bytes', 'sizeBytes', 0),
  numberColumn('file_count', 'fileCount', 0),
  textColumn('added', 'added'),
  textColumn('completed', 'completed'),
  textColumn('category', 'category'),
  numberColumn('upload_limit', 'uploadLimit', -1),
  numberColumn('download_limit', 'downloadLimit', -1),
  {
    name: 'state',
    get: (row) => row.state,
    set: (row, value) => (row.state = kStates.find((state) => state === value) ?? 'started'),
  },
  numberColumn('queue_position', 'queuePosition', -1),
  flagColumn('has_metadata', 'hasMetadata'),
  flagColumn('sequential_download', 'sequentialDownload'),
  flagColumn('upload_mode', 'uploadMode'),
  flagColumn('share_mode', 'shareMode'),
  flagColumn('super_seeding', 'superSeeding'),
  listColumn('trackers', 'trackers'),
  listColumn('web_seeds', 'webSeeds'),
  textColumn('save_path', 'savePath'),
];

const kColumnList = ['position', ...kColumns.map((column) => column.name)].join(', ');
const kUpsertTail =
  ' ON CONFLICT (hash) DO UPDATE SET ' +
  ['position', ...kColumns.map((column) => column.name)]
    .filter((name) => name !== 'hash')
    .map((name) => `${name} = excluded.${name}`)
    .join(', ');

function blankRow(): TorrentRow {
  return {
    hash: '',
    name: '',
    sizeBytes: 0,
    fileCount: 0,
    added: '',
    completed: '',
    category: '',
    uploadLimit: -1,
    downloadLimit: -1,
    state: 'started',
    queuePosition: -1,
    hasMetadata: false,
    sequentialDownload: false,
    uploadMode: false,
    shareMode: false,
    superSeeding: false,
    trackers: [],
    webSeeds: [],
    savePath: '',
  };
}

function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < items.length; at += size) {
    out.push(items.slice(at, at + size));
  }
  return out;
}

export class TorrentStore {
  readonly list = new TorrentList();
  private categoryNames: string[] = [];
  // the stored order of each row: its place among the others, never renumbered
  private readonly positions = new Map<string, number>();
  private nextPosition = 0;
  private readonly dirty = new Set<string>();
  private readonly removed = new Set<string>();
  private readonly writes: WriteBehind;

  private constructor(
    private readonly client: StoreClient,
    options: WriteOptions,
  ) {
    this.writes = new WriteBehind(() => this.flush(), 'torrents', options);
  }

  // Creates or upgrades torrents.db and reads the list and the categories into memory.
  static async open(transport: StoreTransport, options: WriteOptions = {}): Promise<TorrentStore> {
    const store = new TorrentStore(new StoreClient('torrents', transport), options);
    await migrate(store.client, kSchema);
    await store.load();
    return store;
  }

  get categories(): readonly string[] {
    return this.categoryNames;
  }

  // The torrents to put back into the session at start-up, in list order.
  restoreEntries(): RestoreEntry[] {
    const entries: RestoreEntry[] = [];
    for (const row of this.list.inOrder()) {
      if (row.state !== 'stopped') {
        entries.push(restoreEntryOf(row));
      }
    }
    return entries;
  }

  // The client added a torrent ("add_torrent_alert"): a new row at the end of the list, or
  // the known row brought up to date. Answers the hash, or null for a map without one.
  applyAdded(map: UiValue): string | null {
    const reported = rowFromAddedMap(map);
    if (reported === null) {
      return null;
    }
    const known = this.list.get(reported.hash);
    const row = known === undefined ? reported : mergeAdded(known, reported);
    if (known === undefined || JSON.stringify(known) !== JSON.stringify(row)) {
      this.put(row);
    }
    return row.hash;
  }

  // Changes fields of a listed torrent; false when the list does not hold it.
  update(hash: string, changes: Partial<Omit<TorrentRow, 'hash'>>): boolean {
    const known = this.list.get(infoHashHex(hash) ?? '');
    if (known === undefined) {
      return false;
    }
    this.put({ ...known, ...changes });
    return true;
  }

  remove(...hashes: string[]): number {
    const listed = hashes.map((hash) => infoHashHex(hash) ?? '');
    const count = this.list.remove(...listed);
    for (const hash of listed) {
      if (this.positions.delete(hash)) {
        this.dirty.delete(hash);
        this.removed.add(hash);
      }
    }
    this.writes.queue();
    return count;
  }

  // 'empty' and 'exists' refuse the name; it is trimmed first.
  async addCategory(name: string): Promise<'added' | 'empty' | 'exists'> {
    const trimmed = name.trim();
    if (trimmed === '') {
      return 'empty';
    }
    if (this.categoryNames.includes(trimmed)) {
      return 'exists';
    }
    this.categoryNames.push(trimmed);
    await this.client.run(
      'INSERT INTO categories (name, position) ' +
        'VALUES (?, (SELECT ifnull(max(position), 0) + 1 FROM categories))',
      [trimmed],
    );
    return 'added';
  }

  // The torrents of the category keep their place, without a category.
  async removeCategory(name: string): Promise<void> {
    this.categoryNames = this.categoryNames.filter((each) => each !== name);
    for (const row of [...this.list.inOrder()]) {
      if (row.category === name) {
        this.put({ ...row, category: '' });
      }
    }
    await this.client.run('DELETE FROM categories WHERE name = ?', [name]);
  }

  // Resolves once every change made so far is on disk (or reported).
  written(): Promise<void> {
    return this.writes.written();
  }

  private put(row: TorrentRow): void {
    if (!this.positions.has(row.hash)) {
      this.positions.set(row.hash, this.nextPosition++);
    }
    this.list.put(row);
    this.removed.delete(row.hash);
    this.dirty.add(row.hash);
    this.writes.queue();
  }

  private async flush(): Promise<void> {
    const removed = [...this.removed];
    const dirty = [...this.dirty];
    this.removed.clear();
    this.dirty.clear();
    for (const part of chunks(removed, kRowsPerStatement)) {
      await this.write(
        `DELETE FROM torrents WHERE hash IN (${new Array<string>(part.length).fill('?').join(',')})`,
        part,
      );
    }
    const rows = dirty
      .map((hash) => this.list.get(hash))
      .filter((row): row is TorrentRow => row !== undefined);
    for (const part of chunks(rows, kRowsPerStatement)) {
      await this.write(
        `INSERT INTO torrents (${kColumnList}) VALUES ` +
          placeholders(part.length, kColumns.length + 1) +
          kUpsertTail,
        part.flatMap((row) => [
          this.positions.get(row.hash) ?? 0,
          ...kColumns.map((column) => column.get(row)),
        ]),
      );
    }
  }

  private async write(sql: string, params: SqlValue[]): Promise<void> {
    try {
      await this.client.run(sql, params);
    } catch (error) {
      this.writes.report(error);
    }
  }

  private async load(): Promise<void> {
    // page by page, in order: one answer for 50,000 rows would pass the client's bounds
    let after = Number.MIN_SAFE_INTEGER;
    for (;;) {
      const from = after;
      const rows = await this.client.rows(
        `SELECT ${kColumnList} FROM torrents WHERE position > ? ORDER BY position LIMIT ?`,
        [after, kRowsPerRead],
      );
      for (const [position, ...fields] of rows) {
        const row = blankRow();
        kColumns.forEach((column, i) => column.set(row, fields[i] ?? null));
        after = typeof position === 'number' ? position : after;
        this.positions.set(row.hash, after);
        this.list.put(row);
      }
      if (rows.length < kRowsPerRead || after === from) {
        break;
      }
    }
    this.nextPosition = this.positions.size === 0 ? 0 : after + 1;
    const categories = await this.client.rows('SELECT name FROM categories ORDER BY position');
    this.categoryNames = categories.map(([name]) => String(name));
  }
}
