// One torrent's whole road through the main window with the real client and a seeder on
// loopback: added from the toolbar with its pre-add choices, downloaded, paused, resumed,
// stopped and started from the strip and the menu, given a category and a limit, kept across
// a restart of the client and the page, and deleted with its data. What the client did is read
// from the grid, from its replies and from the disk.
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, readFile, readdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  makeFolderTorrent,
  openMainWindow,
  socketLog,
  startSeeder,
  stopClient,
  tearDown,
  torrentRows,
  waitFor,
  waitForItem,
} from './support.mjs';

const kName = 'road-renamed';

describe("one torrent's road through the main window", () => {
  let home;
  let userHome;
  let work;
  let target;
  let torrent;
  let seeder;
  let run;
  let context;
  let page;
  const blocked = [];
  // the page's commands, the client's replies to them and its calls; refilled by each page
  const log = socketLog();
  const { sent, calls } = log;
  // the cells kept across the restart
  let before1;

  const toolbarButton = (name) =>
    page.getByRole('toolbar', { name: 'Toolbar' }).getByRole('button', { name, exact: true });
  const stripButton = (name) =>
    page.getByRole('toolbar', { name: 'Torrent Controls' }).getByRole('button', {
      name,
      exact: true,
    });
  const menu = () => page.getByRole('menu', { name: 'Torrent' });
  const row = () => torrentRows(page).filter({ hasText: kName });
  const cell = (id) => row().locator(`.col-${id}`);
  const waitForCell = (id, probe, what) =>
    waitFor(
      async () => {
        const text = (await cell(id).textContent({ timeout: 5_000 }))?.trim() ?? '';
        return probe(text) ? text : undefined;
      },
      `${what} (the ${id} cell)`,
      60_000,
      100,
    );
  const waitForStatus = (probe, what) =>
    waitFor(
      async () => {
        const status = await row().getAttribute('data-status', { timeout: 5_000 });
        return probe(status) ? status : undefined;
      },
      `the row ${what}`,
      20_000,
    );
  // the command `name` sent after `from` sent commands, and the client's reply
  const roundTrip = async (name, from) => {
    const { args, value } = await log.roundTrip(name, from);
    return { args, value };
  };
  const openMenu = async () => {
    await row().click({ button: 'right' });
    await menu().waitFor();
  };

  // One run of the client on the same homes, with the main page in a fresh browser profile.
  const startRun = async () => {
    log.clear();
    const profile = await mkdtemp(path.join(work, 'profile-'));
    ({ run, context, page } = await openMainWindow(home, profile, blocked, {
      userHome,
      viewport: { width: 1920, height: 800 },
      socket: log.socket,
    }));
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    work = await mkdtemp(path.join(tmpdir(), 'velmora-road-'));
    const seedDir = path.join(work, 'seed');
    torrent = await makeFolderTorrent(
      work,
      'road',
      [
        { path: 'wanted.bin', size: 70_000 },
        { path: 'unwanted.bin', size: 60_000 },
      ],
      { dataRoot: seedDir },
    );
    seeder = await startSeeder(torrent.file, seedDir);
    // the chosen folder holds files of its own that no deletion may touch
    target = path.join(userHome, 'chosen');
    await mkdir(path.join(target, 'other'), { recursive: true });
    await writeFile(path.join(target, 'keep.txt'), 'mine');
    await writeFile(path.join(target, 'other', 'inside.txt'), 'mine too');
    await startRun();
  });

  after(async () => {
    seeder?.child.kill('SIGKILL');
    await tearDown({ context, run, folders: [home, userHome, work] });
  });

  test('added from the toolbar: one file left out, the root renamed, a folder chosen', async () => {
    await toolbarButton('Add Torrent').click();
    const add = page.getByRole('dialog', { name: 'Download Torrent' });
    await add.getByRole('radio', { name: 'Torrent File' }).check();
    await add.getByRole('textbox', { name: 'Torrent File' }).fill(torrent.file);
    await add.getByRole('button', { name: 'Add Torrent' }).click();

    const dialog = page.getByRole('dialog', { name: 'Add New Torrent' });
    const tree = dialog.getByRole('treegrid', { name: 'Files' });
    await tree
      .getByRole('combobox', { name: 'Priority of unwanted.bin' })
      .selectOption({ label: "Don't Download" });
    await dialog.getByRole('textbox', { name: 'Rename' }).fill(kName);
    await dialog.getByRole('textbox', { name: 'Save To' }).fill(target);
    const from = sent.length;
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    await dialog.waitFor({ state: 'detached' });
    await add.waitFor({ state: 'detached' });
    await row().waitFor();
    assert.equal(await row().count(), 1);
    assert.ok(sent.slice(from).every((m) => m.name !== 'do_delete_torrent'));
  });

  test('the seeder completes it: "% Done" reaches 100% and "Completed On" is set', async () => {
    const [port] = await page.evaluate(() => window.velmoraDev.commands.get_current_port());
    await seeder.connect(port);
    await waitForCell('done', (text) => text === '100%', 'the download complete');
    await waitForCell('completed', (text) => text !== '', 'the completion date');
    const wanted = await readFile(path.join(target, kName, 'wanted.bin'));
    assert.ok(wanted.equals(torrent.datas[0]));
    const unwanted = await readFile(path.join(target, kName, 'unwanted.bin')).catch(() => null);
    assert.ok(unwanted === null || !unwanted.equals(torrent.datas[1]), 'unwanted.bin came');
    await page.screenshot({ path: path.join(tmpdir(), 'velmora-road-complete.png') });
  });

  test('paused, resumed, stopped and started from the strip and from the menu', async () => {
    await row().click();
    const paused = (status) => status === 'paused';
    const stopped = (status) => status === 'stopped';
    const seeding = (status) => status === 'seeding';
    const steps = [
      ['strip', 'Pause Torrent', 'do_pause_torrent', paused],
      ['strip', 'Start/Resume Torrent', 'do_resume_torrent', seeding],
      ['menu', 'Pause Torrent', 'do_pause_torrent', paused],
      ['menu', 'Start/Resume Torrent', 'do_resume_torrent', seeding],
      ['strip', 'Stop Torrent', 'do_stop_torrent', stopped],
      ['strip', 'Start/Resume Torrent', 'do_start_torrent', seeding],
      ['menu', 'Stop Torrent', 'do_stop_torrent', stopped],
      ['menu', 'Start/Resume Torrent', 'do_start_torrent', seeding],
    ];
    for (const [via, caption, command, status] of steps) {
      const what = `${command} from the ${via}`;
      const from = sent.length;
      const fromCalls = calls.length;
      if (via === 'strip') {
        await stripButton(caption).and(page.locator(':enabled')).click();
      } else {
        await openMenu();
        await menu().getByRole('menuitem', { name: caption, exact: true }).click();
      }
      const { args, value } = await roundTrip(command, from);
      assert.equal(args[0], torrent.hash, what);
      assert.ok(value === true || value === 1, `${what} answered ${value}`);
      // a stopped torrent is out of the session until the client adds it again
      const event = {
        do_stop_torrent: 'torrent_removed_alert',
        do_start_torrent: 'add_torrent_alert',
      }[command];
      if (event !== undefined) {
        await waitForItem(
          calls,
          ([fn, arg], index) =>
            index >= fromCalls && fn === event && (arg?.hash ?? arg) === torrent.hash,
          `${event} after ${what}`,
          20_000,
        );
      }
      await waitForStatus(status, `after ${what}`);
    }
    // back in the session, complete from its record
    await waitForCell('done', (text) => text === '100%', 'the torrent complete again');
  });

  test('a new category from the menu, then the strip lists it; a limit from the menu', async () => {
    await openMenu();
    await menu().getByRole('menuitem', { name: 'Category' }).click();
    const categories = page.getByRole('menu', { name: 'Category' });
    await categories.getByRole('menuitem', { name: 'New Category…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Category' });
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'No category entered' }).waitFor();
    await page.screenshot({ path: path.join(tmpdir(), 'velmora-road-category.png') });
    await dialog.getByRole('textbox', { name: 'Category' }).fill('  Road Trip ');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitForCell('category', (text) => text === 'Road Trip', 'the category');

    // the strip's list: the new category chosen, "No Category" takes it back, then again
    let current = 'Road Trip';
    for (const [choice, shown] of [
      ['No Category', ''],
      ['Road Trip', 'Road Trip'],
    ]) {
      await stripButton('Category').click();
      const list = page.getByRole('menu', { name: 'Category' });
      assert.deepEqual(
        await list
          .getByRole('menuitemradio')
          .evaluateAll((items) =>
            items.map((i) => [i.textContent, i.getAttribute('aria-checked')]),
          ),
        [
          ['No Category', String(current === '')],
          ['Road Trip', String(current === 'Road Trip')],
        ],
      );
      await list.getByRole('menuitemradio', { name: choice, exact: true }).click();
      await waitForCell('category', (text) => text === shown, `the category ${choice}`);
      current = shown;
    }
    // a name the list holds already is refused, and the dialog stays until it is left
    await stripButton('Category').click();
    await page
      .getByRole('menu', { name: 'Category' })
      .getByRole('menuitem', { name: 'New' })
      .click();
    await dialog.getByRole('textbox', { name: 'Category' }).fill('Road Trip');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Category already exists' }).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(
      await page.evaluate(() => window.velmoraDev.stores.torrents.then((s) => s.categories)),
      ['Road Trip'],
    );

    await openMenu();
    await menu().getByRole('menuitem', { name: 'Download Limit' }).click();
    const from = sent.length;
    await page
      .getByRole('menu', { name: 'Download Limit' })
      .getByRole('menuitemradio', { name: '25 KB/s', exact: true })
      .click();
    assert.deepEqual(await roundTrip('set_torrent_download', from), {
      args: [torrent.hash, 25_000],
      value: true,
    });
    await waitForCell('downLimit', (text) => text === '25 KB/s', 'the download limit');
  });

  test('after a restart of the client and the page the row comes back as it was', async () => {
    const cells = ['name', 'category', 'added', 'completed', 'downLimit'];
    before1 = {};
    for (const id of cells) {
      before1[id] = (await cell(id).textContent())?.trim();
    }
    assert.notEqual(before1.added, '');
    // the page's list is on disk before the client goes
    await page.evaluate(() => window.velmoraDev.stores.torrents.then((s) => s.written()));
    await context.close();
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);

    await startRun();
    await row().waitFor();
    // back in the session, complete from its record
    await waitForCell('done', (text) => text === '100%', 'the torrent complete after the restart');
    await waitForStatus((s) => s === 'seeding', 'seeding again');
    const after1 = {};
    for (const id of cells) {
      after1[id] = (await cell(id).textContent())?.trim();
    }
    assert.deepEqual(after1, before1);
    await openMenu();
    await menu().getByRole('menuitem', { name: 'Download Limit' }).click();
    assert.equal(
      await page
        .getByRole('menu', { name: 'Download Limit' })
        .getByRole('menuitemradio', { checked: true })
        .textContent(),
      '25 KB/s',
    );
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await menu().waitFor({ state: 'detached' });
  });

  test('"Delete Torrent And Data" after "Yes" takes the row, its files and its record only', async () => {
    const record = path.join(home, 'VTR', `${torrent.hash}.vtr`);
    await access(record);
    await openMenu();
    await menu()
      .getByRole('menuitem', { name: /^Delete(?! Torrent)/ })
      .click();
    await page.getByRole('menuitem', { name: 'Delete Torrent And Data' }).click();
    const confirm = page.getByRole('dialog', {
      name: 'Are you sure you want to delete the torrent and its data',
    });
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await confirm.waitFor({ state: 'detached' });
    await row().waitFor({ state: 'hidden' });
    await waitFor(
      () =>
        access(path.join(target, kName)).then(
          () => undefined,
          () => true,
        ),
      'the renamed folder gone',
    );
    assert.deepEqual((await readdir(target)).sort(), ['keep.txt', 'other']);
    assert.equal(await readFile(path.join(target, 'other', 'inside.txt'), 'utf8'), 'mine too');
    // a record left behind would hand its old state to the next add of the same torrent
    await waitFor(
      () =>
        access(record).then(
          () => undefined,
          () => true,
        ),
      'the record file gone',
    );
  });

  test('a bare info-hash through "Download Torrent" adds a row', async () => {
    const hash = 'fedcba9876543210fedcba9876543210fedcba98';
    await toolbarButton('Add Torrent').click();
    const add = page.getByRole('dialog', { name: 'Download Torrent' });
    await add.getByRole('radio', { name: 'Torrent Hash' }).check();
    const field = add.getByRole('textbox', { name: 'Torrent Hash' });
    await field.fill(hash.slice(1));
    await add.getByRole('button', { name: 'Add Torrent' }).click();
    await add.getByRole('alert').filter({ hasText: '40 hexadecimal digits' }).waitFor();
    await field.fill(hash.toUpperCase());
    await add.getByRole('button', { name: 'Add Torrent' }).click();
    await add.waitFor({ state: 'detached' });
    await torrentRows(page).filter({ hasText: hash }).waitFor();
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
