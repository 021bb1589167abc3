// The pages' stores with the real client: a torrent added in one run is kept in torrents.db by
// the page, handed back by get_torrents_to_restore at the next start, and added again.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  httpPost,
  launchBrowser,
  makeTorrent,
  relaySocket,
  startClient,
  stopClient,
  tearDown,
  waitFor,
} from './support.mjs';

// nothing listens there: the tracker only has to be kept and handed back
const kTracker = 'http://127.0.0.1:1/announce';

// One run of the client on `home` with the main page in Chromium; every call the client makes
// to the page and every reply of the page is recorded.
async function startRun(home, userHome, blocked) {
  const run = await startClient(home, { userHome });
  run.calls = [];
  run.replies = new Map();
  run.profile = await mkdtemp(path.join(tmpdir(), 'velmora-chromium-'));
  ({ context: run.context, page: run.page } = await launchBrowser(run.profile, blocked, {
    socket: relaySocket({
      fromPage: (message) => message.t === 'reply' && run.replies.set(message.id, message.value),
      fromClient: (message) => message.t === 'call' && run.calls.push(message),
    }),
  }));
  await run.page.goto(run.url);
  // the page starts the client's tick itself once it is loaded: the engine's alerts come then
  await run.page.waitForFunction(() => window.velmora?.status === 'open');
  return run;
}

// The call to `fn` whose argument `matches`, once the page answered it: [argument, answer].
// A call the client posts (id 0) gets no answer: it is taken as soon as it is sent.
function answered(run, fn, matches = () => true) {
  return waitFor(() => {
    const call = run.calls.find((each) => each.fn === fn && matches(each.arg));
    if (call?.id === 0) {
      return [call.arg, undefined];
    }
    return call && run.replies.has(call.id) ? [call.arg, run.replies.get(call.id)] : undefined;
  }, `the page's answer to ${fn}`);
}

async function endRun(run) {
  await run.context?.close();
  run.context = undefined;
  const result = await stopClient(run);
  await rm(run.profile, { recursive: true, force: true });
  return result;
}

// One statement on a store through the client's endpoint, as a page sends it.
async function storeRows(run, store, sql) {
  const address = new URL(`../api/store/${store}`, run.url).href;
  const answer = await httpPost(address, JSON.stringify({ sql, params: [] }));
  assert.equal(answer.status, 200, answer.body);
  return JSON.parse(answer.body).rows;
}

describe('the torrent list across a restart', () => {
  let home;
  let userHome;
  let torrent;
  let run;
  const blocked = [];

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    const sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    torrent = await makeTorrent(sources, 'velmora-restore.bin', 40_000, {
      announce: kTracker,
      fill: 'velmora',
    });
  });

  after(() => tearDown({ context: run?.context, run, folders: [home, userHome] }));

  test('an added torrent is stored in torrents.db by the page', async () => {
    run = await startRun(home, userHome, blocked);
    const [, restored] = await answered(run, 'get_torrents_to_restore');
    assert.deepEqual(restored, []);

    const added = await run.page.evaluate(async (file) => {
      await window.velmoraDev.commands.set_auto_start(1);
      return window.velmoraDev.commands.add_torrent_to_session(file, 0);
    }, torrent.file);
    assert.equal(added, true);
    const [, index] = await answered(run, 'IndexFromHash', (arg) => arg === torrent.hash);
    assert.equal(index, -1);
    await answered(run, 'add_torrent_alert', (arg) => arg?.hash === torrent.hash);

    const sql =
      'SELECT hash, name, state, has_metadata, size_bytes, trackers FROM torrents ORDER BY position';
    const rows = await waitFor(async () => {
      const found = await storeRows(run, 'torrents', sql);
      return found.length > 0 ? found : undefined;
    }, 'the row in torrents.db');
    assert.deepEqual(rows, [
      [torrent.hash, 'velmora-restore.bin', 'started', 1, 40_000, JSON.stringify([kTracker])],
    ]);
    assert.deepEqual(await endRun(run), { code: 0, signal: null }, run.output);
  });

  test('the next start restores it from the list and the engine adds it again', async () => {
    run = await startRun(home, userHome, blocked);
    const [argument, restored] = await answered(run, 'get_torrents_to_restore');
    assert.equal(argument, 0);
    assert.deepEqual(restored, [
      {
        hash: torrent.hash,
        paused: 0,
        meta: 3,
        name: 'velmora-restore.bin',
        sequential_download: 0,
        upload_mode: 0,
        share_mode: 0,
        super_seeding: 0,
        upload_limit: -1,
        download_limit: -1,
        trackers: [{ name: kTracker }],
        web: [],
      },
    ]);
    const [map] = await answered(run, 'add_torrent_alert', (arg) => arg?.hash === torrent.hash);
    assert.equal(map.name, 'velmora-restore.bin');
    assert.equal(map.meta, 3);
    // the page knows it at once, in its place
    assert.equal(await run.page.evaluate((hash) => window.IndexFromHash(hash), torrent.hash), 0);
    assert.deepEqual(await endRun(run), { code: 0, signal: null }, run.output);
  });

  test('made no request beyond loopback', () => {
    assert.deepEqual(blocked, []);
  });
});
