// The torrent list in memory, in the order the pages show it: rows by hash plus their order.
// The pages are the authority on which torrents exist: a torrent is known exactly when
// indexOf finds it.

import type { TorrentRow } from './torrent-row';

export type ListListener = () => void;

export class TorrentList {
  private readonly rows = new Map<string, TorrentRow>();
  private order: string[] = [];
  // hash -> its index in `order`; rebuilt on the first look-up after a removal
  private readonly indices = new Map<string, number>();
  private indicesStale = false;
  private readonly listeners = new Set<ListListener>();

  get size(): number {
    return this.order.length;
  }

  get(hash: string): TorrentRow | undefined {
    return this.rows.get(hash);
  }

  at(index: number): TorrentRow | undefined {
    const hash = this.order[index];
    return hash === undefined ? undefined : this.rows.get(hash);
  }

  // The torrent's position in the list, -1 when the list does not hold it.
  indexOf(hash: string): number {
    if (this.indicesStale) {
      this.indices.clear();
      this.order.forEach((each, index) => this.indices.set(each, index));
      this.indicesStale = false;
    }
    return this.indices.get(hash) ?? -1;
  }

  *inOrder(): IterableIterator<TorrentRow> {
    for (const hash of this.order) {
      yield this.rows.get(hash) as TorrentRow;
    }
  }

  // A new torrent goes to the end of the list; a known one keeps its place.
  put(row: TorrentRow): void {
    if (!this.rows.has(row.hash)) {
      if (!this.indicesStale) {
        this.indices.set(row.hash, this.order.length);
      }
      this.order.push(row.hash);
    }
    this.rows.set(row.hash, row);
    this.changed();
  }

  // Removes the torrents the list holds; answers how many there were. One pass over the
  // list, however many go.
  remove(...hashes: string[]): number {
    const gone = new Set(hashes.filter((hash) => this.rows.delete(hash)));
    if (gone.size === 0) {
      return 0;
    }
    this.order = this.order.filter((each) => !gone.has(each));
    this.indicesStale = true;
    this.changed();
    return gone.size;
  }

  // listener() runs after every change; the function returned stops it.
  subscribe(listener: ListListener): () => boolean {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of this.listeners) {
      listener();
    }
  }
}
