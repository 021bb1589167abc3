// Threat analysis on the main page: files whose SHA-1 the client reports are looked up in the
// report service (through the client: the page names the address "threat_report" and passes
// the key and digest as query parameters), the answers kept in torrents.db beside the torrent
// list, and a suspicious torrent stopped or its data deleted as the user chose. The waiting
// files are kept there too, and so are the files whose digest the client was still working
// out, so a restart goes on where it stopped.

import { dataPathOf } from '../actions/actions';
import type * as Api from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { VelmoraNotifications } from '../components/notifications';
import type { NoteInput } from '../events/note-stack';
import type { SettingsStore } from '../stores/settings-store';
import { type SqlValue, StoreClient, type StoreTransport } from '../stores/store-client';
import { infoHashHex } from '../stores/torrent-row';
import type { TorrentStore } from '../stores/torrent-store';
import { fileCatalog } from '../tabs/files-tab-catalog';
import { fetchOutside } from './outside';
import { setThreatChecker, threatBook } from './threat-book';
import {
  jobKey,
  type ThreatJob,
  ThreatQueue,
  type ThreatResult,
  type ThreatState,
} from './threat-queue';

export { threatAnalysis, threatBook } from './threat-book';

const kSchema = [
  `CREATE TABLE IF NOT EXISTS threat_queue (
    hash TEXT NOT NULL, idx INTEGER NOT NULL, sha1 TEXT NOT NULL, name TEXT NOT NULL,
    position INTEGER NOT NULL, PRIMARY KEY (hash, idx))`,
  `CREATE TABLE IF NOT EXISTS threat_files (
    hash TEXT NOT NULL, idx INTEGER NOT NULL, sha1 TEXT NOT NULL, state TEXT NOT NULL,
    positives INTEGER NOT NULL, total INTEGER NOT NULL, detections TEXT NOT NULL,
    scan_date TEXT NOT NULL, checked TEXT NOT NULL, PRIMARY KEY (hash, idx))`,
  // files whose SHA-1 was asked of the client and has not come yet; forced: the user asked,
  // so the file is looked up even when its digest was looked up before
  `CREATE TABLE IF NOT EXISTS threat_asked (
    hash TEXT NOT NULL, idx INTEGER NOT NULL, forced INTEGER NOT NULL, PRIMARY KEY (hash, idx))`,
];

interface DigestAsk {
  hash: string;
  index: number;
  forced: boolean;
}

const kPumpMs = 1000;
// a report is small; the service's answers with every engine stay well below this
const kMostReportBytes = 256 * 1024;

export type ThreatCommands = Pick<
  typeof Api,
  'do_get_file_hashes' | 'do_stop_torrent' | 'do_delete_torrent_data' | 'file_exists'
>;

export interface ThreatParts {
  commands: ThreatCommands;
  settings: SettingsStore;
  torrents: TorrentStore;
  transport: StoreTransport;
  notify(note: NoteInput): void;
  // the torrent's data folder (its name in its save folder), '' when unknown
  dataPath(hash: string): string;
}

export interface ThreatAnalysis {
  // "Threat Check" of torrents, or of some files of one; false when no API key is set
  check(hash: string, indexes?: readonly number[]): boolean;
  forget(hash: string): void;
}

function text(value: SqlValue | undefined): string {
  return typeof value === 'string' ? value : '';
}

function number(value: SqlValue | undefined): number {
  return typeof value === 'number' ? value : 0;
}

