// What the tabs read from the client's reports and what their dialogs accept.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { checkPeer } from '../src/dialogs/add-peer-dialog';
import { applyTrackers } from '../src/dialogs/add-tracker-dialog';
import { checkWebSeed } from '../src/dialogs/add-web-seed-dialog';
import { lineText, timeText } from '../src/tabs/log-tab';
import {
  infoValues,
  kInfoFields,
  magnetLink,
  peersOf,
  TorrentDetailsCache,
  trackersOf,
  urlsOf,
} from '../src/tabs/tab-data';
import { trackersUpdate, updateHash } from '../src/tabs/tabs';
import { liveFieldsOf } from '../src/stores/torrent-live';
import { rowFromAddedMap, type TorrentRow } from '../src/stores/torrent-row';

const hash = '0123456789abcdef0123456789abcdef01234567';

function row(changes: Partial<TorrentRow> = {}): TorrentRow {
  const base = rowFromAddedMap({ hash, name: 'disk.iso', total_size: 3 * 1024 * 1024, meta: 3 });
  assert.ok(base !== null);
  return { ...base, ...changes };
}

describe('update parts', () => {
  test('peers: country code or xx, a second connection from one address kept apart', () => {
    const peers = peersOf([
      { img: 'DE', ip: '127.0.0.2', client: 'A 1.0', done: 50, uploaded_: 10, up_speed_: 3 },
      { img: '', ip: '127.0.0.2', client: 'B' },
      { img: 'unknown', ip: '::1' },
      { ip: '' },
      'junk',
    ]);
    assert.deepEqual(
      peers?.map((peer) => [peer.key, peer.country, peer.client, peer.done]),
      [
        ['127.0.0.2', 'de', 'A 1.0', 50],
        ['127.0.0.2#2', 'xx', 'B', 0],
        ['::1', 'xx', '', 0],
      ],
    );
    assert.equal(peersOf(null), null, 'an update without peers leaves the list as it was');
  });

  test('trackers: state from the icon and flags, unknown counts as -1, the index kept', () => {
    const trackers = trackersOf([
      {
        name: 'http://127.0.0.1:1/a',
        idx: 0,
        working: true,
        next_announce: '00:29:59',
        next_announce_s: 1799,
        img_t: 12,
        seeds: 1,
        peers: 2,
      },
      { name: 'udp://127.0.0.1:2', idx: 1, updating: true, img_t: 11 },
      { name: 'http://127.0.0.1:3/c', idx: 2, working: false, img_t: 13, message: 'refused' },
      {
        name: 'http://127.0.0.1:4/d',
        idx: 3,
        working: true,
        next_announce: '00:00:00',
        next_announce_s: -12,
        img_t: 12,
      },
      { name: '' },
    ]);
    assert.deepEqual(
      trackers?.map((t) => [t.index, t.state, t.seeds, t.peers, t.message]),
      [
        [0, 'working', 1, 2, ''],
        [1, 'updating', -1, -1, ''],
        [2, 'failed', -1, -1, 'refused'],
        [3, 'idle', -1, -1, ''],
      ],
    );
  });

  test('a tracker list event becomes an update of the trackers alone', () => {
    const list = [{ name: 'http://127.0.0.1/x' }];
    assert.deepEqual(trackersUpdate([hash.toUpperCase(), list]), {
      hash,
      update: [null, null, list],
    });
    assert.equal(trackersUpdate(['nohash', list]), null);
    assert.equal(updateHash([{ hash }, [], []]), hash);
    assert.equal(updateHash([null, [], []]), null);
  });
});

describe('Info', () => {
  test('the add map and then the metadata map fill the details, neither erasing the other', () => {
    const cache = new TorrentDetailsCache();
    cache.take({
      hash,
      comment: 'c',
      creator: 'maker',
      date_created: '2024-01-02',
      block_size: '16.0 KB',
      pri: 2,
      piece_count: 0,
    });
    cache.take({
      hash,
      piece_length: '256 KB',
      piece_count: 12,
      pri: 3,
      total_size_string: '3.00 MB',
    });
    assert.deepEqual(cache.get(hash), {
      blockSize: '16.0 KB',
      comment: 'c',
      creator: 'maker',
      createdOn: '2024-01-02',
      pieceSize: '256 KB',
      pieces: 12,
      privateTorrent: 3,
      i2p: 2,
      merkle: 2,
      totalSize: '3.00 MB',
    });
  });

  test('every field in order, from the row, the tick and the details', () => {
    const cache = new TorrentDetailsCache();
    cache.take({
      hash,
      pri: 1,
      merkle: 3,
      piece_count: 12,
      creator: 'maker',
      date_created: '1970-01-01 00:00:00',
    });
    const live = liveFieldsOf({
      status_title: 5,
      pct_done: 100,
      ratio: 1.5,
      total_uploaded_string: '1.00 MB',
    });
    const values = infoValues(
      row({ sequentialDownload: true, downloadLimit: -1 }),
      live,
      cache.get(hash),
    );
    assert.deepEqual(Object.keys(values), [...kInfoFields]);
    assert.equal(kInfoFields.length, 31);
    const picked = {
      Hash: values.Hash,
      Status: values.Status,
      Completed: values.Completed,
      'Private Torrent': values['Private Torrent'],
      'Merkle Torrent': values['Merkle Torrent'],
      'I2P Torrent': values['I2P Torrent'],
      Pieces: values.Pieces,
      'Total Size': values['Total Size'],
      'Sequential Download': values['Sequential Download'],
      Ratio: values.Ratio,
      'Total Uploaded': values['Total Uploaded'],
      'Created On': values['Created On'],
      'Download Limit': values['Download Limit'],
    };
    assert.deepEqual(picked, {
      Hash: hash,
      Status: 'Seeding',
      Completed: '100%',
      'Private Torrent': 'No',
      'Merkle Torrent': 'Yes',
      'I2P Torrent': '',
      Pieces: '12',
      'Total Size': '3.00 MB',
      'Sequential Download': 'Yes',
      Ratio: '1.500',
      'Total Uploaded': '1.00 MB',
      'Created On': '',
      'Download Limit': 'Unlimited',
    });
    assert.equal(infoValues(row(), undefined, undefined).Completed, '', 'nothing reported yet');
  });

  test('the magnet link names the hash, the name, the trackers and the web seeds, escaped', () => {
    const link = magnetLink(
      row({
        name: 'a b&c',
        trackers: ['http://127.0.0.1:6969/announce'],
        webSeeds: ['http://127.0.0.1/ws/'],
      }),
    );
    assert.equal(
      link,
      `magnet:?xt=urn:btih:${hash}&dn=a%20b%26c&tr=http%3A%2F%2F127.0.0.1%3A6969%2Fannounce&ws=http%3A%2F%2F127.0.0.1%2Fws%2F`,
    );
    assert.equal(magnetLink(row({ name: hash })), `magnet:?xt=urn:btih:${hash}`);
  });
});

