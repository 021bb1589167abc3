// The main window's status bar with the real client: the rate menus send the session's limits,
// Auto Start changes how the client adds a torrent, the network popup shows the port the client
// listens on, and a "Shutdown" choice runs the power program once the only download completes.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  launchBrowser,
  makeTorrent,
  runCommand,
  skipAddDialogs,
  socketLog,
  startClient,
  startSeeder,
  tearDown,
  waitFor,
  writeRecorder,
} from './support.mjs';

describe('status bar', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let seeder;
  let powerLog;
  const blocked = [];
  const { socket, answerTo } = socketLog();

  const bar = () => page.locator('velmora-status-bar');
  const command = (name, ...args) => runCommand(page, name, ...args);

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = process.env.VELMORA_SHOTS ?? (await mkdtemp(path.join(tmpdir(), 'velmora-shots-')));
    // the power program records what it is asked instead of doing it
    powerLog = path.join(home, 'power.log');
    const program = path.join(userHome, 'power.sh');
    await writeRecorder(program, powerLog);
    run = await startClient(home, { userHome, env: { VELMORA_POWER_PROGRAM: program } });
    ({ context, page } = await launchBrowser(await mkdtemp(path.join(userHome, 'p-')), blocked, {
      viewport: { width: 1280, height: 600 },
      socket,
    }));
    await page.goto(run.url);
    await page.evaluate(() => {
      window.heard = [];
      window.velmora.onCall((fn) => window.heard.push(fn));
    });
    await bar().locator('#status-info', { hasText: 'Downloading:' }).waitFor();
    // the adds here are not about the pre-add dialog (pre_add.test.mjs is)
    await skipAddDialogs(page);
  });

  after(async () => {
    seeder?.child.kill();
    await tearDown({
      context,
      run,
      folders: [home, userHome, process.env.VELMORA_SHOTS ? undefined : shots],
    });
  });

  test('the download rate menu sets the session limit and marks it', async () => {
    const rate = bar().getByRole('button', { name: /^Download Rate/ });
    assert.equal(await rate.getAttribute('aria-haspopup'), 'menu');
    await rate.click();
    const menu = page.getByRole('menu', { name: 'Download Limit' });
    assert.equal(
      await menu.getByRole('menuitemradio', { checked: true }).textContent(),
      'Unlimited',
    );
    await menu.getByRole('menuitemradio', { name: '100 KB/s', exact: true }).click();
    assert.deepEqual(await answerTo('set_global_download', [100_000]), { value: true });
    await bar().locator('.status-limit', { hasText: '[100 KB/s]' }).waitFor();

    // by keyboard: the menu opens on the current limit; "0 KB/s" is 1 for the session
    await rate.focus();
    await page.keyboard.press('Enter');
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), '100 KB/s');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    assert.deepEqual(await answerTo('set_global_download', [1]), { value: true });
    assert.equal(await menu.count(), 0);
    assert.match(await rate.getAttribute('aria-label'), /limit 0 KB\/s$/);
    // the upload menu is the other limit
    await bar()
      .getByRole('button', { name: /^Upload Rate/ })
      .click();
    await page
      .getByRole('menu', { name: 'Upload Limit' })
      .getByRole('menuitemradio', { name: 'Unlimited' })
      .click();
    assert.deepEqual(await answerTo('set_global_upload', [0]), { value: true });
  });

  test('Auto Start decides whether the client asks before adding a torrent', async () => {
    // two torrents whose data is in the download folder already: they only check and seed
    const folder = await command('get_user_download_folder');
    const sources = path.join(userHome, 'sources');
    await mkdir(sources, { recursive: true });
    const torrents = [];
    for (const name of ['alpha.bin', 'bravo.bin']) {
      const torrent = await makeTorrent(sources, name, 50_000, { announce: '' });
      await writeFile(path.join(folder, name), Buffer.alloc(50_000, name));
      torrents.push(torrent);
    }
    const toggle = bar().getByRole('button', { name: 'Auto Start' });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    const asked = () => page.evaluate(() => window.heard.filter((fn) => fn === 'pre_add_torrent'));

    await toggle.click();
    assert.deepEqual(await answerTo('set_auto_start', [1]), { value: true });
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    assert.equal(await command('add_torrent_to_session', torrents[0].file, 0), true);
    await page.getByRole('row').filter({ hasText: 'alpha.bin' }).waitFor();
    assert.deepEqual(await asked(), [], 'added at once');

    await toggle.click();
    assert.deepEqual(await answerTo('set_auto_start', [0]), { value: false });
    assert.equal(await command('add_torrent_to_session', torrents[1].file, 0), true);
    await page.getByRole('row').filter({ hasText: 'bravo.bin' }).waitFor();
    assert.deepEqual(await asked(), ['pre_add_torrent'], 'asked first');
    // both found their data: nothing is left to download
    await bar().locator('#status-info', { hasText: 'Downloading: 0 · Seeding: 2' }).waitFor();
    // the choice outlives the page
    await page.reload();
    await bar().locator('#status-info', { hasText: 'Seeding: 2' }).waitFor();
    assert.equal(
      await bar().getByRole('button', { name: 'Auto Start' }).getAttribute('aria-pressed'),
      'false',
    );
  });

  test('the network popup shows the port the client listens on', async () => {
    const [port, sslPort] = await command('get_current_port');
    assert.ok(port > 0, `listens on ${port}`);
    const button = bar().locator('#status-network-button');
    assert.equal(await button.getAttribute('aria-haspopup'), 'dialog');
    await button.focus();
    await page.keyboard.press('Enter');
    const popup = page.getByRole('dialog', { name: 'Network Statistics' });
    await popup.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'status-network-popup');
    assert.equal(await button.getAttribute('aria-expanded'), 'true');
    const rows = await popup.evaluate((dialog) =>
      Object.fromEntries(
        [...dialog.querySelectorAll('dt')].map((dt) => [
          dt.textContent,
          dt.nextElementSibling.textContent,
        ]),
      ),
    );
    assert.equal(rows.Port, String(port));
    assert.equal(rows['SSL Port'], String(sslPort));
    assert.equal(rows.Seeding, '2');
    assert.equal(rows['External Address'], '-');
    await page.screenshot({ path: path.join(shots, 'status-bar-popup.png') });
    await page.keyboard.press('Escape');
    await popup.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'status-network-button');
  });

  test('a Shutdown choice runs once, when the only download completes', async () => {
    const sources = path.join(userHome, 'sources');
    const seeds = path.join(userHome, 'seeds');
    await mkdir(seeds);
    const size = 600_000;
    const torrent = await makeTorrent(sources, 'zulu.bin', size, { announce: '' });
    await writeFile(path.join(seeds, 'zulu.bin'), Buffer.alloc(size, 'zulu.bin'));

    const power = bar().getByRole('button', { name: /^Shutdown/ });
    assert.equal(await power.getAttribute('aria-haspopup'), 'menu');
    await power.click();
    const menu = page.getByRole('menu', { name: 'Shutdown' });
    assert.deepEqual(await menu.getByRole('menuitemradio').allTextContents(), [
      'Do Nothing',
      'Close when complete',
      'Hibernate when complete',
      'Reboot when complete',
      'Shutdown when complete',
      'Standby when complete',
    ]);
    await page.screenshot({ path: path.join(shots, 'status-bar-menu.png') });
    await menu.getByRole('menuitemradio', { name: 'Shutdown when complete' }).click();
    await bar().getByRole('button', { name: 'Shutdown: Shutdown when complete' }).waitFor();

    // the seeding torrents complete nothing: the choice waits for a download
    assert.equal(await command('add_torrent_to_session', torrent.file, 0), true);
    await bar().locator('#status-info', { hasText: 'Downloading: 1' }).waitFor();
    await page.waitForTimeout(1500);
    await assert.rejects(readFile(powerLog), { code: 'ENOENT' }, 'nothing ran while downloading');

    seeder = await startSeeder(torrent.file, seeds);
    const [port] = await command('get_current_port');
    await seeder.connect(port);

    const ran = await waitFor(
      () => readFile(powerLog, 'utf8').catch(() => undefined),
      'the power program ran',
      30_000,
    );
    assert.equal(ran, '--no-ask-password --check-inhibitors=no poweroff\n');
    await bar().locator('#status-info', { hasText: 'Downloading: 0 · Seeding: 3' }).waitFor();
    await bar().getByRole('button', { name: 'Shutdown: nothing chosen' }).waitFor();
    // the graph with the download in it
    await page.screenshot({
      path: path.join(shots, 'status-bar-graph.png'),
      clip: { x: 0, y: 560, width: 1280, height: 40 },
    });
    // once: the next ticks do not run it again
    await page.waitForTimeout(2500);
    assert.equal(await readFile(powerLog, 'utf8'), ran);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
