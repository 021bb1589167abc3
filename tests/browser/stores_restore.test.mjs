// The pages' stores with the real client: a torrent added in one run is kept in torrents.db by
// the page, handed back by get_torrents_to_restore at the next start, and added again.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';

const kChromiumArgs = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// nothing listens there: the tracker only has to be kept and handed back
const kTracker = 'http://127.0.0.1:1/announce';

function bencode(value) {
  if (typeof value === 'number') {
    return Buffer.from(`i${value}e`);
  }
  if (typeof value === 'string' || Buffer.isBuffer(value)) {
    const bytes = Buffer.from(value);
    return Buffer.concat([Buffer.from(`${bytes.length}:`), bytes]);
  }
  if (Array.isArray(value)) {
    return Buffer.concat([Buffer.from('l'), ...value.map(bencode), Buffer.from('e')]);
  }
  const keys = Object.keys(value).sort();
  return Buffer.concat([
    Buffer.from('d'),
    ...keys.flatMap((key) => [bencode(key), bencode(value[key])]),
    Buffer.from('e'),
  ]);
}

// A one-file torrent of `size` bytes; answers its path and info-hash.
async function makeTorrent(folder, name, size) {
  const pieceLength = 16384;
  const data = Buffer.alloc(size, 'velmora');
  const pieces = [];
  for (let at = 0; at < size; at += pieceLength) {
    pieces.push(createHash('sha1').update(data.subarray(at, at + pieceLength)).digest());
  }
  const info = { length: size, name, 'piece length': pieceLength, pieces: Buffer.concat(pieces) };
  const file = path.join(folder, `${name}.torrent`);
  await writeFile(file, bencode({ announce: kTracker, info }));
  return { file, hash: createHash('sha1').update(bencode(info)).digest('hex') };
}

async function pollFile(file, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return (await readFile(file, 'utf8')).trim();
    } catch (error) {
      if (error.code !== 'ENOENT' || Date.now() > deadline) {
        throw error;
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function httpPost(url, body) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method: 'POST' }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

// Polls `probe` until it answers something other than undefined.
async function waitFor(probe, what, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await probe();
    if (found !== undefined) {
      return found;
    }
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function isLoopback(url) {
  return new URL(url).hostname === '127.0.0.1';
}

function messagesOf(text) {
  const message = JSON.parse(text);
  return message.t === 'batch' ? message.m : [message];
}

// One run of the client on `home` with the main page in Chromium; every call the client makes
// to the page and every reply of the page is recorded.
async function startRun(home, userHome, blocked) {
  const run = { output: '', calls: [], replies: new Map() };
  await rm(path.join(home, 'ui-url'), { force: true });
  run.client = spawn(process.env.VELMORA_BIN, ['--no-window', '--home', home], {
    env: {
      ...process.env,
      VELMORA_LOOPBACK_ONLY: '1',
      // the default download folder is below the user's home
      HOME: userHome,
      XDG_CONFIG_HOME: path.join(userHome, '.config'),
      XDG_DATA_HOME: path.join(userHome, '.local', 'share'),
      XDG_CACHE_HOME: path.join(userHome, '.cache'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  run.client.stdout.on('data', (chunk) => (run.output += chunk));
  run.client.stderr.on('data', (chunk) => (run.output += chunk));
  run.exited = new Promise((resolve) =>
    run.client.on('exit', (code, signal) => resolve({ code, signal })),
  );
  run.url = await pollFile(path.join(home, 'ui-url'), 20_000);
  run.profile = await mkdtemp(path.join(tmpdir(), 'velmora-chromium-'));
  run.context = await chromium.launchPersistentContext(run.profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: kChromiumArgs,
  });
  await run.context.route('**/*', (route) => {
    if (isLoopback(route.request().url())) {
      return route.continue();
    }
    blocked.push(route.request().url());
    return route.abort();
  });
  await run.context.routeWebSocket(/.*/, (ws) => {
    if (!isLoopback(ws.url())) {
      blocked.push(ws.url());
      ws.close();
      return;
    }
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      for (const message of messagesOf(text)) {
        if (message.t === 'reply') {
          run.replies.set(message.id, message.value);
        }
      }
      server.send(text);
    });
    server.onMessage((text) => {
      for (const message of messagesOf(text)) {
        if (message.t === 'call') {
          run.calls.push(message);
        }
      }
      ws.send(text);
    });
  });
  run.page = run.context.pages()[0] ?? (await run.context.newPage());
  await run.page.goto(run.url);
  // the page starts the client's tick itself once it is loaded: the engine's alerts come then
  await run.page.waitForFunction(() => window.velmora?.status === 'open');
  return run;
}

// The call to `fn` whose argument `matches`, once the page answered it: [argument, answer].
function answered(run, fn, matches = () => true) {
  return waitFor(() => {
    const call = run.calls.find((each) => each.fn === fn && matches(each.arg));
    return call && run.replies.has(call.id) ? [call.arg, run.replies.get(call.id)] : undefined;
  }, `the page's answer to ${fn}`);
}

async function endRun(run) {
  await run.context?.close();
  run.context = undefined;
  if (run.client.exitCode === null && run.client.signalCode === null) {
    run.client.kill('SIGTERM');
  }
  let timer;
  const result = await Promise.race([
    run.exited,
    new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'timeout' }), 30_000))),
  ]);
  clearTimeout(timer);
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
    assert.ok(process.env.VELMORA_BIN, 'VELMORA_BIN names the client executable');
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    const sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    torrent = await makeTorrent(sources, 'velmora-restore.bin', 40_000);
  });

  after(async () => {
    if (run?.client.exitCode === null && run.client.signalCode === null) {
      run.client.kill('SIGKILL');
      await run.exited;
    }
    await run?.context?.close();
    await rm(home, { recursive: true, force: true });
    await rm(userHome, { recursive: true, force: true });
  });

  test('an added torrent is stored in torrents.db by the page', async () => {
    run = await startRun(home, userHome, blocked);
    const [, restored] = await answered(run, 'get_torrents_to_restore');
    assert.deepEqual(restored, []);

    const added = await run.page.evaluate(
      async (file) => {
        await window.velmoraDev.commands.set_auto_start(1);
        return window.velmoraDev.commands.add_torrent_to_session(file, 0);
      },
      torrent.file,
    );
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
