// The English text table against the client's sources: every text index the client sends has a
// text, and the texts at the ends of each family are the right ones.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { kOwnTextIndices } from '../src/events/event-reports';
import { kEnglish } from '../src/i18n/en';
import { textOf } from '../src/i18n/texts';

const kSourceDir = path.join(process.env['VELMORA_UI_DIR'] ?? '.', '..', 'src');
const kEngineAlerts = '/usr/include/libtorrent/alert_types.hpp';

function sourcesIn(dir: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && /\.(h|cpp)$/.test(entry.name)) {
      const file = path.join(entry.parentPath, entry.name);
      out.set(path.relative(dir, file), readFileSync(file, 'utf8'));
    }
  }
  return out;
}

// name -> value of each integer constant of a source ("constexpr std::int32_t kX = 58;").
function constantsOf(source: string): Map<string, number> {
  const out = new Map<string, number>();
  for (const [, name, value] of source.matchAll(
    /constexpr\s+(?:std::)?int(?:32_t)?\s+(k\w+)\s*=\s*(-?\d+)\s*;/g,
  )) {
    out.set(name as string, Number(value));
  }
  return out;
}

// Text ids whose constants are not named "...Text", by the file that sends them.
const kOtherTextIds: [string, string][] = [
  ['services/country_lookup.cpp', 'kDatabaseNotFound'],
  ['engine/alert_pump.cpp', 'kCycleError'],
  ['engine/status_reporter.cpp', 'kTorrentUpdateError'],
  ['engine/status_reporter.cpp', 'kTorrentUpdateCycleError'],
  ['engine/error_translation.cpp', 'kUnknownError'],
  ['engine/error_translation.cpp', 'kNoError'],
  ['lifecycle/torrent_operations.cpp', 'kTorrentComplete'],
  ['lifecycle/torrent_operations.cpp', 'kTorrentStopped'],
  ['lifecycle/torrent_operations.cpp', 'kTorrentRemoved'],
  ['lifecycle/torrent_lifecycle.cpp', 'kMerkleSupportOff'],
];

function required(map: Map<string, number>, name: string, where: string): number {
  const value = map.get(name);
  assert.ok(value !== undefined, `${where} no longer defines ${name}`);
  return value;
}

// The number of performance warnings the engine has (its enum up to num_warnings).
function performanceWarningCount(): number {
  const header = readFileSync(kEngineAlerts, 'utf8');
  const body = header.slice(header.indexOf('enum performance_warning_t'));
  const names = body
    .slice(body.indexOf('{') + 1, body.indexOf('num_warnings'))
    .replace(/\/\/.*$/gm, '')
    .replace(/#else[\s\S]*?#endif/g, '') // one of two spellings of a deprecated entry
    .split('\n')
    .filter((line) => /^\s*\w+/.test(line) && !/^\s*#/.test(line));
  return names.length;
}

function range(from: number, count: number): number[] {
  return Array.from({ length: count }, (_, i) => from + i);
}

// Every text id the client's sources send.
function textIdsSent(): Map<number, string> {
  const sources = sourcesIn(kSourceDir);
  const ids = new Map<number, string>();
  const add = (id: number, why: string) => ids.set(id, ids.get(id) ?? why);
  for (const [file, source] of sources) {
    for (const [name, value] of constantsOf(source)) {
      if (name.endsWith('Text') && value >= 0) {
        add(value, `${file} ${name}`);
      }
    }
  }
  for (const [file, name] of kOtherTextIds) {
    add(required(constantsOf(sources.get(file) ?? ''), name, file), `${file} ${name}`);
  }

  const translation = sources.get('engine/error_translation.cpp') ?? '';
  const constants = constantsOf(translation);
  const engineBase = required(constants, 'kEngineTextBase', 'error_translation.cpp');
  const lastEngine = required(constants, 'kLastNumberedEngineError', 'error_translation.cpp');
  for (const id of range(engineBase + 1, lastEngine)) {
    add(id, `engine error ${id - engineBase}`);
  }
  // {code, text} rows of the HTTP and UPnP tables
  for (const [, rows] of translation.matchAll(/k\w+Texts\{\{([\s\S]*?)\}\};/g)) {
    for (const [, id] of (rows as string).matchAll(/\{\s*\d+\s*,\s*(\d+)\s*\}/g)) {
      add(Number(id), 'error table');
    }
  }
  // families numbered from 1: text_of_range(value, count, base)
  for (const [, count, base] of translation.matchAll(/text_of_range\(\w+,\s*(\d+),\s*(\d+)\)/g)) {
    for (const id of range(Number(base) + 1, Number(count))) {
      add(id, `error family from ${base}`);
    }
  }

  const pump = constantsOf(sources.get('engine/alert_pump.cpp') ?? '');
  const performanceBase = required(pump, 'kPerformanceTextBase', 'alert_pump.cpp');
  for (const id of range(performanceBase, performanceWarningCount())) {
    add(id, 'performance warning');
  }
  return ids;
}

test('every text index the client sends or the pages name has an English text', () => {
  const sent = textIdsSent();
  // the extraction itself found what it must: the families and the single titles
  assert.ok(sent.size > 250, `only ${sent.size} text ids found`);
  for (const id of [15, 58, 59, 74, 201, 211, 406, 435, 451, 484, 485, 663, 749, 1209, 1228]) {
    assert.ok(sent.has(id), `text id ${id} was not found in the sources`);
  }
  for (const [name, id] of Object.entries(kOwnTextIndices)) {
    sent.set(id, sent.get(id) ?? `the pages' ${name}`);
  }
  const missing = [...sent]
    .filter(([id]) => !kEnglish.get(id))
    .map(([id, why]) => `${id} (${why})`);
  assert.deepEqual(missing, []);
});

test('each family of texts sits where the client counts it from', () => {
  const cases: [number, string][] = [
    [15, 'Torrent Complete'],
    [58, 'advanced-client-settings.xml Parsing Error'],
    [59, 'GeoLite2 Country Database Not Found'],
    [193, 'Unknown Error'],
    [201, 'Outstanding disk buffer limit reached'],
    [211, 'Too few file descriptors'],
    [406, 'OK'],
    [435, 'Continue'],
    [436, 'Created'],
    [446, 'Not Found'],
    [450, 'Service unavailable'],
    [451, 'Expected digit in bencoded string'],
    [457, 'Integer overflow'],
    [458, 'Parse failed'],
    [465, 'Duplicated id'],
    [466, 'Unsupported version'],
    [474, 'Identd error'],
    [475, 'Argument invalid'],
    [484, 'External port must be a wildcard'],
    [485, 'Two torrents have files which end up overwriting each other'],
    [503, "There's already a torrent with that info-hash added to the session"],
    [663, 'Invalid action field in UDP tracker response'],
    [749, 'Merkle support is off'],
    [881, 'Random number generator failed'],
    [1206, 'Search .csv file not found'],
    [1207, 'Error reading search .csv file'],
    [1209, 'Searching...'],
    [1227, 'Torrent has been stopped'],
    [1228, 'Torrent has been removed'],
  ];
  assert.deepEqual(
    cases.map(([id]) => [id, textOf(id)]),
    cases,
  );
});

test('another language falls back to English index by index', () => {
  const german = new Map([[15, 'Torrent abgeschlossen']]);
  assert.equal(textOf(15, german), 'Torrent abgeschlossen');
  assert.equal(textOf(1209, german), 'Searching...');
  assert.equal(textOf(336_151_570, german), undefined); // an SSL error's own code
});
