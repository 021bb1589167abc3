// What the creation and editing dialogs accept and send, and how the creation jobs end.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  checkCreateForm,
  checkEditFiles,
  checkLists,
  createArguments,
  type CreateForm,
  CreationJobs,
  customPieceSize,
  defaultSaveAs,
  editArguments,
  emptyLists,
  entryError,
  kPieceChoices,
  type ListName,
} from '../src/dialogs/creation-values';
import { readListing } from '../src/dialogs/folder-chooser';

const hex = '0123456789abcdef0123456789abcdef01234567';

function form(changes: Partial<CreateForm> = {}): CreateForm {
  return {
    source: '/data/pack',
    saveAs: '/out/pack.torrent',
    comment: '',
    pieceSize: 0,
    format: 'hybrid',
    padding: false,
    private: false,
    fileHashes: false,
    startSeeding: false,
    rootCertificate: '',
    lists: emptyLists(),
    ...changes,
  };
}

describe('creation lists', () => {
  test('each list takes what the client can use and names the rest', () => {
    const cases: [ListName, string, boolean][] = [
      ['trackers', 'udp://127.0.0.1:6969/announce', true],
      ['trackers', 'https://t.example/announce?k=1', true],
      ['trackers', 'ftp://t.example/announce', false],
      ['trackers', 'tracker.example:80', false],
      ['webSeeds', 'http://127.0.0.1/files/', true],
      ['webSeeds', 'udp://127.0.0.1/files/', false],
      ['dhtNodes', 'router.example:6881', true],
      ['dhtNodes', '127.0.0.1', false],
      ['dhtNodes', '127.0.0.1:0', false],
      ['dhtNodes', '127.0.0.1:70000', false],
      ['dhtNodes', 'a:b:1', false],
      ['similar', hex.toUpperCase(), true],
      ['similar', hex.slice(1), false],
      ['collections', 'any name at all', true],
      ['collections', 'x'.repeat(3000), false],
    ];
    for (const [list, entry, ok] of cases) {
      assert.equal(entryError(list, entry) === null, ok, `${list} ${entry}`);
    }
  });

  test('blank lines go, hashes are lowered, the first bad entry is told with its tab', () => {
    const texts = {
      collections: '',
      dhtNodes: ' 127.0.0.1:6881 \n\n',
      similar: hex.toUpperCase(),
      trackers: 'http://127.0.0.1:1/a\r\n\r\nudp://127.0.0.1:2/b',
      webSeeds: '',
    };
    assert.deepEqual(checkLists(texts), {
      ...emptyLists(),
      dhtNodes: ['127.0.0.1:6881'],
      similar: [hex],
      trackers: ['http://127.0.0.1:1/a', 'udp://127.0.0.1:2/b'],
    });
    assert.deepEqual(checkLists({ ...texts, webSeeds: 'http://ok/\nnot a url' }), {
      list: 'webSeeds',
      message: 'Web Seeds: "not a url" is not a web seed URL (http:// or https://).',
    });
  });
});

describe('piece sizes', () => {
  test('the choices are Auto and the powers of two from 16 KiB', () => {
    assert.deepEqual(kPieceChoices.slice(0, 3), [
      { text: 'Auto', bytes: 0 },
      { text: '16 KiB', bytes: 16384 },
      { text: '32 KiB', bytes: 32768 },
    ]);
    assert.deepEqual(kPieceChoices.at(-1), { text: '64 MiB', bytes: 64 * 1024 * 1024 });
  });

  test('a typed size is a power of two within the engine’s range', () => {
    assert.equal(customPieceSize(' 256 '), 256 * 1024);
    for (const [typed, said] of [
      ['48', /not a power of two/],
      ['8', /from 16 KiB to 64 MiB/],
      ['131072', /from 16 KiB/],
      ['1.5', /whole number/],
      ['', /whole number/],
    ] as const) {
      const got = customPieceSize(typed);
      assert.ok(typeof got === 'object' && said.test(got.error), typed);
    }
  });
});

