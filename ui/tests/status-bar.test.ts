// The status bar's logic apart from the page: when the downloads count as complete for the
// power action, the rate graph's samples and scale, and the network popup's figures.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { sizeText } from '../src/list/format';
import {
  bytesOfSizeText,
  columnPeaks,
  graphScale,
  kGraphSamples,
  SampleRing,
} from '../src/components/status-graph';
import { networkRows, networkStateOf, portsOf } from '../src/components/status-network';
import { CompletionWatch, isPowerChoice, kPowerChoices } from '../src/components/status-power';

// One tick: the map's counts and the torrents' statuses the tick brought (status_title: 3
// downloading, 2 fetching metadata, 5 seeding, 8 paused; null: gone from the list).
interface Tick {
  downloading?: number;
  checking?: number;
  queued?: number;
  torrents?: Record<string, number | null>;
}

function run(ticks: Tick[]): number[] {
  const watch = new CompletionWatch();
  const statuses = new Map<string, number>();
  const fired: number[] = [];
  ticks.forEach((tick, at) => {
    for (const [hash, status] of Object.entries(tick.torrents ?? {})) {
      if (status === null) {
        statuses.delete(hash);
      } else {
        statuses.set(hash, status);
        watch.noteTorrent(hash, status);
      }
    }
    const map: UiValue = {
      num_downloading_torrents: tick.downloading ?? 0,
      num_checking_torrents: tick.checking ?? 0,
      num_queued_download_torrents: tick.queued ?? 0,
      num_seeding_torrents: 1,
    };
    if (watch.tick(map, (hash) => statuses.get(hash))) {
      fired.push(at);
    }
  });
  return fired;
}

test('the downloads are complete once, after something was downloaded', () => {
  const cases: [string, Tick[], number[]][] = [
    ['nothing ever downloads: never', [{}, {}, {}], []],
    ['only seeding torrents: never', [{ torrents: { a: 5 } }, {}], []],
    [
      'the only download finishes',
      [{ downloading: 1, torrents: { a: 3 } }, { downloading: 1 }, { torrents: { a: 5 } }],
      [2],
    ],
    [
      'once, not again while idle, and again after a new download',
      [
        { downloading: 1, torrents: { a: 3 } },
        { torrents: { a: 5 } },
        {},
        { downloading: 1, torrents: { b: 3 } },
        { torrents: { b: 5 } },
      ],
      [1, 4],
    ],
    [
      'the next in the download queue keeps it waiting',
      [
        { downloading: 1, queued: 1, torrents: { a: 3 } },
        { queued: 1, torrents: { a: 5 } },
        { downloading: 1, torrents: { b: 3 } },
        { torrents: { b: 5 } },
      ],
      [3],
    ],
    [
      'a recheck after the download keeps it waiting',
      [
        { downloading: 1, torrents: { a: 3 } },
        { checking: 1, torrents: { a: 1 } },
        { torrents: { a: 5 } },
      ],
      [2],
    ],
    [
      'a download paused half way is not complete',
      [{ downloading: 1, torrents: { a: 3 } }, { torrents: { a: 8 } }, {}],
      [],
    ],
    [
      'a paused download that is deleted no longer holds it back',
      [{ downloading: 1, torrents: { a: 3 } }, { torrents: { a: 8 } }, { torrents: { a: null } }],
      [2],
    ],
    [
      "the map's count is late: the torrent's own status still says downloading",
      [{ downloading: 1, torrents: { a: 3 } }, { torrents: {} }, { torrents: { a: 5 } }],
      [2],
    ],
    [
      'a torrent fetching metadata counts as a download',
      [{ torrents: { m: 2 } }, { torrents: { m: 3 } }, { torrents: { m: 5 } }],
      [2],
    ],
  ];
  for (const [name, ticks, fired] of cases) {
    assert.deepEqual(run(ticks), fired, name);
  }
});

test('the power choices are the client values 1 to 5, 0 being none', () => {
  assert.deepEqual(
    kPowerChoices.filter((c) => c.value > 0).map((c) => [c.value, c.text]),
    [
      [1, 'Close when complete'],
      [2, 'Hibernate when complete'],
      [3, 'Reboot when complete'],
      [4, 'Shutdown when complete'],
      [5, 'Standby when complete'],
    ],
  );
  assert.deepEqual(
    [0, 1, 5, 6, -1, '4', null].map((value) => isPowerChoice(value)),
    [false, true, true, false, false, false, false],
  );
});

