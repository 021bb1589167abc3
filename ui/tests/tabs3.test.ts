// The peers' flags, the tracker manager's fields and the SSL dialog's input handling.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  changedOptions,
  kTrackerOptions,
  optionNumber,
  savedTrackersOf,
  type TrackerOption,
} from '../src/dialogs/tracker-manager-dialog';
import { sslArguments } from '../src/dialogs/ssl-info-dialog';
import { flagSource } from '../src/tabs/peers-tab';
import type { UiValue } from '../src/bridge/ui-value';

test('a flag is named by the lower-case code, anything else is the unknown flag', () => {
  for (const [code, source] of [
    ['de', 'flags/de.svg'],
    ['xx', 'flags/xx.svg'],
    ['DE', 'flags/xx.svg'],
    ['../x', 'flags/xx.svg'],
    ['', 'flags/xx.svg'],
  ]) {
    assert.equal(flagSource(code ?? ''), source, code);
  }
});

describe('tracker manager', () => {
  const option = (set: string): TrackerOption => {
    const found = kTrackerOptions.find((o) => o.set === set);
    assert.ok(found, set);
    return found;
  };

  test('each option is read and written through its own pair of commands', () => {
    assert.equal(new Set(kTrackerOptions.map((o) => o.set)).size, kTrackerOptions.length);
    for (const o of kTrackerOptions) {
      assert.equal(o.get, o.set.replace(/^set_/, 'get_'));
    }
  });

  test('a number field takes a whole number from 0 the client can hold', () => {
    for (const [text, value] of [
      ['0', 0],
      [' 120 ', 120],
      ['2147483647', 2147483647],
      ['2147483648', null],
      ['-1', null],
      ['1.5', null],
      ['1e3', null],
      ['', null],
    ] as const) {
      assert.equal(optionNumber(text), value, text);
    }
  });

  test('only what changed is sent, and a bad field stops it all', () => {
    const want = option('set_tracker_num_want');
    const udp = option('set_tracker_prefer_udp');
    const backoff = option('set_tracker_backoff');
    const before = new Map<TrackerOption, UiValue>([
      [want, 200],
      [udp, true],
      [backoff, 250],
    ]);
    assert.deepEqual(
      changedOptions(
        before,
        new Map<TrackerOption, string | boolean>([
          [want, '200'],
          [udp, true],
          [backoff, '250'],
        ]),
      ),
      { send: [] },
    );
    assert.deepEqual(
      changedOptions(
        before,
        new Map<TrackerOption, string | boolean>([
          [want, '50'],
          [udp, false],
          [backoff, '250'],
        ]),
      ),
      {
        send: [
          [udp, false],
          [want, 50],
        ],
      },
    );
    assert.deepEqual(
      changedOptions(
        before,
        new Map<TrackerOption, string | boolean>([
          [udp, false],
          [backoff, 'soon'],
        ]),
      ),
      { error: 'Tracker backoff: a whole number from 0 to 2147483647' },
    );
  });

  test('saved trackers: one a line, each once, and nothing that is no tracker', () => {
    assert.deepEqual(
      savedTrackersOf(' udp://a.example:80\n\nhttp://b.example/announce\nudp://a.example:80\n'),
      ['udp://a.example:80', 'http://b.example/announce'],
    );
    assert.deepEqual(savedTrackersOf('udp://a.example:80\nftp://c.example/'), {
      error: 'Not a tracker address: ftp://c.example/',
    });
  });
});

test('SSL credentials: certificate and key needed, full paths, the password as typed', () => {
  const fields = (certificate: string, privateKey: string, dhParams = '', password = '') => ({
    certificate,
    privateKey,
    dhParams,
    password,
  });
  for (const [given, result] of [
    [
      fields(' /k/c.pem ', '/k/key.pem', '', ' pass word '),
      ['/k/c.pem', '/k/key.pem', '', ' pass word '],
    ],
    [fields('/k/c.pem', '/k/key.pem', '/k/dh.pem'), ['/k/c.pem', '/k/key.pem', '/k/dh.pem', '']],
    [fields('  ', '/k/key.pem'), { error: 'Choose the SSL certificate.' }],
    [fields('/k/c.pem', ''), { error: 'Choose the SSL private key.' }],
    [fields('c.pem', '/k/key.pem'), { error: "SSL Certificate: give the file's full path." }],
    [
      fields('/k/c.pem', '/k/key.pem', 'dh.pem'),
      { error: "Diffie-Hellman Parameter File: give the file's full path." },
    ],
  ] as const) {
    assert.deepEqual(sslArguments(given), result);
  }
});
