// What the torrent creation and editing dialogs send: the entries of their lists checked one
// by one, the piece sizes offered, the client's option arrays in their order, and the creation
// jobs followed to their end through the client's result events. Apart from the DOM, so that
// it runs under node:test.

import { errorText } from '../events/event-reports';
import type { UiValue } from '../bridge/ui-value';

export type ListName = 'collections' | 'dhtNodes' | 'similar' | 'trackers' | 'webSeeds';

export interface ListTab {
  name: ListName;
  caption: string;
  placeholder: string;
  hint: string;
}

// The tabs of both dialogs, in the order they are shown.
export const kListTabs: readonly ListTab[] = [
  {
    name: 'collections',
    caption: 'Collections',
    placeholder: 'collection name',
    hint: 'One collection name per line.',
  },
  {
    name: 'dhtNodes',
    caption: 'DHT Nodes',
    placeholder: '127.0.0.1:6881',
    hint: 'One node per line: host and port separated by a colon.',
  },
  {
    name: 'similar',
    caption: 'Similar Torrents',
    placeholder: '40 hexadecimal digits',
    hint: 'One torrent hash per line.',
  },
  {
    name: 'trackers',
    caption: 'Trackers',
    placeholder: 'udp://tracker.example:6969/announce',
    hint: 'One tracker URL per line; each line is a tier of its own, the first tried first.',
  },
  {
    name: 'webSeeds',
    caption: 'Web Seeds',
    placeholder: 'https://example.com/files/',
    hint: 'One URL per line. A URL ending in "/" names the folder holding the files; any other names a seed server.',
  },
];

export type Lists = Record<ListName, string[]>;

export function emptyLists(): Lists {
  return { collections: [], dhtNodes: [], similar: [], trackers: [], webSeeds: [] };
}

// A list field's entries: its lines trimmed, blank ones left out.
export function linesOf(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

const kLongestEntry = 2048;

function urlWithScheme(entry: string, schemes: readonly string[]): boolean {
  try {
    const url = new URL(entry);
    return schemes.includes(url.protocol) && url.hostname !== '';
  } catch {
    return false;
  }
}

// What is wrong with one entry of a list, or null when the client can use it.
export function entryError(list: ListName, entry: string): string | null {
  if (entry.length > kLongestEntry) {
    return `longer than ${kLongestEntry} characters`;
  }
  switch (list) {
    case 'trackers':
      return urlWithScheme(entry, ['http:', 'https:', 'udp:'])
        ? null
        : 'not a tracker URL (http://, https:// or udp://)';
    case 'webSeeds':
      return urlWithScheme(entry, ['http:', 'https:'])
        ? null
        : 'not a web seed URL (http:// or https://)';
    case 'dhtNodes': {
      const match = /^([^:\s]+):(\d{1,5})$/.exec(entry);
      const port = match === null ? NaN : Number(match[2]);
      return port >= 1 && port <= 65535 ? null : 'not a node (host:port, port 1 to 65535)';
    }
    case 'similar':
      return /^[0-9a-fA-F]{40}$/.test(entry) ? null : 'not a torrent hash (40 hexadecimal digits)';
    case 'collections':
      return null;
  }
}

export interface ListProblem {
  list: ListName;
  message: string;
}

// The lists as the client takes them (hashes in lower case), or the first entry it cannot.
export function checkLists(texts: Record<ListName, string>): Lists | ListProblem {
  const lists = emptyLists();
  for (const tab of kListTabs) {
    for (const entry of linesOf(texts[tab.name])) {
      const problem = entryError(tab.name, entry);
      if (problem !== null) {
        return { list: tab.name, message: `${tab.caption}: "${entry}" is ${problem}.` };
      }
      lists[tab.name].push(tab.name === 'similar' ? entry.toLowerCase() : entry);
    }
  }
  return lists;
}

export function isListProblem(value: Lists | ListProblem): value is ListProblem {
  return 'message' in value;
}

// A text the client answered, or `fallback` for anything else.
export function textOr(value: UiValue, fallback: string): string {
  return typeof value === 'string' && value !== '' ? value : fallback;
}

// ---- piece sizes ----

export const kKiB = 1024;
export const kSmallestPiece = 16 * kKiB;
export const kLargestPiece = 64 * kKiB * kKiB;

export interface PieceChoice {
  text: string;
  bytes: number;
}

function sizeText(bytes: number): string {
  return bytes >= kKiB * kKiB ? `${bytes / (kKiB * kKiB)} MiB` : `${bytes / kKiB} KiB`;
}

// "Auto" lets the engine choose from the size of the source; then every power of two the
// engine takes.
export const kPieceChoices: readonly PieceChoice[] = [
  { text: 'Auto', bytes: 0 },
  ...Array.from({ length: Math.log2(kLargestPiece / kSmallestPiece) + 1 }, (_, i) => {
    const bytes = kSmallestPiece * 2 ** i;
    return { text: sizeText(bytes), bytes };
  }),
];

// A piece size typed in KiB: the bytes, or what is wrong with it.
export function customPieceSize(text: string): number | { error: string } {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) {
    return { error: 'Piece Size: give a whole number of KiB.' };
  }
  const bytes = Number(trimmed) * kKiB;
  if (bytes < kSmallestPiece || bytes > kLargestPiece) {
    return {
      error: `Piece Size: from ${sizeText(kSmallestPiece)} to ${sizeText(kLargestPiece)}.`,
    };
  }
  if ((bytes & (bytes - 1)) !== 0) {
    return {
      error: `Piece Size: ${trimmed} KiB is not a power of two (16, 32, 64 ... KiB), which v2 and hybrid torrents need and the engine asks of all.`,
    };
  }
  return bytes;
}

