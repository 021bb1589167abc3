// What the tabs show, read from the client's values: the peers and trackers of a tick's
// "update_torrent" argument, the details of a torrent's add and metadata maps, and the Info
// tab's fields in their order.

import type { UiValue } from '../bridge/ui-value';
import { percentText, ratioText, sizeText, limitText } from '../list/format';
import { statusOf } from '../list/torrent-columns';
import type { LiveFields } from '../stores/torrent-live';
import { infoHashHex, type TorrentRow } from '../stores/torrent-row';

type UiMap = { [key: string]: UiValue };

function mapOf(value: UiValue | undefined): UiMap | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
}

function text(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

function num(value: UiValue | undefined, otherwise = 0): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : otherwise;
}

export interface PeerRow {
  key: string; // the address, with a count after it for a second connection from it
  country: string; // two letters, 'xx' when unknown
  ip: string;
  client: string;
  done: number; // percent
  uploaded: string;
  uploadedBytes: number;
  upSpeed: number;
  downloaded: string;
  downloadedBytes: number;
  downSpeed: number;
}

export interface TrackerRow {
  url: string;
  index: number; // the tracker's place in the torrent's list, as the commands take it
  state: 'updating' | 'working' | 'failed' | 'idle';
  seeds: number; // -1 unknown
  peers: number;
  nextAnnounce: string;
  nextAnnounceSeconds: number;
  message: string;
}

// The peers of an update: a list of maps; null when the update carries none (left as it was).
export function peersOf(list: UiValue | undefined): PeerRow[] | null {
  if (!Array.isArray(list)) {
    return null;
  }
  const seen = new Map<string, number>();
  return list.flatMap((item) => {
    const peer = mapOf(item);
    const ip = text(peer?.['ip']);
    if (peer === undefined || ip === '') {
      return [];
    }
    const times = (seen.get(ip) ?? 0) + 1;
    seen.set(ip, times);
    const country = text(peer['img']).toLowerCase();
    return [
      {
        key: times === 1 ? ip : `${ip}#${times}`,
        country: /^[a-z]{2}$/.test(country) ? country : 'xx',
        ip: text(peer['ip']),
        client: text(peer['client']),
        done: num(peer['done']),
        uploaded: text(peer['uploaded']),
        uploadedBytes: num(peer['uploaded_']),
        upSpeed: num(peer['up_speed_']),
        downloaded: text(peer['downloaded']),
        downloadedBytes: num(peer['downloaded_']),
        downSpeed: num(peer['down_speed_']),
      },
    ];
  });
}

export function trackersOf(list: UiValue | undefined): TrackerRow[] | null {
  if (!Array.isArray(list)) {
    return null;
  }
  return list.flatMap((item, position) => {
    const tracker = mapOf(item);
    const url = text(tracker?.['name']);
    if (tracker === undefined || url === '') {
      return [];
    }
    const icon = num(tracker['img_t'], 12);
    const state =
      tracker['updating'] === true || icon === 11
        ? 'updating'
        : icon === 13
          ? 'failed'
          : // a tracker never contacted (a later tier) reports no failure and no time ahead
            tracker['working'] === true && num(tracker['next_announce_s']) > 0
            ? 'working'
            : 'idle';
    return [
      {
        url,
        index: num(tracker['idx'], position),
        state,
        seeds: num(tracker['seeds'], -1),
        peers: num(tracker['peers'], -1),
        nextAnnounce: text(tracker['next_announce']),
        nextAnnounceSeconds: num(tracker['next_announce_s']),
        message: text(tracker['message']),
      },
    ];
  });
}

// What only a torrent's add and metadata maps tell: kept for the Info tab.
export interface TorrentDetails {
  blockSize: string;
  comment: string;
  creator: string;
  createdOn: string;
  pieceSize: string;
  pieces: number;
  privateTorrent: number; // 3 yes, 1 no, 2 unknown (no metadata yet)
  i2p: number;
  merkle: number;
  totalSize: string;
}

// Keyed by hash; fed with the "add_torrent_alert" and "metadata_received_alert" maps.
export class TorrentDetailsCache {
  private readonly details = new Map<string, TorrentDetails>();
  private readonly listeners = new Set<(hash: string) => void>();

  get(hash: string): TorrentDetails | undefined {
    return this.details.get(hash);
  }

  take(value: UiValue): void {
    const map = mapOf(value);
    const hash = infoHashHex(map?.['hash']);
    if (map === undefined || hash === null) {
      return;
    }
    const known = this.details.get(hash);
    const pick = (key: string, old: string | undefined): string =>
      typeof map[key] === 'string' ? map[key] : (old ?? '');
    this.details.set(hash, {
      blockSize: pick('block_size', pick('block_size_string', known?.blockSize)),
      comment: pick('comment', known?.comment),
      creator: pick('creator', known?.creator),
      createdOn: pick('date_created', known?.createdOn),
      // the add map's piece length is "piece_length_string", the metadata map's "piece_length"
      pieceSize: pick('piece_length_string', pick('piece_length', known?.pieceSize)),
      pieces: num(map['piece_count'], known?.pieces ?? 0),
      privateTorrent: num(map['pri'], known?.privateTorrent ?? 2),
      i2p: num(map['i2p'], known?.i2p ?? 2),
      merkle: num(map['merkle'], known?.merkle ?? 2),
      totalSize: pick('total_size_string', known?.totalSize),
    });
    this.listeners.forEach((listener) => listener(hash));
  }

