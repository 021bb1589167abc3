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

function field(value: UiValue | undefined, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

function num(value: UiValue | undefined): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function text(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

// The status map of an "update_torrent" argument ([status map, peers, trackers]).
export function liveFieldsOf(status: UiValue | undefined): LiveFields {
  return {
    statusTitle:
      typeof field(status, 'status_title') === 'number' ? num(field(status, 'status_title')) : -1,
    pctDone: num(field(status, 'pct_done')),
    downloaded: text(field(status, 'total_downloaded_string')),
    uploaded: text(field(status, 'total_uploaded_string')),
    totalDown: num(field(status, 'total_down')),
    totalUp: num(field(status, 'total_up')),
    downSpeed: num(field(status, 'down_speed')),
    upSpeed: num(field(status, 'up_speed')),
    seeds: num(field(status, 'seeds')),
    peers: num(field(status, 'peers')),
    listSeeds: num(field(status, '_seeds')),
    listPeers: num(field(status, '_peers')),
    eta: text(field(status, 'eta')),
    ratio: num(field(status, 'ratio')),
    lastSeen: text(field(status, 'last_seen')),
  };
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

  // One "update_torrent" argument; the latest of a tick wins.
  take(update: UiValue): void {
    const status = Array.isArray(update) ? update[0] : undefined;
    const hash = infoHashHex(field(status, 'hash'));
    if (hash === null) {
      return;
    }
    this.pending.set(hash, liveFieldsOf(status));
    if (!this.flushQueued) {
      this.flushQueued = true;
      this.schedule(() => this.flush());
    }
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
