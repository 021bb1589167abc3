// What the browser tests share: the real client on a temporary home, Debian's Chromium kept to
// loopback, plain requests from node, waiting, and the torrents they add.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { chromium } from 'playwright-core';

/** Chromium's arguments: headless, and nothing of its own on the network. */
export const kChromiumArgs = [
  '--no-sandbox',
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Bencodes numbers, strings, buffers, lists and dictionaries (keys sorted).
 * @param {number | string | Buffer | Array<unknown> | object} value
 * @returns {Buffer}
 */
export function bencode(value) {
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

/**
 * Writes a one-file torrent of `size` bytes, its content `fill` repeated, to `folder`.
 * @param {string} folder
 * @param {string} name
 * @param {number} size
 * @param {{ announce: string, fill?: string }} options
 * @returns {Promise<{ file: string, name: string, hash: string }>} its path, name and info-hash
 */
export async function makeTorrent(folder, name, size, { announce, fill = name }) {
  const pieceLength = 16384;
  const data = Buffer.alloc(size, fill);
  const pieces = [];
  for (let at = 0; at < size; at += pieceLength) {
    pieces.push(
      createHash('sha1')
        .update(data.subarray(at, at + pieceLength))
        .digest(),
    );
  }
  const info = { length: size, name, 'piece length': pieceLength, pieces: Buffer.concat(pieces) };
  const file = path.join(folder, `${name}.torrent`);
  await writeFile(file, bencode({ announce, info }));
  return { file, name, hash: createHash('sha1').update(bencode(info)).digest('hex') };
}

/**
 * Reads `file` once it exists, trimmed; throws when it does not within `timeoutMs`.
 * @param {string} file
 * @param {number} timeoutMs
 * @returns {Promise<string>}
 */
export async function pollFile(file, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return (await readFile(file, 'utf8')).trim();
    } catch (error) {
      if (error.code !== 'ENOENT' || Date.now() > deadline) {
        throw error;
      }
    }
    await sleep(50);
  }
}

/**
 * One request from node, with headers that a browser would not let a page set.
 * @param {string} url
 * @param {{ method?: string, headers?: Record<string, string>, body?: string }} options
 * @returns {Promise<{ status: number, body: string }>}
 */
function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(url, { method, headers }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: text }));
    });
    outgoing.on('error', reject);
    outgoing.end(body);
  });
}

/**
 * One plain GET from node.
 * @param {string} url
 * @param {Record<string, string>} [headers]
 * @returns {Promise<{ status: number, body: string }>}
 */
export function httpGet(url, headers = {}) {
  return request(url, { headers });
}

/**
 * One POST from node; `body` is sent as is.
 * @param {string} url
 * @param {string} body
 * @param {Record<string, string>} [headers]
 * @returns {Promise<{ status: number, body: string }>}
 */
export function httpPost(url, body, headers = {}) {
  return request(url, { method: 'POST', headers, body });
}

/**
 * Polls `probe` until it answers something other than undefined; fails the test after
 * `timeoutMs`.
 * @template T
 * @param {() => T | undefined | Promise<T | undefined>} probe
 * @param {string} what named in the failure
 * @param {number} [timeoutMs]
 * @param {number} [intervalMs]
 * @returns {Promise<T>}
 */
