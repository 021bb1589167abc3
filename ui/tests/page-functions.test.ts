// The main page's answers to the client at start-up and during adds, from real stores; a new
// set of stores on the same databases is the next start of the client.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { storePageFunctions, type ResumeCommands } from '../src/stores/page-functions';
import { SettingsStore } from '../src/stores/settings-store';
import type { StoreTransport } from '../src/stores/store-client';
import { TorrentStore } from '../src/stores/torrent-store';
import { sqliteStores } from './support/sqlite-stores';
import { addedMap, hashOf } from './support/torrent-maps';

type Sent = [string, UiValue][];

// Commands that take a moment, as over the socket; each is in `sent` once it was carried out.
function recordingCommands(sent: Sent, failing: string[] = []): ResumeCommands {
  const command = (name: string) => async (arg: UiValue) => {
    await new Promise((resolve) => setTimeout(resolve, 5));
    sent.push([name, arg]);
    if (failing.includes(name)) {
      throw new Error('not handled');
    }
    return true;
  };
  return {
    set_resumed_settings: command('set_resumed_settings'),
    set_logging_events: command('set_logging_events'),
    set_search: command('set_search'),
    set_global_download: command('set_global_download'),
    set_global_upload: command('set_global_upload'),
  };
}

// The pages starting on these databases: their stores and the page functions.
function startPages(transport: StoreTransport, sent: Sent = [], failing: string[] = []) {
  const stores = {
    settings: SettingsStore.open(transport),
    torrents: TorrentStore.open(transport),
  };
  const reports: string[] = [];
  const functions = storePageFunctions(stores, recordingCommands(sent, failing), (what) =>
    reports.push(what),
  );
  const call = (name: keyof typeof functions, arg: UiValue) =>
    Promise.resolve(functions[name]?.(arg)) as Promise<UiValue>;
  const written = async () => (await stores.torrents).written();
  return { call, written, reports, stores, functions };
}

describe('start-up', () => {
  test('get_resume_data has handed the stored settings back when it answers', async () => {
    const { transport } = await sqliteStores();
    const first = startPages(transport);
    const settings = await first.stores.settings;
    await settings.set('auto_start', true);
    await settings.set('log_i2p_errors', false);
    await settings.set('search_path_1', '/srv/c.csv');
    await settings.set('global_download_limit', 100000);

    const sent: Sent = [];
    const { call } = startPages(transport, sent);
    const answer = await call('get_resume_data', 0);
    assert.equal(answer, 0);
    assert.deepEqual(
      sent.map(([name]) => name),
      ['set_resumed_settings', 'set_logging_events', 'set_search', 'set_global_download'],
    );
    assert.equal(sent[3]?.[1], 100000); // the upload limit was never set: nothing to hand back
    const resumed = sent[0]?.[1] as UiValue[];
    assert.equal(resumed.length, 26);
    assert.equal(resumed[9], 1); // auto start
    assert.deepEqual(sent[1]?.[1], [1, 1, 1, 1, 1, 1, 1, 1, 0]);
    assert.deepEqual(sent[2]?.[1], ['/srv/c.csv', 0, 0]);
  });

  test('get_resume_data answers with the defaults when settings.db is unusable', async () => {
    const { transport, database } = await sqliteStores();
    database('settings').exec('PRAGMA user_version = 99');
    const sent: Sent = [];
    const { call, reports } = startPages(transport, sent, ['set_logging_events']);
    assert.equal(await call('get_resume_data', 0), 0);
    assert.deepEqual(sent[0]?.[1], SettingsStore.defaults().resumedSettings());
    assert.equal(sent.length, 3, 'a refused command stops none after it');
    assert.deepEqual(reports, [
      'settings.db cannot be used; the defaults stand',
      'set_logging_events',
    ]);
  });

  test('the torrents added in one run are listed and restored in the next', async () => {
    const { transport } = await sqliteStores();
    const run = startPages(transport);
    const [a, b, c] = [hashOf(0xa), hashOf(0xb), hashOf(0xc)];
    for (const hash of [a, b, c]) {
      assert.equal(await run.call('IndexFromHash', hash), -1);
      assert.equal(await run.call('add_torrent_alert', addedMap({ hash })), null);
    }
    assert.deepEqual(
      await Promise.all([a, b, c, hashOf(0xd), 42, null].map((h) => run.call('IndexFromHash', h))),
      [0, 1, 2, -1, -1, -1],
    );
    // b was stopped (by the user, or when it completed): it stays listed, but stays out
    assert.equal(await run.call('torrent_removed_alert', b), null);
    await run.written();

    const next = startPages(transport);
    const entries = (await next.call('get_torrents_to_restore', 0)) as { hash: string }[];
    assert.deepEqual(
      entries.map((entry) => entry.hash),
      [a, c],
    );
    assert.equal(await next.call('IndexFromHash', b), 1);
    // started again, it is back in the next restore
    await next.call('add_torrent_alert', addedMap({ hash: b }));
    await next.written();
    const third = startPages(transport);
    const restored = (await third.call('get_torrents_to_restore', 0)) as { hash: string }[];
    assert.deepEqual(
      restored.map((entry) => entry.hash),
      [a, b, c],
    );
  });
});

