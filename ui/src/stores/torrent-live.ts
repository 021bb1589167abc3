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

export class TorrentLive {
  private readonly fields = new Map<string, LiveFields>();
  private pending = new Map<string, LiveFields>();
  private flushQueued = false;
  private readonly listeners = new Set<LiveListener>();

  // `schedule` runs the flush after the current frame of calls (a microtask by default).
  constructor(private readonly schedule: Schedule = (flush) => queueMicrotask(flush)) {}

  get(hash: string): LiveFields | undefined {
    return this.fields.get(hash);
  }

  // One "update_torrent" argument; the latest of a tick wins. Most torrents of a tick did not
  // change: they are dropped here, and neither kept for the flush nor compared there again.
  take(update: UiValue): void {
    const status = statusMap(Array.isArray(update) ? update[0] : undefined);
    if (status === undefined) {
      return;
    }
    // a key of the maps is a hash in its one form: a torrent known by the hash as sent needs
    // no look at its form (the client sends each one every tick)
    const sent = status['hash'];
    let known = typeof sent === 'string' ? this.lookUp(sent) : undefined;
    const hash = known !== undefined ? (sent as string) : infoHashHex(sent);
    if (hash === null) {
      return;
    }
    if (known === undefined && hash !== sent) {
      known = this.lookUp(hash);
    }
    if (known !== undefined && saysSame(known, status)) {
      return;
    }
    this.pending.set(hash, liveFieldsOf(status));
    if (!this.flushQueued) {
      this.flushQueued = true;
      this.schedule(() => this.flush());
    }
  }

  // The latest fields of a torrent, those of the tick going on first.
  private lookUp(hash: string): LiveFields | undefined {
    return (this.pending.size > 0 ? this.pending.get(hash) : undefined) ?? this.fields.get(hash);
  }

  forget(hash: string): void {
    this.fields.delete(hash);
    this.pending.delete(hash);
  }

  subscribe(listener: LiveListener): () => boolean {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  flush(): void {
    this.flushQueued = false;
    const taken = this.pending;
    this.pending = new Map();
    const changed = new Set<string>();
    for (const [hash, next] of taken) {
      const known = this.fields.get(hash);
      if (known === undefined || !sameFields(known, next)) {
        this.fields.set(hash, next);
        changed.add(hash);
      }
    }
    if (changed.size > 0) {
      for (const listener of this.listeners) {
        listener(changed);
      }
    }
  }
}
