// The pages' language with the real client: choosing German switches the main window's
// captions (toolbar, tabs, a context menu) without a reload, a user's file in the language
// folder wins over the shipped translation text by text and adds its language to the choice,
// a choice made in another page reaches the main window, a missing file is told and leaves
// English, the choice is back after a restart, and the settings window's choice applies.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { makeTorrent, openMainWindow, shownTorrentView, stopClient, tearDown } from './support.mjs';

const kShippedGerman = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  '..',
  '..',
  'ui',
  'languages',
  'de.lng',
);
const kShots = process.env.VELMORA_SHOTS; // a folder for the screenshots, when set

// Runs in a second page of the client: tells the open pages of a choice made there.
function tellChoice(code) {
  new BroadcastChannel('velmora-language').postMessage(code);
}

describe('page language', () => {
  let home;
  let userHome;
  let profile;
  let torrent;
  let run;
  let context;
  let page;
  let other;
  const blocked = [];

  const start = async () => {
    ({ run, context, page } = await openMainWindow(home, profile, blocked, {
      userHome,
      viewport: { width: 1100, height: 650 },
      ready: shownTorrentView,
    }));
    other = await context.newPage();
    await other.goto(run.url.replace(/main\.htm$/, 'languages/de.lng'));
  };
  const toolbar = (name) => page.getByRole('toolbar', { name });
  const button = (bar, name) => toolbar(bar).getByRole('button', { name, exact: true });

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-lang-'));
    profile = await mkdtemp(path.join(tmpdir(), 'velmora-lang-profile-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-lang-user-'));
    await mkdir(path.join(userHome, 'torrents'));
    // a torrent named like a caption keeps its name
    torrent = await makeTorrent(path.join(userHome, 'torrents'), 'Files', 16_000, {
      announce: 'http://127.0.0.1:1/announce',
    });
    // the user renames one caption of the shipped German
    const shipped = await readFile(kShippedGerman, 'utf8');
    const addTorrent = /^(\d+)\tTorrent hinzufügen$/m.exec(shipped)?.[1];
    assert.ok(addTorrent, 'the shipped German has "Torrent hinzufügen"');
    await mkdir(path.join(home, 'ISO-639-1'), { recursive: true });
    await writeFile(
      path.join(home, 'ISO-639-1', 'de.lng'),
      `# mine\n${addTorrent}\tTorrent laden\nnot a line\n`,
    );
    await writeFile(path.join(home, 'ISO-639-1', 'fr.lng'), `${addTorrent}\tAjouter un torrent\n`);
    await start();
  });
  after(() => tearDown({ context, run, folders: [home, userHome, profile] }));

  test("the choice offers English, the shipped and the user's languages by their names", async () => {
    const offered = await page.evaluate(() => window.velmoraDev.language.listLanguages());
    assert.deepEqual(offered, [
      { code: 'en', name: 'English' },
      { code: 'de', name: 'Deutsch' },
      { code: 'fr', name: 'Français' },
    ]);
  });

  test('choosing German switches the captions without a reload', async () => {
    await button('Toolbar', 'Add Torrent').waitFor();
    assert.equal(
      await page.evaluate(async (file) => {
        // added at once, without the pre-add dialog
        await window.velmoraDev.commands.set_auto_start(1);
        return window.velmoraDev.commands.add_torrent_to_session(file, 0);
      }, torrent.file),
      true,
    );
    const nameCell = page.locator('.torrent-grid [role=gridcell].col-name');
    await nameCell.filter({ hasText: /^Files$/ }).waitFor();
    await page.evaluate(() => (window.loadedOnce = true));
    if (kShots !== undefined) {
      await page.screenshot({ path: path.join(kShots, 'main-en.png') });
      await page.setViewportSize({ width: 750, height: 450 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(kShots, 'main-en-750.png') });
      await page.setViewportSize({ width: 1100, height: 650 });
    }
    await page.evaluate(() => window.velmoraDev.language.setLanguage('de'));

    await button('Werkzeugleiste', 'Torrent laden').waitFor();
    await button('Werkzeugleiste', 'Alle Torrents pausieren').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    assert.deepEqual(await nameCell.allTextContents(), ['Files']);
    const tabs = page.getByRole('tablist').getByRole('tab');
    const names = await tabs.allTextContents();
    for (const name of ['Kategorie', 'Dateien', 'Verlauf', 'Protokoll', 'Suche', 'Webseeds']) {
      assert.ok(names.map((n) => n.trim()).includes(name), `${name} in ${names.join(', ')}`);
    }
    // the column menu is drawn after the switch and comes in German too
    await page
      .locator('.torrent-grid [role=columnheader]')
      .filter({ hasText: /^Größe$/ })
      .click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Spalten' });
    await menu.getByRole('menuitemcheckbox', { name: 'Zuletzt vollständig gesehen' }).waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    // a tab chosen now renders its English captions, which come out German
    await page.getByRole('tab', { name: 'Protokoll' }).click();
    await page.getByRole('button', { name: 'Protokoll leeren' }).waitFor();
    await page.getByRole('tab', { name: 'Info' }).click();
    assert.equal(await page.evaluate(() => window.loadedOnce), true, 'the page was not reloaded');
    if (kShots !== undefined) {
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(kShots, 'main-de.png') });
      // the window's size at its first start
      await page.setViewportSize({ width: 750, height: 450 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(kShots, 'main-de-750.png') });
      await page.setViewportSize({ width: 1100, height: 650 });
    }
  });

  test("another page's choice reaches the window; a missing file is told, English is whole", async () => {
    await other.evaluate(tellChoice, 'fr');
    // the user's French has one text: the rest is English
    await button('Toolbar', 'Ajouter un torrent').waitFor();
    await button('Toolbar', 'Pause All Torrents').waitFor();
    await other.evaluate(tellChoice, 'it');
    await page
      .locator('velmora-notifications .note')
      .filter({ hasText: 'it.lng not found' })
      .waitFor();
    await button('Toolbar', 'Add Torrent').waitFor();
    await button('Toolbar', 'Pause All Torrents').waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Web Seeds' }).count(), 1);
    await other.evaluate(tellChoice, 'de');
    await button('Werkzeugleiste', 'Torrent laden').waitFor();
  });

  test('the choice is back after a restart', async () => {
    await context.close();
    context = undefined;
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);
    await start();
    await button('Werkzeugleiste', 'Alle Torrents pausieren').waitFor();
    await page.getByRole('tab', { name: 'Dateien' }).waitFor();
  });

  test("the settings window's language reaches the main window", async () => {
    const [settings] = await Promise.all([
      context.waitForEvent('page'),
      button('Werkzeugleiste', 'Einstellungen').click(),
    ]);
    await settings.locator('body[data-ready="true"]').waitFor();
    // the settings window follows the stored language too, and offers the languages found
    await settings.getByRole('tab', { name: 'Torrent-Optionen', exact: true }).click();
    await settings.getByRole('combobox', { name: 'Sprache', exact: true }).waitFor();
    const language = settings.locator('[data-control="language"] select');
    const offered = await language.locator('option').allTextContents();
    assert.deepEqual(offered.slice(0, 2), ['English', 'Deutsch']);
    await language.selectOption({ label: 'English' });
    await button('Toolbar', 'Add Torrent').waitFor();
    await settings.getByRole('tab', { name: 'Torrent Options', exact: true }).waitFor();
    await language.selectOption({ label: 'Deutsch' });
    await button('Werkzeugleiste', 'Torrent laden').waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    assert.deepEqual(blocked, []);
  });
});
