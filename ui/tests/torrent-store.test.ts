// torrents.db and the list in memory, against real SQLite: a store opened again on the same
// database is the next start of the pages.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TorrentStore } from '../src/stores/torrent-store';
import { sqliteStores } from './support/sqlite-stores';
import { addedMap, hashOf } from './support/torrent-maps';

async function freshStore(reported: unknown[] = []) {
  const stores = await sqliteStores();
  const open = () => TorrentStore.open(stores.transport, { report: (e) => reported.push(e) });
  return { ...stores, store: await open(), reopen: open };
}

function hashesInOrder(store: TorrentStore): string[] {
  return [...store.list.inOrder()].map((row) => row.hash);
}

describe('torrent list', () => {
  test('keeps the order of adds across a restart, and answers positions by hash', async () => {
    const { store, reopen } = await freshStore();
    for (const n of [5, 3, 9, 1]) {
      store.applyAdded(addedMap({ hash: hashOf(n) }));
    }
    // a torrent announced again keeps its place
    store.applyAdded(addedMap({ hash: hashOf(3), queue_position: 7 }));
    await store.written();
    const again = await reopen();
    assert.deepEqual(hashesInOrder(again), [5, 3, 9, 1].map(hashOf));
    const positions = [hashOf(9), hashOf(5), hashOf(4), hashOf(9).toUpperCase()].map((hash) =>
      again.list.indexOf(hash.toLowerCase()),
    );
    assert.deepEqual(positions, [2, 0, -1, 2]);
    assert.equal(again.list.get(hashOf(3))?.queuePosition, 7);
  });

  test('a removal closes the gap now and after a restart; new torrents go last', async () => {
    const { store, reopen } = await freshStore();
    for (const n of [1, 2, 3, 4]) {
      store.applyAdded(addedMap({ hash: hashOf(n) }));
    }
    assert.equal(store.remove(hashOf(2), hashOf(4), hashOf(8)), 2);
    store.applyAdded(addedMap({ hash: hashOf(2) }));
    assert.deepEqual(
      [1, 2, 3, 4].map((n) => store.list.indexOf(hashOf(n))),
      [0, 2, 1, -1],
    );
    await store.written();
    const again = await reopen();
    assert.deepEqual(hashesInOrder(again), [1, 3, 2].map(hashOf));
    again.applyAdded(addedMap({ hash: hashOf(6) }));
    await again.written();
    assert.deepEqual(hashesInOrder(await reopen()), [1, 3, 2, 6].map(hashOf));
  });

  test('every field survives a restart', async () => {
    const { store, reopen } = await freshStore();
    const hash = hashOf(0xabc);
    store.applyAdded(
      addedMap({
        hash,
        name: 'Ünïcode "name"',
        total_size: 5_000_000_000_123,
        file_count: 3,
        queue_position: 4,
        added_time: '2024-01-02 03:04:05',
        trackers: [{ name: 'udp://127.0.0.1:1/a' }, { name: 'http://127.0.0.1:2/b' }],
        web_seeds: [{ url: 'http://127.0.0.1:3/seed' }],
        save_path: '/data/x',
        upload_mode: 3,
      }),
    );
    store.update(hash, {
      category: 'Linux',
      uploadLimit: 1000,
      downloadLimit: 0,
      completed: '2024-02-03 04:05:06',
      state: 'paused',
      sequentialDownload: true,
      shareMode: true,
      superSeeding: true,
    });
    const before = store.list.get(hash);
    await store.written();
    assert.deepEqual((await reopen()).list.get(hash), before);
    assert.deepEqual(before, {
      hash,
      name: 'Ünïcode "name"',
      sizeBytes: 5_000_000_000_123,
      fileCount: 3,
      added: '2024-01-02 03:04:05',
      completed: '2024-02-03 04:05:06',
      category: 'Linux',
      uploadLimit: 1000,
      downloadLimit: 0,
      state: 'paused',
      queuePosition: 4,
      hasMetadata: true,
      sequentialDownload: true,
      uploadMode: true,
      shareMode: true,
      superSeeding: true,
      trackers: ['udp://127.0.0.1:1/a', 'http://127.0.0.1:2/b'],
      webSeeds: ['http://127.0.0.1:3/seed'],
      savePath: '/data/x',
    });
  });

  test("a torrent announced again takes the client's view and keeps the pages' own", async () => {
    const { store } = await freshStore();
    const hash = hashOf(7);
    store.applyAdded(addedMap({ hash, name: 'Debian', added_time: '2024-01-01 00:00:00' }));
    store.update(hash, {
      category: 'Linux',
      uploadLimit: 5000,
      completed: '2024-01-02 00:00:00',
      state: 'stopped',
      sequentialDownload: true,
    });
    const cases = [
      {
        // the record's metadata names the torrent's own root, not the one it was renamed to
        what: 'started again with its record',
        map: addedMap({ hash, name: 'Debian 12', added_time: '2024-03-03 00:00:00' }),
        expect: { name: 'Debian', sizeBytes: 1048576, savePath: '/downloads' },
      },
      {
        // the client knows no name but the hash, no size and no web seeds then
        what: 'added by hash, without metadata',
        map: addedMap({
          hash,
          name: hash,
          meta: 1,
          total_size: 0,
          file_count: 0,
          trackers: [],
          save_path: '/elsewhere',
        }),
        expect: { name: 'Debian', sizeBytes: 1048576, savePath: '/elsewhere' },
      },
    ];
    for (const { what, map, expect } of cases) {
      store.applyAdded(map);
      const row = store.list.get(hash);
      assert.deepEqual(
        {
          name: row?.name,
          sizeBytes: row?.sizeBytes,
          savePath: row?.savePath,
        },
        expect,
        what,
      );
      assert.deepEqual(
        [row?.category, row?.uploadLimit, row?.completed, row?.sequentialDownload, row?.added],
        ['Linux', 5000, '2024-01-02 00:00:00', true, '2024-01-01 00:00:00'],
        what,
      );
      assert.equal(row?.state, 'started', what);
    }
    // a magnet's name holds until its metadata names the torrent
    const magnet = hashOf(8);
    const bare = { hash: magnet, meta: 1, total_size: 0, file_count: 0 };
    store.applyAdded(addedMap({ ...bare, name: 'from-the-link' }));
    store.applyAdded(addedMap({ ...bare, name: magnet }));
    assert.equal(store.list.get(magnet)?.name, 'from-the-link');
    store.applyAdded(addedMap({ hash: magnet, name: 'from-the-metadata' }));
    assert.equal(store.list.get(magnet)?.name, 'from-the-metadata');
  });

  test('a map without a usable hash changes nothing', async () => {
    const { store, sent } = await freshStore();
    sent.length = 0;
    for (const map of [
      null,
      'x',
      [],
      addedMap({ hash: 'abc' }),
      addedMap({ hash: hashOf(1) + 'f' }),
    ]) {
      assert.equal(store.applyAdded(map as never), null);
    }
    await store.written();
    assert.equal(store.list.size, 0);
    assert.deepEqual(sent, []);
  });
});

