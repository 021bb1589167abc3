// What the browser tests share: the real client on a temporary home, Debian's Chromium kept to
// loopback, plain requests from node, waiting, and the torrents they add.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmod, mkdir, readFile, realpath, rm, writeFile } from 'node:fs/promises';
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

// the piece length of every torrent the tests write
const kPieceLength = 16384;

/**
 * Writes `<info.name>.torrent` to `folder`: `info` with the pieces of `data`, and `announce`
 * unless it is undefined.
 * @param {string} folder
 * @param {{ name: string } & Record<string, unknown>} info its name and the layout of `data`
 * @param {Buffer} data
 * @param {string} [announce]
 * @returns {Promise<{ file: string, hash: string }>} its path and info-hash
 */
export async function writeTorrent(folder, info, data, announce) {
  const pieces = [];
  for (let at = 0; at < data.length; at += kPieceLength) {
    pieces.push(
      createHash('sha1')
        .update(data.subarray(at, at + kPieceLength))
        .digest(),
    );
  }
  const whole = { ...info, 'piece length': kPieceLength, pieces: Buffer.concat(pieces) };
  const file = path.join(folder, `${info.name}.torrent`);
  await writeFile(
    file,
    bencode(announce === undefined ? { info: whole } : { announce, info: whole }),
  );
  return { file, hash: createHash('sha1').update(bencode(whole)).digest('hex') };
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
  const data = Buffer.alloc(size, fill);
  return { name, ...(await writeTorrent(folder, { length: size, name }, data, announce)) };
}

/**
 * Writes a torrent of `files` below the folder `name` to `folder`, each file's content its
 * `fill` (its path unless told) repeated; the files themselves go below `dataRoot` when given.
 * @param {string} folder where the .torrent goes
 * @param {string} name
 * @param {{ path: string | string[], size: number, fill?: string }[]} files a path is a name or
 *   its folders' and its own
 * @param {{ dataRoot?: string, announce?: string }} [options]
 * @returns {Promise<{ file: string, name: string, hash: string, datas: Buffer[] }>}
 */
