// One torrent of the pages' list as it is kept: what the client reported when it added the
// torrent, and what the pages alone know (category, limits, completion date, queue state).

import type { UiValue } from '../bridge/ui-value';

// Started and paused torrents go back into the session at the next start; a stopped one stays
// a record until the user starts it.
export type QueueState = 'started' | 'paused' | 'stopped';

export interface TorrentRow {
  hash: string;
  name: string;
  sizeBytes: number;
  fileCount: number;
  added: string;
  completed: string; // the completion date text, '' while the torrent never completed
  category: string; // '' for none
  uploadLimit: number; // bytes per second; -1 unlimited
  downloadLimit: number;
  state: QueueState;
  queuePosition: number;
  hasMetadata: boolean;
  sequentialDownload: boolean;
  uploadMode: boolean;
  shareMode: boolean;
  superSeeding: boolean;
  trackers: string[];
  webSeeds: string[];
  savePath: string;
}

// A restore entry as the client reads it: yes/no values are 1 or 0.
export type RestoreEntry = Record<string, UiValue>;

const kInfoHashHex = /^[0-9a-f]{40}$/;

// The hash in the form every store and event keys a torrent by, or null.
export function infoHashHex(value: unknown): string | null {
  if (typeof value !== 'string') {
    return null;
  }
  const hash = value.toLowerCase();
  return kInfoHashHex.test(hash) ? hash : null;
}

function field(map: UiValue, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

function textOf(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

function numberOf(value: UiValue | undefined, otherwise: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : otherwise;
}

// The client's torrent maps say yes with 3 and no with 1.
function isYes(value: UiValue | undefined): boolean {
  return value === 3;
}

// The texts under `key` of each map in a list ({"name": url} trackers, {"url": url} web seeds).
function textsOf(list: UiValue | undefined, key: string): string[] {
  if (!Array.isArray(list)) {
    return [];
  }
  return list.map((item) => textOf(field(item, key))).filter((text) => text !== '');
}

// What the client's "add_torrent_alert" map says of a torrent, or null without a usable hash.
export function rowFromAddedMap(map: UiValue): TorrentRow | null {
  const hash = infoHashHex(field(map, 'hash'));
  if (hash === null) {
    return null;
  }
  return {
    hash,
    name: textOf(field(map, 'name')) || hash,
    sizeBytes: numberOf(field(map, 'total_size'), 0),
    fileCount: numberOf(field(map, 'file_count'), 0),
    added: textOf(field(map, 'added_time')),
    completed: '',
    category: '',
    uploadLimit: -1,
    downloadLimit: -1,
    state: 'started',
    queuePosition: numberOf(field(map, 'queue_position'), -1),
    hasMetadata: isYes(field(map, 'meta')),
    sequentialDownload: isYes(field(map, 'sequential_download')),
    uploadMode: isYes(field(map, 'upload_mode')),
    shareMode: isYes(field(map, 'share_mode')),
    superSeeding: isYes(field(map, 'super_seeding')),
    trackers: textsOf(field(map, 'trackers'), 'name'),
    webSeeds: textsOf(field(map, 'web_seeds'), 'url'),
    savePath: textOf(field(map, 'save_path')),
  };
}

// A known torrent announced again (a restore, a start): the client's view of the torrent is
// taken; what only the pages know stays. Without metadata the client knows no name but the
// hash, no size and no web seeds, so the known ones stay too.
export function mergeAdded(known: TorrentRow, reported: TorrentRow): TorrentRow {
  const merged: TorrentRow = {
    ...known,
    queuePosition: reported.queuePosition,
    trackers: reported.trackers,
    savePath: reported.savePath,
    // the torrent is in the session now, whatever kept it out before
    state: known.state === 'stopped' ? 'started' : known.state,
  };
  // Once the list has a name from the torrent's metadata it keeps it: the root the user renamed
  // it to is not in the metadata the engine reads back when the torrent comes again.
  if ((reported.name !== reported.hash && !known.hasMetadata) || known.name === '') {
    merged.name = reported.name;
  }
  if (reported.hasMetadata) {
    merged.hasMetadata = true;
    merged.sizeBytes = reported.sizeBytes;
    merged.fileCount = reported.fileCount;
    merged.webSeeds = reported.webSeeds;
  }
  if (merged.added === '') {
    merged.added = reported.added;
  }
  return merged;
}

function yesNo(value: boolean): number {
  return value ? 1 : 0;
}

// The entry of "get_torrents_to_restore" that brings this torrent back.
export function restoreEntryOf(row: TorrentRow): RestoreEntry {
  return {
    hash: row.hash,
    paused: yesNo(row.state === 'paused'),
    meta: row.hasMetadata ? 3 : 0,
    name: row.name,
    sequential_download: yesNo(row.sequentialDownload),
    upload_mode: yesNo(row.uploadMode),
    share_mode: yesNo(row.shareMode),
    super_seeding: yesNo(row.superSeeding),
    upload_limit: row.uploadLimit,
    download_limit: row.downloadLimit,
    trackers: row.trackers.map((url) => ({ name: url })),
    web: row.webSeeds.map((url) => ({ url })),
  };
}
