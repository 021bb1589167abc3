// The lower tabs' models: the Files tab's lazy tree and file catalogue, the history's entries
// and the search's results and refused terms.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FileCatalog,
  filePrioritiesAnswer,
  kDefaultPriority,
  storedPriorities,
  storePriorities,
} from '../src/tabs/files-tab-catalog';
import type { UiValue } from '../src/bridge/ui-value';
import { FileTree } from '../src/tabs/files-tree';
import { historyEntryOf, historyOf } from '../src/tabs/history-tab';
import { refusedTerm, searchResultsOf } from '../src/tabs/search-tab';

const kHash = 'ab'.repeat(20);

function shown(tree: FileTree): string[] {
  return Array.from({ length: tree.count }, (_, i) => {
    const row = tree.row(i);
    return row === undefined
      ? '?'
      : `${'  '.repeat(row.depth)}${row.kind === 'folder' ? '+' : ''}${row.name}`;
  });
}

test('the tree opens a lone top folder, lists folders first and opens and closes lazily', () => {
  const paths = ['t/b/x.bin', 't/a.txt', 't/b/c/y.bin', 't/z.bin'];
  const tree = new FileTree(paths, 'tree');
  assert.deepEqual(shown(tree), ['+t', '  +b', '  a.txt', '  z.bin']);
  assert.equal(tree.indexOfFile(2), -1, 'a closed folder shows none of its files');
  assert.ok(tree.toggle(1));
  assert.deepEqual(shown(tree), ['+t', '  +b', '    +c', '    x.bin', '  a.txt', '  z.bin']);
  assert.ok(tree.toggle(2));
  assert.equal(tree.indexOfFile(2), 3);
  assert.deepEqual(tree.row(1)?.files, [0, 2], 'a folder holds every file under it');
  // closing "b" closes what was open below it too
  assert.ok(tree.toggle(1));
  assert.deepEqual(shown(tree), ['+t', '  +b', '  a.txt', '  z.bin']);
  assert.equal(tree.toggle(2), false, 'a file does not open');
  assert.equal(tree.indexOfKey('folder:t/b'), 1);
  assert.equal(tree.indexOfKey('file:3'), 3);
  assert.equal(tree.indexOfKey('file:0'), -1, 'inside a closed folder');
  // the list: every file by its path, in file order
  const list = new FileTree(paths, 'list');
  assert.equal(list.count, 4);
  assert.equal(list.row(3)?.name, 't/z.bin');
  assert.equal(list.indexOfFile(3), 3);
});

test('a folder of 100,000 files opens at once and builds only its own level', () => {
  const paths = Array.from({ length: 100_000 }, (_, i) => `big/d${i % 10}/f${i}`);
  const started = performance.now();
  const tree = new FileTree(paths, 'tree');
  assert.equal(tree.count, 11);
  assert.ok(tree.toggle(1));
  assert.equal(tree.count, 10_011);
  const took = performance.now() - started;
  assert.ok(took < 500, `took ${took} ms`);
  const flat = new FileTree(
    Array.from({ length: 100_000 }, (_, i) => `one/f${i}`),
    'tree',
  );
  assert.equal(flat.count, 100_001, 'more children than a call takes arguments');
});