export async function waitFor(probe, what, timeoutMs = 20_000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = await probe();
    if (found !== undefined) {
      return found;
    }
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

/**
 * Waits until `predicate` holds for one of `list`, which grows meanwhile; returns that one.
 * @template T
 * @param {T[]} list
 * @param {(item: T) => boolean} predicate
 * @param {string} what named in the failure
 * @param {number} [timeoutMs]
 * @returns {Promise<T>}
 */
export function waitForItem(list, predicate, what, timeoutMs = 10_000) {
  return waitFor(() => list.find(predicate), what, timeoutMs, 20);
}

/**
 * @param {string} url
 * @returns {boolean}
 */
export function isLoopback(url) {
  return new URL(url).hostname === '127.0.0.1';
}

/**
 * @typedef {object} Client
 * @property {import('node:child_process').ChildProcess} client
 * @property {Promise<{ code: number | null, signal: string | null }>} exited
 * @property {string} output what it wrote to stdout and stderr so far
 * @property {string} url the main page's address, with the token
 */

/**
 * Starts the client executable named by VELMORA_BIN on `home`, loopback only, and waits for the
 * address of its pages. With `userHome`, the user's home and XDG folders are below it, as the
 * default download folder is. Unless `asDefault` is false, the client finds itself the default
 * torrent client in its XDG folders (below `home` without `userHome`), so that its start-up
 * does not stop at the page's question to become it.
 * @param {string} home
 * @param {{ userHome?: string, asDefault?: boolean }} [options]
 * @returns {Promise<Client>}
 */
export async function startClient(home, { userHome, asDefault = true } = {}) {
  assert.ok(process.env.VELMORA_BIN, 'VELMORA_BIN names the client executable');
  const env = { ...process.env, VELMORA_LOOPBACK_ONLY: '1' };
  if (userHome !== undefined) {
    Object.assign(env, {
      HOME: userHome,
      XDG_CONFIG_HOME: path.join(userHome, '.config'),
      XDG_DATA_HOME: path.join(userHome, '.local', 'share'),
      XDG_CACHE_HOME: path.join(userHome, '.cache'),
    });
  } else if (asDefault) {
    Object.assign(env, {
      XDG_CONFIG_HOME: path.join(home, 'xdg-config'),
      XDG_DATA_HOME: path.join(home, 'xdg-data'),
    });
  }
  if (asDefault) {
    await markDefaultClient(env.XDG_CONFIG_HOME, env.XDG_DATA_HOME);
  }
  // a run before on the same home left its address behind
  await rm(path.join(home, 'ui-url'), { force: true });
  const run = { output: '' };
  run.client = spawn(process.env.VELMORA_BIN, ['--no-window', '--home', home], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  run.client.stdout.on('data', (chunk) => (run.output += chunk));
  run.client.stderr.on('data', (chunk) => (run.output += chunk));
  run.exited = new Promise((resolve) =>
    run.client.on('exit', (code, signal) => resolve({ code, signal })),
  );
  run.url = await pollFile(path.join(home, 'ui-url'), 20_000);
  return run;
}

/**
 * Names the client the handler of torrent files and magnet links, as its own registration does.
 * @param {string} configHome
 * @param {string} dataHome
 */
async function markDefaultClient(configHome, dataHome) {
  const applications = path.join(dataHome, 'applications');
  await mkdir(applications, { recursive: true });
  await mkdir(configHome, { recursive: true });
  const exe = await realpath(process.env.VELMORA_BIN);
  await writeFile(
    path.join(applications, 'velmora.desktop'),
    `[Desktop Entry]\nType=Application\nName=Velmora\nExec=${exe} %u\n`,
  );
  await writeFile(
    path.join(configHome, 'mimeapps.list'),
    '[Default Applications]\napplication/x-bittorrent=velmora.desktop;\n' +
      'x-scheme-handler/magnet=velmora.desktop;\n',
  );
}

/**
 * @param {Client | undefined} run
 * @returns {boolean}
 */
function running(run) {
  return (
    run?.client !== undefined && run.client.exitCode === null && run.client.signalCode === null
  );
}

/**
 * Sends SIGTERM unless the client is gone already and waits up to 30 s for its exit.
 * @param {Client} run
 * @returns {Promise<{ code: number | null | 'timeout', signal?: string | null }>}
 */
export async function stopClient(run) {
  if (running(run)) {
    run.client.kill('SIGTERM');
  }
  let timer;
  const result = await Promise.race([
    run.exited,
    new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'timeout' }), 30_000))),
  ]);
  clearTimeout(timer);
  return result;
}

