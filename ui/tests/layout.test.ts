// The main window's layout logic: the grid's column layout and what comes back of a stored
// one, the order both views draw (filter, sort, facet counts kept from the changed torrents
// alone), the stored layout values and their writes held back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { facetOf, LayoutWriter, sortOf, splitOf, tabOf } from '../src/components/layout-state';
import { ColumnLayout } from '../src/list/column-layout';
import { mergeChanged, sortedOrder } from '../src/list/sort';
import { kStatusFacets, textMatcher } from '../src/list/torrent-filter';
import { TorrentOrder } from '../src/list/torrent-order';
import { TorrentList } from '../src/stores/torrent-list';
import { TorrentLive } from '../src/stores/torrent-live';
import type { TorrentRow } from '../src/stores/torrent-row';
import { hashOf } from './support/torrent-maps';

const kColumns = ['check', 'name', 'size', 'eta', 'ratio'].map((id, at) => ({
  id,
  width: 50 + at,
}));

test('a stored column layout comes back as far as it still fits the columns', () => {
  const cases: [string, UiValue | undefined, string[], Record<string, number>][] = [
    ['nothing stored', undefined, ['check', 'name', 'size', 'eta', 'ratio'], {}],
    ['not a layout', 'junk', ['check', 'name', 'size', 'eta', 'ratio'], {}],
    [
      'a column gone and one new: the new one at the end',
      { order: ['ratio', 'gone', 'name', 'check', 'size'], widths: {}, hidden: [] },
      ['ratio', 'name', 'check', 'size', 'eta'],
      {},
    ],
    [
      'hidden columns, widths clamped, a bad width and a duplicate ignored',
      {
        order: ['name', 'name', 'check'],
        widths: { name: 5, size: 99_999, eta: 'wide', gone: 70 },
        hidden: ['eta', 'gone'],
      },
      ['name', 'check', 'size', 'ratio'],
      { name: 24, size: 2000 },
    ],
    [
      'everything hidden shows everything',
      { hidden: ['check', 'name', 'size', 'eta', 'ratio'] },
      ['check', 'name', 'size', 'eta', 'ratio'],
      {},
    ],
  ];
  for (const [what, stored, shown, widths] of cases) {
    const layout = new ColumnLayout(kColumns, stored);
    assert.deepEqual(
      layout.shown.map((index) => kColumns[index]?.id),
      shown,
      what,
    );
    assert.deepEqual(layout.toJSON().widths, widths, what);
    // what it stores reads back the same
    assert.deepEqual(new ColumnLayout(kColumns, { ...layout.toJSON() }).toJSON(), layout.toJSON());
  }
});

test('columns move among the shown ones, and the last one stays shown', () => {
  const layout = new ColumnLayout(kColumns);
  const shown = (): string[] => layout.shown.map((index) => kColumns[index]?.id ?? '?');
  assert.equal(layout.toggle('size'), false);
  // moving right past the hidden size lands after eta
  assert.equal(layout.move('name', 1), true);
  assert.deepEqual(shown(), ['check', 'eta', 'name', 'ratio']);
  assert.equal(layout.move('check', -1), false, 'the first stays first');
  assert.equal(layout.moveTo('ratio', 0), true);
  assert.deepEqual(shown(), ['ratio', 'check', 'eta', 'name']);
  assert.equal(layout.moveTo('name', 99), false, 'the last is last already');
  // size, shown again, keeps its place among all columns
  layout.toggle('size');
  assert.deepEqual(
    shown(),
    ['ratio', 'check', 'eta', 'name', 'size'].sort(
      (a, b) => layout.allInOrder.indexOf(a) - layout.allInOrder.indexOf(b),
    ),
  );
  for (const id of ['ratio', 'check', 'eta', 'name', 'size']) {
    layout.toggle(id);
  }
  assert.equal(shown().length, 1, 'one column is left');
  layout.setWidth('size', 10);
  assert.equal(layout.width('size'), 24);
  layout.reset();
  assert.deepEqual(shown(), ['check', 'name', 'size', 'eta', 'ratio']);
  assert.equal(layout.width('size'), 52);
});

