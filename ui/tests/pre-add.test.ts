// The pre-add dialogs' logic without a page: the file tree's model, what the dialogs read from
// the client's maps and answer it, and the folder listing the chooser browses.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import { FileTreeModel, type TreeNode } from '../src/components/file-tree';
import { type PreAddTorrents, preAddPageFunctions } from '../src/dialogs/adding-torrent-dialog';
import { confirmExit } from '../src/dialogs/exit-dialog';
import { readListing } from '../src/dialogs/folder-chooser';
import {
  addAnswer,
  cancelAnswer,
  kAskBeforeExitKey,
  kShowMagnetDialogKey,
  kShowTorrentDialogKey,
  PendingPriorities,
  readMetadataMap,
  readPreAddMap,
  renameProblem,
  trackerLines,
} from '../src/dialogs/pre-add-values';
import { rowFromAddedMap } from '../src/stores/torrent-row';
import { addedMap, hashOf } from './support/torrent-maps';

const kPaths = [
  'album/b.flac',
  'album/art/cover.jpg',
  'album/a.flac',
  'album/art/back.jpg',
  'album/notes.txt',
];
const kSizes = [100, 10, 200, 20, 1];

function names(rows: readonly TreeNode[]): string[] {
  return rows.map((node) => `${'  '.repeat(node.depth)}${node.name}`);
}

function nodeNamed(model: FileTreeModel, name: string): TreeNode {
  const found = model.rows.find((node) => node.name === name);
  assert.ok(found, `row ${name}`);
  return found;
}

describe('file tree model', () => {
  test('opens the root, folders first and names in order, closed below', () => {
    const model = new FileTreeModel(kPaths, kSizes);
    assert.deepEqual(names(model.rows), ['album', '  art', '  a.flac', '  b.flac', '  notes.txt']);
    const art = nodeNamed(model, 'art');
    assert.equal(art.kind === 'folder' && art.size, 30);
    assert.equal(model.totalSize, 331);
    assert.equal(model.wantedSize, 331);
    assert.deepEqual(model.priorities(), [4, 4, 4, 4, 4]);
  });

  test('a folder opens and closes with its open subfolders kept as they were', () => {
    const model = new FileTreeModel(['r/x/y/f1', 'r/x/f2', 'r/g'], [1, 1, 1]);
    const x = nodeNamed(model, 'x');
    assert.ok(x.kind === 'folder');
    model.expand(x);
    const y = nodeNamed(model, 'y');
    assert.ok(y.kind === 'folder');
    model.expand(y);
    assert.deepEqual(names(model.rows), ['r', '  x', '    y', '      f1', '    f2', '  g']);
    model.collapse(x);
    assert.deepEqual(names(model.rows), ['r', '  x', '  g']);
    model.expand(x);
    assert.deepEqual(names(model.rows), ['r', '  x', '    y', '      f1', '    f2', '  g']);
  });

  test("a folder's priority and check box follow its files, and set them all", () => {
    const model = new FileTreeModel(kPaths, kSizes);
    const root = nodeNamed(model, 'album');
    const art = nodeNamed(model, 'art');
    const b = nodeNamed(model, 'b.flac');

    model.setPriority(b, 0);
    assert.equal(model.checkState(b), 'unchecked');
    assert.equal(model.checkState(root), 'mixed');
    assert.equal(model.priority(root), -1);
    assert.equal(model.wantedSize, 231);

    model.setPriority(art, 7);
    assert.equal(model.priority(art), 7);
    assert.deepEqual(model.priorities(), [0, 7, 4, 7, 4]);

    // unchecking a folder drops all its files; checking again gives the dropped ones the
    // medium priority and leaves the others theirs
    model.setWanted(root, false);
    assert.equal(model.checkState(root), 'unchecked');
    assert.equal(model.wantedSize, 0);
    model.setPriority(art, 1);
    model.setWanted(root, true);
    assert.deepEqual(model.priorities(), [4, 1, 4, 1, 4]);
    assert.equal(model.checkState(root), 'checked');
    assert.equal(model.wantedSize, 331);
  });

  test('starts from given priorities; a single file is its own root and can be renamed', () => {
    const model = new FileTreeModel(['movie.mkv'], [5], [0]);
    assert.deepEqual(names(model.rows), ['movie.mkv']);
    assert.equal(model.wantedSize, 0);
    model.renameRoot('film.mkv');
    assert.equal(model.rows[0]?.name, 'film.mkv');
  });

  test('100,000 files: built, opened and all set quickly', () => {
    const paths: string[] = [];
    for (let i = 0; i < 100_000; i += 1) {
      paths.push(`big/d${i % 100}/f${i}.bin`);
    }
    const started = performance.now();
    const model = new FileTreeModel(
      paths,
      paths.map(() => 1000),
    );
    for (const node of [...model.rows]) {
      if (node.kind === 'folder') {
        model.expand(node);
      }
    }
    model.setPriority(model.rows[0] as TreeNode, 0);
    const elapsed = performance.now() - started;
    assert.equal(model.rows.length, 1 + 100 + 100_000);
    assert.equal(model.wantedSize, 0);
    assert.ok(elapsed < 3000, `took ${elapsed} ms`);
  });
});

