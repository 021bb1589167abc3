// The window's own torrent file dialog: when the page uses it, and what it chose.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { inDesktopShell } from '../src/bridge/desktop-shell';
import { chosenPaths } from '../src/dialogs/native-files';

describe('native torrent file dialog', () => {
  test('only the shell window, with its message handler, counts as native', () => {
    const cases: [unknown, boolean][] = [
      [{ webkit: { messageHandlers: { velmora: {} } } }, true],
      [{ webkit: { messageHandlers: {} } }, false], // another WebKit program
      [{ webkit: {} }, false],
      [{}, false],
      [undefined, false],
    ];
    for (const [scope, native] of cases) {
      assert.equal(inDesktopShell(scope), native, JSON.stringify(scope));
    }
    assert.equal(inDesktopShell(), false); // node has no such handler
  });

  test('the answer yields its paths in order and nothing else', () => {
    const cases: [UiValue, string[]][] = [
      [
        [{ path: '/a/b.torrent' }, { path: '/c d/é.torrent' }],
        ['/a/b.torrent', '/c d/é.torrent'],
      ],
      [[], []],
      [null, []],
      ['/a.torrent', []],
      [[{ path: '' }, { path: 7 }, { name: '/x' }, null, ['/y'], { path: '/z' }], ['/z']],
    ];
    for (const [answer, paths] of cases) {
      assert.deepEqual(chosenPaths(answer), paths, JSON.stringify(answer));
    }
  });
});