test('a changed key merged back gives the order a full sort gives', () => {
  const keys = Array.from({ length: 200 }, (_, at) => `k${at}`);
  const value = new Map(keys.map((key, at) => [key, (at * 37) % 101]));
  const compare = (a: string, b: string): number =>
    (value.get(a) ?? 0) - (value.get(b) ?? 0) || keys.indexOf(a) - keys.indexOf(b);
  let order = sortedOrder(keys, compare);
  const shown = new Set(keys);
  for (let round = 0; round < 20; round += 1) {
    const changed = new Set(keys.filter((_, at) => (at * 7 + round) % 23 === 0));
    for (const key of changed) {
      value.set(key, (round * 13 + keys.indexOf(key)) % 97);
      // some leave the filter, some come back
      if ((round + keys.indexOf(key)) % 3 === 0) {
        shown.delete(key);
      } else {
        shown.add(key);
      }
    }
    order = mergeChanged(order, changed, (key) => shown.has(key), compare);
    assert.deepEqual(
      order,
      sortedOrder(
        keys.filter((key) => shown.has(key)),
        compare,
      ),
      `round ${round}`,
    );
  }
});

test('the text filter takes every word, and a word with "-" out', () => {
  const cases: [string, string, boolean][] = [
    ['', 'anything', true],
    ['ubuntu', 'Ubuntu 24.04 ISO', true],
    ['ubuntu iso', 'Ubuntu 24.04 ISO', true],
    ['ubuntu deb', 'Ubuntu 24.04 ISO', false],
    ['ubuntu -iso', 'Ubuntu 24.04 ISO', false],
    ['-iso', 'Debian netinst', true],
    ['  -  ', 'anything', true],
  ];
  for (const [text, name, expected] of cases) {
    assert.equal(textMatcher(text)(name), expected, `"${text}" on "${name}"`);
  }
});

function row(n: number, fields: Partial<TorrentRow> = {}): TorrentRow {
  return {
    hash: hashOf(n),
    name: `torrent ${n}`,
    sizeBytes: n * 1000,
    fileCount: 1,
    added: '',
    completed: '',
    category: '',
    uploadLimit: -1,
    downloadLimit: -1,
    state: 'started',
    queuePosition: n,
    hasMetadata: true,
    sequentialDownload: false,
    uploadMode: false,
    shareMode: false,
    superSeeding: false,
    trackers: [],
    webSeeds: [],
    savePath: '/downloads',
    ...fields,
  };
}

function tick(n: number, title: number, down: number): UiValue {
  return [
    { hash: hashOf(n), status_title: title, pct_done: title === 5 ? 100 : 40, down_speed: down },
    [],
    [],
  ];
}

test('the order follows filter, sort and ticks; the counts equal a fresh count', () => {
  const list = new TorrentList();
  const flushes: (() => void)[] = [];
  const live = new TorrentLive((flush) => flushes.push(flush));
  const model = new TorrentOrder(list, live);
  const categories = ['linux', 'music', ''];
  for (let n = 1; n <= 30; n += 1) {
    list.put(
      row(n, { category: categories[n % 3] ?? '', state: n % 10 === 0 ? 'stopped' : 'started' }),
    );
  }
  const names = (): number[] => model.shownOrder.map((hash) => parseInt(hash, 16));
  const recount = (): TorrentOrder => {
    // a model of its own, counting the same list and live fields from scratch
    const fresh = new TorrentOrder(list, live);
    fresh.prepare();
    return fresh;
  };
  const sameCounts = (what: string): void => {
    const fresh = recount();
    for (const [facet] of kStatusFacets) {
      assert.equal(model.counts.status(facet), fresh.counts.status(facet), `${what}: ${facet}`);
    }
    for (const name of categories) {
      assert.equal(model.counts.category(name), fresh.counts.category(name), `${what}: ${name}`);
    }
  };

  model.setFilter({ text: '', status: 'downloading', category: 'music' });
  model.setSort({ column: 'size', descending: true });
  model.prepare();
  assert.deepEqual(names(), [], 'nothing downloads before the first tick');
  assert.equal(model.counts.status('stopped'), 3);
  assert.equal(model.counts.status('inactive'), 30);

  // ticks: 3 downloads (active for odd n), 5 seeds, the rest checking
  for (let round = 0; round < 4; round += 1) {
    for (let n = 1; n <= 30; n += 1) {
      if ((n + round) % 4 === 0) {
        const title = (n + round) % 3 === 0 ? 3 : (n + round) % 3 === 1 ? 5 : 1;
        live.take(tick(n, title, n % 2 === 1 ? 1000 : 0));
      }
    }
    flushes.splice(0).forEach((flush) => flush());
    model.prepare();
    const expected =
      list.size === 0
        ? []
        : [...list.inOrder()]
            .filter((each) => each.category === 'music' && each.state !== 'stopped')
            .filter((each) => live.get(each.hash)?.statusTitle === 3)
            .sort((a, b) => b.sizeBytes - a.sizeBytes)
            .map((each) => parseInt(each.hash, 16));
    assert.deepEqual(names(), expected, `round ${round}`);
    sameCounts(`round ${round}`);
  }
  assert.equal(model.counts.status('all'), 30);

  // the list changes: a torrent goes, a category changes; the text narrows further
  list.remove(hashOf(4));
  list.put(row(8, { category: 'music' }));
  model.setFilter({ text: 'torrent 1', status: 'all', category: null });
  model.prepare();
  // every word: "1" is in 21 too
  assert.deepEqual(names(), [21, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 1]);
  sameCounts('after the list changed');
  assert.equal(model.counts.category('music'), 10);
});

