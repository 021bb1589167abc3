// What the pages know of each torrent's files: the client reports them only when it adds the
// torrent (its restore at every start included) or learns its metadata, so they are taken
// from those events as soon as the page loads, whichever tab is shown. Progress, priorities
// and digests are kept beside them, per file.

import type { UiValue } from '../bridge/ui-value';
import { infoHashHex } from '../stores/torrent-row';

export const kDefaultPriority = 4;

export interface TorrentFiles {
  readonly hash: string;
  savePath: string;
  paths: string[]; // inside the torrent, "/" between folders
  sizes: number[];
  sizeTexts: string[];
  progress: Float64Array; // bytes done of each file
  priority: Int8Array;
  sha1: (string | undefined)[];
  hashAsked: Uint8Array;
  // bumped on a rename or new paths: a view rebuilds its tree
  version: number;
}

type Listener = (hash: string) => void;

function field(map: UiValue | undefined, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

function texts(value: UiValue | undefined): string[] {
  return Array.isArray(value) ? value.map((item) => (typeof item === 'string' ? item : '')) : [];
}

function numbers(value: UiValue | undefined): number[] {
  return Array.isArray(value) ? value.map((item) => (typeof item === 'number' ? item : 0)) : [];
}

export class FileCatalog {
  private readonly torrents = new Map<string, TorrentFiles>();
  private readonly listeners = new Set<Listener>();

  get(hash: string): TorrentFiles | undefined {
    return this.torrents.get(hash);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // "add_torrent_alert": names, paths and sizes; a torrent without metadata lists none.
  takeAdded(map: UiValue): void {
    const hash = infoHashHex(field(map, 'hash'));
    const paths = texts(field(map, 'list_files_path'));
    if (hash === null || paths.length === 0) {
      return;
    }
    const sizes = numbers(field(map, 'list_size'));
    const known = this.torrents.get(hash);
    const entry = this.make(hash, paths, sizes, texts(field(map, 'list_size_string')));
    const savePath = field(map, 'save_path');
    entry.savePath = typeof savePath === 'string' ? savePath : '';
    if (known !== undefined && known.paths.length === paths.length) {
      entry.priority = known.priority;
      entry.progress = known.progress;
      entry.sha1 = known.sha1;
      entry.hashAsked = known.hashAsked;
    }
    this.torrents.set(hash, entry);
    this.tell(hash);
  }

  // "metadata_received_alert": names only (no sizes yet) for a torrent the catalogue lacks.
  takeMetadata(map: UiValue): void {
    const hash = infoHashHex(field(map, 'hash'));
    const names = texts(field(map, 'files'));
    if (hash === null || names.length === 0 || this.torrents.has(hash)) {
      return;
    }
    this.torrents.set(hash, this.make(hash, names, [], []));
    this.tell(hash);
  }

  // "do_file_renamed_alert" [index, hash, new path]
  takeRenamed(arg: UiValue): void {
    const [index, hash, path] = Array.isArray(arg) ? arg : [];
    const entry = this.torrents.get(infoHashHex(hash) ?? '');
    if (entry !== undefined && typeof index === 'number' && typeof path === 'string') {
      if (index >= 0 && index < entry.paths.length) {
        entry.paths[index] = path;
        entry.version += 1;
        this.tell(entry.hash);
      }
    }
  }

  // "reset_file_paths" [hash, [{path, idx}]]
  takePaths(arg: UiValue): void {
    const [hash, list] = Array.isArray(arg) ? arg : [];
    const entry = this.torrents.get(infoHashHex(hash) ?? '');
    if (entry === undefined || !Array.isArray(list)) {
      return;
    }
    for (const item of list) {
      const index = field(item, 'idx');
      const path = field(item, 'path');
      if (typeof index === 'number' && typeof path === 'string' && index < entry.paths.length) {
        entry.paths[index] = path;
      }
    }
    entry.version += 1;
    this.tell(entry.hash);
  }

  // The tick's "file_prg": bytes done of each file; true when anything changed.
  takeProgress(hash: string, bytes: UiValue | undefined): boolean {
    const entry = this.torrents.get(hash);
    if (entry === undefined || !Array.isArray(bytes)) {
      return false;
    }
    let changed = false;
    const count = Math.min(bytes.length, entry.progress.length);
    for (let index = 0; index < count; index += 1) {
      const value = bytes[index];
      if (typeof value === 'number' && entry.progress[index] !== value) {
        entry.progress[index] = value;
        changed = true;
      }
    }
    return changed;
  }

  // "do_file_complete" {hash, idx}
  takeComplete(arg: UiValue): string | null {
    const hash = infoHashHex(field(arg, 'hash'));
    const index = field(arg, 'idx');
    const entry = this.torrents.get(hash ?? '');
    if (entry === undefined || typeof index !== 'number' || index >= entry.paths.length) {
      return null;
    }
    entry.progress[index] = entry.sizes[index] ?? 0;
    return entry.hash;
  }

  // "set_file_sha1" {path, torrent_hash, sha1, idx, binary}
  takeSha1(arg: UiValue): string | null {
    const entry = this.torrents.get(infoHashHex(field(arg, 'torrent_hash')) ?? '');
    const index = field(arg, 'idx');
    const sha1 = field(arg, 'sha1');
    if (entry === undefined || typeof index !== 'number' || typeof sha1 !== 'string') {
      return null;
    }
    entry.sha1[index] = sha1;
    return entry.hash;
  }

  // The file's full path on disk.
  fullPath(entry: TorrentFiles, index: number): string {
    const base = entry.savePath.replace(/\/+$/, '');
    const inside = entry.paths[index] ?? '';
    return base === '' ? inside : `${base}/${inside}`;
  }

  private make(hash: string, paths: string[], sizes: number[], sizeTexts: string[]): TorrentFiles {
    const count = paths.length;
    return {
      hash,
      savePath: '',
      paths,
      sizes,
      sizeTexts,
      progress: new Float64Array(count),
      priority: new Int8Array(count).fill(kDefaultPriority),
      sha1: new Array<string | undefined>(count),
      hashAsked: new Uint8Array(count),
      version: 0,
    };
  }

  private tell(hash: string): void {
    for (const listener of this.listeners) {
      listener(hash);
    }
  }
}

// The page's one catalogue, fed from the events the main page hands on.
export const fileCatalog = new FileCatalog();

if (typeof window !== 'undefined') {
  const on = (name: string, take: (arg: UiValue) => unknown): void =>
    window.addEventListener(`velmora:${name}`, (event) =>
      take((event as CustomEvent<UiValue>).detail),
    );
  on('add_torrent_alert', (arg) => fileCatalog.takeAdded(arg));
  on('metadata_received_alert', (arg) => fileCatalog.takeMetadata(arg));
  on('metadata_received_alert_stopped', (arg) => fileCatalog.takeMetadata(arg));
  on('do_file_renamed_alert', (arg) => fileCatalog.takeRenamed(arg));
  on('reset_file_paths', (arg) => fileCatalog.takePaths(arg));
}

// The priorities the user set are kept with the layout, one key per torrent holding only the
// files not at the default, so a torrent comes back after a restart as it was left: the client
// asks "get_files_prioraty" whenever it adds one.
export interface PrioritySettings {
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

function priorityKey(hash: string): string {
  return `files.priority.${hash}`;
}

// The stored priority of each of `count` files, or [] when the user set none.
export function storedPriorities(settings: PrioritySettings, hash: string, count = 0): number[] {
  const stored = settings.layout(priorityKey(infoHashHex(hash) ?? ''));
  if (!Array.isArray(stored) || stored.length === 0) {
    return [];
  }
  let length = count;
  for (const pair of stored) {
    if (Array.isArray(pair) && typeof pair[0] === 'number') {
      length = Math.max(length, pair[0] + 1);
    }
  }
  const out = new Array<number>(length).fill(kDefaultPriority);
  for (const pair of stored) {
    if (Array.isArray(pair) && typeof pair[0] === 'number' && typeof pair[1] === 'number') {
      out[pair[0]] = pair[1];
    }
  }
  return out;
}

export async function storePriorities(
  settings: PrioritySettings,
  entry: TorrentFiles,
): Promise<void> {
  const pairs: UiValue[] = [];
  entry.priority.forEach((value, index) => {
    if (value !== kDefaultPriority) {
      pairs.push([index, value]);
    }
  });
  await settings.setLayout(priorityKey(entry.hash), pairs);
}

// The answer to "get_files_prioraty": the torrent's stored priorities, [] for the defaults.
export function filePrioritiesAnswer(settings: PrioritySettings): (hash: UiValue) => number[] {
  return (hash) => (typeof hash === 'string' ? storedPriorities(settings, hash) : []);
}
