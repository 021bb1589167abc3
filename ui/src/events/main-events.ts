// The main page's answers to the client's events that are not the stores' or the add flow's:
// errors and results go to log.db and, when they are worth it, to a notification; what changes
// a listed torrent changes its row; the rest is handed on to whichever part of the page shows it
// (a tab listens for "velmora:<event>" on window). Every handler answers at once: the client
// waits for the answer on the thread that raised the event.

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { TextTable } from '../i18n/texts';
import type { LogStore } from '../stores/log-store';
import type { PageFunctions } from '../stores/page-functions';
import { infoHashHex } from '../stores/torrent-row';
import type { TorrentStore } from '../stores/torrent-store';
import { kEventReports, logLine, type Report } from './event-reports';

export interface EventCommands {
  get_appdata_folder(): Promise<UiValue>;
  add_torrent_to_session(a0: UiValue, a1: UiValue): Promise<UiValue>;
}

export interface EventPorts {
  log: Promise<LogStore>;
  torrents: Promise<TorrentStore>;
  commands: EventCommands;
  // every store's queued writes on disk
  flush: () => Promise<unknown>;
  // a report worth a notification, with the event and argument it came from
  notify: (found: Report, event: EventName, arg: UiValue) => void;
  // a torrent left the list: its live fields go too
  forget: (hash: string) => void;
  // hands an event to the part of the page that shows it
  announce?: (name: EventName, arg: UiValue) => void;
  language?: TextTable;
  // at most this long the client waits at exit for the stores (ms)
  exitFlushMs?: number;
}

// The events only a tab or the status bar shows; the page keeps nothing of them itself.
export const kAnnouncedEvents = [
  'add_search_results',
  'do_file_complete',
  'do_file_renamed_alert',
  'ip_changed',
  'listen_succeeded_alert',
  'reset_file_paths',
  'set_file_md5',
  'set_file_sha1',
  'set_port_variable',
  'set_torrents_visibility',
  'state_changed_alert',
  'torrent_checked_alert',
  'torrent_need_cert_alert',
  'torrent_paused_alert',
  'torrent_resumed_alert',
  'tray_menu',
  'on_f1',
  'on_f2',
  'on_f5',
  'on_f6',
  'on_f7',
  'on_f9',
  'on_f12',
] as const satisfies readonly EventName[];

const kCountryFolder = 'GeoIP';
const kMagnetKind = 1;

function at(arg: UiValue, index: number): UiValue | undefined {
  return Array.isArray(arg) ? arg[index] : undefined;
}

function field(arg: UiValue | undefined, key: string): UiValue | undefined {
  return arg !== null && typeof arg === 'object' && !Array.isArray(arg) ? arg[key] : undefined;
}

function urlsOf(list: UiValue | undefined): string[] {
  return Array.isArray(list)
    ? list.flatMap((entry) => {
        const url = typeof entry === 'string' ? entry : field(entry, 'name');
        return typeof url === 'string' && url !== '' ? [url] : [];
      })
    : [];
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

function withTimeout(work: Promise<unknown>, ms: number): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([work, late]).finally(() => clearTimeout(timer));
}

