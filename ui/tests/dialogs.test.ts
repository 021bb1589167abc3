// What the add dialog accepts and tells the user, and the values the confirmations close with.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { type AddCheck, type AddSource, checkAddInput } from '../src/dialogs/add-input';
import {
  kDeleteConfirmations,
  keepsAsking,
  kNo,
  kYes,
  valueForKey,
} from '../src/dialogs/dialog-values';

const hex = '0123456789abcdef0123456789abcdef01234567';

describe('add dialog input', () => {
  test('each source accepts what the client can add and explains the rest', () => {
    const ok = (value: string, kind: number): AddCheck => ({ ok: true, value, kind });
    const no = (message: string): AddCheck => ({ ok: false, message });
    const cases: [AddSource, string, AddCheck][] = [
      ['magnet', `magnet:?xt=urn:btih:${hex}`, ok(`magnet:?xt=urn:btih:${hex}`, 1)],
      [
        'magnet',
        `  magnet:?dn=x&xt=urn:btih:${hex.toUpperCase()}&tr=udp%3A%2F%2F127.0.0.1  `,
        ok(`magnet:?dn=x&xt=urn:btih:${hex.toUpperCase()}&tr=udp%3A%2F%2F127.0.0.1`, 1),
      ],
      [
        'magnet',
        'magnet:?xt=urn:btih:CIMHW5VNKFSXWEYTSJVXGCL3MFZGQYTP',
        ok('magnet:?xt=urn:btih:CIMHW5VNKFSXWEYTSJVXGCL3MFZGQYTP', 1),
      ],
      ['magnet', '', no('Enter a magnet link.')],
      [
        'magnet',
        'http://127.0.0.1/a.torrent',
        no('Not a magnet link: it must start with "magnet:?".'),
      ],
      ['magnet', hex, no('Not a magnet link: it must start with "magnet:?".')],
      ['magnet', 'magnet:?dn=name', no('The magnet link names no torrent hash (xt=urn:btih:...).')],
      [
        'magnet',
        `magnet:?xt=urn:btih:${hex.slice(1)}`,
        no('The magnet link names no torrent hash (xt=urn:btih:...).'),
      ],
      ['hash', hex.toUpperCase(), ok(hex, 2)],
      ['hash', ` ${hex}\n`, ok(hex, 2)],
      ['hash', '   ', no('Enter a torrent hash.')],
      ['hash', hex.slice(1), no('A torrent hash is 40 hexadecimal digits (0-9, a-f).')],
      ['hash', `${hex}0`, no('A torrent hash is 40 hexadecimal digits (0-9, a-f).')],
      ['hash', `g${hex.slice(1)}`, no('A torrent hash is 40 hexadecimal digits (0-9, a-f).')],
      [
        'hash',
        `magnet:?xt=urn:btih:${hex}`,
        no('A torrent hash is 40 hexadecimal digits (0-9, a-f).'),
      ],
      ['file', '/tmp/a b.torrent', ok('/tmp/a b.torrent', 0)],
      ['file', '/tmp/A.TORRENT', ok('/tmp/A.TORRENT', 0)],
      ['file', '', no('Enter a torrent file.')],
      ['file', 'a.torrent', no('Enter the full path of the torrent file, starting with "/".')],
      ['file', '/tmp/a.txt', no('Not a torrent file: its name must end in ".torrent".')],
    ];
    for (const [source, input, expected] of cases) {
      assert.deepEqual(
        checkAddInput(source, input),
        expected,
        `${source} ${JSON.stringify(input)}`,
      );
    }
  });
});

describe('confirmation values', () => {
  test('"Yes" is 1, "No" and Escape are 0, other keys leave the dialog open', () => {
    assert.equal(kYes, 1);
    assert.equal(kNo, 0);
    const cases: [string, number | undefined][] = [
      ['Escape', kNo],
      ['Enter', undefined],
      ['Delete', undefined],
      ['Tab', undefined],
    ];
    for (const [key, expected] of cases) {
      assert.equal(valueForKey(key, kNo), expected, key);
    }
  });

  test('only a stored "do not ask" stops the asking', () => {
    const cases: [unknown, boolean][] = [
      [undefined, true],
      [true, true],
      [false, false],
      [0, true],
      ['false', true],
    ];
    for (const [stored, expected] of cases) {
      assert.equal(keepsAsking(stored), expected, JSON.stringify(stored));
    }
    assert.notEqual(kDeleteConfirmations.delete.askKey, kDeleteConfirmations['delete-data'].askKey);
  });
});