describe('creation form', () => {
  test('the faults are found before the client is asked', () => {
    const cases: [Partial<CreateForm>, string | null][] = [
      [{}, null],
      [{ source: ' ' }, 'source'],
      [{ source: 'data/pack' }, 'source'],
      [{ saveAs: '' }, 'saveAs'],
      [{ saveAs: 'pack.torrent' }, 'saveAs'],
      [{ saveAs: '/out/' }, 'saveAs'],
      [{ saveAs: '/data/pack/pack.torrent' }, 'saveAs'],
      [{ source: '/data/pack/', saveAs: '/data/pack' }, 'saveAs'],
      [{ saveAs: '/data/pack.torrent' }, null],
      [{ rootCertificate: 'root.pem' }, 'rootCertificate'],
    ];
    for (const [changes, field] of cases) {
      assert.equal(checkCreateForm(form(changes))?.field ?? null, field, JSON.stringify(changes));
    }
  });

  test('Save As follows the source: beside it, named after it', () => {
    assert.equal(defaultSaveAs('/data/pack/'), '/data/pack.torrent');
    assert.equal(defaultSaveAs('/data/song.mp3'), '/data/song.mp3.torrent');
    assert.equal(defaultSaveAs('/top'), '/top.torrent');
    assert.equal(defaultSaveAs(''), '');
  });

  test('make_new_torrent gets the options in their places', () => {
    const lists = {
      collections: ['c'],
      dhtNodes: ['n:1'],
      similar: [hex],
      trackers: ['udp://t:1/a'],
      webSeeds: ['http://w/'],
    };
    const [options, trackers, webSeeds] = createArguments(
      form({
        source: ' /data/pack/ ',
        comment: ' hi ',
        pieceSize: 32768,
        format: 'v1',
        padding: true,
        private: true,
        fileHashes: true,
        startSeeding: true,
        rootCertificate: '/k/root.pem',
        lists,
      }),
    );
    assert.deepEqual(options, [
      '/data/pack',
      '/out/pack.torrent',
      'hi',
      32768,
      1,
      1,
      1,
      0,
      ['c'],
      [hex],
      0,
      '/k/root.pem',
      1,
      ['n:1'],
    ]);
    assert.deepEqual([trackers, webSeeds], [['udp://t:1/a'], ['http://w/']]);
    // padding belongs to v1; v2 and hybrid pad anyway
    const [hybrid] = createArguments(form({ padding: true }));
    assert.deepEqual([hybrid[6], hybrid[10], hybrid[4], hybrid[5]], [0, 2, 0, 0]);
    assert.equal(createArguments(form({ format: 'v2' }))[0][10], 1);
  });
});

describe('editing', () => {
  test('the files are full paths, each once', () => {
    assert.deepEqual(checkEditFiles('/a.torrent\n\n /b.torrent \n/a.torrent'), [
      '/a.torrent',
      '/b.torrent',
    ]);
    assert.deepEqual(checkEditFiles('  \n'), { error: 'Choose the torrent files to edit.' });
    assert.match(
      (checkEditFiles('/a.torrent\nb.torrent') as { error: string }).error,
      /"b.torrent"/,
    );
  });

  test('do_edit_torrent gets the options in their places', () => {
    const lists = {
      collections: ['c'],
      dhtNodes: ['n:1'],
      similar: [hex],
      trackers: ['udp://t:1/a'],
      webSeeds: ['http://w/'],
    };
    assert.deepEqual(
      editArguments(
        { comment: ' c ', createdBy: ' me ', saveFolder: '/out/', lists },
        '/in/x.torrent',
      ),
      [
        '/out',
        'c',
        'me',
        ['c'],
        ['n:1'],
        [hex],
        ['udp://t:1/a'],
        ['http://w/'],
        '/in/x.torrent',
        'x.torrent',
      ],
    );
  });
});

describe('creation jobs', () => {
  test('one made at a time, in order, each ended by the event that names it', () => {
    let now = 1000;
    const jobs = new CreationJobs(() => now);
    let changes = 0;
    jobs.onChange(() => (changes += 1));
    jobs.add('/d/a', '/o/a.torrent', true);
    jobs.add('/d/b', '/o/b.torrent', false);
    jobs.add('/d/c', '/o/c.tor', false);
    const states = () => jobs.jobs.map((job) => job.state);
    assert.deepEqual(states(), ['creating', 'waiting', 'waiting']);
    assert.equal(changes, 3);

    // another screen's export ends none of them
    assert.equal(jobs.take('post_success', [19, 'x.torrent', true, '/o/x.torrent']), false);
    now = 4000;
    assert.equal(jobs.take('post_success', [19, 'a.torrent', true, '/o/a.torrent']), true);
    assert.deepEqual(states(), ['created', 'creating', 'waiting']);
    // the next one's time runs from when it reached the front
    assert.deepEqual(
      jobs.jobs.slice(0, 2).map((job) => [job.queued, job.started, job.ended]),
      [
        [1000, 1000, 4000],
        [1000, 4000, undefined],
      ],
    );
    // the error event names the output's base name as a torrent file
    assert.equal(
      jobs.take('create_torrent_error', ['Permission denied', 'b.torrent', 1, 193, true]),
      true,
    );
    assert.equal(jobs.jobs[1]?.detail, 'Permission denied');
    assert.equal(jobs.take('post_no_format_error', [20, 'c.tor', true]), false);
    assert.equal(jobs.take('post_no_format_error', [30, 'c.tor', true]), true);
    assert.deepEqual(states(), ['created', 'failed', 'failed']);
    assert.equal(jobs.pending, 0);

    const d = jobs.add('/d/d', '/o/d.torrent', false);
    jobs.refuse(d.id, 'no session');
    assert.equal(jobs.jobs[3]?.state, 'failed');
    jobs.add('/d/e', '/o/e.torrent', false);
    jobs.clearEnded();
    assert.deepEqual(
      jobs.jobs.map((job) => [job.output, job.state]),
      [['/o/e.torrent', 'creating']],
    );
  });
});

describe('file listing', () => {
  test('a lister asked for files keeps them apart from the folders', () => {
    const answer = {
      path: '/home/u',
      parent: '/home',
      entries: [
        { name: 'b', dir: true, size: 0 },
        { name: 'f.torrent', dir: false, size: 3 },
        { name: 'odd' },
      ],
    };
    assert.deepEqual(readListing(answer, true), {
      path: '/home/u',
      parent: '/home',
      folders: ['b'],
      files: ['f.torrent'],
    });
    assert.equal(readListing(answer).files, undefined);
  });
});