function field(map: UiValue, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

export async function startThreatAnalysis(parts: ThreatParts): Promise<ThreatAnalysis> {
  const db = new StoreClient('torrents', parts.transport);
  for (const statement of kSchema) {
    await db.run(statement);
  }
  for (const row of await db.rows(
    'SELECT hash, idx, sha1, state, positives, total, detections, scan_date, checked ' +
      'FROM threat_files',
  )) {
    let detections: [string, string][];
    try {
      detections = JSON.parse(text(row[6])) as [string, string][];
    } catch {
      detections = [];
    }
    threatBook.set(text(row[0]), number(row[1]), {
      sha1: text(row[2]),
      state: text(row[3]) as ThreatState,
      positives: number(row[4]),
      total: number(row[5]),
      detections,
      scanDate: text(row[7]),
      checked: text(row[8]),
    });
  }
  const report = (error: unknown): void => console.error('velmora: threat analysis', error);
  const apiKey = (): string => parts.settings.get('threat_api_key').trim();
  const asked = new Map<string, DigestAsk>();
  for (const row of await db.rows('SELECT hash, idx, forced FROM threat_asked')) {
    const ask = { hash: text(row[0]), index: number(row[1]), forced: number(row[2]) !== 0 };
    asked.set(jobKey(ask), ask);
  }
  // the asks sent to this run of the client; the others wait for their torrent's files
  const sent = new Set<string>();

  const kStartsKey = 'threat.lookups';
  const stored = parts.settings.layout(kStartsKey);
  const queue: ThreatQueue = new ThreatQueue(
    {
      now: () => Date.now(),
      lookup: (job) =>
        fetchOutside('threat_report', {
          maxBytes: kMostReportBytes,
          query: { apikey: apiKey(), resource: job.sha1 },
        }),
      done: (job, result) => {
        threatBook.set(job.hash, job.index, { ...result, sha1: job.sha1 });
        db.run('INSERT OR REPLACE INTO threat_files VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)', [
          job.hash,
          job.index,
          job.sha1,
          result.state,
          result.positives,
          result.total,
          JSON.stringify(result.detections),
          result.scanDate,
          result.checked,
        ]).catch(report);
        void answered(job, result).catch(report);
      },
      saved: (jobs) => {
        const rows = jobs.flatMap((job, at) => [job.hash, job.index, job.sha1, job.name, at]);
        const values = jobs.map(() => '(?, ?, ?, ?, ?)').join(', ');
        db.run('DELETE FROM threat_queue').catch(report);
        if (jobs.length > 0) {
          db.run(`INSERT OR REPLACE INTO threat_queue VALUES ${values}`, rows).catch(report);
        }
      },
      changed: () => showCounts(),
      startsChanged: (starts) => {
        parts.settings.setLayout(kStartsKey, [...starts]).catch(report);
      },
    },
    Array.isArray(stored) ? stored.filter((at): at is number => typeof at === 'number') : [],
  );
  queue.add(
    (await db.rows('SELECT hash, idx, sha1, name FROM threat_queue ORDER BY position')).map(
      (row) => ({
        hash: text(row[0]),
        index: number(row[1]),
        sha1: text(row[2]),
        name: text(row[3]),
      }),
    ),
  );

  function showCounts(): void {
    threatBook.counts = queue.counts;
    threatBook.setPending([...queue.keys(), ...asked.keys()]);
  }

  // Acts once per torrent and answer: the first suspicious file stops it, deletes its data.
  const acted = new Set<string>();
  async function answered(job: ThreatJob, result: ThreatResult): Promise<void> {
    if (result.state !== 'suspicious') {
      if (result.state === 'unknown') {
        parts.notify({
          level: 'info',
          title: 'Threat Report: unknown file',
          detail: `${job.name}: the report service has no report for this file`,
        });
      }
      return;
    }
    const row = parts.torrents.list.get(job.hash);
    const name = row?.name ?? job.hash;
    const stop = parts.settings.get('threat_auto_stop');
    const remove = parts.settings.get('threat_auto_delete');
    const did: string[] = [];
    if (!acted.has(job.hash) && (stop || remove)) {
      acted.add(job.hash);
      await parts.commands.do_stop_torrent(job.hash);
      did.push('stopped');
      if (remove) {
        const path = parts.dataPath(job.hash);
        // its files are closed once it is out of the session
        await outOfSession(job.hash);
        await parts.commands.do_delete_torrent_data(job.hash, path);
        did.push('its data deleted');
      }
    }
    parts.notify({
      level: 'warning',
      title: `Suspicious torrent: ${name}`,
      detail:
        `${job.name}: ${result.positives} of ${result.total} detections` +
        (did.length > 0 ? `; ${did.join(', ')}` : ''),
    });
  }

  async function outOfSession(hash: string): Promise<void> {
    for (let waited = 0; waited < 15_000; waited += 250) {
      if ((parts.torrents.list.get(hash)?.state ?? 'stopped') === 'stopped') {
        return;
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  }

  const enabled = (): boolean => parts.settings.get('threat_analysis') && apiKey() !== '';

  // A SHA-1 the client worked out: queued when analysis is on (and the file has no report for
  // that digest yet), or when the user asked for its check.
  window.addEventListener('velmora:set_file_sha1', (event) => {
    const arg = (event as CustomEvent<UiValue>).detail;
    const hash = infoHashHex(field(arg, 'torrent_hash'));
    const index = field(arg, 'idx');
    const sha1 = field(arg, 'sha1');
    if (hash === null || typeof index !== 'number' || typeof sha1 !== 'string') {
      return;
    }
    const key = jobKey({ hash, index });
    const ask = asked.get(key);
    if (ask !== undefined) {
      dropAsk(ask);
    }
    const forced = ask?.forced === true;
    const known = threatBook.result(hash, index);
    if (forced || (enabled() && known?.sha1 !== sha1.toLowerCase())) {
      const name = fileCatalog.get(hash)?.paths[index] ?? `file ${index}`;
      queue.add([{ hash, index, sha1, name }]);
    }
  });
  // A completed file is checked without being asked when analysis is on.
  window.addEventListener('velmora:do_file_complete', (event) => {
    const arg = (event as CustomEvent<UiValue>).detail;
    const hash = infoHashHex(field(arg, 'hash'));
    const index = field(arg, 'idx');
    if (enabled() && hash !== null && typeof index === 'number') {
      askDigests(hash, [index], false);
    }
  });

  // Asks the client for the files' SHA-1, remembered until it comes: a digest the client was
  // still working out when it stopped is asked again once the torrent's files are known.
  function askDigests(hash: string, indexes: readonly number[], forced: boolean): void {
    if (fileCatalog.get(hash) === undefined) {
      return;
    }
    for (const index of indexes) {
      const key = jobKey({ hash, index });
      const ask = { hash, index, forced: forced || asked.get(key)?.forced === true };
      asked.set(key, ask);
      sent.delete(key);
      db.run('INSERT OR REPLACE INTO threat_asked VALUES (?, ?, ?)', [
        hash,
        index,
        ask.forced ? 1 : 0,
      ]).catch(report);
    }
    showCounts();
    sendAsks(hash);
  }

  function sendAsks(hash: string): void {
    const files = fileCatalog.get(hash);
    if (files === undefined) {
      return;
    }
    for (const [key, ask] of asked) {
      if (ask.hash === hash && !sent.has(key) && ask.index < files.paths.length) {
        sent.add(key);
        const path = fileCatalog.fullPath(files, ask.index);
        // the client drops the ask of a file that is not there without a word: it would wait
        // for ever, and be asked again at every start
        void (async () => {
          if ((await parts.commands.file_exists(path)) === true) {
            await parts.commands.do_get_file_hashes(hash, path, ask.index, false, true);
          } else if (asked.get(key) === ask) {
            dropAsk(ask);
          }
        })().catch(report);
      }
    }
  }

  function dropAsk(ask: DigestAsk): void {
    const key = jobKey(ask);
    asked.delete(key);
    sent.delete(key);
    db.run('DELETE FROM threat_asked WHERE hash = ? AND idx = ?', [ask.hash, ask.index]).catch(
      report,
    );
    showCounts();
  }

  function forgetAsks(hash: string): void {
    let dropped = false;
    for (const [key, ask] of asked) {
      if (ask.hash === hash) {
        asked.delete(key);
        sent.delete(key);
        dropped = true;
      }
    }
    if (dropped) {
      db.run('DELETE FROM threat_asked WHERE hash = ?', [hash]).catch(report);
      showCounts();
    }
  }

  fileCatalog.subscribe((hash) => sendAsks(hash));
  for (const hash of new Set([...asked.values()].map((ask) => ask.hash))) {
    sendAsks(hash);
  }

  setInterval(() => {
    // a torrent that left the list takes its waiting files with it
    for (const key of [...queue.keys(), ...asked.keys()]) {
      const hash = key.slice(0, key.indexOf('/'));
      if (parts.torrents.list.get(hash) === undefined) {
        queue.forget(hash);
        forgetAsks(hash);
      }
    }
    queue.pump();
  }, kPumpMs);
  return {
    check(hash, indexes) {
      if (apiKey() === '') {
        parts.notify({
          level: 'warning',
          title: 'Threat Check',
          detail: 'Set an API key on the Threat Analysis page of the settings first',
        });
        return false;
      }
      const files = fileCatalog.get(hash);
      const all = files === undefined ? [] : files.paths.map((_, index) => index);
      acted.delete(hash);
      askDigests(hash, indexes ?? all, true);
      return true;
    },
    forget(hash) {
      queue.forget(hash);
      forgetAsks(hash);
    },
  };
}

// Starts the checks on the main page; `counts` hears the numbers the status bar's popup shows.
export function startThreatChecks(
  parts: Omit<ThreatParts, 'notify' | 'dataPath'>,
  counts: (numbers: { processing: number; queued: number }) => void,
): void {
  threatBook.subscribe(() => counts(threatBook.counts));
  startThreatAnalysis({
    ...parts,
    notify: (note) =>
      document.querySelector<VelmoraNotifications>('velmora-notifications')?.show(note),
    dataPath: (hash) => {
      const row = parts.torrents.list.get(hash);
      return row === undefined ? '' : dataPathOf(row);
    },
  }).then(
    (analysis) => setThreatChecker(analysis),
    (error: unknown) => console.error('velmora: threat analysis cannot start', error),
  );
}