/**
 * For an `after` hook: kills a client a failed test left running.
 * @param {Client | undefined} run
 */
export async function killClient(run) {
  if (running(run)) {
    run.client.kill('SIGKILL');
    await run.exited;
  }
}

/**
 * For an `after` hook: closes the browser, kills a client a failed test left running and removes
 * the test's folders.
 * @param {{ context?: import('playwright-core').BrowserContext, run?: Client,
 *           folders: (string | undefined)[] }} session
 */
export async function tearDown({ context, run, folders }) {
  await context?.close();
  await killClient(run);
  for (const folder of folders) {
    if (folder !== undefined) {
      await rm(folder, { recursive: true, force: true });
    }
  }
}

/**
 * Launches Chromium on the profile folder `profile`. Every request and web socket beyond
 * loopback is refused and its address pushed to `blocked`; a loopback socket is handed to
 * `socket`, which connects it to the client. The main page leaves out the first-run wizard of a
 * new home unless `firstRunWizard` is true.
 * @param {string} profile
 * @param {string[]} blocked
 * @param {{ socket?: (ws: import('playwright-core').WebSocketRoute) => void,
 *           viewport?: { width: number, height: number }, firstRunWizard?: boolean }} [options]
 * @returns {Promise<{ context: import('playwright-core').BrowserContext,
 *                     page: import('playwright-core').Page }>}
 */
export async function launchBrowser(
  profile,
  blocked,
  { socket = (ws) => ws.connectToServer(), viewport, firstRunWizard = false } = {},
) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: kChromiumArgs,
    ...(viewport ? { viewport } : {}),
  });
  if (!firstRunWizard) {
    await context.addInitScript(() => {
      window.velmoraSkipFirstRun = true;
    });
  }
  // nothing but the client on loopback may be reached
  await context.route('**/*', (route) => {
    if (isLoopback(route.request().url())) {
      return route.continue();
    }
    blocked.push(route.request().url());
    return route.abort();
  });
  await context.routeWebSocket(/.*/, (ws) => {
    if (isLoopback(ws.url())) {
      socket(ws);
    } else {
      blocked.push(ws.url());
      ws.close();
    }
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

/**
 * The two tests a session of the client and one browser ends with: nothing went beyond
 * loopback, and once the browser is closed the client exits cleanly on SIGTERM. Call it inside
 * the session's `describe`; `session` is read when the tests run.
 * @param {() => { blocked: string[], run: Client,
 *                 context: import('playwright-core').BrowserContext }} session
 */
export function endOfSessionTests(session) {
  test('made no request beyond loopback', () => {
    assert.deepEqual(session().blocked, []);
  });

  test('exits cleanly on SIGTERM', async () => {
    const { run, context } = session();
    await context.close();
    const result = await stopClient(run);
    assert.deepEqual(result, { code: 0, signal: null }, run.output);
  });
}

const kSeeder = path.join(import.meta.dirname, '..', 'integration', 'seed.py');

/**
 * The seeder of one torrent on 127.0.0.1; `connect(port)` makes it dial the client.
 * @param {string} torrent
 * @param {string} saveDir
 */
export async function startSeeder(torrent, saveDir) {
  const child = spawn('/usr/bin/python3', [kSeeder, torrent, saveDir], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  let text = '';
  let errors = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    const parts = text.split('\n');
    text = parts.pop() ?? '';
    lines.push(...parts);
  });
  child.stderr.on('data', (chunk) => (errors += chunk));
  await waitFor(() => (lines.length > 0 ? true : undefined), `the seeder (${errors})`, 40_000);
  assert.match(lines[0], /^seeding \d+$/, errors);
  return {
    child,
    /** @param {number} port */
    async connect(port) {
      child.stdin.write(`connect ${port}\n`);
      await waitForItem(lines, (line) => line === `connected ${port}`, 'the seeder to connect');
    },
  };
}