describe('pre-add answers', () => {
  const hash = hashOf(7);

  test('reads the pre-add map and the metadata map', () => {
    const map = addedMap({
      hash: hash.toUpperCase(),
      name: 'album',
      list_files_path: ['album/a', 'album/b'],
      list_size: [1, 2],
      total_size: 3,
      pre_allocate: true,
    });
    assert.deepEqual(readPreAddMap(map), {
      hash,
      name: 'album',
      totalSize: 3,
      paths: ['album/a', 'album/b'],
      sizes: [1, 2],
      trackers: ['http://127.0.0.1:6969/announce'],
      savePath: '/downloads',
      preAllocate: true,
      comment: '',
    });
    const meta = readMetadataMap({
      name: 'album',
      hash,
      file_paths: ['album/a', 'album/b', 'album/c'],
      file_sizes: [1, 2],
      total_size: 3,
    });
    assert.deepEqual(meta?.paths, ['album/a', 'album/b']);
    assert.equal(readPreAddMap({ name: 'no hash' }), null);
  });

  test('the eight items: added, renamed or not, and left', () => {
    const choices = {
      start: false,
      name: 'album',
      originalName: 'album',
      trackers: ['http://127.0.0.1:1/a'],
      saveFolder: '/data',
      preAllocate: true,
    };
    assert.deepEqual(addAnswer(choices), [
      1,
      false,
      false,
      0,
      '',
      [{ name: 'http://127.0.0.1:1/a' }],
      '/data',
      true,
    ]);
    assert.deepEqual(addAnswer({ ...choices, start: true, name: 'new' }).slice(0, 5), [
      1,
      false,
      true,
      1,
      'new',
    ]);
    assert.equal(cancelAnswer()[0], 0);
    assert.equal(cancelAnswer()[1], false); // nothing kept stopped either
  });

  test('a root name that would leave the folder is refused', () => {
    const cases: [string, boolean][] = [
      ['new name', true],
      ['..hidden', true],
      ['', false],
      ['   ', false],
      ['a/b', false],
      ['..', false],
      ['.', false],
    ];
    for (const [name, ok] of cases) {
      assert.equal(renameProblem(name) === null, ok, name);
    }
  });

  test('trackers one per line, blanks and repeats dropped', () => {
    assert.deepEqual(trackerLines(' http://a/1 \n\nhttp://b/2\nhttp://a/1\n'), [
      'http://a/1',
      'http://b/2',
    ]);
  });

  test('priorities are handed out as often as the client asks for them', () => {
    const pending = new PendingPriorities();
    pending.keep(hash, [0, 7], true);
    assert.deepEqual(pending.take(hash.toUpperCase()), [0, 7]); // before the add
    assert.deepEqual(pending.take(hash), [0, 7]); // when it enters the session
    assert.deepEqual(pending.take(hash), []); // a later start keeps what it has
    pending.keep(hash, [4], false);
    assert.deepEqual(pending.take(hash), [4]);
    assert.deepEqual(pending.take(hash), []);
    assert.deepEqual(pending.take(null), []);
  });
});

describe('folder listing', () => {
  test('keeps the folders, in the order given; an error is thrown with its message', () => {
    assert.deepEqual(
      readListing({
        path: '/home/u',
        parent: '/home',
        entries: [
          { name: 'b', dir: true, size: 0 },
          { name: 'a', dir: true, size: 0 },
          { name: 'f.txt', dir: false, size: 3 },
        ],
      }),
      { path: '/home/u', parent: '/home', folders: ['b', 'a'] },
    );
    assert.equal(readListing({ path: '/', parent: null, entries: [] }).parent, null);
    assert.throws(() => readListing({ error: 'No such file or directory' }), /No such file/);
    assert.throws(() => readListing('nonsense'), /could not be read/);
  });
});

describe('asked not to ask', () => {
  const hash = hashOf(9);
  const quiet = {
    layout: (key: string): UiValue | undefined =>
      [kShowTorrentDialogKey, kShowMagnetDialogKey, kAskBeforeExitKey].includes(key)
        ? false
        : undefined,
    setLayout: () => Promise.resolve(),
  };
  const magnetRow = rowFromAddedMap(
    addedMap({ hash, trackers: [{ name: 'http://127.0.0.1:2/a' }], meta: 1 }),
  );
  const torrents: PreAddTorrents = {
    list: { get: (key) => (key === hash && magnetRow !== null ? magnetRow : undefined) },
    applyAdded: () => null,
    update: () => false,
    remove: () => 0,
  };
  const handed: UiValue[] = [];
  const functions = preAddPageFunctions(
    {
      commands: {
        get_user_download_folder: () => Promise.resolve('/home/u/Downloads'),
        do_delete_torrent: () => Promise.reject(new Error('not to be deleted')),
        delete_file_direct: () => Promise.reject(new Error('not to be deleted')),
        get_default_torrent_folder: () => Promise.resolve('/records'),
      },
      settings: Promise.resolve(quiet),
      torrents: Promise.resolve(torrents),
      listFolder: () => Promise.reject(new Error('no chooser')),
    },
    {
      metadata_received_alert_stopped: (map) => {
        handed.push(map);
        return null;
      },
    },
  );

  test('a torrent file is added at once with what it brings', async () => {
    const map = addedMap({ hash, save_path: '/data', pre_allocate: true });
    assert.deepEqual(await functions.pre_add_torrent?.(map), [
      1,
      false,
      true,
      0,
      '',
      [{ name: 'http://127.0.0.1:6969/announce' }],
      '/data',
      true,
    ]);
    // its priorities are left as the client has them
    assert.deepEqual(await functions.get_files_prioraty?.(hash), []);
  });

  test("a magnet keeps its link's trackers and goes to the download folder", async () => {
    const metadata = { name: 'album', hash, file_paths: ['album/a'], file_sizes: [1] };
    await functions.metadata_received_alert_stopped?.(metadata);
    assert.deepEqual(handed, [metadata]);
    assert.deepEqual(await functions.show_magnet_options?.(hash), [
      1,
      false,
      true,
      0,
      '',
      [{ name: 'http://127.0.0.1:2/a' }],
      '/home/u/Downloads',
      false,
    ]);
  });

  test('the exit is let through', async () => {
    assert.equal(await confirmExit(quiet), 1);
  });
});