export function mainEventFunctions(ports: EventPorts): PageFunctions {
  // The events answer at once; until the stores are open, a name is its hash and a line waits.
  let store: TorrentStore | null = null;
  ports.torrents.then(
    (opened) => (store = opened),
    () => undefined,
  );
  const nameOf = (hash: string): string => {
    const key = infoHashHex(hash);
    return (key !== null ? store?.list.get(key)?.name : undefined) || hash;
  };
  const announce = ports.announce ?? (() => undefined);
  const log = (found: Report): void => {
    const kind = found.level === 'success' ? 'info' : found.level;
    const line = logLine(found);
    const time = Date.now();
    ports.log.then(
      (opened) => opened.append(kind, line, time),
      () => console.warn(`velmora: ${line}`),
    );
  };
  const withStore = (change: (opened: TorrentStore) => void): void => {
    ports.torrents.then(change, () => undefined);
  };

  const functions: PageFunctions = {};
  for (const [name, describe] of Object.entries(kEventReports)) {
    const event = name as EventName;
    functions[event] = (arg) => {
      const found = describe(arg, nameOf, ports.language);
      if (found !== null) {
        log(found);
        if (found.notify) {
          ports.notify(found, event, arg);
        }
      }
      announce(event, arg);
      return null;
    };
  }
  for (const event of kAnnouncedEvents) {
    functions[event] = (arg) => {
      announce(event, arg);
      return null;
    };
  }
  const reported = (event: EventName, also: (arg: UiValue) => void) => {
    const report = functions[event];
    functions[event] = (arg) => {
      also(arg);
      return report?.(arg) ?? null;
    };
  };

  // The client has taken the torrent out of its session; only its files stayed.
  reported('torrent_delete_failed_alert', (arg) => {
    const hash = infoHashHex(field(arg, 'hash'));
    if (hash !== null) {
      ports.forget(hash);
      withStore((opened) => opened.remove(hash));
    }
  });

  return {
    ...functions,
    // The page keeps nothing the client saves at exit, but what it has written behind goes to
    // disk before the client goes on: after this answer the page may be gone.
    exit_session: async () => {
      await withTimeout(ports.flush(), ports.exitFlushMs ?? 5000);
      return 0;
    },
    logging_off: async () => {
      await withTimeout(ports.flush(), ports.exitFlushMs ?? 5000);
      return 0;
    },
    get_geoip: async () => {
      try {
        const home = await ports.commands.get_appdata_folder();
        return typeof home === 'string' && home !== ''
          ? `${home.replace(/\/+$/, '')}/${kCountryFolder}`
          : '';
      } catch {
        return '';
      }
    },
    // [hash, trackers]: the tracker list changed (an edit, a merge of a duplicate's)
    update_torrents_trackers: (arg) => {
      const hash = at(arg, 0);
      const trackers = urlsOf(at(arg, 1));
      withStore((opened) => {
        const row = opened.list.get(infoHashHex(hash) ?? '');
        if (row !== undefined && !sameList(row.trackers, trackers)) {
          opened.update(row.hash, { trackers });
        }
      });
      announce('update_torrents_trackers', arg);
      return null;
    },
    // [{name: url, hash}]: a duplicate of a stopped torrent brought trackers of its own
    add_dupe_trackers: (arg) => {
      withStore((opened) => {
        const byHash = new Map<string, string[]>();
        for (const entry of Array.isArray(arg) ? arg : []) {
          const hash = infoHashHex(field(entry, 'hash'));
          const url = field(entry, 'name');
          if (hash !== null && typeof url === 'string' && url !== '') {
            byHash.set(hash, [...(byHash.get(hash) ?? []), url]);
          }
        }
        for (const [hash, urls] of byHash) {
          const row = opened.list.get(hash);
          const merged = [...new Set([...(row?.trackers ?? []), ...urls])];
          if (row !== undefined && merged.length !== row.trackers.length) {
            opened.update(hash, { trackers: merged });
          }
        }
      });
      announce('add_dupe_trackers', arg);
      return null;
    },
    // [hash, new save path, moved by the engine]
    storage_moved_alert: (arg) => {
      const hash = at(arg, 0);
      const path = at(arg, 1);
      if (typeof hash === 'string' && typeof path === 'string' && path !== '') {
        withStore((opened) => opened.update(hash, { savePath: path }));
      }
      announce('storage_moved_alert', arg);
      return null;
    },
    metadata_received_alert: (arg) => {
      withStore((opened) => takeMetadata(opened, arg));
      announce('metadata_received_alert', arg);
      return null;
    },
    metadata_received_alert_stopped: (arg) => {
      withStore((opened) => takeMetadata(opened, arg));
      announce('metadata_received_alert_stopped', arg);
      return null;
    },
    // F4: a magnet link on the clipboard is added as the add dialog would
    torrent_clipboard: () => {
      void addFromClipboard(ports.commands);
      return null;
    },
  };
}

// A magnet's torrent learnt its name, size and files.
function takeMetadata(opened: TorrentStore, map: UiValue): void {
  const hash = infoHashHex(field(map, 'hash'));
  const row = hash === null ? undefined : opened.list.get(hash);
  if (row === undefined) {
    return;
  }
  const name = field(map, 'name');
  const size = field(map, 'total_size');
  const files = field(map, 'file_count');
  opened.update(row.hash, {
    hasMetadata: true,
    ...(typeof name === 'string' && name !== '' ? { name } : {}),
    ...(typeof size === 'number' ? { sizeBytes: size } : {}),
    ...(typeof files === 'number' ? { fileCount: files } : {}),
  });
}

async function addFromClipboard(commands: EventCommands): Promise<void> {
  try {
    const clipboard = (globalThis as { navigator?: Navigator }).navigator?.clipboard;
    const pasted = ((await clipboard?.readText()) ?? '').trim();
    if (pasted.toLowerCase().startsWith('magnet:?')) {
      await commands.add_torrent_to_session(pasted, kMagnetKind);
    }
  } catch (error) {
    console.warn('velmora: the clipboard cannot be read', error);
  }
}