test("the graph reads the client's size texts back and scales in steps", () => {
  for (const bytes of [0, 1, 1023, 1024, 5000, 123_456, 9_999_999, 3.2e9]) {
    const back = bytesOfSizeText(sizeText(bytes));
    assert.ok(back <= bytes && back >= bytes * 0.99, `${bytes} read back as ${back}`);
  }
  for (const text of ['', 'fast', '12 parsecs', null, 5]) {
    assert.equal(bytesOfSizeText(text), 0);
  }
  assert.deepEqual(
    [0, 999, 1001, 1500, 2001, 4999, 5001, 99_999, 100_001].map(graphScale),
    [1000, 1000, 2000, 2000, 5000, 5000, 10_000, 100_000, 200_000],
  );
});

test('the graph keeps the last samples in a fixed ring, oldest first', () => {
  const ring = new SampleRing(4);
  for (const value of [1, 2, 3, 4, 5, 6, Number.NaN, -3]) {
    ring.push(value);
  }
  assert.equal(ring.length, 4);
  assert.deepEqual(
    [0, 1, 2, 3].map((i) => ring.at(i)),
    [5, 6, 0, 0],
  );
  assert.equal(ring.max(), 6);
});

test("a graph narrower than its samples keeps each column's peak", () => {
  const ring = new SampleRing(kGraphSamples);
  for (const value of [0, 0, 0, 900, 0, 0, 0, 0, 0, 7]) {
    ring.push(value);
  }
  // 600 samples on 120 columns: five a column, the newest in the last
  const peaks = [...columnPeaks(ring, 120)];
  assert.ok(peaks.slice(0, 118).every(Number.isNaN), 'nothing before the first sample');
  assert.deepEqual(peaks.slice(118), [900, 7]);
  // wider than the samples: every column shows the sample under it
  const wide = [...columnPeaks(ring, 1200)];
  assert.equal(wide.filter((peak) => peak === 900).length, 2);
  assert.equal(wide.at(-1), 7);
  // a full ring fills every column
  for (let i = 0; i < kGraphSamples; i += 1) {
    ring.push(i);
  }
  assert.deepEqual([...columnPeaks(ring, 3)], [199, 399, 599]);
});

test('the network popup shows the map, the ports and the address', () => {
  const map: UiValue = {
    img: 1,
    num_checking_torrents: 1,
    num_downloading_torrents: 2,
    num_error_torrents: 3,
    num_stopped_torrents: 4,
    num_queued_download_torrents: 5,
    num_queued_seeding_torrents: 6,
    num_seeding_torrents: 7,
    num_upload_only_torrents: 8,
    num_storage_moving: 9,
    peers: 10,
    dht_peers: 11,
    nodes: 12,
    downloaded: '1.50 MB',
    uploaded: '',
    create_queued: 13,
  };
  const rows = new Map(networkRows(map, { port: 6881, sslPort: 4433, address: '' }));
  assert.deepEqual(Object.fromEntries(rows), {
    Port: '6881',
    'SSL Port': '4433',
    Checking: '1',
    Downloading: '2',
    Error: '3',
    Stopped: '4',
    Queued: '11',
    Seeding: '7',
    'Upload Only': '8',
    Moving: '9',
    Peers: '10',
    'DHT Peers': '11',
    'DHT Nodes': '12',
    Downloaded: '1.50 MB',
    Uploaded: '0 bytes',
    'Threat Checks Processing': '0',
    'Threat Checks Queued': '0',
    'Queued For Creation': '13',
    'External Address': '-',
  });
  assert.equal(
    new Map(networkRows(null, { port: null, sslPort: null, address: '' })).get('Port'),
    '-',
  );
  assert.deepEqual(
    [0, 1, 2, undefined].map((img) => networkStateOf({ img: img ?? null })),
    ['not-listening', 'firewalled', 'connected', 'not-listening'],
  );
  assert.deepEqual(portsOf([6881, 4433]), { port: 6881, sslPort: 4433 });
  assert.equal(portsOf([6881]), null);
});