describe('restore entries', () => {
  test('every torrent not stopped, in list order, as the client reads them', async () => {
    const { store, reopen } = await freshStore();
    const [running, paused, stopped, magnet] = [1, 2, 3, 4].map(hashOf) as [
      string,
      string,
      string,
      string,
    ];
    store.applyAdded(addedMap({ hash: running, name: 'one', upload_mode: 3, share_mode: 1 }));
    store.applyAdded(addedMap({ hash: paused, name: 'two' }));
    store.applyAdded(addedMap({ hash: stopped, name: 'three' }));
    store.applyAdded(
      addedMap({
        hash: magnet,
        name: magnet,
        meta: 1,
        trackers: [{ name: 'udp://127.0.0.1:9/announce' }],
        web_seeds: [],
      }),
    );
    store.update(paused, { state: 'paused', superSeeding: true, uploadLimit: 100 });
    store.update(stopped, { state: 'stopped' });
    store.update(magnet, { webSeeds: ['http://127.0.0.1:8/w'], downloadLimit: 2000 });
    await store.written();
    const common = { trackers: [{ name: 'http://127.0.0.1:6969/announce' }], web: [] };
    assert.deepEqual((await reopen()).restoreEntries(), [
      {
        hash: running,
        paused: 0,
        meta: 3,
        name: 'one',
        sequential_download: 0,
        upload_mode: 1,
        share_mode: 0,
        super_seeding: 0,
        upload_limit: -1,
        download_limit: -1,
        ...common,
      },
      {
        hash: paused,
        paused: 1,
        meta: 3,
        name: 'two',
        sequential_download: 0,
        upload_mode: 0,
        share_mode: 0,
        super_seeding: 1,
        upload_limit: 100,
        download_limit: -1,
        ...common,
      },
      {
        hash: magnet,
        paused: 0,
        meta: 0,
        name: magnet,
        sequential_download: 0,
        upload_mode: 0,
        share_mode: 0,
        super_seeding: 0,
        upload_limit: -1,
        download_limit: 2000,
        trackers: [{ name: 'udp://127.0.0.1:9/announce' }],
        web: [{ url: 'http://127.0.0.1:8/w' }],
      },
    ]);
  });
});

describe('writing behind', () => {
  test('a restore-sized burst goes out in few statements and reads back in order', async () => {
    const { store, reopen, sent } = await freshStore();
    const count = 4500; // more than one statement writes and one read takes
    sent.length = 0;
    for (let n = count; n > 0; --n) {
      store.applyAdded(addedMap({ hash: hashOf(n), name: `t${n}` }));
    }
    await store.written();
    assert.ok(sent.length <= count / 200, `${sent.length} statements`);
    // announced again unchanged, as at every start: nothing to write
    sent.length = 0;
    for (let n = count; n > 0; --n) {
      store.applyAdded(addedMap({ hash: hashOf(n), name: `t${n}` }));
    }
    await store.written();
    assert.deepEqual(sent, []);
    const again = await reopen();
    assert.equal(again.list.size, count);
    assert.equal(again.list.at(0)?.name, `t${count}`);
    assert.equal(again.list.indexOf(hashOf(1)), count - 1);
  });

  test('a write the store refuses is reported; the list in memory stays', async () => {
    const reported: unknown[] = [];
    const { store, database } = await freshStore(reported);
    database('torrents').exec('DROP TABLE torrents');
    store.applyAdded(addedMap({ hash: hashOf(1) }));
    await store.written();
    assert.equal(reported.length, 1);
    assert.match(String(reported[0]), /no such table: torrents/);
    assert.equal(store.list.indexOf(hashOf(1)), 0);
  });
});

describe('categories', () => {
  test('names are trimmed and unique; a removed one leaves its torrents without one', async () => {
    const { store, reopen } = await freshStore();
    const outcomes = [];
    for (const name of ['  Linux ', 'Music', 'Linux', '   ', 'Books']) {
      outcomes.push(await store.addCategory(name));
    }
    assert.deepEqual(outcomes, ['added', 'added', 'exists', 'empty', 'added']);
    store.applyAdded(addedMap({ hash: hashOf(1) }));
    store.update(hashOf(1), { category: 'Music' });
    await store.removeCategory('Music');
    await store.written();
    const again = await reopen();
    assert.deepEqual(again.categories, ['Linux', 'Books']);
    assert.equal(again.list.get(hashOf(1))?.category, '');
  });
});
