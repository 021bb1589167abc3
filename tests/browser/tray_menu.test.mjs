// The tray menu's page with the real client: the main page opens tray.htm for the tray's right
// click only where the desktop shell marked it (a browser gets the tray's exported menu), at
// its menu's size; a choice reaches the client as tray_menu_result and closes the window.
import assert from 'node:assert/strict';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endOfSessionTests, openMainWindow, tearDown } from './support.mjs';

const kEntries = [
  'Show',
  'Pause All Torrents',
  'Resume All Torrents',
  'Stop All Torrents',
  'Add Torrent',
  'Exit',
];

describe('tray menu page', () => {
  let home;
  let profiles;
  let run;
  let context;
  let page;
  const blocked = [];

  // the client's call of the page function, as the tray's right click raises it
  const rightClick = () => page.evaluate(() => window.tray_menu([300, 400]));
  const paused = () => page.evaluate(() => window.velmoraDev.commands.get_session_pause());
  const openMenu = async () => {
    const opened = context.waitForEvent('page');
    await rightClick();
    const menu = await opened;
    await menu.getByRole('menuitem', { name: 'Show' }).waitFor();
    return menu;
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    profiles = await mkdtemp(path.join(tmpdir(), 'velmora-profiles-'));
    const profile = await mkdtemp(path.join(profiles, 'p-'));
    ({ run, context, page } = await openMainWindow(home, profile, blocked));
  });

  after(() => tearDown({ context, run, folders: [home, profiles] }));

  test('a browser opens no window for the right click', async () => {
    // the test's browser lets pages open windows unasked: only the page's own check stops it
    await rightClick();
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(context.pages().length, 1);
  });

  test("in the shell the menu opens at its content's size and a click chooses", async () => {
    // what the shell's script message handler looks like to the page
    await page.evaluate(() => (window.webkit = { messageHandlers: { velmora: {} } }));
    const menu = await openMenu();
    assert.match(menu.url(), /\/app\/tray\.htm\?theme=(light|dark)$/);
    assert.equal(
      await menu.evaluate(() => document.documentElement.dataset.theme),
      await page.evaluate(() => document.documentElement.dataset.theme),
    );
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), kEntries);
    // the window holds the whole menu and little else
    const fit = await menu.evaluate(() => {
      const box = document.querySelector('[role=menu]').getBoundingClientRect();
      return [box.width, box.height, window.innerWidth, window.innerHeight];
    });
    const [width, height, innerWidth, innerHeight] = fit;
    assert.ok(height <= innerHeight && innerHeight - height < 4, `${fit}`);
    assert.ok(width <= innerWidth && innerWidth - width < 4, `${fit}`);

    const closed = menu.waitForEvent('close');
    await menu.getByRole('menuitem', { name: 'Pause All Torrents' }).click();
    await closed;
    assert.equal(await paused(), true);
  });

  test('the keys choose or close; a second right click closes it', async () => {
    // the key that closes the window may close it before its release is delivered
    const pressLast = (menu, key) =>
      Promise.all([menu.waitForEvent('close'), menu.keyboard.press(key).catch(() => undefined)]);
    let menu = await openMenu();
    await menu.keyboard.press('ArrowDown');
    await menu.keyboard.press('ArrowDown');
    await pressLast(menu, 'Enter');
    assert.equal(await paused(), false);

    menu = await openMenu();
    await pressLast(menu, 'Escape');

    menu = await openMenu();
    const closed = menu.waitForEvent('close');
    await rightClick();
    await closed;
    assert.equal(await paused(), false);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
