// The token-bearing base of the client's addresses, and the function keys the client gets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addressIn, baseOf } from '../src/bridge/address';
import { functionKeyNumber } from '../src/bridge/window-input';

test('the base is the path up to app/', () => {
  const token = 'ab'.repeat(32);
  const cases: [string, string][] = [
    [`/${token}/app/main.htm`, `/${token}/`],
    [`/${token}/app/dialogs/app/x.htm`, `/${token}/`],
    ['/app/main.htm', '/'],
    ['/main.htm', '/'],
    ['', '/'],
  ];
  for (const [pathname, base] of cases) {
    assert.equal(baseOf(pathname), base, pathname);
  }
  assert.equal(addressIn(`/${token}/`, 'api/store/log'), `/${token}/api/store/log`);
  assert.equal(addressIn(`/${token}/`, '//app/x.htm'), `/${token}/app/x.htm`);
});

test('only plain, first presses of F1..F12 are function keys', () => {
  const plain = { repeat: false, ctrlKey: false, altKey: false, metaKey: false };
  const cases: [Partial<KeyboardEvent>, number][] = [
    [{ key: 'F1' }, 1],
    [{ key: 'F9' }, 9],
    [{ key: 'F12' }, 12],
    [{ key: 'F13' }, 0],
    [{ key: 'F0' }, 0],
    [{ key: 'F' }, 0],
    [{ key: 'a' }, 0],
    [{ key: 'F5', ctrlKey: true }, 0],
    [{ key: 'F5', altKey: true }, 0],
    [{ key: 'F5', metaKey: true }, 0],
    [{ key: 'F5', repeat: true }, 0],
  ];
  for (const [event, number] of cases) {
    assert.equal(
      functionKeyNumber({ ...plain, ...event } as KeyboardEvent),
      number,
      JSON.stringify(event),
    );
  }
});
