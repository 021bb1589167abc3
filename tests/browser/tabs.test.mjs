// The Info, Peers, Trackers, Web Seeds and Log tabs with the real client, in the main window
// (the torrent chosen by its row in the torrent grid): a torrent announced to Debian's opentracker on loopback shows its
// tracker, which is added to, reannounced and deleted through the menus; a web seed comes and
// goes; a second torrent, known to no tracker, gets its seeder (the engine's Python binding)
// as a peer added by address, under the flag the client's country database (the test's own,
// installed as for every user, which places loopback in New Zealand) gives it; the log shows
// the engine's error of a refusing tracker and a line of log.db until "Clear Log".
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmod, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  openMainWindow,
  skipAddDialogs,
  socketLog,
  storedTorrent,
  tearDown,
  torrentRows,
  waitFor,
  writeTorrent,
} from './support.mjs';

// A seeder (the engine's Python binding) that uploads slowly, loopback peers included, so
// that a downloading client holds its connection while the test looks.
const kSlowSeeder = `
import sys, time
import libtorrent as lt
session = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False,
    'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'dht_bootstrap_nodes': '', 'upload_rate_limit': 32768})
# loopback peers are put in the global class alone, which the limit holds
every = lt.ip_filter()
every.add_rule('0.0.0.0', '255.255.255.255', 1)
every.add_rule('::', 'ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff', 1)
session.set_peer_class_filter(every)
handle = session.add_torrent({'ti': lt.torrent_info(sys.argv[1]), 'save_path': sys.argv[2]})
deadline = time.time() + 30
while not handle.status().is_seeding and time.time() < deadline:
    time.sleep(0.05)
print('seeding', session.listen_port(), flush=True)
sys.stdin.read()
`;
const kRefusing = 'http://127.0.0.1:1/announce'; // nothing listens there
const kShots = process.env.VELMORA_TAB_SHOTS; // a folder for the tabs' screenshots, if set

/** A free loopback port, as the kernel hands one out. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Accepts a connection on `port` yet? */
function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

/**
 * Writes a one-file torrent and its content to `folder`; without `announce` no tracker.
 * @returns {Promise<{ file: string, name: string, hash: string, size: number }>}
 */
async function makeSeededTorrent(folder, name, size, announce) {
  const data = Buffer.alloc(size);
  for (let at = 0; at < size; at += 1) {
    data[at] = (at * 7 + name.length) % 251;
  }
  const { file, hash } = await writeTorrent(folder, { length: size, name }, data, announce);
  await writeFile(path.join(folder, name), data);
  return { file, name, size, hash };
}