describe('dialog input', () => {
  test('add peer: literal IPv4 or IPv6 address and a port from 1 to 65535', () => {
    const cases: [string, string, string | [string, number]][] = [
      ['127.0.0.1', '6881', ['127.0.0.1', 6881]],
      [' ::1 ', '1', ['::1', 1]],
      ['[fe80::1]', '65535', ['fe80::1', 65535]],
      ['::ffff:127.0.0.1', '80', ['::ffff:127.0.0.1', 80]],
      ['', '80', 'Enter'],
      ['256.0.0.1', '80', 'Not an IPv4'],
      ['127.0.0', '80', 'Not an IPv4'],
      ['localhost', '80', 'Not an IPv4'],
      ['1::2::3', '80', 'Not an IPv4'],
      ['127.0.0.1', '0', 'port'],
      ['127.0.0.1', '65536', 'port'],
      ['127.0.0.1', '-1', 'port'],
      ['127.0.0.1', '80x', 'port'],
      ['127.0.0.1', '', 'port'],
    ];
    for (const [address, port, expected] of cases) {
      const check = checkPeer(address, port);
      if (Array.isArray(expected)) {
        assert.deepEqual(check, { ok: true, address: expected[0], port: expected[1] }, address);
      } else {
        assert.ok(!check.ok && check.message.includes(expected), `${address}:${port}`);
      }
    }
  });

  test('web seeds: http and https addresses only; a pasted list keeps each once', () => {
    assert.deepEqual(checkWebSeed(' http://127.0.0.1/d/ '), {
      ok: true,
      url: 'http://127.0.0.1/d/',
    });
    for (const bad of ['', 'ftp://127.0.0.1/', 'udp://127.0.0.1:1', 'not a url', 'http://']) {
      assert.equal(checkWebSeed(bad).ok, false, bad);
    }
    assert.deepEqual(
      urlsOf(
        'http://127.0.0.1/a\n  https://127.0.0.1/b junk\nhttp://127.0.0.1/a\nudp://127.0.0.1:1',
        ['http:', 'https:'],
      ),
      ['http://127.0.0.1/a', 'https://127.0.0.1/b'],
    );
  });

  test('add tracker: the lines become the list, new ones join the saved, a bad line refuses', () => {
    assert.deepEqual(
      applyTrackers('http://127.0.0.1:1/a\n\n udp://127.0.0.1:2 \nhttp://127.0.0.1:1/a\n', [
        'udp://127.0.0.1:2',
        'http://127.0.0.1:9/x',
      ]),
      {
        trackers: ['http://127.0.0.1:1/a', 'udp://127.0.0.1:2'],
        saved: ['udp://127.0.0.1:2', 'http://127.0.0.1:9/x', 'http://127.0.0.1:1/a'],
      },
    );
    assert.deepEqual(applyTrackers('', ['udp://127.0.0.1:2']), {
      trackers: [],
      saved: ['udp://127.0.0.1:2'],
    });
    assert.deepEqual(applyTrackers('http://127.0.0.1/a\nftp://127.0.0.1/b', []), {
      error: 'Not a tracker address: ftp://127.0.0.1/b',
    });
  });
});

describe('Log', () => {
  test('the time display and the copied text of a line', () => {
    const when = new Date(2024, 0, 2, 3, 4, 5, 600).getTime();
    assert.equal(timeText(when, 'date-time'), '2024-01-02 03:04:05');
    assert.equal(timeText(when, 'time'), '03:04:05');
    assert.equal(timeText(when, 'none'), '');
    const line = { id: 1, timeMs: when, kind: 'error', text: 'tracker refused' };
    assert.equal(lineText(line, 'time'), '03:04:05\terror\ttracker refused');
    assert.equal(lineText(line, 'none'), 'error\ttracker refused');
  });
});