describe('adds', () => {
  test('once the list is open, an add is listed before the next call is handled', async () => {
    const { transport } = await sqliteStores();
    const run = startPages(transport);
    const store = await run.stores.torrents;
    const hash = hashOf(7);
    // the client has asked its start-up questions by the time a torrent is added
    assert.equal(await run.call('IndexFromHash', hash), -1);
    // a tracker's error right behind the add in one message names the torrent by the list
    const answer = run.functions.add_torrent_alert?.(addedMap({ hash }));
    assert.equal(answer, null);
    assert.notEqual(store.list.get(hash), undefined);
  });
});

describe('completion and deletion', () => {
  test('a completion date is known from the first completion on, across a restart', async () => {
    const { transport } = await sqliteStores();
    const run = startPages(transport);
    const hash = hashOf(5);
    await run.call('add_torrent_alert', addedMap({ hash }));
    assert.equal(await run.call('get_set_torrent_complete', hash), '');
    await run.call('set_torrent_complete_date', [hash, '2024-06-01 12:00:00']);
    // malformed or for a torrent the list does not hold: nothing changes
    await run.call('set_torrent_complete_date', [hashOf(6), '2024-06-02 12:00:00']);
    await run.call('set_torrent_complete_date', hash);
    await run.written();
    const next = startPages(transport);
    assert.equal(await next.call('get_set_torrent_complete', hash), '2024-06-01 12:00:00');
    assert.equal(await next.call('get_set_torrent_complete', hashOf(6)), '');
    assert.equal(await next.call('get_set_torrent_complete', 17), '');
  });

  test('a torrent deleted with its data leaves the list', async () => {
    const { transport } = await sqliteStores();
    const run = startPages(transport);
    for (const n of [1, 2, 3]) {
      await run.call('add_torrent_alert', addedMap({ hash: hashOf(n) }));
    }
    await run.call('torrent_removed_alert', hashOf(2));
    await run.call('torrent_deleted_alert', hashOf(2));
    assert.deepEqual(
      await Promise.all([1, 2, 3].map((n) => run.call('IndexFromHash', hashOf(n)))),
      [0, -1, 1],
    );
    await run.written();
    const next = startPages(transport);
    assert.equal(await next.call('IndexFromHash', hashOf(2)), -1);
    assert.equal(await next.call('IndexFromHash', hashOf(3)), 1);
  });

  test('with torrents.db unusable every call is still answered', async () => {
    const { transport, database } = await sqliteStores();
    database('torrents').exec('PRAGMA user_version = 99');
    const run = startPages(transport);
    const answers = await Promise.all([
      run.call('IndexFromHash', hashOf(1)),
      run.call('get_torrents_to_restore', 0),
      run.call('get_set_torrent_complete', hashOf(1)),
      run.call('add_torrent_alert', addedMap({ hash: hashOf(1) })),
      run.call('torrent_removed_alert', hashOf(1)),
    ]);
    assert.deepEqual(answers, [-1, [], '', null, null]);
    assert.deepEqual(run.reports, ['torrents.db cannot be used; the list is empty']);
  });
});
