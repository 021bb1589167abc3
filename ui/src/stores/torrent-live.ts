// What the client's ticks say of each torrent: the live fields of "update_torrent", kept apart
// from the stored rows. The events of one tick arrive one call each; they are applied together
// once the client's frame is read, and the listeners hear once with the hashes that changed.

import type { UiValue } from '../bridge/ui-value';
import { infoHashHex } from './torrent-row';

export interface LiveFields {
  statusTitle: number; // see statusOf
  pctDone: number;
  downloaded: string; // the client's size texts of the all-time totals
  uploaded: string;
  totalDown: number;
  totalUp: number;
  downSpeed: number;
  upSpeed: number;
  seeds: number;
  peers: number;
  listSeeds: number;
  listPeers: number;
  eta: string;
  ratio: number;
  lastSeen: string;
}

export type LiveListener = (changed: ReadonlySet<string>) => void;

type Schedule = (flush: () => void) => void;

function num(value: UiValue | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function text(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

type StatusMap = Readonly<Record<string, UiValue>>;

function statusMap(value: UiValue | undefined): StatusMap | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
}

// The status map of an "update_torrent" argument ([status map, peers, trackers]).
export function liveFieldsOf(status: UiValue | undefined): LiveFields {
  // a tick reads this for every torrent: the map is looked at once, each key read once
  const map = statusMap(status) ?? {};
  const title = map['status_title'];
  return {
    statusTitle: typeof title === 'number' ? num(title) : -1,
    pctDone: num(map['pct_done']),
    downloaded: text(map['total_downloaded_string']),
    uploaded: text(map['total_uploaded_string']),
    totalDown: num(map['total_down']),
    totalUp: num(map['total_up']),
    downSpeed: num(map['down_speed']),
    upSpeed: num(map['up_speed']),
    seeds: num(map['seeds']),
    peers: num(map['peers']),
    listSeeds: num(map['_seeds']),
    listPeers: num(map['_peers']),
    eta: text(map['eta']),
    ratio: num(map['ratio']),
    lastSeen: text(map['last_seen']),
  };
}

// Whether `map` says what `known` holds, read as liveFieldsOf reads it. Spelled out, and
// without building the fields first: a tick compares every torrent, and most did not change.
function saysSame(known: LiveFields, map: StatusMap): boolean {
  const title = map['status_title'];
  return (
    known.statusTitle === (typeof title === 'number' ? num(title) : -1) &&
    known.pctDone === num(map['pct_done']) &&
    known.downloaded === text(map['total_downloaded_string']) &&
    known.uploaded === text(map['total_uploaded_string']) &&
    known.totalDown === num(map['total_down']) &&
    known.totalUp === num(map['total_up']) &&
    known.downSpeed === num(map['down_speed']) &&
    known.upSpeed === num(map['up_speed']) &&
    known.seeds === num(map['seeds']) &&
    known.peers === num(map['peers']) &&
    known.listSeeds === num(map['_seeds']) &&
    known.listPeers === num(map['_peers']) &&
    known.eta === text(map['eta']) &&
    known.ratio === num(map['ratio']) &&
    known.lastSeen === text(map['last_seen'])
  );
}

function sameFields(a: LiveFields, b: LiveFields): boolean {
  return (Object.keys(a) as (keyof LiveFields)[]).every((key) => a[key] === b[key]);
}

// One torrent's live fields: those applied, and those of the tick going on.
interface Entry {
  readonly hash: string;
  fields: LiveFields | undefined;
  next: LiveFields | undefined;
  at: number; // its place on the route
  gone: boolean;
}

export class TorrentLive {
  private readonly entries = new Map<string, Entry>();
  private pending: Entry[] = [];
  // The torrents in the order the client last sent them, which is the order of every tick:
  // the next one is found by comparing one hash, not by a look-up among tens of thousands.
  private route: Entry[] = [];
  private routeAt = 0;
  private flushQueued = false;
  private readonly listeners = new Set<LiveListener>();

  // `schedule` runs the flush after the current frame of calls (a microtask by default).
  constructor(private readonly schedule: Schedule = (flush) => queueMicrotask(flush)) {}

  get(hash: string): LiveFields | undefined {
    return this.entries.get(hash)?.fields;
  }

  // One "update_torrent" argument; the latest of a tick wins. Most torrents of a tick did not
  // change: they are dropped here, and neither kept for the flush nor compared there again.
  take(update: UiValue): void {
    const status = statusMap(Array.isArray(update) ? update[0] : undefined);
    if (status === undefined) {
      return;
    }
    const sent = status['hash'];
    let entry = this.route[this.routeAt];
    if (entry === undefined || entry.gone || entry.hash !== sent) {
      entry = this.find(sent);
      if (entry === undefined) {
        return;
      }
    }
    this.routeAt = entry.at + 1;
    const known = entry.next ?? entry.fields;
    if (known !== undefined && saysSame(known, status)) {
      return;
    }
    if (entry.next === undefined) {
      this.pending.push(entry);
    }
    entry.next = liveFieldsOf(status);
    if (!this.flushQueued) {
      this.flushQueued = true;
      this.schedule(() => this.flush());
    }
  }

  forget(hash: string): void {
    const entry = this.entries.get(hash);
    if (entry !== undefined) {
      this.entries.delete(hash);
      entry.gone = true;
      entry.fields = undefined;
      entry.next = undefined;
    }
  }

  subscribe(listener: LiveListener): () => boolean {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  flush(): void {
    this.flushQueued = false;
    const taken = this.pending;
    this.pending = [];
    const changed = new Set<string>();
    for (const entry of taken) {
      const next = entry.next;
      entry.next = undefined;
      if (next !== undefined && (entry.fields === undefined || !sameFields(entry.fields, next))) {
        entry.fields = next;
        changed.add(entry.hash);
      }
    }
    if (changed.size > 0) {
      for (const listener of this.listeners) {
        listener(changed);
      }
    }
  }

  // The entry of a hash off the route (a new torrent, a changed order, another form of the
  // hash), put on the route's end when it is not on it; undefined for what is no hash.
  private find(sent: UiValue | undefined): Entry | undefined {
    let entry = typeof sent === 'string' ? this.entries.get(sent) : undefined;
    if (entry === undefined) {
      const hash = infoHashHex(sent);
      if (hash === null) {
        return undefined;
      }
      entry = this.entries.get(hash);
      if (entry === undefined) {
        entry = { hash, fields: undefined, next: undefined, at: -1, gone: false };
        this.entries.set(hash, entry);
      }
    }
    if (this.route[entry.at] !== entry) {
      if (this.route.length >= 2 * this.entries.size + 64) {
        // forgotten torrents stay on the route until it is this long
        this.route = this.route.filter((each) => !each.gone);
        this.route.forEach((each, at) => (each.at = at));
      }
      entry.at = this.route.length;
      this.route.push(entry);
    }
    return entry;
  }
}
