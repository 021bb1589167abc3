// The settings window against the real client: opened from the main window's toolbar, one
// option changed on each page and read back from the client, the same options after a restart
// on the same home, a value the client refuses, and the port fields' check.
// With VELMORA_SHOTS=<folder> it also saves a picture of every page in both themes.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  openMainWindow,
  openSettingsWindow,
  showSettingsPage,
  stopClient,
  tearDown,
} from './support.mjs';

const kPages = [
  ['about', 'About'],
  ['bandwidth', 'Bandwidth'],
  ['client-options', 'Client Options'],
  ['directories', 'Directories'],
  ['scheduler', 'Scheduler'],
  ['threat-analysis', 'Threat Analysis'],
  ['torrent-options', 'Torrent Options'],
  ['ui-options', 'UI Options'],
];

describe('settings window', () => {
  let home;
  let profile;
  let downloads;
  let run;
  let context;
  let page;
  let settings;
  const blocked = [];

  const openSettings = () => openSettingsWindow(page, { width: 880, height: 660 });
  const start = async () => {
    ({ run, context, page } = await openMainWindow(home, profile, blocked, {
      viewport: { width: 1100, height: 700 },
      ready: (main) => main.getByRole('button', { name: 'Client Settings' }),
    }));
    settings = await openSettings();
  };
  // the page once every value on it has been read
  const showPage = (title) => showSettingsPage(settings, title);
  // what the client answers now, asked from the settings window's own socket
  const client = (name, ...args) =>
    settings.evaluate(([command, rest]) => window.velmora.call(command, ...rest), [name, args]);
  // the main window's copy of settings.db, which follows the settings window
  const mainSetting = (key) =>
    page.evaluate(async (name) => (await window.velmoraDev.stores.settings).get(name), key);

  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), 'velmora-settings-'));
    profile = await mkdtemp(path.join(os.tmpdir(), 'velmora-settings-profile-'));
    downloads = path.join(home, 'chosen downloads');
    await mkdir(downloads);
    // where the start-up entry would go is a file: the client cannot write it
    await mkdir(path.join(home, 'xdg-config'), { recursive: true });
    await writeFile(path.join(home, 'xdg-config', 'autostart'), 'not a folder');
    await start();
  });

  after(() => tearDown({ context, run, folders: [home, profile] }));

  test('the page list holds the eight pages in order and opens on About', async () => {
    const names = await settings
      .getByRole('tablist', { name: 'Settings pages' })
      .getByRole('tab')
      .allTextContents();
    assert.deepEqual(
      names,
      kPages.map(([, title]) => title),
    );
    const about = settings.getByRole('tabpanel', { name: 'About' });
    await about.getByText('2.9.6.0 (x64)').waitFor();
    await about
      .getByText(
        'Font Awesome Free by @fontawesome - https://fontawesome.com License - ' +
          'https://fontawesome.com/license/free (Icons: CC BY 4.0, Fonts: SIL OFL 1.1, Code: MIT License)',
      )
      .waitFor();
    assert.equal(await about.getByRole('button', { name: 'Contact' }).count(), 1);
  });

  test('one option on each page reaches the client or settings.db', async () => {
    const bandwidth = await showPage('Bandwidth');
    await bandwidth.getByRole('button', { name: 'Reset' }).click();
    await bandwidth.getByText('The totals were reset.').waitFor();
    assert.equal(await client('get_resumed_downloaded'), 0);

    const options = await showPage('Client Options');
    await options.getByRole('radio', { name: 'Use Fixed Slots' }).check();
    await settings.waitForFunction(async () => (await window.velmora.call('get_peers_chok')) === 0);
    await options.getByRole('radio', { name: 'Use Anti Leech' }).check();
    await settings.waitForFunction(async () => (await window.velmora.call('get_seeds_chok')) === 2);

    const folders = await showPage('Directories');
    await folders.getByRole('button', { name: 'Browse: Downloads Folder' }).click();
    const chooser = settings.getByRole('dialog', { name: 'Downloads Folder' });
    await chooser.getByLabel('Folder', { exact: true }).fill(downloads);
    await chooser.getByRole('button', { name: 'Select Folder' }).click();
    await settings.waitForFunction(
      async (folder) => (await window.velmora.call('get_user_download_folder')) === folder,
      downloads,
    );
    // the field shows the folder the client reports once it has read it back
    await settings.waitForFunction(
      (folder) => document.querySelector('#settings-field-downloads-folder')?.value === folder,
      downloads,
    );

    const scheduler = await showPage('Scheduler');
    await scheduler.getByRole('switch', { name: 'Use the scheduler' }).check();

    const threats = await showPage('Threat Analysis');
    const autoStop = threats.getByRole('checkbox', {
      name: 'Automatically stop suspicious torrents',
    });
    assert.equal(await autoStop.isDisabled(), true);
    await threats.getByRole('checkbox', { name: 'Enable threat analysis systems' }).check();
    await autoStop.check();

    const torrents = await showPage('Torrent Options');
    await torrents.getByRole('spinbutton', { name: 'Peers per torrent' }).fill('50');
    await torrents.getByRole('spinbutton', { name: 'Peers per torrent' }).press('Enter');
    await torrents.getByRole('spinbutton', { name: 'Peers per torrent' }).blur();
    await settings.waitForFunction(async () => (await window.velmora.call('get_max_slots')) === 50);

    const ui = await showPage('UI Options');
    await ui.getByRole('checkbox', { name: 'Minimize to tray' }).check();
    await settings.waitForFunction(
      async () => (await window.velmora.call('get_tray_minimize')) === true,
    );

    // the main window shows the other view at once, and back
    await ui.getByRole('checkbox', { name: 'Use Desktop Mode' }).uncheck();
    await page.locator('.torrent-list').waitFor();
    await ui.getByRole('checkbox', { name: 'Use Desktop Mode' }).check();
    await page.locator('.torrent-grid').waitFor();

    // the main window's copy of settings.db follows without a reload
    await page.waitForFunction(async () => {
      const stored = await window.velmoraDev.stores.settings;
      return (
        ['threat_analysis', 'tray_minimize'].every((key) => stored.get(key) === true) &&
        stored.layout('scheduler.week')?.on === true
      );
    });
    assert.equal(await mainSetting('download_folder'), downloads);
  });

  test('a value the client refuses shows what it kept', async () => {
    const ui = await showPage('UI Options');
    const box = ui.getByRole('checkbox', {
      name: 'Run Velmora at system start up',
    });
    await box.check();
    await ui.getByText('The client kept off for “Run Velmora at system start up”.').waitFor();
    assert.equal(await box.isChecked(), false);
    assert.equal(await client('get_running_startup'), false);
  });

  test('a number out of range is refused with a message and the field shows the stored one', async () => {
    const options = await showPage('Client Options');
    const port = options.getByRole('spinbutton', { name: 'Port', exact: true });
    const before = await port.inputValue();
    await port.fill('70000');
    await options.getByRole('button', { name: 'Change Ports' }).click();
    await options.getByText('The port must be a whole number from 0 to 65535.').waitFor();
    const ssl = options.getByRole('spinbutton', { name: 'SSL Port' });
    await port.fill(before);
    await ssl.fill('-1');
    await options.getByRole('button', { name: 'Change Ports' }).click();
    await options.getByText('The SSL port must be a whole number from 0 to 65535.').waitFor();

    const torrents = await showPage('Torrent Options');
    const peers = torrents.getByRole('spinbutton', {
      name: 'Peers per torrent',
    });
    await peers.fill('-5');
    await peers.blur();
    await torrents.getByText('Peers per torrent must be a whole number from -1 to').waitFor();
    assert.equal(await peers.inputValue(), '50');
    assert.equal(await client('get_max_slots'), 50);
  });

  test('"First Run Wizard" reaches the main window; Reset asks first', async () => {
    // the hook the main window's wizard sets
    await page.evaluate(() => {
      window.wizardOpened = 0;
      window.openFirstRunWizard = () => (window.wizardOpened += 1);
    });
    const options = await showPage('Client Options');
    await options.getByRole('button', { name: 'First Run Wizard' }).click();
    await page.waitForFunction(() => window.wizardOpened === 1);

    await options.getByRole('button', { name: 'Reset', exact: true }).click();
    const question = settings.getByRole('dialog', {
      name: 'Are you sure you want to reset',
    });
    await question.getByRole('button', { name: 'Yes' }).waitFor();
    await question.getByRole('button', { name: 'No' }).click();
    await question.waitFor({ state: 'detached' });
    assert.equal(await client('get_peers_chok'), 0);
  });

  test('every option comes back after a restart on the same home', async () => {
    // settings.db is written at once; the client writes its own file at exit
    await context.close();
    context = undefined;
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);
    await start();
    assert.equal(await client('get_peers_chok'), 0);
    assert.equal(await client('get_seeds_chok'), 2);
    assert.equal(await client('get_max_slots'), 50);
    // handed back by the main window at start, from settings.db
    await settings.waitForFunction(
      async (folder) => (await window.velmora.call('get_user_download_folder')) === folder,
      downloads,
    );
    assert.equal(await client('get_tray_minimize'), true);

    const options = await showPage('Client Options');
    assert.equal(await options.getByRole('radio', { name: 'Use Fixed Slots' }).isChecked(), true);
    const scheduler = await showPage('Scheduler');
    assert.equal(
      await scheduler.getByRole('switch', { name: 'Use the scheduler' }).isChecked(),
      true,
    );
    const threats = await showPage('Threat Analysis');
    assert.equal(
      await threats.getByRole('checkbox', { name: 'Enable threat analysis systems' }).isChecked(),
      true,
    );
    assert.equal(
      await threats
        .getByRole('checkbox', {
          name: 'Automatically stop suspicious torrents',
        })
        .isChecked(),
      true,
    );
    const torrents = await showPage('Torrent Options');
    assert.equal(
      await torrents.getByRole('spinbutton', { name: 'Peers per torrent' }).inputValue(),
      '50',
    );
    const ui = await showPage('UI Options');
    assert.equal(await ui.getByRole('checkbox', { name: 'Minimize to tray' }).isChecked(), true);
  });

  test('pictures of every page in both themes', { skip: !process.env.VELMORA_SHOTS }, async () => {
    const folder = process.env.VELMORA_SHOTS;
    await mkdir(folder, { recursive: true });
    for (const scheme of ['light', 'dark']) {
      await settings.emulateMedia({ colorScheme: scheme });
      for (const [id, title] of kPages) {
        await showPage(title);
        // the whole page, however long
        await settings.setViewportSize({ width: 880, height: 660 });
        const height = await settings.evaluate(
          () => document.querySelector('.settings-content')?.scrollHeight ?? 660,
        );
        await settings.setViewportSize({
          width: 880,
          height: Math.max(660, height),
        });
        await settings.waitForTimeout(200);
        const name = scheme === 'light' ? `settings-${id}.png` : `settings-${id}-dark.png`;
        await settings.screenshot({ path: path.join(folder, name) });
      }
    }
  });

  test('made no request beyond loopback; the client exits cleanly', async () => {
    assert.deepEqual(blocked, []);
    await context.close();
    context = undefined;
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);
  });
});
