// The main page's answers to the client's error and result events: what the user reads, what
// log.db keeps, what the list becomes, and the notes and drops around them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { EventName } from '../src/bridge/api.generated';
import type { UiValue } from '../src/bridge/ui-value';
import { planDrop } from '../src/events/drop-plan';
import { errorText, kEventReports, type Report } from '../src/events/event-reports';
import { mainEventFunctions } from '../src/events/main-events';
import { NoteStack } from '../src/events/note-stack';
import { LogStore } from '../src/stores/log-store';
import { TorrentStore } from '../src/stores/torrent-store';
import { sqliteStores } from './support/sqlite-stores';
import { addedMap, hashOf } from './support/torrent-maps';

const kHash = hashOf(1);
const nameOf = (hash: string) => (hash === kHash ? 'Ubuntu ISO' : hash);

describe('what the events say', () => {
  test('an engine error reads as the table says, or as its own message where it knows better', () => {
    const cases: [string, number, number, string][] = [
      [
        'torrent exists',
        0,
        503,
        "There's already a torrent with that info-hash added to the session",
      ],
      ['http 404', 1, 446, 'Not Found'],
      ['bencoding', 2, 453, 'Unexpected end of file in bencoded string'],
      ['Permission denied', -1, 193, 'Permission denied'], // the system's own words
      ['', -1, 193, 'Unknown Error'],
      ['certificate verify failed', 6, 336_134_278, 'certificate verify failed'],
      ['Success', 0, 435, 'Success'], // no error at all is not "Continue"
      ['Continue', 1, 435, 'Continue'],
      ['', 0, 881, 'Random number generator failed'],
    ];
    assert.deepEqual(
      cases.map(([message, kind, index]) => errorText(message, kind, index)),
      cases.map(([, , , want]) => want),
    );
  });

  test('each event becomes a title and a line, a note only where it is news', () => {
    const r = (
      level: Report['level'],
      title: string,
      detail: string,
      notify = true,
    ): Report | null => ({ level, title, detail, notify });
    const cases: [EventName, UiValue, Report | null][] = [
      [
        'pre_run_errors',
        [58, 'line 3: bad tag'],
        r('error', 'advanced-client-settings.xml Parsing Error', 'line 3: bad tag'),
      ],
      ['post_no_format_error', [74, 'bad_alloc', false], r('error', 'Cycle Error', 'bad_alloc')],
      ['post_geoip_error', 59, r('warning', 'GeoLite2 Country Database Not Found', '', false)],
      ['set_search_statusbar', 1206, r('error', 'Search Error', 'Search .csv file not found')],
      ['set_search_statusbar', 1209, null],
      [
        'post_success',
        [15, 'Ubuntu ISO', true, '/dl'],
        r('success', 'Torrent Complete', 'Ubuntu ISO (/dl)'),
      ],
      [
        'do_dupe_torrent',
        kHash,
        r('info', 'Torrent Already Added', 'Ubuntu ISO is already in the list'),
      ],
      // the index comes before the kind in this one payload
      [
        'do_error_adding_torrent',
        ['', 749, 0, 'x.torrent'],
        r('error', 'Error Adding Torrent', 'x.torrent: Merkle support is off'),
      ],
      [
        'add_magnet_error',
        ['invalid info-hash', 'magnet:?xt=1', 0, 506],
        r(
          'error',
          'Magnet Link Error',
          'The specified URI does not contain a valid info-hash (magnet:?xt=1)',
        ),
      ],
      [
        'vtr_error',
        ['Success', 'a.vtr', -1, 193],
        r('error', 'Torrent Record Error', 'a.vtr: Success'),
      ],
      [
        'do_torrent_error_alert',
        ['/dl/a', 'Permission denied', kHash, -1, 193],
        r('error', 'Torrent Error', 'Ubuntu ISO: Permission denied (/dl/a)'),
      ],
      [
        'do_file_error_alert',
        ['No space left on device', kHash, '/dl/a', -1, 193],
        r('error', 'File Error', 'Ubuntu ISO: No space left on device (/dl/a)'),
      ],
      [
        'do_file_rename_failed_alert',
        [0, kHash, 0, 485, 'x'],
        r(
          'error',
          'Rename Failed',
          'Ubuntu ISO: Two torrents have files which end up overwriting each other',
        ),
      ],
      [
        'do_storage_moved_failed',
        [kHash, 1228],
        r('error', 'Move Failed', 'Ubuntu ISO: Torrent has been removed'),
      ],
      [
        'tracker_error_alert',
        [1, 'http://127.0.0.1:1/announce', kHash],
        r(
          'error',
          'Tracker Error',
          'Ubuntu ISO: The tracker did not answer http://127.0.0.1:1/announce',
        ),
      ],
      [
        'tracker_error_alert',
        [3, 'http://t/a', kHash],
        r(
          'error',
          'Tracker Error',
          'Ubuntu ISO: The tracker did not answer http://t/a (3 times in a row)',
          false,
        ),
      ],
      [
        'set_performance_allert',
        [0, 211],
        r('warning', 'Performance Warning', 'Too few file descriptors', false),
      ],
      [
        'do_peer_error_alert',
        ['Connection reset', kHash, '127.0.0.2', -1, 193],
        r('warning', 'Peer Error', 'Ubuntu ISO: Connection reset (127.0.0.2)', false),
      ],
      [
        'listen_failed_alert',
        ['Address in use', '127.0.0.1', -1, 193, 'bind', 'tcp', 6881],
        r('error', 'Cannot Listen', '127.0.0.1 tcp 6881: Address in use (bind)'),
      ],
      [
        'torrent_delete_failed_alert',
        { hash: kHash, msg: 'Permission denied', category: -1, translation: 193 },
        r('error', 'Torrent Data Not Deleted', 'Ubuntu ISO: Permission denied'),
      ],
      [
        'data_deleted_result',
        [kHash, false, ''],
        r('error', 'The torrent data could not be deleted', 'Ubuntu ISO'),
      ],
      [
        'data_deleted_result',
        ['/dl/old', true, ''],
        r('success', 'Torrent Data Deleted', '/dl/old'),
      ],
    ];
    for (const [event, arg, want] of cases) {
      assert.deepEqual(
        kEventReports[event]?.(arg, nameOf),
        want,
        `${event} ${JSON.stringify(arg)}`,
      );
    }
  });

  test('a payload of the wrong shape still says something and never "undefined"', () => {
    for (const [event, describe] of Object.entries(kEventReports)) {
      for (const arg of [null, 0, 'x', [], {}]) {
        const found = describe(arg, nameOf);
        assert.ok(!JSON.stringify(found).includes('undefined'), `${event} ${JSON.stringify(arg)}`);
      }
    }
  });
});