test('the catalogue takes files, progress, completions, digests and renames', () => {
  const catalog = new FileCatalog();
  const heard: string[] = [];
  catalog.subscribe((hash) => heard.push(hash));
  catalog.takeAdded({
    hash: kHash.toUpperCase(),
    save_path: '/data/',
    list_files_path: ['t/a.bin', 't/b.bin'],
    list_size: [10, 20],
    list_size_string: ['10 bytes', '20 bytes'],
  });
  const entry = catalog.get(kHash);
  assert.ok(entry);
  assert.deepEqual(heard, [kHash]);
  assert.equal(catalog.fullPath(entry, 1), '/data/t/b.bin');
  assert.deepEqual([...entry.priority], [kDefaultPriority, kDefaultPriority]);
  assert.equal(catalog.takeProgress(kHash, [5, 20]), true);
  assert.equal(catalog.takeProgress(kHash, [5, 20]), false, 'the same progress changes nothing');
  assert.equal(catalog.takeComplete({ hash: kHash, idx: 0 }), kHash);
  assert.deepEqual([...entry.progress], [10, 20]);
  assert.equal(catalog.takeComplete({ hash: kHash, idx: 9 }), null);
  assert.equal(catalog.takeSha1({ torrent_hash: kHash, idx: 1, sha1: 'F00' }), kHash);
  assert.equal(entry.sha1[1], 'F00');
  catalog.takeRenamed([1, kHash, 't/c.bin']);
  assert.equal(entry.paths[1], 't/c.bin');
  assert.equal(entry.version, 1);
  // announced again (a restart): what the page set of the files stays
  entry.priority[0] = 0;
  catalog.takeAdded({ hash: kHash, list_files_path: ['t/a.bin', 't/c.bin'], list_size: [10, 20] });
  assert.equal(catalog.get(kHash)?.priority[0], 0);
  // without metadata there is nothing to list
  catalog.takeAdded({ hash: 'cd'.repeat(20), list_files_path: [] });
  assert.equal(catalog.get('cd'.repeat(20)), undefined);
});

test('the priorities set are stored sparsely and answered for the client', async () => {
  const layout = new Map<string, UiValue>();
  const settings = {
    layout: (key: string) => layout.get(key),
    setLayout: (key: string, value: UiValue) => {
      layout.set(key, value);
      return Promise.resolve();
    },
  };
  const catalog = new FileCatalog();
  catalog.takeAdded({
    hash: kHash,
    list_files_path: ['a', 'b', 'c', 'd'],
    list_size: [1, 1, 1, 1],
  });
  const entry = catalog.get(kHash);
  assert.ok(entry);
  assert.deepEqual(filePrioritiesAnswer(settings)(kHash), [], 'nothing set: the defaults');
  entry.priority[1] = 0;
  entry.priority[2] = 7;
  await storePriorities(settings, entry);
  assert.deepEqual(layout.get(`files.priority.${kHash}`), [
    [1, 0],
    [2, 7],
  ]);
  assert.deepEqual(filePrioritiesAnswer(settings)(kHash.toUpperCase()), [4, 0, 7]);
  assert.deepEqual(storedPriorities(settings, kHash, 4), [4, 0, 7, 4]);
  assert.deepEqual(filePrioritiesAnswer(settings)(12), []);
});

test('history entries from an added torrent and from what was stored', () => {
  const now = new Date('2024-01-02T03:04:05Z');
  assert.deepEqual(
    historyEntryOf(
      { hash: kHash, name: 'n', total_size: 5, added_time: 'then', trackers: [{ name: 'u' }] },
      now,
    ),
    { hash: kHash, name: 'n', size: 5, date: 'then', trackers: ['u'] },
  );
  assert.deepEqual(historyEntryOf({ hash: kHash }, now), {
    hash: kHash,
    name: kHash,
    size: 0,
    date: '2024-01-02 03:04:05',
    trackers: [],
  });
  assert.equal(historyEntryOf({ hash: 'nope' }), null);
  assert.deepEqual(historyOf([{ hash: 'bad' }, { hash: kHash, trackers: ['u', 3] }, 7]), [
    { hash: kHash, name: kHash, size: 0, date: '', trackers: ['u'] },
  ]);
  assert.deepEqual(historyOf({ hash: kHash }), []);
});

test('search results and the terms refused before a search', () => {
  assert.deepEqual(
    searchResultsOf([
      { date: '2024-05-06 07:08:09 ', hash: 'AAAA', size: '1 KB', size_int: 1024, name: 'x' },
      { date: 'd', hash: '', name: 'no hash' },
    ]),
    [{ date: '2024-05-06 07:08:09', hash: 'AAAA', size: '1 KB', sizeBytes: 1024, name: 'x' }],
  );
  assert.deepEqual(searchResultsOf(null), []);
  const cases: [string, string | null][] = [
    ['', 'No search term'],
    ['   ', 'No search term'],
    [' ab ', 'The minimum search term length is 3 characters'],
    ['abc', null],
  ];
  for (const [term, refused] of cases) {
    assert.equal(refusedTerm(term), refused, JSON.stringify(term));
  }
});