// ---- creation ----

// Which hashes the torrent carries: v1 (SHA-1 pieces), v2 (merkle trees) or both.
export type TorrentFormat = 'v1' | 'v2' | 'hybrid';

export const kFormats: readonly { format: TorrentFormat; text: string; option: number }[] = [
  { format: 'hybrid', text: 'Hybrid (v1 and v2)', option: 2 },
  { format: 'v2', text: 'v2 only', option: 1 },
  { format: 'v1', text: 'v1 only (no merkle trees)', option: 0 },
];

export interface CreateForm {
  source: string;
  saveAs: string;
  comment: string;
  pieceSize: number;
  format: TorrentFormat;
  padding: boolean;
  private: boolean;
  fileHashes: boolean;
  startSeeding: boolean;
  rootCertificate: string;
  lists: Lists;
}

export type CreateField = 'source' | 'saveAs' | 'rootCertificate';

export interface FormProblem {
  field: CreateField;
  message: string;
}

// The last part of a path; what the client's events name a file by.
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function folderOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

// Where a torrent of `source` goes unless the user says otherwise: beside it, named after it.
export function defaultSaveAs(source: string): string {
  const name = baseName(source.trim());
  if (name === '') {
    return '';
  }
  const folder = folderOf(source.trim());
  return `${folder === '/' ? '' : folder}/${name}.torrent`;
}

// The form's own faults, before anything is asked of the client.
export function checkCreateForm(form: CreateForm): FormProblem | null {
  const source = form.source.trim();
  const saveAs = form.saveAs.trim();
  if (source === '') {
    return { field: 'source', message: 'Choose the file or folder to make the torrent from.' };
  }
  if (!source.startsWith('/')) {
    return { field: 'source', message: 'Source: give the full path, starting with "/".' };
  }
  if (saveAs === '') {
    return { field: 'saveAs', message: 'Save As: give the path of the torrent file to write.' };
  }
  if (!saveAs.startsWith('/') || saveAs.endsWith('/')) {
    return {
      field: 'saveAs',
      message: 'Save As: give the full path of a file, starting with "/".',
    };
  }
  const folder = source.replace(/\/+$/, '');
  if (saveAs === folder || saveAs.startsWith(`${folder}/`)) {
    return {
      field: 'saveAs',
      message: 'Save As: the torrent file cannot be written inside what it is made from.',
    };
  }
  const certificate = form.rootCertificate.trim();
  if (certificate !== '' && !certificate.startsWith('/')) {
    return {
      field: 'rootCertificate',
      message: 'SSL Root PEM: give the full path of the certificate file.',
    };
  }
  return null;
}

const flag = (on: boolean): number => (on ? 1 : 0);

// make_new_torrent's three arguments: the options array of 14, the trackers and the web seeds.
export function createArguments(form: CreateForm): [UiValue[], string[], string[]] {
  const format = kFormats.find((each) => each.format === form.format)?.option ?? 2;
  const options: UiValue[] = [
    form.source.trim().replace(/(.)\/+$/, '$1'),
    form.saveAs.trim(),
    form.comment.trim(),
    form.pieceSize,
    flag(form.private),
    flag(form.startSeeding),
    flag(form.padding && form.format === 'v1'),
    0,
    form.lists.collections,
    form.lists.similar,
    format,
    form.rootCertificate.trim(),
    flag(form.fileHashes),
    form.lists.dhtNodes,
  ];
  return [options, form.lists.trackers, form.lists.webSeeds];
}

// ---- editing ----

export interface EditForm {
  comment: string;
  createdBy: string;
  saveFolder: string;
  lists: Lists;
}

