// The live fields of "update_torrent": a tick's events applied together, listeners told once
// with the torrents that changed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { TorrentLive } from '../src/stores/torrent-live';
import { hashOf } from './support/torrent-maps';

function update(hash: string, fields: Record<string, UiValue>): UiValue {
  return [{ hash, status_title: 3, pct_done: 0, down_speed: 0, ...fields }, [], []];
}

test("a tick's updates are applied together and heard once", () => {
  const flushes: (() => void)[] = [];
  const live = new TorrentLive((flush) => flushes.push(flush));
  const heard: string[][] = [];
  live.subscribe((changed) => heard.push([...changed].sort()));

  live.take(update(hashOf(1), { pct_done: 10 }));
  live.take(update(hashOf(2).toUpperCase(), { pct_done: 20 })); // keyed in lower case
  live.take(update(hashOf(1), { pct_done: 11 })); // the latest of the tick wins
  live.take(update('not a hash', { pct_done: 1 }));
  live.take(null);
  assert.equal(flushes.length, 1, 'one flush per tick');
  assert.equal(live.get(hashOf(1)), undefined, 'nothing applied before the tick ends');
  flushes.shift()?.();
  assert.deepEqual(heard, [[hashOf(1), hashOf(2)]]);
  assert.equal(live.get(hashOf(1))?.pctDone, 11);
  assert.equal(live.get(hashOf(2))?.pctDone, 20);

  // the next tick: an unchanged torrent is not news
  live.take(update(hashOf(1), { pct_done: 11 }));
  live.take(update(hashOf(2), { pct_done: 21, down_speed: 1340, eta: '00:00:59' }));
  flushes.shift()?.();
  assert.deepEqual(heard[1], [hashOf(2)]);
  assert.deepEqual(
    [live.get(hashOf(2))?.downSpeed, live.get(hashOf(2))?.eta, live.get(hashOf(2))?.statusTitle],
    [1340, '00:00:59', 3],
  );
});

test('a change of any one live field of the status map is news', () => {
  const flushes: (() => void)[] = [];
  const live = new TorrentLive((flush) => flushes.push(flush));
  const heard: string[][] = [];
  live.subscribe((changed) => heard.push([...changed]));
  const base: Record<string, number | string> = {
    status_title: 3,
    pct_done: 50,
    total_downloaded_string: '1 MB',
    total_uploaded_string: '2 MB',
    total_down: 1,
    total_up: 2,
    down_speed: 3,
    up_speed: 4,
    seeds: 5,
    peers: 6,
    _seeds: 7,
    _peers: 8,
    eta: '1m',
    ratio: 2,
    last_seen: 'today',
  };
  live.take(update(hashOf(1), base));
  flushes.shift()?.();
  for (const [key, value] of Object.entries(base)) {
    const changed = typeof value === 'number' ? value + 1 : `${value}!`;
    live.take(update(hashOf(1), { ...base, [key]: changed }));
    flushes.shift()?.();
    assert.deepEqual(heard.at(-1), [hashOf(1)], key);
    assert.equal(heard.length, 2, `${key} heard once`);
    live.take(update(hashOf(1), base));
    flushes.shift()?.();
    heard.length = 1;
  }
  // what the page does not show is no news
  live.take(update(hashOf(1), { ...base, queue: 4, upload_speed_string: '1 kB/s' }));
  assert.equal(flushes.length, 0);
});

test('the order of a tick may change; a forgotten torrent comes back afresh', () => {
  const flushes: (() => void)[] = [];
  const live = new TorrentLive((flush) => flushes.push(flush));
  const heard: string[][] = [];
  live.subscribe((changed) => heard.push([...changed].sort()));
  const tick = (...updates: [number, number][]) => {
    for (const [n, pct] of updates) {
      live.take(update(hashOf(n), { pct_done: pct }));
    }
    flushes.shift()?.();
  };
  tick([1, 10], [2, 20], [3, 30]);
  tick([3, 30], [1, 10], [2, 21]);
  tick([2, 21], [4, 40], [3, 31], [1, 10]);
  live.forget(hashOf(1));
  assert.equal(live.get(hashOf(1)), undefined);
  tick([2, 21], [3, 31], [1, 10], [4, 40]);
  live.forget(hashOf(4));
  tick([2, 21], [3, 31], [1, 10], [4, 40]);
  live.forget(hashOf(3)); // and heard again in the same order
  tick([2, 21], [3, 31], [1, 10], [4, 40]);
  assert.deepEqual(heard, [
    [hashOf(1), hashOf(2), hashOf(3)],
    [hashOf(2)],
    [hashOf(3), hashOf(4)],
    [hashOf(1)],
    [hashOf(4)],
    [hashOf(3)],
  ]);
  assert.deepEqual(
    [1, 2, 3, 4].map((n) => live.get(hashOf(n))?.pctDone),
    [10, 21, 31, 40],
  );
});
