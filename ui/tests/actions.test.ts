// The main window's action table and choice lists: which actions the selection enables, what
// each sends to the client for which torrents, and the menus' choices with their exact values.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  type ActionCommands,
  type ActionHost,
  actionForKey,
  type ActionName,
  dataPathOf,
  Actions,
  type MenuEntry,
  summarize,
  categoryMenu,
  torrentMenu,
} from '../src/actions/actions';
import {
  kFilePriorities,
  kNotificationTimes,
  kQueueChoices,
  kTorrentOptions,
  rateChoices,
} from '../src/actions/choices';
import type { UiValue } from '../src/bridge/ui-value';
import type { QueueState, TorrentRow } from '../src/stores/torrent-row';
import { TorrentStore } from '../src/stores/torrent-store';
import { sqliteStores } from './support/sqlite-stores';
import { addedMap, hashOf } from './support/torrent-maps';

describe('choice lists', () => {
  test('the rate list runs from Unlimited to 0 KB/s with the values of each scope', () => {
    const texts = [
      'Unlimited',
      ...[100, 95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25, 20].map(
        (mb) => `${mb} MB/s`,
      ),
      ...[19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1].map(
        (mb) => `${mb} MB/s`,
      ),
      ...[900, 800, 700, 600, 500, 400, 300, 200, 100, 50, 25, 10, 5].map((kb) => `${kb} KB/s`),
      '0 KB/s',
    ];
    const torrent = rateChoices('torrent');
    const session = rateChoices('session');
    assert.deepEqual(
      torrent.map((c) => c.text),
      texts,
    );
    assert.deepEqual(
      session.map((c) => c.text),
      texts,
    );
    const cases: [string, number, number][] = [
      // text, one torrent, the session
      ['Unlimited', -1, 0],
      ['100 MB/s', 100_000_000, 100_000_000],
      ['20 MB/s', 20_000_000, 20_000_000],
      ['19 MB/s', 19_000_000, 19_000_000],
      ['1 MB/s', 1_000_000, 1_000_000],
      ['900 KB/s', 900_000, 900_000],
      ['100 KB/s', 100_000, 100_000],
      ['50 KB/s', 50_000, 50_000],
      ['5 KB/s', 5000, 5000],
      ['0 KB/s', 0, 1],
    ];
    for (const [text, forTorrent, forSession] of cases) {
      assert.equal(torrent.find((c) => c.text === text)?.value, forTorrent, text);
      assert.equal(session.find((c) => c.text === text)?.value, forSession, text);
    }
    // every rate between the ends is its text in bytes per second (1 KB = 1000 bytes)
    for (const choice of torrent.slice(1, -1)) {
      const [amount, unit] = choice.text.split(' ');
      assert.equal(choice.value, Number(amount) * (unit === 'MB/s' ? 1_000_000 : 1000));
    }
  });

  test('priorities, options, queue moves and notification times', () => {
    assert.deepEqual(kFilePriorities, [
      { text: 'High Priority', value: 7 },
      { text: 'Medium Priority', value: 4 },
      { text: 'Low Priority', value: 1 },
      { text: "Don't Download", value: 0 },
    ]);
    assert.deepEqual(
      kTorrentOptions.map((c) => c.text),
      ['Sequential Download', 'Share Mode', 'Super Seeding', 'Upload Mode', 'Clear Error'],
    );
    assert.deepEqual(
      kQueueChoices.map((c) => [c.text, c.value]),
      [
        ['Move To Top', true],
        ['Move To Bottom', false],
      ],
    );
    assert.deepEqual(
      kNotificationTimes.map((c) => c.value),
      [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120].map((s) => s * 1000),
    );
  });
});

type Call = [string, ...UiValue[]];

