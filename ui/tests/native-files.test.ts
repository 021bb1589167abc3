// The window's own torrent file dialog: when the page uses it, and what it adds.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { addChosenTorrentFiles, chosenPaths, inNativeWindow } from '../src/dialogs/native-files';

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
      assert.equal(inNativeWindow(scope), native, JSON.stringify(scope));
    }
    assert.equal(inNativeWindow(), false); // node has no such handler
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

  test('each chosen file is added by path as a torrent file, one after another', async () => {
    const calls: string[] = [];
    let open = 0;
    const ports = {
      get_torrents_array: () =>
        Promise.resolve<UiValue>([{ path: '/1.torrent' }, { path: '/2.torrent' }]),
      add_torrent_to_session: async (value: UiValue, kind: UiValue) => {
        assert.equal(open++, 0, 'an add waits for the one before');
        await new Promise((resolve) => setTimeout(resolve, 5));
        calls.push(JSON.stringify([value, kind]));
        open--;
        return true;
      },
    };
    assert.equal(await addChosenTorrentFiles(ports), 2);
    assert.deepEqual(calls, ['["/1.torrent",0]', '["/2.torrent",0]']);

    const cancelled = { ...ports, get_torrents_array: () => Promise.resolve<UiValue>([]) };
    calls.length = 0;
    assert.equal(await addChosenTorrentFiles(cancelled), 0);
    assert.deepEqual(calls, []);
  });
});