export async function makeFolderTorrent(folder, name, files, { dataRoot, announce } = {}) {
  const parts = files.map((each) => [each.path].flat());
  const datas = files.map((each, i) => Buffer.alloc(each.size, each.fill ?? parts[i].join('/')));
  if (dataRoot !== undefined) {
    for (const [i, each] of parts.entries()) {
      const target = path.join(dataRoot, name, ...each);
      await mkdir(path.dirname(target), { recursive: true });
      await writeFile(target, datas[i]);
    }
  }
  const info = { files: files.map((each, i) => ({ length: each.size, path: parts[i] })), name };
  return { name, datas, ...(await writeTorrent(folder, info, Buffer.concat(datas), announce)) };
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
 * does not stop at the page's question to become it. `env` adds to its environment.
 * @param {string} home
 * @param {{ userHome?: string, asDefault?: boolean, env?: Record<string, string> }} [options]
 * @returns {Promise<Client>}
 */
export async function startClient(home, { userHome, asDefault = true, env: extra = {} } = {}) {
  assert.ok(process.env.VELMORA_BIN, 'VELMORA_BIN names the client executable');
  const env = { ...process.env, ...extra, VELMORA_LOOPBACK_ONLY: '1' };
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
 * Opens the main page of `run` and waits for its torrent grid.
 * @param {import('playwright-core').Page} page
 * @param {Client} run
 */
export async function openMainPage(page, run) {
  await page.goto(run.url);
  await page.getByRole('grid', { name: 'Torrents' }).waitFor();
}

/**
 * Starts the client on `home` and Chromium on `profile` (see startClient and launchBrowser) and
 * opens the main page, which is ready once `ready` is there: the torrent grid unless told. A
 * client whose browser did not come up is killed.
 * @param {string} home
 * @param {string} profile
 * @param {string[]} blocked
 * @param {Parameters<typeof startClient>[1] & Parameters<typeof launchBrowser>[2] &
 *         { ready?: (page: import('playwright-core').Page) => import('playwright-core').Locator }}
 *   [options]
 * @returns {Promise<{ run: Client, context: import('playwright-core').BrowserContext,
 *                     page: import('playwright-core').Page }>}
 */
export async function openMainWindow(
  home,
  profile,
  blocked,
  { userHome, asDefault, env, ready, ...browser } = {},
) {
  const run = await startClient(home, { userHome, asDefault, env });
  let context;
  try {
    let page;
    ({ context, page } = await launchBrowser(profile, blocked, browser));
    if (ready === undefined) {
      await openMainPage(page, run);
    } else {
      await page.goto(run.url);
      await ready(page).waitFor();
    }
    return { run, context, page };
  } catch (error) {
    await context?.close();
    await killClient(run);
    throw error;
  }
}

/**
 * Turns off the dialogs that ask before a torrent file (and with `magnet`, a magnet link) is
 * added, for the tests whose adds are not about them: an add is then answered at once.
 * @param {import('playwright-core').Page} page
 * @param {{ magnet?: boolean }} [options]
 */
export function skipAddDialogs(page, { magnet = false } = {}) {
  return page.evaluate(
    (kinds) =>
      window.velmoraDev.stores.settings.then((s) =>
        Promise.all(kinds.map((kind) => s.setLayout(`confirm.add-${kind}-dialog`, false))),
      ),
    magnet ? ['torrent', 'magnet'] : ['torrent'],
  );
}

/**
 * Runs the page's native command `name` with `args` and gives its result.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 * @param {...unknown} args
 * @returns {Promise<any>}
 */
export function runCommand(page, name, ...args) {
  return page.evaluate(([n, a]) => window.velmoraDev.commands[n](...a), [name, args]);
}

/**
 * The messages of one frame of the page's socket, a batch's one by one.
 * @param {string | Buffer} text
 * @returns {Array<{ t: string } & Record<string, any>>}
 */
export function messagesOf(text) {
  const message = JSON.parse(String(text));
  return message.t === 'batch' ? message.m : [message];
}

/**
 * A `socket` for launchBrowser that connects the page to the client and hands each message on
 * its way, the page's to `fromPage` and the client's to `fromClient`.
 * @param {{ fromPage?: (message: any) => void, fromClient?: (message: any) => void }} listeners
 * @returns {(ws: import('playwright-core').WebSocketRoute) => void}
 */
export function relaySocket({ fromPage = () => {}, fromClient = () => {} }) {
  return (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((text) => {
      messagesOf(text).forEach((message) => fromPage(message));
      server.send(text);
    });
    server.onMessage((text) => {
      messagesOf(text).forEach((message) => fromClient(message));
      ws.send(text);
    });
  };
}

/**
 * @typedef {object} SocketLog
 * @property {any[]} sent the page's commands ({t: 'cmd', id, name, args}), in order
 * @property {Map<number, any>} replies the client's replies to them, by the command's id
 * @property {[string, unknown][]} calls the client's calls of page functions, [name, argument]
 * @property {(ws: import('playwright-core').WebSocketRoute) => void} socket for launchBrowser
 */

/**
 * Records what passes the page's socket: the page's commands, the client's replies to them and
 * its calls of the page's functions.
 * @returns {SocketLog & { clear: () => void,
 *   answerTo: (name: string, args: unknown[]) => Promise<{ value: unknown }>,
 *   roundTrip: (name: string, from: number, replyTimeoutMs?: number) =>
 *     Promise<{ args: unknown[], handled: unknown, value: unknown }> }}
 */
export function socketLog() {
  const sent = [];
  const replies = new Map();
  const calls = [];
  return {
    sent,
    replies,
    calls,
    socket: relaySocket({
      fromPage: (message) => message.t === 'cmd' && sent.push(message),
      fromClient: (message) => {
        if (message.t === 'ret') {
          replies.set(message.id, message);
        } else if (message.t === 'call') {
          calls.push([message.fn, message.arg]);
        }
      },
    }),
    /** Forgets all, for a new page. */
    clear() {
      sent.length = 0;
      replies.clear();
      calls.length = 0;
    },
    /** The client's answer to the first command `name` with `args`, once both have passed. */
    answerTo(name, args) {
      return waitFor(
        () => {
          const command = sent.find(
            (m) => m.name === name && JSON.stringify(m.args) === JSON.stringify(args),
          );
          const reply = command && replies.get(command.id);
          return reply ? { value: reply.value } : undefined;
        },
        `${name}(${JSON.stringify(args)}) answered`,
      );
    },
    /** The command `name` sent after `from` sent commands, with the client's reply. */
    async roundTrip(name, from, replyTimeoutMs = 20_000) {
      const command = await waitForItem(
        sent,
        (each, index) => index >= from && each.name === name,
        `the command ${name}`,
      );
      const reply = await waitFor(
        () => replies.get(command.id),
        `the reply to ${name}`,
        replyTimeoutMs,
      );
      return { args: command.args, handled: reply.handled, value: reply.value };
    },
  };
}

/**
 * Whether the page's torrent store lists the torrent `hash`.
 * @param {import('playwright-core').Page} page
 * @param {string} hash
 * @returns {Promise<boolean>}
 */
export function torrentListed(page, hash) {
  return page.evaluate(
    (h) => window.velmoraDev.stores.torrents.then((s) => s.list.get(h) !== undefined),
    hash,
  );
}

/**
 * The field `field` of the page's stored row of the torrent `hash`; undefined while the store
 * does not list it.
 * @param {import('playwright-core').Page} page
 * @param {string} hash
 * @param {string} field
 * @returns {Promise<any>}
 */
export function storedTorrent(page, hash, field) {
  return page.evaluate(
    ([h, f]) => window.velmoraDev.stores.torrents.then((s) => s.list.get(h)?.[f]),
    [hash, field],
  );
}

/**
 * The rows of the main window's torrent grid.
 * @param {import('playwright-core').Page} page
 */
export function torrentRows(page) {
  return page.locator('.torrent-grid .grid-body .vrow');
}

/**
 * The torrent grid's row of the torrent named `name`.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 */
export function torrentRowNamed(page, name) {
  return torrentRows(page).filter({ has: page.getByRole('gridcell', { name, exact: true }) });
}

/**
 * The torrent view the main window shows, whichever it is and in whichever language.
 * @param {import('playwright-core').Page} page
 */
export function shownTorrentView(page) {
  return page.locator('.torrent-views [role=grid]:not([hidden])');
}

/**
 * Opens the settings window from the main window's toolbar, at `viewport`'s size, and waits
 * until it is ready.
 * @param {import('playwright-core').Page} page the main window
 * @param {{ width: number, height: number }} viewport
 * @returns {Promise<import('playwright-core').Page>}
 */
export async function openSettingsWindow(page, viewport) {
  const [opened] = await Promise.all([
    page.context().waitForEvent('page'),
    page
      .getByRole('toolbar', { name: 'Toolbar' })
      .getByRole('button', { name: 'Client Settings' })
      .click(),
  ]);
  await opened.setViewportSize(viewport);
  await opened.locator('body[data-ready="true"]').waitFor();
  return opened;
}

/**
 * Shows the page `title` of the settings window and gives it once every value on it was read.
 * @param {import('playwright-core').Page} settings
 * @param {string} title
 */
export async function showSettingsPage(settings, title) {
  await settings.getByRole('tab', { name: title, exact: true }).click();
  const panel = settings.getByRole('tabpanel', { name: title, exact: true });
  await panel.and(settings.locator('[aria-busy="false"]')).waitFor();
  return panel;
}

/**
 * The grid of the Files tab.
 * @param {import('playwright-core').Page} page
 */
export function filesGrid(page) {
  return page.getByRole('grid', { name: 'Files', exact: true });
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

/**
 * Writes a stand-in for a desktop program to `program`: it does nothing but append what it was
 * given to `log`, a line a run; `words` is `"$*"` for all of its arguments, `"$1"` for the first.
 * @param {string} program
 * @param {string} log
 * @param {'"$*"' | '"$1"'} [words]
 */
export async function writeRecorder(program, log, words = '"$*"') {
  await writeFile(program, `#!/bin/sh\nprintf '%s\\n' ${words} >> '${log}'\n`);
  await chmod(program, 0o755);
}

const kSeeder = path.join(import.meta.dirname, '..', 'integration', 'seed.py');

/**
 * The seeder of one torrent on 127.0.0.1; `connect(port)` makes it dial the client and waits
 * for its word that the connection stands (a refusal fails at once).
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
  await waitFor(
    () => (lines.length > 0 ? true : undefined),
    `the seeder of ${torrent} (${errors})`,
    40_000,
  );
  // with no tracker to wait for, it is ready once it seeds
  assert.match(lines[0], /^seeding \d+$/, errors);
  return {
    child,
    /** @param {number} port the client's */
    async connect(port) {
      const seen = lines.length;
      child.stdin.write(`connect ${port}\n`);
      const answer = await waitForItem(
        lines,
        (line, index) => index >= seen && line.endsWith(` ${port}`),
        'the seeder to connect',
        30_000,
      );
      assert.equal(answer, `connected ${port}`);
    },
  };
}