describe('tabs', () => {
  let home;
  let userHome;
  let work;
  let run;
  let context;
  let page;
  let tracker;
  let seeder;
  let announced;
  let quiet;
  // the commands the page sends and the client's answers, as they pass
  const { sent: sentCommands, replies: commandReplies, socket } = socketLog();
  let trackerUrl;
  const blocked = [];

  const tab = (name) => page.getByRole('tab', { name, exact: true });
  const panel = (name) => page.getByRole('region', { name, exact: true });
  const rows = (name) => panel(name).locator('.grid-body .vrow:not([hidden])');
  const cellTexts = (name, column) =>
    page.evaluate(
      ([n, c]) =>
        [...document.querySelectorAll(`section[aria-label="${n}"] .grid-body .vrow:not([hidden])`)]
          .sort((a, b) => Number(a.ariaRowIndex) - Number(b.ariaRowIndex))
          .map((row) => row.querySelector(`.col-${c}`).textContent),
      [name, column],
    );
  const waitCells = async (name, column, expected, what) => {
    let last;
    try {
      await waitFor(
        async () => {
          last = await cellTexts(name, column);
          return JSON.stringify(last) === JSON.stringify(expected) ? true : undefined;
        },
        what,
        15_000,
        100,
      );
    } catch (error) {
      error.message += ` (shown: ${JSON.stringify(last)})`;
      throw error;
    }
  };
  const openMenu = async (name, rowText) => {
    const target =
      rowText === undefined
        ? panel(name).locator('.tab-table')
        : rows(name).filter({ hasText: rowText });
    await target.click({
      button: 'right',
      position: rowText === undefined ? { x: 30, y: 150 } : undefined,
    });
    return page.getByRole('menu', { name });
  };
  const chooseTorrent = (torrent) => torrentRows(page).filter({ hasText: torrent.name }).click();
  const shoot = async (name) => {
    if (kShots !== undefined) {
      await page.screenshot({
        path: path.join(kShots, `tab-${name.replace(/ /g, '-')}.png`),
      });
    }
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    work = await mkdtemp(path.join(tmpdir(), 'velmora-swarm-'));
    const trackerDir = path.join(work, 'tracker');
    const seeds = path.join(work, 'seeds');
    await mkdir(trackerDir);
    await mkdir(seeds);
    // opentracker drops to an unprivileged user inside its folder, which must let it in
    await chmod(work, 0o755);
    await chmod(trackerDir, 0o755);
    const port = await freePort();
    trackerUrl = `http://127.0.0.1:${port}/announce`;
    announced = await makeSeededTorrent(seeds, 'announced.bin', 64 * 1024, trackerUrl);
    quiet = await makeSeededTorrent(seeds, 'quiet.bin', 4 * 1024 * 1024);
    await writeFile(path.join(trackerDir, 'allowed'), `${announced.hash}\n`, {
      mode: 0o644,
    });
    tracker = spawn(
      '/usr/bin/opentracker',
      [
        '-i',
        '127.0.0.1',
        '-p',
        String(port),
        '-P',
        String(port),
        '-d',
        trackerDir,
        '-w',
        'allowed',
      ],
      { stdio: 'ignore' },
    );
    await waitFor(async () => ((await listening(port)) ? true : undefined), 'opentracker');

    // the quiet torrent's seeder: no tracker, so it waits for the client to be sent to it
    seeder = spawn('/usr/bin/python3', ['-c', kSlowSeeder, quiet.file, seeds], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let said = '';
    seeder.stdout.on('data', (chunk) => (said += chunk));
    seeder.port = await waitFor(() => /seeding (\d+)/.exec(said)?.[1], 'the seeder', 30_000);

    // the client opens its country database before any page answers where the user keeps one,
    // so it takes the one installed for every user: here the test's own, in a data folder
    const shared = path.join(work, 'share');
    await mkdir(path.join(shared, 'velmora'), { recursive: true });
    execFileSync('perl', [
      path.join(import.meta.dirname, '..', 'data', 'geoip', 'make-country-db.pl'),
      path.join(shared, 'velmora', 'geolite2-country.mmdb'),
      'NZ',
    ]);
    ({ run, context, page } = await openMainWindow(
      home,
      await mkdtemp(path.join(work, 'p-')),
      blocked,
      { userHome, env: { XDG_DATA_DIRS: shared }, viewport: { width: 1280, height: 800 }, socket },
    ));
    // the adds here are not about the pre-add dialogs (pre_add.test.mjs is)
    await skipAddDialogs(page, { magnet: true });
    await tab('Trackers').click();
    await page.evaluate(
      async ([files]) => {
        const { commands } = window.velmoraDev;
        await commands.set_auto_start(1);
        for (const file of files) {
          await commands.add_torrent_to_session(file, 0);
        }
      },
      [[announced.file, quiet.file]],
    );
    await waitFor(
      () =>
        page.evaluate(
          (n) => window.velmoraDev.stores.torrents.then((s) => s.list.size === n || undefined),
          2,
        ),
      'both torrents listed',
    );
    await chooseTorrent(announced);
  });

  after(async () => {
    seeder?.kill('SIGKILL');
    tracker?.kill('SIGKILL');
    await tearDown({ context, run, folders: [home, userHome, work] });
  });

  test('Trackers shows the torrent\u2019s tracker as the tracker answered it', async () => {
    await waitCells('Trackers', 'tracker', [trackerUrl], 'the tracker row');
    await waitCells('Trackers', 'state', ['Working'], 'the tracker working');
    const next = (await cellTexts('Trackers', 'next'))[0];
    assert.match(next, /^\d\d:\d\d:\d\d$/);
    await shoot('Trackers');
  });

  test('a tracker added through the dialog, reannounced, then deleted', async () => {
    const added = 'http://127.0.0.1:1/announce';
    await (await openMenu('Trackers')).getByRole('menuitem', { name: 'Add Tracker' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Tracker' });
    const list = dialog.getByRole('textbox', { name: 'Torrent Trackers' });
    assert.equal(await list.inputValue(), `${trackerUrl}\n`);
    await list.fill(`${trackerUrl}\nnot a tracker\n`);
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'not a tracker' }).waitFor();
    await list.fill(`${trackerUrl}\n${added}\n`);
    await shoot('Add-Tracker');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitCells('Trackers', 'tracker', [trackerUrl, added], 'two trackers');
    // the client's own report of the list: the second tier is not contacted while the first
    // answers
    await waitCells('Trackers', 'state', ['Working', ''], 'the client\u2019s report');
    const stored = await storedTorrent(page, announced.hash, 'trackers');
    assert.deepEqual(stored, [trackerUrl, added]);

    // The engine puts a reannounce within the tracker's minimum interval off to that
    // interval's end, and changing the list may already have done so: what the tab owes is
    // the client's reannounce of that tracker, which the client takes.
    const from = sentCommands.length;
    await (
      await openMenu('Trackers', trackerUrl)
    )
      .getByRole('menuitem', { name: 'Reannounce Tracker' })
      .click();
    const reannounce = await waitFor(
      () => sentCommands.slice(from).find((command) => command.name === 'do_update_trackers'),
      'the reannounce command',
    );
    assert.deepEqual(reannounce.args, [announced.hash, 0]);
    const reply = await waitFor(() => commandReplies.get(reannounce.id), 'its answer');
    assert.equal(reply.handled, true);
    const menu = await openMenu('Trackers', added);
    await menu.getByRole('menuitem', { name: 'Delete Tracker' }).click();
    const confirm = page.getByRole('dialog', {
      name: 'Are you sure you want to delete the tracker',
    });
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await waitCells('Trackers', 'tracker', [trackerUrl], 'the tracker deleted');
    // and the client agrees: its reports after the deletion list the one tracker
    await page.waitForTimeout(2500);
    assert.deepEqual(await cellTexts('Trackers', 'tracker'), [trackerUrl]);
  });

  test('a web seed added and deleted; "Always ask" off deletes without asking', async () => {
    await tab('Web Seeds').click();
    const seeds = ['http://127.0.0.1:1/one/', 'http://127.0.0.1:1/two/'];
    for (const url of seeds) {
      await (await openMenu('Web Seeds')).getByRole('menuitem', { name: 'Add Web Seed' }).click();
      const dialog = page.getByRole('dialog', { name: 'Add Web Seed' });
      await dialog.getByRole('textbox', { name: 'Web Seed' }).fill(url);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await dialog.waitFor({ state: 'detached' });
    }
    await waitCells('Web Seeds', 'url', seeds, 'two web seeds');
    await shoot('Web Seeds');
    await (
      await openMenu('Web Seeds', seeds[0])
    )
      .getByRole('menuitem', { name: 'Delete Web Seed' })
      .click();
    const confirm = page.getByRole('dialog', {
      name: 'Are you sure you want to delete the web seed',
    });
    await confirm.getByRole('checkbox', { name: 'Always ask before deleting web seeds' }).uncheck();
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await waitCells('Web Seeds', 'url', [seeds[1]], 'one web seed left');
    // the Delete key deletes the selected one, now without asking
    await rows('Web Seeds').filter({ hasText: seeds[1] }).click();
    await page.keyboard.press('Delete');
    await waitCells('Web Seeds', 'url', [], 'no web seed left');
    const stored = await storedTorrent(page, announced.hash, 'webSeeds');
    assert.deepEqual(stored, []);
  });

  test('Info shows the torrent\u2019s name, hash and size', async () => {
    await tab('Info').click();
    await panel('Info').getByRole('heading', { name: announced.name }).waitFor();
    const field = (name) => panel('Info').locator(`dd[data-field="${name}"]`);
    assert.equal(await field('Hash').textContent(), announced.hash);
    assert.equal(await field('Total Size').textContent(), '64.0 KB');
    assert.equal(await field('Pieces').textContent(), '4');
    assert.equal(await field('Piece Size').textContent(), '16.0 KB');
    assert.equal(await field('Metadata').textContent(), 'Yes');
    await waitFor(
      async () => ((await field('Status').textContent()) !== '' ? true : undefined),
      'a status',
    );
    await shoot('Info');
  });

  test('Info gives the magnet link and a torrent file made from the session', async () => {
    await panel('Info').getByRole('button', { name: 'Get Magnet Link' }).click();
    const magnet = page.getByRole('dialog', { name: 'Magnet Link' });
    const link = await magnet.getByRole('textbox', { name: 'Magnet Link' }).inputValue();
    assert.equal(
      link,
      `magnet:?xt=urn:btih:${announced.hash}&dn=announced.bin&tr=${encodeURIComponent(trackerUrl)}`,
    );
    await magnet.getByRole('button', { name: 'Close' }).click();

    await panel('Info').getByRole('button', { name: 'Get Torrent File' }).click();
    const save = page.getByRole('dialog', { name: 'Get Torrent File' });
    const target = path.join(work, 'exported.torrent');
    const field = save.getByRole('textbox', { name: 'Save As' });
    assert.match(await field.inputValue(), /\/announced\.bin\.torrent$/);
    await field.fill(target);
    await save.getByRole('button', { name: 'Save' }).click();
    // the same info dictionary: the file carries the torrent's own hash
    const exported = await waitFor(
      () => readFile(target).catch(() => undefined),
      'the exported torrent file',
    );
    const info = exported.subarray(exported.indexOf('4:infod') + 6, exported.length - 1);
    assert.equal(createHash('sha1').update(info).digest('hex'), announced.hash);
  });

  test('a peer added by address connects and the Peers tab shows it', async () => {
    await chooseTorrent(quiet);
    await tab('Peers').click();
    assert.equal(await rows('Peers').count(), 0);
    await (await openMenu('Peers')).getByRole('menuitem', { name: 'Add Peer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Peer' });
    const address = dialog.getByRole('textbox', { name: 'IPV4/IPV6 Address' });
    const port = dialog.getByRole('textbox', { name: 'Port Number' });
    for (const [a, p, message] of [
      ['127.0.0.256', '1', 'Not an IPv4'],
      ['127.0.0.1', '70000', 'from 1 to 65535'],
    ]) {
      await address.fill(a);
      await port.fill(p);
      await dialog.getByRole('button', { name: 'Add' }).click();
      await dialog.getByRole('alert').filter({ hasText: message }).waitFor();
    }
    await shoot('Add-Peer');
    await port.fill(String(seeder.port));
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitCells('Peers', 'ip', ['127.0.0.1'], 'the seeder among the peers');
    // the flag is an image named by the country's code, loaded from the pages' archive
    const flag = panel('Peers').getByRole('img', { name: 'NZ', exact: true });
    assert.equal(await flag.getAttribute('src'), 'flags/nz.svg');
    await waitFor(
      () => flag.evaluate((image) => (image.complete && image.naturalWidth > 0 ? true : undefined)),
      'the flag drawn',
    );
    await waitFor(
      async () => ((await cellTexts('Peers', 'done'))[0] === '100%' ? true : undefined),
      'the seeder\u2019s % done',
    );
    await shoot('Peers');

    // hidden, the tab keeps the ticks' updates without drawing them; shown, it draws the last
    const downloaded = async () => (await cellTexts('Peers', 'downloaded'))[0];
    await tab('Info').click();
    const hidden = await downloaded();
    await page.waitForTimeout(2500);
    assert.equal(await downloaded(), hidden, 'a hidden tab drew a tick');
    await tab('Peers').click();
    await waitFor(
      async () => ((await downloaded()) !== hidden ? true : undefined),
      'the kept update drawn',
      3000,
    );
  });

  test('the Log tab shows the engine\u2019s errors and log.db\u2019s lines; "Clear Log" empties it', async () => {
    await tab('Log').click();
    // a torrent whose tracker refuses: the engine's error reaches log.db through the page's
    // events, and the tab shows it
    const refused = await makeSeededTorrent(work, 'refused.bin', 16 * 1024, kRefusing);
    assert.equal(
      await page.evaluate(
        (file) => window.velmoraDev.commands.add_torrent_to_session(file, 0),
        refused.file,
      ),
      true,
    );
    // named by its hash while the list does not know the torrent yet; repeats are counted
    const error = new RegExp(
      `^Tracker Error: (refused\\.bin|${refused.hash}): The tracker did not answer ` +
        `${kRefusing.replace(/[.]/g, '\\.')}( \\(|$)`,
    );
    await rows('Log')
      .filter({ has: page.locator('.col-text', { hasText: error }) })
      .first()
      .waitFor({ timeout: 20_000 });
    const stored = await page.evaluate(() =>
      window.velmoraDev.stores.log.then((log) => log.recent()),
    );
    assert.ok(
      stored.some((line) => error.test(line.text) && line.kind === 'error'),
      JSON.stringify(stored),
    );
    // out of the session (the list keeps it stopped), it asks its tracker no more: nothing
    // comes after the clearing
    await page.evaluate(
      (hash) => window.velmoraDev.commands.do_delete_torrent(hash, false, ''),
      refused.hash,
    );
    await page
      .locator('.torrent-grid .grid-body .vrow[data-status="stopped"]')
      .filter({ hasText: refused.name })
      .waitFor();

    await page.evaluate(() =>
      window.velmoraDev.stores.log.then((log) => log.append('error', 'tabs test line')),
    );
    await rows('Log').filter({ hasText: 'tabs test line' }).waitFor({ timeout: 5000 });
    // each line under its own kind; the engine's other lines stand beside them
    const [texts, kinds] = await Promise.all([cellTexts('Log', 'text'), cellTexts('Log', 'kind')]);
    assert.deepEqual(
      [error, /^tabs test line$/].map((text) => kinds[texts.findIndex((t) => text.test(t))]),
      ['error', 'error'],
    );
    await shoot('Log');
    await panel('Log').getByRole('button', { name: 'Clear Log' }).click();
    await waitCells('Log', 'text', [], 'an empty log');
    const left = await page.evaluate(() =>
      window.velmoraDev.stores.log.then((log) => log.recent()),
    );
    assert.deepEqual(left, []);
  });

  test('"Logging Options" sends the ten check boxes\u2019 choices', async () => {
    await panel('Log').getByRole('button', { name: 'Logging Options' }).click();
    const dialog = page.getByRole('dialog', { name: 'Logging Options' });
    assert.equal(await dialog.getByRole('checkbox').count(), 10);
    await dialog.getByRole('checkbox', { name: 'Tracker Errors' }).uncheck();
    await shoot('Logging-Options');
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = await page.evaluate(() =>
      window.velmoraDev.stores.settings.then((s) => s.loggingEvents()),
    );
    // file, LSD, peer, performance, port map, UDP, DHT, tracker, I2P
    assert.deepEqual(sent, [1, 1, 1, 1, 1, 1, 1, 0, 1]);
  });

  test('an SSL torrent gets its certificate through the Info tab', async () => {
    await chooseTorrent(announced);
    await tab('Info').click();
    const button = panel('Info').getByRole('button', { name: 'SSL', exact: true });
    assert.equal(await button.isVisible(), false);
    // as the main page announces the engine's request for the torrent's certificate
    await page.evaluate(
      (hash) =>
        window.dispatchEvent(new CustomEvent('velmora:torrent_need_cert_alert', { detail: hash })),
      announced.hash,
    );
    await button.click();
    const dialog = page.getByRole('dialog', { name: 'SSL Certificate' });
    await dialog.getByRole('textbox', { name: 'SSL Certificate' }).fill('cert.pem');
    await dialog.getByRole('textbox', { name: 'SSL Private Key' }).fill(path.join(work, 'key.pem'));
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'full path' }).waitFor();
    await dialog
      .getByRole('textbox', { name: 'SSL Certificate' })
      .fill(path.join(work, 'cert.pem'));
    await dialog.getByLabel('Password').fill('secret');
    await shoot('SSL-Certificate');
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await panel('Info').locator('dd[data-field="SSL Torrent"]').textContent(), 'Yes');
  });

  test('the Tracker Manager reads the tracker options from the client and sets them', async () => {
    const ask = (name) => page.evaluate((n) => window.velmoraDev.commands[n](), name);
    const wantBefore = await ask('get_tracker_num_want');
    const udpBefore = await ask('get_tracker_prefer_udp');
    await tab('Trackers').click();
    await (await openMenu('Trackers')).getByRole('menuitem', { name: 'Tracker Manager' }).click();
    const dialog = page.getByRole('dialog', { name: 'Tracker Manager' });
    const want = dialog.getByRole('spinbutton', { name: 'Number of peers wanted' });
    const udp = dialog.getByRole('checkbox', { name: 'Prefer UDP trackers' });
    assert.equal(await want.inputValue(), String(wantBefore));
    assert.equal(await udp.isChecked(), udpBefore);
    assert.equal(await dialog.getByRole('spinbutton').count(), 10);
    assert.equal(await dialog.getByRole('checkbox').count(), 5);
    await want.fill('37');
    await udp.setChecked(!udpBefore);
    await shoot('Tracker-Manager');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await ask('get_tracker_num_want'), 37);
    assert.equal(await ask('get_tracker_prefer_udp'), !udpBefore);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