  subscribe(listener: (hash: string) => void): () => boolean {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

// One cache for the page: the main page's add events feed it, the Info tab reads it.
export const torrentDetails = new TorrentDetailsCache();

function yesNo(value: boolean): string {
  return value ? 'Yes' : 'No';
}

function triState(value: number | undefined): string {
  return value === 3 ? 'Yes' : value === 1 ? 'No' : '';
}

export const kInfoFields = [
  'Added On',
  'Block Size',
  'Category',
  'Comment',
  'Completed',
  'Completed On',
  'Created By',
  'Created On',
  'Download Limit',
  'Files',
  'Hash',
  'I2P Torrent',
  'Last Seen Complete',
  'Merkle Torrent',
  'Metadata',
  'Piece Size',
  'Pieces',
  'Private Torrent',
  'Queue Position',
  'Ratio',
  'Saving To',
  'Sequential Download',
  'Share Mode',
  'SSL Torrent',
  'Status',
  'Super Seeding',
  'Total Downloaded',
  'Total Size',
  'Total Uploaded',
  'Upload Limit',
  'Upload Mode',
] as const;

export type InfoField = (typeof kInfoFields)[number];

// The Info tab's text of each field; '' where nothing reported it yet.
export function infoValues(
  row: TorrentRow,
  live: LiveFields | undefined,
  details: TorrentDetails | undefined,
): Record<InfoField, string> {
  return {
    'Added On': row.added,
    'Block Size': details?.blockSize ?? '',
    Category: row.category,
    Comment: details?.comment ?? '',
    Completed: live === undefined ? '' : percentText(live.pctDone),
    'Completed On': row.completed,
    'Created By': details?.creator ?? '',
    // a torrent file without a creation time reads as the epoch
    'Created On':
      details?.createdOn.startsWith('1970-01-01') === true ? '' : (details?.createdOn ?? ''),
    'Download Limit': limitText(row.downloadLimit) || 'Unlimited',
    Files: String(row.fileCount),
    Hash: row.hash,
    'I2P Torrent': triState(details?.i2p),
    'Last Seen Complete': live?.lastSeen ?? '',
    'Merkle Torrent': triState(details?.merkle),
    Metadata: yesNo(row.hasMetadata),
    'Piece Size': details?.pieceSize ?? '',
    Pieces: details === undefined || details.pieces === 0 ? '' : String(details.pieces),
    'Private Torrent': triState(details?.privateTorrent),
    'Queue Position': row.queuePosition < 0 ? '' : String(row.queuePosition),
    Ratio: live === undefined ? '' : ratioText(live.ratio),
    'Saving To': row.savePath,
    'Sequential Download': yesNo(row.sequentialDownload),
    'Share Mode': yesNo(row.shareMode),
    // no report of the client says it; only a torrent with a root certificate is one
    'SSL Torrent': '',
    Status: statusOf(row, live),
    'Super Seeding': yesNo(row.superSeeding),
    'Total Downloaded': live?.downloaded ?? '',
    'Total Size': details?.totalSize || sizeText(row.sizeBytes),
    'Total Uploaded': live?.uploaded ?? '',
    'Upload Limit': limitText(row.uploadLimit) || 'Unlimited',
    'Upload Mode': yesNo(row.uploadMode),
  };
}

// A magnet link that brings the torrent back: its hash, name, trackers and web seeds.
export function magnetLink(row: TorrentRow): string {
  const parts = [`xt=urn:btih:${row.hash}`];
  if (row.name !== '' && row.name !== row.hash) {
    parts.push(`dn=${encodeURIComponent(row.name)}`);
  }
  for (const url of row.trackers) {
    parts.push(`tr=${encodeURIComponent(url)}`);
  }
  for (const url of row.webSeeds) {
    parts.push(`ws=${encodeURIComponent(url)}`);
  }
  return `magnet:?${parts.join('&')}`;
}

// The URLs of a pasted list: one a line (or separated by spaces), only http, https, udp
// trackers or web seeds, each once, in order.
export function urlsOf(list: string, schemes: readonly string[]): string[] {
  const seen = new Set<string>();
  const urls: string[] = [];
  for (const word of list.split(/\s+/)) {
    if (word === '' || seen.has(word)) {
      continue;
    }
    try {
      const url = new URL(word);
      if (schemes.includes(url.protocol) && url.host !== '') {
        seen.add(word);
        urls.push(word);
      }
    } catch {
      // not a URL: left out
    }
  }
  return urls;
}

export const kTrackerSchemes = ['http:', 'https:', 'udp:'] as const;
export const kWebSeedSchemes = ['http:', 'https:'] as const;
