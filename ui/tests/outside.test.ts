// What the pages make of the outside world's answers: the release feed, the version order,
// when the automatic check is due, and the live-tracker list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  trackersFromList,
  kMostListedTrackers,
  withListedTrackers,
} from '../src/services/tracker-list';
import {
  automaticCheckDue,
  compareVersions,
  kDayMs,
  parseFeed,
  runningVersion,
} from '../src/services/update-feed';

test('feed: the fields are read, changes cleaned to one line each, bad feeds named', () => {
  const feed = parseFeed(
    JSON.stringify({
      version: ' 3.0.1 ',
      released: '2027-01-31',
      page: 'https://example.org/release/3.0.1',
      changes: ['Faster start', 'Two\nlines', 7, '   ', 'x'.repeat(400)],
      extra: true,
    }),
  );
  assert.equal(feed.version, '3.0.1');
  assert.equal(feed.released, '2027-01-31');
  assert.deepEqual(feed.changes.slice(0, 2), ['Faster start', 'Two lines']);
  assert.equal(feed.changes.length, 3);
  assert.equal(feed.changes[2]?.length, 300);

  const cases: [string, RegExp][] = [
    ['not json', /not JSON/],
    ['[1]', /not a JSON object/],
    ['{"page":"https://a.b/"}', /no version/],
    ['{"version":"3.x","page":"https://a.b/"}', /no version/],
    ['{"version":"3.0"}', /no release page/],
    ['{"version":"3.0","page":"javascript:alert(1)"}', /no release page/],
    ['{"version":"3.0","page":"file:///etc/passwd"}', /no release page/],
  ];
  for (const [text, error] of cases) {
    assert.throws(() => parseFeed(text), error, text);
  }
});

test('versions compare by number, part by part, missing parts as 0', () => {
  const cases: [string, string, number][] = [
    ['3.0.0', '2.9.6.0', 1],
    ['2.9.6.0', '2.9.6', 0],
    ['2.10', '2.9.6.0', 1],
    ['2.9.5.9', '2.9.6.0', -1],
  ];
  for (const [a, b, sign] of cases) {
    assert.equal(Math.sign(compareVersions(a, b)), sign, `${a} vs ${b}`);
  }
  const answer = Array<string>(13).fill('');
  answer[12] = ' (x64) 2.9.6.0';
  assert.equal(runningVersion(answer), '2.9.6.0');
  assert.equal(runningVersion([]), null);
  assert.equal(runningVersion(null), null);
});

test('the automatic check: on, and a day after the last one (or a clock set back)', () => {
  const now = 100 * kDayMs;
  assert.equal(automaticCheckDue(true, 0, now), true);
  assert.equal(automaticCheckDue(true, now - kDayMs + 1, now), false);
  assert.equal(automaticCheckDue(true, now - kDayMs, now), true);
  assert.equal(automaticCheckDue(true, now + 5, now), true);
  assert.equal(automaticCheckDue(false, 0, now), false);
});

test('tracker list: http, https and udp trackers, each once, bounded', () => {
  const text = [
    'udp://tracker.one:1337/announce',
    '',
    '# a comment',
    'http://tracker.two/announce\r',
    'udp://tracker.one:1337/announce',
    'wss://tracker.three/announce',
    'file:///etc/passwd',
    'javascript:alert(1)',
    'https://tracker.four/announce https://tracker.five/announce',
    'not a url',
    `https://long.example/${'a'.repeat(3000)}`,
  ].join('\n');
  assert.deepEqual(trackersFromList(text), [
    'udp://tracker.one:1337/announce',
    'http://tracker.two/announce',
  ]);
  const many = Array.from({ length: 500 }, (_, i) => `udp://t${i}.example:80/announce`).join('\n');
  assert.equal(trackersFromList(many).length, kMostListedTrackers);

  assert.equal(
    withListedTrackers('udp://mine:1/a\n\n', ['http://new/a', 'udp://mine:1/a']),
    'udp://mine:1/a\nhttp://new/a\n',
  );
  assert.equal(withListedTrackers('', []), '');
});
