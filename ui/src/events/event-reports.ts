// What the client's error and result events say to the user: a title and a line for the log and
// for a notification, in the chosen language. An engine error comes with its message and with
// the text index the client translated it to; the table's text wins where it knows one.

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import { kPageTexts as kTexts } from '../i18n/en';
import { textOf, type TextTable } from '../i18n/texts';

export type ReportLevel = 'error' | 'warning' | 'info' | 'success';

export interface Report {
  level: ReportLevel;
  title: string;
  detail: string;
  // whether it is worth a notification, or only a line in the log
  notify: boolean;
}

// A torrent's name in the list, or its hash when the list does not hold it (any more).
export type NameOf = (hash: string) => string;

export type Describe = (arg: UiValue, nameOf: NameOf, language?: TextTable) => Report | null;

// The text indices the page itself names (the rest come with the events).
export const kOwnTextIndices = {
  unknownError: 193,
  noError: 435, // shared with HTTP 100 "Continue"
  searchFileMissing: 1206,
  searchFileUnreadable: 1207,
} as const;

const kUnknownError = kOwnTextIndices.unknownError;
const kNoError = kOwnTextIndices.noError;
const kHttpKind = 1;
const kSslKind = 6;
const kSearchErrors = new Set<number>([
  kOwnTextIndices.searchFileMissing,
  kOwnTextIndices.searchFileUnreadable,
]);

function at(arg: UiValue, index: number): UiValue | undefined {
  return Array.isArray(arg) ? arg[index] : undefined;
}

function text(value: UiValue | undefined): string {
  if (typeof value === 'string') {
    return value;
  }
  return typeof value === 'number' ? String(value) : '';
}

function int(value: UiValue | undefined, fallback = -1): number {
  return typeof value === 'number' && Number.isInteger(value) ? value : fallback;
}

function field(arg: UiValue, key: string): UiValue | undefined {
  return arg !== null && typeof arg === 'object' && !Array.isArray(arg) ? arg[key] : undefined;
}

// The text of an engine error: the table's text at its index, or the error's own message where
// the table has nothing better (an error of the system, an SSL error's own code, no error).
export function errorText(
  message: string,
  kind: number,
  index: number,
  language?: TextTable,
): string {
  const own = message.trim();
  const generic =
    kind === kSslKind ||
    index === kUnknownError ||
    (index === kNoError && kind !== kHttpKind) ||
    index < 0;
  if (generic && own !== '') {
    return own;
  }
  return textOf(index, language) ?? (own || (textOf(kUnknownError, language) as string));
}

// A title by index from the table; a missing one still says something.
function titleOf(index: number, language?: TextTable): string {
  return textOf(index, language) ?? (textOf(kUnknownError, language) as string);
}

function joined(...parts: string[]): string {
  return parts.filter((part) => part !== '').join(': ');
}

function inParens(line: string, extra: string): string {
  return extra === '' ? line : `${line} (${extra})`;
}

// A magnet link may run to kilobytes: the log and the note show its start.
function shortened(link: string, most = 80): string {
  return link.length > most ? `${link.slice(0, most - 1)}…` : link;
}

function report(level: ReportLevel, title: string, detail: string, notify = true): Report {
  return { level, title, detail, notify };
}

// The payloads carry [message, ..., kind, index] at positions that differ by event.
interface ErrorAt {
  message: number;
  kind: number;
  index: number;
}

function engineError(arg: UiValue, where: ErrorAt, language?: TextTable): string {
  return errorText(
    text(at(arg, where.message)),
    int(at(arg, where.kind)),
    int(at(arg, where.index)),
    language,
  );
}

// An error about a torrent: "<name>: <error>", with the file or address it concerns.
function torrentError(
  level: ReportLevel,
  title: string,
  where: ErrorAt & { hash: number; extra?: number },
  notify: boolean,
): Describe {
  return (arg, nameOf, language) => {
    const extra = where.extra === undefined ? '' : text(at(arg, where.extra));
    const line = joined(nameOf(text(at(arg, where.hash))), engineError(arg, where, language));
    return report(level, title, inParens(line, extra), notify);
  };
}

// A network error of the session, for the log only: they come in bursts and fix themselves.
function networkError(title: string, where: ErrorAt, extra?: (arg: UiValue) => string): Describe {
  return (arg, _nameOf, language) =>
    report(
      'warning',
      title,
      inParens(engineError(arg, where, language), extra?.(arg) ?? ''),
      false,
    );
}

// [index, detail, ...]: a title from the table and the client's own detail.
const indexedError: Describe = (arg, _nameOf, language) =>
  report('error', titleOf(int(at(arg, 0), kUnknownError), language), text(at(arg, 1)));