// The torrent files to edit, one full path per line; or what is wrong with them.
export function checkEditFiles(text: string): string[] | { error: string } {
  const files = [...new Set(linesOf(text))];
  if (files.length === 0) {
    return { error: 'Choose the torrent files to edit.' };
  }
  const relative = files.find((file) => !file.startsWith('/'));
  if (relative !== undefined) {
    return { error: `Torrent Files: "${relative}" is not a full path, starting with "/".` };
  }
  return files;
}

// do_edit_torrent's options array of 10 for one file. With a save folder the edited torrent
// goes there under its own name; without one it replaces the file.
export function editArguments(form: EditForm, file: string): UiValue[] {
  return [
    form.saveFolder.trim().replace(/(.)\/+$/, '$1'),
    form.comment.trim(),
    form.createdBy.trim(),
    form.lists.collections,
    form.lists.dhtNodes,
    form.lists.similar,
    form.lists.trackers,
    form.lists.webSeeds,
    file,
    baseName(file),
  ];
}

// ---- the creation jobs ----

export type JobState = 'waiting' | 'creating' | 'created' | 'failed';

export interface CreationJob {
  id: number;
  source: string;
  output: string;
  seeding: boolean;
  state: JobState;
  // when it was queued, reached the front and ended, in the clock's milliseconds
  queued: number;
  started?: number;
  ended?: number;
  detail: string;
}

function at(arg: UiValue, index: number): UiValue | undefined {
  return Array.isArray(arg) ? arg[index] : undefined;
}

function text(value: UiValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

function int(value: UiValue | undefined): number {
  return typeof value === 'number' && Number.isInteger(value) ? value : -1;
}

// The output's base name as a torrent file, as the creation's error event names it.
export function createdName(output: string): string {
  const name = baseName(output);
  const dot = name.lastIndexOf('.');
  return `${dot > 0 ? name.slice(0, dot) : name}.torrent`;
}

const kNoFilesText = 30;

// The jobs this page queued, in the client's order: the client makes one at a time, the oldest
// first, so the oldest unfinished one is the one being made. Each ends with the client's
// result or error event that names its output.
export class CreationJobs {
  private list: CreationJob[] = [];
  private nextId = 1;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = Date.now) {}

  get jobs(): readonly CreationJob[] {
    return this.list;
  }

  get pending(): number {
    return this.list.filter((job) => job.state === 'waiting' || job.state === 'creating').length;
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  add(source: string, output: string, seeding: boolean): CreationJob {
    const job: CreationJob = {
      id: this.nextId++,
      source,
      output,
      seeding,
      state: 'waiting',
      queued: this.now(),
      detail: '',
    };
    this.list = [...this.list, job];
    this.settle();
    return job;
  }

  // The client would not take the job at all.
  refuse(id: number, detail: string): void {
    this.end((job) => job.id === id, 'failed', detail);
  }

  // Ended jobs leave the list; the ones still to come stay.
  clearEnded(): void {
    this.list = this.list.filter((job) => job.state === 'waiting' || job.state === 'creating');
    this.changed();
  }

  // Takes the client's event; true when it ended one of the jobs.
  take(event: string, arg: UiValue): boolean {
    switch (event) {
      case 'post_success': {
        const output = text(at(arg, 3));
        return this.end((job) => job.output === output, 'created', output);
      }
      case 'create_torrent_error': {
        const name = text(at(arg, 1));
        const detail = errorText(text(at(arg, 0)), int(at(arg, 2)), int(at(arg, 3)));
        return this.end((job) => createdName(job.output) === name, 'failed', detail);
      }
      case 'post_no_format_error': {
        if (int(at(arg, 0)) !== kNoFilesText) {
          return false;
        }
        const name = text(at(arg, 1));
        return this.end(
          (job) => baseName(job.output) === name,
          'failed',
          'The source holds no files to share (hidden files are left out).',
        );
      }
      default:
        return false;
    }
  }

  private end(matches: (job: CreationJob) => boolean, state: JobState, detail: string): boolean {
    const job = this.list.find(
      (each) => (each.state === 'waiting' || each.state === 'creating') && matches(each),
    );
    if (job === undefined) {
      return false;
    }
    this.list = this.list.map((each) =>
      each === job ? { ...each, state, detail, ended: this.now() } : each,
    );
    this.settle();
    return true;
  }

  private settle(): void {
    let first = true;
    this.list = this.list.map((job) => {
      if (job.state !== 'waiting' && job.state !== 'creating') {
        return job;
      }
      const state: JobState = first ? 'creating' : 'waiting';
      first = false;
      if (job.state === state) {
        return job;
      }
      return state === 'creating' ? { ...job, state, started: this.now() } : { ...job, state };
    });
    this.changed();
  }

  private changed(): void {
    for (const listener of this.listeners) {
      listener();
    }
  }
}
