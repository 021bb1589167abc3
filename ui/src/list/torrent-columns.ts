// The torrent grid's columns, in the order the main window shows them: each with its caption,
// its width, the text of a cell and the key it sorts by.

import type { LiveFields } from '../stores/torrent-live';
import type { TorrentRow } from '../stores/torrent-row';
import { threatBook } from '../services/threat-book';
import { limitText, percentText, rateText, ratioText, sizeText } from './format';

export interface TorrentColumn {
  id: string;
  caption: string; // shown in the header; '' for the narrow icon columns
  label: string; // the header's accessible name
  width: number; // pixels
  numeric: boolean; // right-aligned, and sorted largest first on the first click
  text(row: TorrentRow, live: LiveFields | undefined): string;
  key(row: TorrentRow, live: LiveFields | undefined): number | string;
}

// The status word of a torrent: from the client's status title while it is in the session.
export function statusOf(row: TorrentRow, live: LiveFields | undefined): string {
  if (row.state === 'stopped') {
    return 'Stopped';
  }
  const byTitle: Record<number, string> = {
    1: 'Checking',
    2: 'Downloading metadata',
    3: 'Downloading',
    5: 'Seeding',
    6: 'Allocating',
    7: 'Checking resume data',
    8: 'Paused',
    9: 'Error',
  };
  return byTitle[live?.statusTitle ?? -1] ?? (row.state === 'paused' ? 'Paused' : 'Queued');
}

function column(
  id: string,
  caption: string,
  width: number,
  numeric: boolean,
  text: TorrentColumn['text'],
  key: TorrentColumn['key'],
  label = caption,
): TorrentColumn {
  return { id, caption, label, width, numeric, text, key };
}

const none = () => '';

export const kTorrentColumns: readonly TorrentColumn[] = [
  column('check', '', 28, false, none, () => 0, 'Selected'),
  column(
    'threat',
    '',
    34,
    false,
    (r) => threatBook.mark(r.hash),
    (r) => threatBook.torrent(r.hash).positives,
    'Threat State',
  ),
  column('status', '', 24, false, statusOf, statusOf, 'Status'),
  column(
    'name',
    'Name',
    280,
    false,
    (r) => r.name,
    (r) => r.name,
  ),
  column(
    'done',
    '% Done',
    70,
    true,
    (_, l) => percentText(l?.pctDone ?? 0),
    (_, l) => l?.pctDone ?? 0,
  ),
  column(
    'size',
    'Size',
    80,
    true,
    (r) => sizeText(r.sizeBytes),
    (r) => r.sizeBytes,
  ),
  column(
    'downloaded',
    'Downloaded',
    110,
    true,
    (_, l) => l?.downloaded ?? '',
    (_, l) => l?.totalDown ?? 0,
  ),
  column(
    'downRate',
    'Download Rate',
    125,
    true,
    (_, l) => rateText(l?.downSpeed ?? 0),
    (_, l) => l?.downSpeed ?? 0,
  ),
  column(
    'uploaded',
    'Uploaded',
    90,
    true,
    (_, l) => l?.uploaded ?? '',
    (_, l) => l?.totalUp ?? 0,
  ),
  column(
    'upRate',
    'Upload Rate',
    105,
    true,
    (_, l) => rateText(l?.upSpeed ?? 0),
    (_, l) => l?.upSpeed ?? 0,
  ),
  column(
    'seeds',
    'Seeds',
    70,
    true,
    (_, l) => (l ? `${l.seeds} (${l.listSeeds})` : ''),
    (_, l) => l?.seeds ?? 0,
  ),
  column(
    'peers',
    'Peers',
    70,
    true,
    (_, l) => (l ? `${l.peers} (${l.listPeers})` : ''),
    (_, l) => l?.peers ?? 0,
  ),
  column(
    'eta',
    'ETA',
    110,
    true,
    (_, l) => l?.eta ?? '',
    (_, l) => etaSeconds(l?.eta ?? ''),
  ),
  column(
    'ratio',
    'Ratio',
    60,
    true,
    (_, l) => ratioText(l?.ratio ?? 0),
    (_, l) => l?.ratio ?? 0,
  ),
  column(
    'added',
    'Added On',
    140,
    false,
    (r) => r.added,
    (r) => r.added,
  ),
  column(
    'completed',
    'Completed On',
    140,
    false,
    (r) => r.completed,
    (r) => r.completed,
  ),
  column(
    'category',
    'Category',
    100,
    false,
    (r) => r.category,
    (r) => r.category,
  ),
  column(
    'downLimit',
    'Download Limit',
    110,
    true,
    (r) => limitText(r.downloadLimit),
    (r) => limitKey(r.downloadLimit),
  ),
  column(
    'files',
    'Files',
    60,
    true,
    (r) => (r.hasMetadata ? String(r.fileCount) : ''),
    (r) => r.fileCount,
  ),
  column(
    'lastSeen',
    'Last Seen Complete',
    140,
    false,
    (_, l) => l?.lastSeen ?? '',
    (_, l) => l?.lastSeen ?? '',
  ),
  column(
    'upLimit',
    'Upload Limit',
    100,
    true,
    (r) => limitText(r.uploadLimit),
    (r) => limitKey(r.uploadLimit),
  ),
];

// Unlimited sorts above every limit.
function limitKey(limit: number): number {
  return limit < 0 ? Number.MAX_SAFE_INTEGER : limit;
}

// The seconds of an ETA text ("2 days 07:33:20"); no ETA sorts last.
export function etaSeconds(eta: string): number {
  const match = /^(?:(\d+) days? )?(\d+):(\d\d):(\d\d)$/.exec(eta);
  if (match === null) {
    return Number.MAX_SAFE_INTEGER;
  }
  const [, days, h, m, s] = match.map(Number) as [number, number, number, number, number];
  return (Number.isNaN(days) ? 0 : days) * 86_400 + h * 3600 + m * 60 + s;
}