export const kEventReports: Partial<Record<EventName, Describe>> = {
  pre_run_errors: indexedError,
  post_no_format_error: indexedError,
  post_registry_error: (arg, _nameOf, language) =>
    report(
      'error',
      titleOf(int(at(arg, 0), kUnknownError), language),
      inParens(text(at(arg, 1)), text(at(arg, 2))),
    ),
  // the client runs on without countries: worth a line, not an interruption at every start
  post_geoip_error: (arg, _nameOf, language) =>
    report('warning', titleOf(int(arg, kUnknownError), language), '', false),
  set_search_statusbar: (arg, _nameOf, language) =>
    kSearchErrors.has(int(arg))
      ? report('error', kTexts.searchError, titleOf(int(arg), language))
      : null,
  post_success: (arg, _nameOf, language) =>
    report(
      'success',
      titleOf(int(at(arg, 0), kUnknownError), language),
      inParens(text(at(arg, 1)), text(at(arg, 3))),
    ),
  do_dupe_torrent: (arg, nameOf) =>
    report('info', kTexts.duplicate, `${nameOf(text(arg))} ${kTexts.duplicateLine}`),
  // [message, index, kind, shown name]: the one payload with the index before the kind
  do_error_adding_torrent: (arg, _nameOf, language) =>
    report(
      'error',
      kTexts.addError,
      joined(text(at(arg, 3)), engineError(arg, { message: 0, kind: 2, index: 1 }, language)),
    ),
  add_magnet_error: (arg, _nameOf, language) =>
    report(
      'error',
      kTexts.magnetError,
      inParens(
        engineError(arg, { message: 0, kind: 2, index: 3 }, language),
        shortened(text(at(arg, 1))),
      ),
    ),
  vtr_error: (arg, _nameOf, language) =>
    report(
      'error',
      kTexts.recordError,
      joined(text(at(arg, 1)), engineError(arg, { message: 0, kind: 2, index: 3 }, language)),
    ),
  create_torrent_error: (arg, _nameOf, language) =>
    report(
      'error',
      kTexts.createError,
      joined(text(at(arg, 1)), engineError(arg, { message: 0, kind: 2, index: 3 }, language)),
    ),
  do_torrent_error_alert: torrentError(
    'error',
    kTexts.torrentError,
    { message: 1, hash: 2, kind: 3, index: 4, extra: 0 },
    true,
  ),
  do_file_error_alert: torrentError(
    'error',
    kTexts.fileError,
    { message: 0, hash: 1, extra: 2, kind: 3, index: 4 },
    true,
  ),
  metadata_failed_alert: torrentError(
    'error',
    kTexts.metadataFailed,
    { message: 0, hash: 1, kind: 2, index: 3 },
    true,
  ),
  save_resume_data_failed_alert: torrentError(
    'warning',
    kTexts.resumeDataFailed,
    { message: 0, hash: 1, kind: 2, index: 3 },
    false,
  ),
  do_file_rename_failed_alert: torrentError(
    'error',
    kTexts.renameFailed,
    { hash: 1, kind: 2, index: 3, message: 4 },
    true,
  ),
  do_storage_moved_failed_alert: torrentError(
    'error',
    kTexts.moveFailed,
    { message: 0, hash: 1, extra: 2, kind: 4, index: 5 },
    true,
  ),
  do_storage_moved_failed: (arg, nameOf, language) =>
    report(
      'error',
      kTexts.moveFailed,
      joined(nameOf(text(at(arg, 0))), titleOf(int(at(arg, 1), kUnknownError), language)),
    ),
  do_peer_error_alert: torrentError(
    'warning',
    kTexts.peerError,
    { message: 0, hash: 1, extra: 2, kind: 3, index: 4 },
    false,
  ),
  do_url_error_alert: torrentError(
    'warning',
    kTexts.webSeedError,
    { message: 0, hash: 1, extra: 2, kind: 3, index: 4 },
    false,
  ),
  listen_failed_alert: (arg, _nameOf, language) =>
    report(
      'error',
      kTexts.listenFailed,
      inParens(
        joined(
          `${text(at(arg, 1))} ${text(at(arg, 5))} ${text(at(arg, 6))}`.trim(),
          engineError(arg, { message: 0, kind: 2, index: 3 }, language),
        ),
        text(at(arg, 4)),
      ),
    ),
  // the first failure in a row is news; the retries that follow are for the log
  tracker_error_alert: (arg, nameOf) => {
    const times = int(at(arg, 0), 1);
    const line = joined(nameOf(text(at(arg, 2))), `${kTexts.trackerFailing} ${text(at(arg, 1))}`);
    return report(
      'error',
      kTexts.trackerError,
      times > 1 ? inParens(line, `${times} ${kTexts.timesInRow}`) : line,
      times <= 1,
    );
  },
  do_tracker_warning_alert: (arg, nameOf) =>
    report(
      'warning',
      kTexts.trackerWarning,
      joined(nameOf(text(at(arg, 1))), text(at(arg, 0))),
      false,
    ),
  set_performance_allert: (arg, nameOf, language) => {
    const hash = at(arg, 0);
    const warning = titleOf(int(at(arg, 1), kUnknownError), language);
    return report(
      'warning',
      kTexts.performanceWarning,
      typeof hash === 'string' ? joined(nameOf(hash), warning) : warning,
      false,
    );
  },
  do_udp_error_alert: networkError(kTexts.udpError, { message: 0, kind: 2, index: 3 }, (arg) =>
    text(at(arg, 1)),
  ),
  do_portmap_error_alert: networkError(kTexts.portMapError, { message: 0, kind: 3, index: 4 }),
  do_dht_error_alert: networkError(kTexts.dhtError, { message: 0, kind: 1, index: 2 }),
  lsd_error_alert: networkError(kTexts.lsdError, { message: 0, kind: 1, index: 2 }),
  i2p_alert: networkError(kTexts.i2pError, { message: 0, kind: 1, index: 2 }),
  torrent_delete_failed_alert: (arg, nameOf, language) =>
    report(
      'error',
      kTexts.deleteFailed,
      joined(
        nameOf(text(field(arg, 'hash'))),
        errorText(
          text(field(arg, 'msg')),
          int(field(arg, 'category')),
          int(field(arg, 'translation')),
          language,
        ),
      ),
    ),
  // [what was asked to go (a hash or a path), deleted, ""]
  data_deleted_result: (arg, nameOf) => {
    const what = text(at(arg, 0));
    return at(arg, 1) === true
      ? report('success', kTexts.dataDeleted, nameOf(what))
      : report('error', kTexts.dataNotDeleted, nameOf(what));
  },
};

// The line the log keeps of a report.
export function logLine(found: Report): string {
  return joined(found.title, found.detail);
}