// The client's commands as a recorder: each call and its arguments; a paused torrent
// answers the pause, like the client, only while it is in the session.
function recordingCommands(calls: Call[]): ActionCommands {
  const record =
    (name: string, answer: UiValue = true) =>
    (...args: UiValue[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(answer);
    };
  return {
    do_pause_torrent: record('do_pause_torrent'),
    do_resume_torrent: record('do_resume_torrent'),
    do_start_torrent: record('do_start_torrent'),
    do_stop_torrent: record('do_stop_torrent'),
    do_recheck_torrent: record('do_recheck_torrent'),
    do_clear_error: record('do_clear_error'),
    set_torrent_download: record('set_torrent_download'),
    set_torrent_upload: record('set_torrent_upload'),
    set_sequential_download: record('set_sequential_download'),
    set_share_mode: record('set_share_mode'),
    set_super_seeding: record('set_super_seeding'),
    set_upload_mode: record('set_upload_mode'),
    toggle_queue: record('toggle_queue'),
    pause_all_torrents: (paused: UiValue) => {
      calls.push(['pause_all_torrents', paused]);
      return Promise.resolve(paused);
    },
    stop_all: record('stop_all'),
    do_delete_torrent: record('do_delete_torrent'),
    delete_file_direct: record('delete_file_direct', 1),
    get_default_torrent_folder: () => Promise.resolve('/records/'),
  };
}

// A real torrent store with one torrent per state, all selected.
async function hostWith(states: QueueState[]) {
  const { transport } = await sqliteStores();
  const store = await TorrentStore.open(transport);
  const hashes = states.map((state, n) => {
    const hash = hashOf(n + 1);
    store.applyAdded(addedMap({ hash, trackers: [{ name: 'http://127.0.0.1:1/a', tier: 0 }] }));
    store.update(hash, { state, downloadLimit: 5000, uploadLimit: -1 });
    return hash;
  });
  const calls: Call[] = [];
  let selected = [...hashes];
  // what the confirmation answers, and which rows the actions took out of the list and when
  const asked = {
    answer: true,
    kinds: [] as string[],
    removed: [] as [string, string][],
    // what "Add Category" answers
    newCategory: null as string | null,
  };
  const host: ActionHost = {
    commands: recordingCommands(calls),
    selectedRows: () =>
      selected.map((hash) => store.list.get(hash)).filter((r): r is TorrentRow => r !== undefined),
    update: (hash, changes) => store.update(hash, changes),
    categories: () => store.categories,
    addCategory: async () => {
      if (asked.newCategory !== null) {
        await store.addCategory(asked.newCategory);
      }
      return asked.newCategory;
    },
    selectAll: (all) => {
      selected = all ? [...hashes] : [];
    },
    sessionPaused: false,
    openAddDialog: () => {
      calls.push(['openAddDialog']);
      return Promise.resolve();
    },
    confirmDelete: (kind, count) => {
      asked.kinds.push(`${kind} ${count}`);
      return Promise.resolve(asked.answer);
    },
    removeRow: (hash, when) => {
      asked.removed.push([hash, when]);
    },
  };
  return { actions: new Actions(host), host, store, hashes, calls, asked };
}

describe('action table', () => {
  test('the selection enables the actions that can act on it', () => {
    const none = summarize([]);
    const of = (...states: QueueState[]) =>
      summarize(states.map((state) => ({ state }) as TorrentRow));
    const cases: [ActionName, boolean[]][] = [
      // none, started, paused, stopped, started+stopped
      ['start', [false, false, true, true, true]],
      ['pause', [false, true, false, false, true]],
      ['stop', [false, true, true, false, true]],
      ['recheck', [false, true, true, false, true]],
      ['download-limit', [false, true, true, true, true]],
      ['queue', [false, true, true, false, true]],
      ['option', [false, true, true, false, true]],
      ['pause-all', [true, true, true, true, true]],
      ['stop-all', [true, true, true, true, true]],
      ['add-torrent', [true, true, true, true, true]],
      ['client-settings', [true, true, true, true, true]],
      ['delete', [false, true, true, true, true]],
      ['delete-data', [false, true, true, true, true]],
      ['category', [false, true, true, true, true]],
      ['create-torrent', [true, true, true, true, true]],
      ['torrent-editor', [true, true, true, true, true]],
      // screens this window does not open yet
      ['user-guide', [false, false, false, false, false]],
    ];
    const summaries = [none, of('started'), of('paused'), of('stopped'), of('started', 'stopped')];
    // the rules read only the summary: the host is never asked
    const actions = new Actions({} as ActionHost);
    for (const [name, expected] of cases) {
      assert.deepEqual(
        summaries.map((s) => actions.enabled(name, s)),
        expected,
        name,
      );
    }
  });

  test('each action sends its command for the torrents it concerns', async () => {
    const [started, paused, stopped] = [hashOf(1), hashOf(2), hashOf(3)];
    const cases: [ActionName, UiValue | undefined, Call[]][] = [
      // a torrent the session paused as a whole is still paused on its own
      [
        'pause',
        undefined,
        [
          ['do_pause_torrent', started],
          ['do_pause_torrent', paused],
        ],
      ],
      [
        'start',
        undefined,
        [
          ['do_resume_torrent', started],
          ['do_resume_torrent', paused],
          [
            'do_start_torrent',
            stopped,
            0,
            [{ name: 'http://127.0.0.1:1/a' }],
            [],
            [0, 0, 0, 0, -1, 5000],
          ],
        ],
      ],
      [
        'stop',
        undefined,
        [
          ['do_stop_torrent', started],
          ['do_stop_torrent', paused],
        ],
      ],
      [
        'download-limit',
        25_000,
        [
          ['set_torrent_download', started, 25_000],
          ['set_torrent_download', paused, 25_000],
        ],
      ],
      [
        'queue',
        true,
        [
          ['toggle_queue', started, 1],
          ['toggle_queue', paused, 1],
        ],
      ],
      [
        'queue',
        false,
        [
          ['toggle_queue', started, 0],
          ['toggle_queue', paused, 0],
        ],
      ],
      [
        'option',
        'sequentialDownload',
        [
          ['set_sequential_download', started, 1],
          ['set_sequential_download', paused, 1],
        ],
      ],
      ['stop-all', undefined, [['stop_all']]],
      ['pause-all', undefined, [['pause_all_torrents', true]]],
    ];
    for (const [name, argument, expected] of cases) {
      const { actions, calls } = await hostWith(['started', 'paused', 'stopped']);
      await actions.run(name, argument as number | boolean | string | undefined);
      assert.deepEqual(calls, expected, `${name} ${JSON.stringify(argument)}`);
    }
  });

  test('the list keeps what the commands changed', async () => {
    const { actions, store, hashes, host } = await hostWith(['started', 'paused', 'stopped']);
    const state = () => hashes.map((hash) => store.list.get(hash)?.state);
    await actions.run('pause');
    assert.deepEqual(state(), ['paused', 'paused', 'stopped']);
    await actions.run('start');
    assert.deepEqual(state(), ['started', 'started', 'started']);
    await actions.run('download-limit', 100_000);
    assert.deepEqual(
      hashes.map((hash) => store.list.get(hash)?.downloadLimit),
      [100_000, 100_000, 100_000],
    );
    const uploadMode = () => hashes.map((hash) => store.list.get(hash)?.uploadMode);
    await actions.run('option', 'uploadMode');
    assert.deepEqual(uploadMode(), [true, true, true]);
    await actions.run('option', 'uploadMode');
    assert.deepEqual(uploadMode(), [false, false, false]);
    await actions.run('pause-all');
    assert.equal(host.sessionPaused, true);
    await actions.run('pause-all');
    assert.equal(host.sessionPaused, false);
  });

  test('a deletion asks first, then sends each torrent with its data path (and the record of one out of the session)', async () => {
    const [started, paused, stopped] = [hashOf(1), hashOf(2), hashOf(3)];
    const path = (hash: string) => `/downloads/torrent ${hash.slice(-4)}`;
    const cases: ['delete' | 'delete-data', boolean, Call[], [string, string][]][] = [
      ['delete', false, [], []],
      ['delete-data', false, [], []],
      [
        'delete',
        true,
        [
          ['do_delete_torrent', started, false, path(started)],
          ['do_delete_torrent', paused, false, path(paused)],
          ['do_delete_torrent', stopped, false, path(stopped)],
          ['delete_file_direct', `/records/${stopped}.vtr`],
        ],
        // in the session: gone with the client's removal; out of it: gone at once
        [
          [started, 'removed'],
          [paused, 'removed'],
          [stopped, 'now'],
        ],
      ],
      [
        'delete-data',
        true,
        [
          ['do_delete_torrent', started, true, path(started)],
          ['do_delete_torrent', paused, true, path(paused)],
          ['do_delete_torrent', stopped, true, path(stopped)],
          ['delete_file_direct', `/records/${stopped}.vtr`],
        ],
        [
          [started, 'removed'],
          [paused, 'removed'],
          [stopped, 'now'],
        ],
      ],
    ];
    for (const [name, answer, expected, removed] of cases) {
      const { actions, calls, asked } = await hostWith(['started', 'paused', 'stopped']);
      asked.answer = answer;
      await actions.run(name);
      assert.deepEqual(asked.kinds, [`${name} 3`], `${name} asks once for all`);
      assert.deepEqual(calls, expected, `${name} answered ${answer}`);
      assert.deepEqual(asked.removed, removed, `${name} answered ${answer}`);
    }
  });

  test('the data path is the name in the save folder', () => {
    const cases: [string, string, string][] = [
      ['/downloads', 'a', '/downloads/a'],
      ['/downloads/', 'a', '/downloads/a'],
      ['', 'a', ''],
      ['/downloads', '', ''],
    ];
    for (const [savePath, name, expected] of cases) {
      assert.equal(dataPathOf({ savePath, name } as TorrentRow), expected, `${savePath} ${name}`);
    }
  });

  test('a disabled action sends nothing', async () => {
    const { actions, calls } = await hostWith(['stopped']);
    for (const name of ['pause', 'stop', 'recheck', 'queue', 'clear-error'] as const) {
      await actions.run(name, true);
    }
    assert.deepEqual(calls, []);
  });

  test('the menus for one torrent and for several', () => {
    const texts = (entries: MenuEntry[]) =>
      entries.map((e) => ('entries' in e ? `${e.text} >` : (e.text ?? e.action)));
    const row = { state: 'started', downloadLimit: 5000, uploadLimit: -1 } as TorrentRow;
    const one = torrentMenu([row]);
    assert.deepEqual(texts(one), [
      'start',
      'pause',
      'stop',
      'Delete >',
      'Directory >',
      'recheck',
      'clear-error',
      'Threat Check Torrent',
      'Options >',
      'Upload Limit >',
      'Download Limit >',
      'Category >',
      'Queue >',
    ]);
    const download = one.find((e) => 'entries' in e && e.text === 'Download Limit');
    const checked =
      download && 'entries' in download
        ? download.entries.filter((e) => 'checked' in e && e.checked)
        : [];
    assert.deepEqual(checked, [
      { action: 'download-limit', text: '5 KB/s', argument: 5000, checked: true },
    ]);
    assert.deepEqual(texts(torrentMenu([row, row])), [
      'Start/Resume Torrents',
      'Pause Torrents',
      'Stop Torrents',
      'Delete >',
      'Recheck Torrents',
      'Threat Check Torrents',
    ]);
  });

  test('a category is chosen from the list or added, and kept by each torrent', async () => {
    const { actions, store, hashes, asked } = await hostWith(['started', 'stopped']);
    await store.addCategory('Films');
    const names = (entries: MenuEntry[]) =>
      entries.map((e) => [e.text ?? ('action' in e ? e.action : ''), 'checked' in e && e.checked]);
    const one = store.list.get(hashes[0] ?? '');
    assert.deepEqual(names(categoryMenu(store.categories, one)), [
      ['No Category', true],
      ['Films', false],
      ['new-category', false],
    ]);
    const categories = () => hashes.map((hash) => store.list.get(hash)?.category);
    await actions.run('category', 'Films');
    assert.deepEqual(categories(), ['Films', 'Films']);
    // left: nothing changes
    await actions.run('new-category');
    assert.deepEqual(categories(), ['Films', 'Films']);
    asked.newCategory = 'Music';
    await actions.run('new-category');
    assert.deepEqual(categories(), ['Music', 'Music']);
    assert.deepEqual(store.categories, ['Films', 'Music']);
    await actions.run('category', '');
    assert.deepEqual(categories(), ['', '']);
  });

  test('shortcuts name their actions', () => {
    const key = (k: string, ctrlKey = false, shiftKey = false) => ({
      key: k,
      ctrlKey,
      shiftKey,
      altKey: false,
    });
    assert.equal(actionForKey(key('P', true, true)), 'pause');
    assert.equal(actionForKey(key('s', true, true)), 'start');
    assert.equal(actionForKey(key('p', true)), undefined);
    assert.equal(actionForKey(key('Delete')), 'delete');
  });
});
