// The grid's texts for numbers: the client's size breakdown, rates, percentages, ratios,
// durations, dates and limits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  durationText,
  limitText,
  localTimeText,
  percentText,
  rateText,
  ratioText,
  sizeText,
} from '../src/list/format';

test('sizes: bytes below 1024, then three significant digits, truncated', () => {
  const cases: [number, string][] = [
    [0, '0 bytes'],
    [-5, '0 bytes'],
    [Number.NaN, '0 bytes'],
    [1, '1 bytes'],
    [1023, '1023 bytes'],
    [1024, '1.00 KB'],
    [1340, '1.30 KB'],
    [23_506, '22.9 KB'],
    [2_400_016, '2.28 MB'],
    [1_048_575, '1023 KB'], // four digits rather than rounding up into 1.00 MB
    [1_048_576, '1.00 MB'],
    [10 * 1024 ** 3 - 1, '9.99 GB'],
    [150 * 1024 ** 4, '150 TB'],
    [2 ** 60, '1.00 EB'],
    [Number.MAX_SAFE_INTEGER, '7.99 PB'],
  ];
  for (const [bytes, text] of cases) {
    assert.equal(sizeText(bytes), text, `${bytes}`);
  }
});

test('rates carry /s and nothing is shown for no traffic', () => {
  assert.equal(rateText(0), '');
  assert.equal(rateText(0.5), '');
  assert.equal(rateText(1340), '1.30 KB/s');
  assert.equal(rateText(512), '512 bytes/s');
});

test('durations break down into days and a clock', () => {
  const cases: [number, string][] = [
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3725, '01:02:05'],
    [86_400, '1 day 00:00:00'],
    [90_061, '1 day 01:01:01'],
    [200_000, '2 days 07:33:20'],
    [365 * 86_400, '00:00:00'], // the day of the year starts again
    [366 * 86_400, '1 day 00:00:00'],
    [-30, '00:00:00'], // overdue: due now
  ];
  for (const [seconds, text] of cases) {
    assert.equal(durationText(seconds), text, `${seconds}`);
  }
});

test('percentages, ratios, dates and limits', () => {
  assert.equal(percentText(99.9), '99%');
  assert.equal(percentText(100), '100%');
  assert.equal(ratioText(0), '0.000');
  assert.equal(ratioText(1 / 3), '0.333');
  assert.equal(ratioText(2.0005), '2.001');
  assert.equal(localTimeText(0), '');
  assert.equal(localTimeText(-1), '');
  const when = new Date(2024, 4, 1, 9, 5, 7); // local time
  assert.equal(localTimeText(when.getTime() / 1000), '2024-05-01 09:05:07');
  const limits: [number, string][] = [
    [-1, ''],
    [0, '0 KB/s'],
    [5000, '5 KB/s'],
    [900_000, '900 KB/s'],
    [1_000_000, '1 MB/s'],
    [100_000_000, '100 MB/s'],
  ];
  for (const [limit, text] of limits) {
    assert.equal(limitText(limit), text, `${limit}`);
  }
});