test('the selection is kept by torrent and moved by keys over the rows shown', () => {
  const list = new TorrentList();
  const live = new TorrentLive((flush) => flush());
  const model = new TorrentOrder(list, live);
  for (let n = 1; n <= 6; n += 1) {
    list.put(row(n));
  }
  model.prepare();
  const key = (name: string, shift = false, ctrl = false): number | undefined =>
    model.key({ key: name, shiftKey: shift, ctrlKey: ctrl, metaKey: false }, 3);
  assert.equal(key('ArrowDown'), 0);
  assert.equal(key('PageDown'), 2);
  assert.equal(key('ArrowDown', true), 3);
  assert.deepEqual(model.selectedHashes(), [hashOf(3), hashOf(4)]);
  assert.equal(key('x'), undefined);
  // sorted the other way round, the focus stays on its torrent
  model.setSort({ column: 'size', descending: true });
  model.prepare();
  assert.equal(model.indexOf(model.selection.focus ?? ''), 2);
  assert.deepEqual(model.selectedHashes(), [hashOf(4), hashOf(3)]);
  // a filter hides the focus: the keys start over from the rows shown
  model.setFilter({ text: 'torrent 1', status: 'all', category: null });
  model.prepare();
  assert.equal(key('ArrowDown'), 0);
  assert.deepEqual(model.selectedHashes(), [hashOf(1)]);
  const before = model.selectionVersion;
  model.selectAll(true);
  assert.ok(model.selectionVersion > before);
});

test('stored layout values read back, anything else as the default', () => {
  const ids = ['name', 'size'];
  assert.deepEqual(sortOf({ column: 'size', descending: true }, ids), {
    column: 'size',
    descending: true,
  });
  assert.equal(sortOf({ column: 'gone', descending: true }, ids), null);
  assert.deepEqual(sortOf({ column: 'name' }, ids), { column: 'name', descending: false });
  assert.equal(sortOf('size', ids), null);
  assert.deepEqual(
    [splitOf(40), splitOf(3), splitOf(99), splitOf('40'), splitOf(null)],
    [40, 15, 85, 60, 60],
  );
  assert.deepEqual([tabOf('Peers'), tabOf('peers'), tabOf(undefined)], ['Peers', 'Info', 'Info']);
  assert.deepEqual(facetOf({ status: 'seeding', category: 'linux' }), {
    status: 'seeding',
    category: 'linux',
  });
  assert.deepEqual(facetOf({ status: 'nonsense', category: 3 }), { status: 'all', category: null });
});

test('layout writes are held back and the last value of each key is stored once', async () => {
  const stored: [string, UiValue][] = [];
  const writer = new LayoutWriter(
    {
      layout: () => undefined,
      setLayout: (key, value) => {
        stored.push([key, value]);
        return key === 'bad' ? Promise.reject(new Error('disk full')) : Promise.resolve();
      },
    },
    10,
    () => stored.push(['reported', null]),
  );
  for (let share = 20; share <= 60; share += 5) {
    writer.save('main.splitter', share);
  }
  writer.save('main.tab', 'Files');
  writer.save('bad', 1);
  assert.deepEqual(stored, []);
  await new Promise((resolve) => setTimeout(resolve, 30));
  assert.deepEqual(stored, [
    ['main.splitter', 60],
    ['main.tab', 'Files'],
    ['bad', 1],
    ['reported', null],
  ]);
  writer.save('main.tab', 'Log');
  await writer.flush();
  assert.deepEqual(stored.at(-1), ['main.tab', 'Log']);
});
