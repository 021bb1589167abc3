// The virtual list's logic: which rows are drawn, the selection and its keyboard moves, and a
// sorted order following changed rows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poolSize, visibleRange } from '../src/list/range';
import { moveTarget, Selection } from '../src/list/selection';
import { resortChanged, sortedOrder } from '../src/list/sort';
import { etaSeconds, kTorrentColumns } from '../src/list/torrent-columns';

test('the drawn rows cover the viewport plus the overscan, within the list', () => {
  // viewport 240 px of 24 px rows: 10 rows, 11 with a partial one, plus 20 overscan
  assert.equal(poolSize(240, 24), 31);
  const cases: [number, number, { first: number; end: number }][] = [
    [0, 1000, { first: 0, end: 31 }],
    [24 * 500, 1000, { first: 490, end: 521 }],
    [24 * 500 + 23, 1000, { first: 490, end: 521 }],
    [24 * 995, 1000, { first: 969, end: 1000 }], // the end stays full
    [-50, 1000, { first: 0, end: 31 }], // elastic overscroll
    [0, 5, { first: 0, end: 5 }],
    [1000, 0, { first: 0, end: 0 }],
  ];
  for (const [scrollTop, count, range] of cases) {
    assert.deepEqual(visibleRange(scrollTop, 240, 24, count), range, `${scrollTop}/${count}`);
  }
  // the pool does not depend on the number of rows
  assert.equal(
    visibleRange(24 * 25_000, 240, 24, 50_000).end -
      visibleRange(24 * 25_000, 240, 24, 50_000).first,
    31,
  );
});

test('keys move the focus within the list', () => {
  const cases: [Parameters<typeof moveTarget>[0], number, number][] = [
    ['ArrowDown', 3, 4],
    ['ArrowDown', 9, 9],
    ['ArrowUp', 0, 0],
    ['ArrowUp', 5, 4],
    ['Home', 5, 0],
    ['End', 5, 9],
    ['PageDown', 0, 3], // a page of 4 rows moves by 3, keeping one row in view
    ['PageDown', 8, 9],
    ['PageUp', 2, 0],
    ['ArrowDown', -1, 0], // nothing focused yet
    ['ArrowUp', -1, 9],
  ];
  for (const [key, from, to] of cases) {
    assert.equal(moveTarget(key, from, 10, 4), to, `${key} from ${from}`);
  }
  assert.equal(moveTarget('Home', 0, 0, 4), -1);
});

test('selection: only, toggle, ranges from the anchor, all as a flag', () => {
  const keys = ['a', 'b', 'c', 'd', 'e'];
  const keyAt = (index: number) => keys[index];
  const chosen = (selection: Selection) => keys.filter((key) => selection.has(key));
  const selection = new Selection();

  selection.only('b');
  selection.extendTo(3, 1, keyAt); // shift+click on d
  assert.deepEqual(chosen(selection), ['b', 'c', 'd']);
  selection.extendTo(0, 1, keyAt); // the anchor stays at b
  assert.deepEqual(chosen(selection), ['a', 'b']);
  assert.equal(selection.anchor, 'b');
  assert.equal(selection.focus, 'a');
  selection.toggle('d');
  assert.deepEqual(chosen(selection), ['a', 'b', 'd']);
  assert.equal(selection.anchor, 'd');
  selection.extendTo(4, -1, keyAt); // the anchor left the list: the range starts at the target
  assert.deepEqual(chosen(selection), ['e']);

  selection.selectAll();
  assert.ok(selection.isAll);
  assert.equal(selection.count(50_000), 50_000);
  assert.ok(selection.has('never seen')); // every key, none stored
  selection.toggle('c');
  assert.ok(!selection.isAll);
  assert.deepEqual(chosen(selection), ['a', 'b', 'd', 'e']);
  assert.equal(selection.count(5), 4);
  selection.forget((key) => key === 'c' || key === 'e');
  assert.equal(selection.count(3), 3);
  assert.equal(selection.focus, null);
});

test('a sorted order takes changed rows back to their places', () => {
  const values = new Map<string, number>();
  const compare = (a: string, b: string) => (values.get(a) ?? 0) - (values.get(b) ?? 0);
  const keys = Array.from({ length: 200 }, (_, n) => `k${n}`);
  keys.forEach((key, n) => values.set(key, (n * 37) % 101));
  const order = sortedOrder(keys, compare);
  // ties keep the list's order
  const tied = order.filter((key) => values.get(key) === values.get('k0'));
  assert.deepEqual(tied, ['k0', 'k101']);

  for (const [changed, moved] of [
    [['k5', 'k17', 'k150'], true], // a few: merged back
    [keys.slice(0, 60), true], // many: sorted again
    [['k7'], false], // changed, but its key did not
  ] as const) {
    if (moved) {
      changed.forEach((key, n) => values.set(key, (n * 53 + 11) % 97));
    }
    const before = [...order];
    assert.equal(resortChanged(order, new Set(changed), compare), moved);
    assert.deepEqual([...order].sort(), [...before].sort(), 'the same rows');
    for (let n = 1; n < order.length; n += 1) {
      assert.ok(compare(order[n - 1] as string, order[n] as string) <= 0, `in order at ${n}`);
    }
  }
});

test('the grid has its 21 columns and sorts the ETA by its seconds', () => {
  assert.deepEqual(
    kTorrentColumns.map((column) => column.caption || `(${column.label})`),
    [
      '(Selected)',
      '(Threat State)',
      '(Status)',
      'Name',
      '% Done',
      'Size',
      'Downloaded',
      'Download Rate',
      'Uploaded',
      'Upload Rate',
      'Seeds',
      'Peers',
      'ETA',
      'Ratio',
      'Added On',
      'Completed On',
      'Category',
      'Download Limit',
      'Files',
      'Last Seen Complete',
      'Upload Limit',
    ],
  );
  const etas = ['2 days 07:33:20', '', '00:00:59', '1 day 00:00:00', '01:02:05'];
  assert.deepEqual(
    [...etas].sort((a, b) => etaSeconds(a) - etaSeconds(b)),
    ['00:00:59', '01:02:05', '1 day 00:00:00', '2 days 07:33:20', ''],
  );
});