describe('the page functions on real stores', () => {
  async function openPage() {
    const { transport } = await sqliteStores();
    const torrents = TorrentStore.open(transport);
    const log = LogStore.open(transport);
    const store = await torrents;
    store.applyAdded(
      addedMap({ hash: kHash, name: 'Ubuntu ISO', trackers: [{ name: 'http://a/announce' }] }),
    );
    const notes: Report[] = [];
    const announced: [string, UiValue][] = [];
    const forgotten: string[] = [];
    const functions = mainEventFunctions({
      log,
      torrents,
      commands: {
        get_appdata_folder: () => Promise.resolve('/home/u/.local/share/velmora/'),
        add_torrent_to_session: () => Promise.resolve(true),
      },
      flush: async () => Promise.all([(await torrents).written(), (await log).written()]),
      notify: (found) => notes.push(found),
      forget: (hash) => forgotten.push(hash),
      announce: (name, arg) => announced.push([name, arg]),
    });
    const call = (name: EventName, arg: UiValue) => functions[name]?.(arg);
    return { store, log: await log, notes, announced, forgotten, call };
  }

  test('an error answers at once, lands in log.db with its time and shows a note', async () => {
    const page = await openPage();
    const before = Date.now();
    const answer = page.call('do_torrent_error_alert', ['', 'Permission denied', kHash, -1, 193]);
    assert.equal(answer, null); // not a promise: the client's thread waits for it
    page.call('do_peer_error_alert', ['Connection reset', kHash, '127.0.0.2', -1, 193]);
    assert.equal(await page.call('exit_session', 0), 0); // flushes before it answers
    const lines = await page.log.recent(10);
    assert.deepEqual(
      lines.map(({ kind, text }) => [kind, text]),
      [
        ['error', 'Torrent Error: Ubuntu ISO: Permission denied'],
        ['warning', 'Peer Error: Ubuntu ISO: Connection reset (127.0.0.2)'],
      ],
    );
    assert.ok(lines.every(({ timeMs }) => timeMs >= before && timeMs <= Date.now()));
    assert.deepEqual(
      page.notes.map((note) => note.title),
      ['Torrent Error'],
    );
  });

  test('events that change a torrent change its row', async () => {
    const page = await openPage();
    const row = () => page.store.list.get(kHash);
    page.call('update_torrents_trackers', [kHash, [{ name: 'http://b/announce', idx: 0 }]]);
    page.call('add_dupe_trackers', [
      { name: 'http://b/announce', hash: kHash },
      { name: 'udp://c:80', hash: kHash },
      { name: 'udp://d:80', hash: hashOf(9) }, // not listed: nothing
    ]);
    page.call('storage_moved_alert', [kHash, '/data/done', true]);
    page.call('metadata_received_alert', {
      name: 'Ubuntu 24.04',
      hash: kHash,
      total_size: 5e9,
      file_count: 3,
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.deepEqual(
      [
        row()?.trackers,
        row()?.savePath,
        row()?.name,
        row()?.sizeBytes,
        row()?.fileCount,
        row()?.hasMetadata,
      ],
      [['http://b/announce', 'udp://c:80'], '/data/done', 'Ubuntu 24.04', 5e9, 3, true],
    );
    // the engine took the torrent out though its files stayed: it leaves the list
    page.call('torrent_delete_failed_alert', {
      hash: kHash,
      msg: 'Permission denied',
      category: -1,
      translation: 193,
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(row(), undefined);
    assert.deepEqual(page.forgotten, [kHash]);
    assert.deepEqual(
      page.announced.map(([name]) => name),
      [
        'update_torrents_trackers',
        'add_dupe_trackers',
        'storage_moved_alert',
        'metadata_received_alert',
        'torrent_delete_failed_alert',
      ],
    );
    assert.equal(await page.call('get_geoip', 0), '/home/u/.local/share/velmora/GeoIP');
  });
});

describe('notes', () => {
  test('a repeat counts up, the oldest go past the limit, a held note waits', () => {
    let now = 0;
    const stack = new NoteStack(
      () => 6000,
      () => now,
    );
    const note = (title: string) => ({ level: 'error' as const, title, detail: '' });
    const first = stack.add(note('A'));
    for (const title of ['B', 'C', 'D', 'E', 'F']) {
      stack.add(note(title));
    }
    assert.deepEqual(
      stack.notes.map((n) => n.title),
      ['B', 'C', 'D', 'E', 'F'],
    );
    now = 1000;
    stack.add(note('C'));
    assert.deepEqual(
      stack.notes.map((n) => `${n.title}${n.count}`),
      ['B1', 'D1', 'E1', 'F1', 'C2'],
    );
    stack.hold(stack.notes[0]?.id ?? 0, true);
    now = 6500;
    assert.equal(stack.expire(), 500); // C, added again at 1000, goes at 7000
    assert.deepEqual(
      stack.notes.map((n) => n.title),
      ['B', 'C'],
    );
    stack.hold(stack.notes[0]?.id ?? 0, false); // B gets its full time from now
    now = 12_600;
    stack.expire();
    assert.deepEqual(
      stack.notes.map((n) => n.title),
      [],
    );
    stack.dismiss(first.id); // gone already: nothing happens
  });
});

test('a drop adds torrent and record files, or the links of dropped text', () => {
  const file = (name: string) => ({ name });
  const hex = 'ABCDEF0123456789ABCDEF0123456789ABCDEF01';
  const cases: [{ name: string }[], string, string[], [string, number][]][] = [
    [[file('a.torrent'), file('b.VTR'), file('notes.txt')], '', ['a.torrent', 'b.VTR'], []],
    [[file('notes.txt')], '', [], []],
    [
      [],
      `magnet:?xt=urn:btih:${hex}\r\n# comment\nhttps://x/y\n${hex}\n`,
      [],
      [
        [`magnet:?xt=urn:btih:${hex}`, 1],
        [hex.toLowerCase(), 2],
      ],
    ],
    [[], '  MAGNET:?xt=urn:btih:zz  ', [], [['MAGNET:?xt=urn:btih:zz', 1]]], // the client judges it
    [[file('a.torrent')], '/home/u/a.torrent', ['a.torrent'], []],
  ];
  for (const [files, text, wantFiles, wantLinks] of cases) {
    const plan = planDrop(files, text);
    assert.deepEqual(
      [plan.files.map((f) => f.name), plan.links.map((l) => [l.value, l.kind])],
      [wantFiles, wantLinks],
    );
  }
});
