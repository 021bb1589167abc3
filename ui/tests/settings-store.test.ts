// settings.db against real SQLite: the values the client gets back at start, by position.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SettingsStore } from '../src/stores/settings-store';
import { keepWindowPlacement } from '../src/stores/window-placement';
import { sqliteStores } from './support/sqlite-stores';

test('a new store hands back the defaults, yes/no as 1 and 0', async () => {
  const { transport } = await sqliteStores();
  const store = await SettingsStore.open(transport);
  // totals, record, download and completed folders, default-client check, (unread), tray icon,
  // auto stop, auto start, bandwidth option, window left, top, width, height, eight logging
  // kinds, minimise to tray, close to tray, window maximised
  assert.deepEqual(store.resumedSettings(), [
    0,
    0,
    '',
    '',
    '',
    1,
    0,
    1,
    0,
    0,
    3,
    0,
    0,
    750,
    450,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    0,
    0,
    0,
  ]);
  assert.deepEqual(store.loggingEvents(), [1, 1, 1, 1, 1, 1, 1, 1, 1]);
  assert.deepEqual(store.searchSettings(), ['', 0, 0]);
});

test('stored settings come back at the next start, each at its place', async () => {
  const { transport } = await sqliteStores();
  const store = await SettingsStore.open(transport);
  await Promise.all([
    store.set('uploaded_bytes', 12_345_678_901),
    store.set('download_folder', "/home/u/Down'loads"),
    store.set('default_client_check', false),
    store.set('auto_start', true),
    store.set('bandwith_option', 1),
    store.set('window_width', 1280),
    store.set('log_performance_warnings', false),
    store.set('log_i2p_errors', false),
    store.set('close_tray', true),
    store.set('search_path_1', '/srv/catalogue.csv'),
    store.set('search_limit', 500),
    store.set('search_auto', true),
  ]);
  await store.set('bandwith_option', 2); // the last value stands
  const again = await SettingsStore.open(transport);
  assert.deepEqual(again.resumedSettings(), [
    12_345_678_901,
    0,
    '',
    "/home/u/Down'loads",
    '',
    0,
    0,
    1,
    0,
    1,
    2,
    0,
    0,
    1280,
    450,
    1,
    1,
    1,
    0,
    1,
    1,
    1,
    1,
    0,
    1,
    0,
  ]);
  assert.deepEqual(again.loggingEvents(), [1, 1, 1, 0, 1, 1, 1, 1, 0]);
  assert.deepEqual(again.searchSettings(), ['/srv/catalogue.csv', 500, 1]);
});

test('a stored value of the wrong type or an unknown key reads as nothing', async () => {
  const { transport, database } = await sqliteStores();
  await SettingsStore.open(transport);
  database('settings').exec(
    "INSERT INTO settings VALUES ('auto_start', 'yes'), ('window_width', 'wide'), " +
      "('download_folder', 7), ('no_such_setting', 1), ('show_tray', 0)",
  );
  const store = await SettingsStore.open(transport);
  assert.equal(store.get('auto_start'), false);
  assert.equal(store.get('window_width'), 750);
  assert.equal(store.get('download_folder'), '');
  assert.equal(store.get('show_tray'), false);
});

test('layout values are kept by key as the pages gave them', async () => {
  const { transport } = await sqliteStores();
  const store = await SettingsStore.open(transport);
  const columns = [{ id: 'name', width: 240, visible: true }, { id: 'size' }];
  await store.setLayout('grid.columns', columns);
  await store.setLayout('splitter', 0.4);
  await store.setLayout('splitter', 0.55);
  const again = await SettingsStore.open(transport);
  assert.deepEqual(again.layout('grid.columns'), columns);
  assert.equal(again.layout('splitter'), 0.55);
  assert.equal(again.layout('theme'), undefined);
});

test('the window placement read at exit comes back at the next start', async () => {
  const { transport } = await sqliteStores();
  const store = await SettingsStore.open(transport);
  await keepWindowPlacement(store, () => Promise.resolve([-40, 25, 900, 610, 1]));
  const again = await SettingsStore.open(transport);
  const resumed = again.resumedSettings();
  assert.deepEqual(resumed.slice(11, 15), [-40, 25, 900, 610]);
  assert.equal(resumed[25], 1);
  // an answer that is no placement (no window, an older client) changes nothing
  for (const answer of [undefined, [1, 2, 3], [1, 2, 'wide', 4, 0], 'x']) {
    await keepWindowPlacement(again, () => Promise.resolve(answer as never));
  }
  assert.deepEqual((await SettingsStore.open(transport)).resumedSettings(), resumed);
  // without the maximised state (four numbers) it reads as not maximised
  await keepWindowPlacement(again, () => Promise.resolve([5, 6, 800, 500]));
  assert.deepEqual(
    (await SettingsStore.open(transport)).resumedSettings().slice(11, 15),
    [5, 6, 800, 500],
  );
  assert.equal((await SettingsStore.open(transport)).resumedSettings()[25], 0);
});

test('watchers hear of settings set here or adopted from another window, until they leave', async () => {
  const { transport } = await sqliteStores();
  const store = await SettingsStore.open(transport);
  const heard: string[] = [];
  const leave = store.watch((key) => heard.push(`${key}=${String(store.get(key))}`));
  await store.set('language', 'de');
  store.adopt('language', 'fr');
  store.adopt('language', 5); // not a language: not taken, not told
  store.adopt('no_such_key', 'x');
  leave();
  await store.set('language', 'it');
  assert.deepEqual(heard, ['language=de', 'language=fr']);
});
