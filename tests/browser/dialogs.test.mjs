// The add and delete dialogs with the real client: a torrent added by magnet link, by a file
// chosen in the browser and by a typed path; deleted after "Yes", with and without its data.
// What the client did is read from its own calls to the page and from the disk.
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  makeTorrent,
  openMainWindow,
  tearDown,
  torrentListed,
  torrentRows,
} from './support.mjs';

const kTracker = 'http://127.0.0.1:1/announce'; // nothing listens there
const kMadeUpHash = '0123456789abcdef0123456789abcdef01234567';

describe('add and delete dialogs', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let sources;
  const blocked = [];

  const toolbarButton = (name) =>
    page.getByRole('toolbar', { name: 'Toolbar' }).getByRole('button', { name, exact: true });
  const addDialog = () => page.getByRole('dialog', { name: 'Download Torrent' });
  // a torrent file is added as it comes once its pre-add dialog is accepted
  const acceptPreAdd = async () => {
    const preAdd = page.getByRole('dialog', { name: 'Add New Torrent' });
    await preAdd.getByRole('button', { name: 'Add Torrent' }).click();
    await preAdd.waitFor({ state: 'detached' });
  };
  const rowOf = (name) => torrentRows(page).filter({ hasText: name });
  const listed = (hash) => torrentListed(page, hash);
  const waitListed = (hash, want) =>
    page.waitForFunction(
      ([h, w]) =>
        window.velmoraDev.stores.torrents.then((s) => (s.list.get(h) !== undefined) === w),
      [hash, want],
      { timeout: 10_000 },
    );
  // the client's calls to the page of one kind about one torrent
  const waitForCall = (fn, hash) =>
    page.waitForFunction(
      ([f, h]) =>
        window.clientCalls.some(
          ([name, arg]) => name === f && (Array.isArray(arg) ? arg[0] : arg) === h,
        ),
      [fn, hash],
      { timeout: 10_000 },
    );

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = await mkdtemp(path.join(tmpdir(), 'velmora-shots-'));
    sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    ({ run, context, page } = await openMainWindow(
      home,
      await mkdtemp(path.join(shots, 'p-')),
      blocked,
      { userHome, viewport: { width: 1280, height: 720 } },
    ));
    await page.evaluate(() => {
      window.clientCalls = [];
      window.velmora.onCall((fn, arg) => window.clientCalls.push([fn, arg]));
    });
  });

  after(() => tearDown({ context, run, folders: [home, userHome, shots] }));

  test('Escape closes the add dialog and gives the focus back', async () => {
    await toolbarButton('Add Torrent').click();
    const dialog = addDialog();
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    // the page behind cannot be reached
    assert.equal(
      await page
        .locator('velmora-main-toolbar, [role=toolbar]')
        .first()
        .evaluate((e) => e.closest('[inert]') !== null),
      true,
    );
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(
      await toolbarButton('Add Torrent').evaluate((button) => button === document.activeElement),
      true,
    );
  });

  test('a magnet link of a made-up hash is checked, then added', async () => {
    await toolbarButton('Add Torrent').click();
    const dialog = addDialog();
    const field = dialog.getByRole('textbox', { name: 'Magnet Link' });
    await field.fill(`http://127.0.0.1/${kMadeUpHash}`);
    await page.screenshot({ path: '/tmp/velmora-add.png' });
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await assert.doesNotReject(
      dialog.getByRole('alert').filter({ hasText: 'Not a magnet link' }).waitFor(),
    );
    await field.fill(`magnet:?xt=urn:btih:${kMadeUpHash}&dn=made-up`);
    await page.screenshot({ path: '/tmp/velmora-add.png' });
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitListed(kMadeUpHash, true);
    await rowOf('made-up').waitFor();
  });

  test('a torrent file chosen in the browser is added, then deleted after "Yes"', async () => {
    const torrent = await makeTorrent(sources, 'echo.bin', 40_000, {
      announce: kTracker,
    });
    await toolbarButton('Add Torrent').click();
    const dialog = addDialog();
    await dialog.getByRole('radio', { name: 'Torrent File' }).check();
    await dialog.getByLabel('Choose a torrent file').setInputFiles(torrent.file);
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await acceptPreAdd();
    await dialog.waitFor({ state: 'detached' });
    await rowOf(torrent.name).waitFor();

    await rowOf(torrent.name).click();
    await page.keyboard.press('Delete');
    const confirm = page.getByRole('dialog', {
      name: 'Are you sure you want to delete the torrent',
      exact: true,
    });
    await confirm.waitFor();
    assert.equal(
      await confirm
        .getByRole('checkbox', { name: 'Always ask before deleting torrents' })
        .isChecked(),
      true,
    );
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await confirm.waitFor({ state: 'detached' });
    await waitForCall('torrent_removed_alert', torrent.hash);
    await waitListed(torrent.hash, false);
    await rowOf(torrent.name).waitFor({ state: 'hidden' });
  });

  test('a torrent deleted with its data leaves no file behind', async () => {
    const folder = await page.evaluate(() => window.velmoraDev.commands.get_user_download_folder());
    await mkdir(folder, { recursive: true });
    const torrent = await makeTorrent(sources, 'foxtrot.bin', 30_000, {
      announce: kTracker,
    });
    const data = path.join(folder, torrent.name);
    await writeFile(data, Buffer.alloc(30_000, torrent.name));

    // a path typed in
    await toolbarButton('Add Torrent').click();
    const dialog = addDialog();
    await dialog.getByRole('radio', { name: 'Torrent File' }).check();
    const field = dialog.getByRole('textbox', { name: 'Torrent File' });
    await field.fill('foxtrot.torrent');
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'full path' }).waitFor();
    await field.fill(torrent.file);
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await acceptPreAdd();
    await dialog.waitFor({ state: 'detached' });
    await rowOf(torrent.name).waitFor();
    assert.equal(await listed(torrent.hash), true);

    await rowOf(torrent.name).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Torrent' });
    await menu.getByRole('menuitem', { name: /^Delete(?! Torrent)/ }).click();
    await page.getByRole('menuitem', { name: 'Delete Torrent And Data' }).click();
    const confirm = page.getByRole('dialog', {
      name: 'Are you sure you want to delete the torrent and its data',
    });
    // not asked again: kept in the layout table at once
    await confirm.getByRole('checkbox').uncheck();
    await page.waitForFunction(
      () =>
        window.velmoraDev.stores.settings.then(
          (s) => s.layout('confirm.delete-torrent-data') === false,
        ),
      null,
      { timeout: 10_000 },
    );
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await waitForCall('torrent_deleted_alert', torrent.hash);
    await waitListed(torrent.hash, false);
    await assert.rejects(access(data), { code: 'ENOENT' });
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
