// What the pre-add dialogs read from the client's maps and what they answer with: the eight
// items the client reads by position, the file priorities it asks for afterwards, and the
// settings that say whether to show a dialog at all.

import type { UiValue } from '../bridge/ui-value';

// The layout keys of the "Always show this dialog" boxes, one per kind of add, and of the
// exit dialog's "Always check before exiting". Showing is the default; a stored false skips.
export const kShowTorrentDialogKey = 'confirm.add-torrent-dialog';
export const kShowMagnetDialogKey = 'confirm.add-magnet-dialog';
export const kAskBeforeExitKey = 'confirm.exit';

// The medium priority, what a file the user checks again gets.
export const kNormalPriority = 4;

// What the dialog shows of a torrent, from the pre-add map (a torrent file) or the metadata
// map (a magnet link whose metadata came).
export interface PreAddTorrent {
  hash: string;
  name: string;
  totalSize: number;
  paths: string[];
  sizes: number[];
  trackers: string[];
  savePath: string;
  preAllocate: boolean;
  comment: string;
}

// The user's choices; `name` is the root's name as the dialog ends with it.
export interface PreAddChoices {
  start: boolean;
  name: string;
  originalName: string;
  trackers: string[];
  saveFolder: string;
  preAllocate: boolean;
}

function field(map: UiValue, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

function text(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

function texts(value: UiValue | undefined): string[] {
  return Array.isArray(value) ? value.map((each) => text(each)) : [];
}

function numbers(value: UiValue | undefined): number[] {
  return Array.isArray(value)
    ? value.map((each) => (typeof each === 'number' && Number.isFinite(each) ? each : 0))
    : [];
}

// The tracker URLs of the client's trackers array ({"name": url, ...} each), in order.
export function trackerUrls(value: UiValue | undefined): string[] {
  return Array.isArray(value)
    ? value.map((each) => text(field(each, 'name'))).filter((url) => url !== '')
    : [];
}

// A file list whose paths and sizes disagree in length keeps the shorter: a size without
// its file cannot be shown, nor a file without its size summed.
function fileLists(paths: string[], sizes: number[]): { paths: string[]; sizes: number[] } {
  const count = Math.min(paths.length, sizes.length);
  return { paths: paths.slice(0, count), sizes: sizes.slice(0, count) };
}

// The pre-add map of a torrent file ("pre_add_torrent"), or null without a hash.
export function readPreAddMap(map: UiValue): PreAddTorrent | null {
  const hash = text(field(map, 'hash')).toLowerCase();
  if (hash === '') {
    return null;
  }
  const files = fileLists(texts(field(map, 'list_files_path')), numbers(field(map, 'list_size')));
  const total = field(map, 'total_size');
  return {
    hash,
    name: text(field(map, 'name')) || hash,
    totalSize: typeof total === 'number' ? total : files.sizes.reduce((a, b) => a + b, 0),
    ...files,
    trackers: trackerUrls(field(map, 'trackers')),
    savePath: text(field(map, 'save_path')),
    preAllocate: field(map, 'pre_allocate') === true,
    comment: text(field(map, 'comment')),
  };
}

// The metadata map of a magnet link ("metadata_received_alert_stopped"): its files, to be
// shown once the client asks for the options. Trackers and folder come from elsewhere.
export function readMetadataMap(map: UiValue): PreAddTorrent | null {
  const hash = text(field(map, 'hash')).toLowerCase();
  if (hash === '') {
    return null;
  }
  const files = fileLists(texts(field(map, 'file_paths')), numbers(field(map, 'file_sizes')));
  const total = field(map, 'total_size');
  return {
    hash,
    name: text(field(map, 'name')) || hash,
    totalSize: typeof total === 'number' ? total : files.sizes.reduce((a, b) => a + b, 0),
    ...files,
    trackers: [],
    savePath: '',
    preAllocate: false,
    comment: text(field(map, 'comment')),
  };
}

// The answer of "pre_add_torrent" and "show_magnet_options" when the user adds.
export function addAnswer(choices: PreAddChoices): UiValue[] {
  const renamed = choices.name !== choices.originalName;
  return [
    1,
    false,
    choices.start,
    renamed ? 1 : 0,
    renamed ? choices.name : '',
    choices.trackers.map((name) => ({ name })),
    choices.saveFolder,
    choices.preAllocate,
  ];
}

// The answer when the dialog was left without adding: nothing is added, nothing kept.
export function cancelAnswer(): UiValue[] {
  return [0, false, false, 0, '', [], '', false];
}

// Why a root name cannot be used, or null when it can. The client keeps a name that would
// leave the save folder out of the rename; the dialog says so before it gets there.
export function renameProblem(name: string): string | null {
  if (name.trim() === '') {
    return 'Enter a name for the torrent.';
  }
  if (name.includes('/') || name.includes('\0')) {
    return 'A name cannot contain "/".';
  }
  if (name === '.' || name === '..') {
    return `"${name}" cannot be a name.`;
  }
  return null;
}

// Trackers typed one per line: blank lines and repeats dropped, order kept.
export function trackerLines(input: string): string[] {
  const seen = new Set<string>();
  for (const line of input.split('\n')) {
    const url = line.trim();
    if (url !== '') {
      seen.add(url);
    }
  }
  return [...seen];
}

// The priorities the dialog chose, kept by hash until the client asked for them as often as it
// will: once before the add, and once more when a torrent that starts enters the session. A
// torrent stored stopped is asked only once; a later start must not bring old choices back.
export class PendingPriorities {
  private readonly kept = new Map<string, { priorities: number[]; asks: number }>();

  keep(hash: string, priorities: number[], started: boolean): void {
    this.kept.set(hash.toLowerCase(), { priorities, asks: started ? 2 : 1 });
  }

  // [] when nothing is kept, which leaves the torrent's priorities as they are.
  take(hash: UiValue): number[] {
    const key = typeof hash === 'string' ? hash.toLowerCase() : '';
    const entry = this.kept.get(key);
    if (entry === undefined) {
      return [];
    }
    entry.asks -= 1;
    if (entry.asks <= 0) {
      this.kept.delete(key);
    }
    return entry.priorities;
  }

  forget(hash: string): void {
    this.kept.delete(hash.toLowerCase());
  }
}
