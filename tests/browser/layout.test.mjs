// The main window's layout with the real client: the columns shown, moved and sized, the sort,
// the view, the theme, the splitter and the tab chosen in one run all come back at the next
// start from settings.db; the keyboard works in both views (Enter opens the torrent's folder,
// Delete deletes through the confirmation); the filter narrows the rows and counts them.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  makeTorrent,
  openMainWindow,
  shownTorrentView,
  stopClient,
  tearDown,
  waitFor,
  writeRecorder,
} from './support.mjs';

const kTracker = 'http://127.0.0.1:1/announce'; // nothing listens there
const kShots = process.env.VELMORA_SHOTS; // a folder for the screenshots, when set

// Runs in the page: helpers the probes below call, on window.layoutProbe.
function installProbes() {
  const shownView = () =>
    document.querySelector('.torrent-views > [role=grid]:not([hidden])') ?? document.body;
  const byRow = (rows) =>
    [...rows]
      .filter((row) => row.closest('.grid-head') === null)
      .sort((a, b) => Number(a.ariaRowIndex) - Number(b.ariaRowIndex))
      .map((row) => row.querySelector('.col-name').textContent);
  window.layoutProbe = {
    // the names of the drawn rows of the shown view, top to bottom
    shownNames: () => byRow(shownView().querySelectorAll('.vrow[aria-rowindex]:not([hidden])')),
    selectedNames: () =>
      byRow(shownView().querySelectorAll('.vrow[aria-selected="true"]:not([hidden])')),
    // the grid's header as [caption or label, aria-colindex, width in px]
    headerCells: () =>
      [...document.querySelectorAll('.torrent-grid [role=columnheader]')].map((h) => [
        h.getAttribute('aria-label') ?? h.textContent,
        h.getAttribute('aria-colindex'),
        Math.round(h.getBoundingClientRect().width),
      ]),
  };
}

const shownNames = () => window.layoutProbe.shownNames();
const selectedNames = () => window.layoutProbe.selectedNames();
const headerCells = () => window.layoutProbe.headerCells();

describe('main window layout', () => {
  let home;
  let userHome;
  let profile;
  let run;
  let context;
  let page;
  let torrents;
  let opened;
  const blocked = [];

  const start = async () => {
    ({ run, context, page } = await openMainWindow(home, profile, blocked, {
      userHome,
      viewport: { width: 1280, height: 720 },
      ready: shownTorrentView,
    }));
    await page.evaluate(installProbes);
  };
  const restart = async () => {
    // the layout is written behind: give the last write its moment
    await page.waitForTimeout(600);
    await context.close();
    context = undefined;
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);
    await start();
    await waitForNames(torrents.length);
  };
  const waitForNames = (count) =>
    page.waitForFunction((n) => window.layoutProbe.shownNames().length === n, count);
  const names = () => page.evaluate(shownNames);
  // the selection is drawn at the next animation frame: waits for it, then the caller compares
  const selected = async (expected) => {
    if (expected !== undefined) {
      await page
        .waitForFunction(
          (want) => JSON.stringify(window.layoutProbe.selectedNames()) === JSON.stringify(want),
          expected,
          { timeout: 2000 },
        )
        .catch(() => {});
    }
    return page.evaluate(selectedNames);
  };
  const header = (name) =>
    page.locator('.torrent-grid [role=columnheader]').filter({ hasText: new RegExp(`^${name}$`) });
  const shot = async (name) => {
    if (kShots !== undefined) {
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(kShots, name) });
    }
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    profile = await mkdtemp(path.join(tmpdir(), 'velmora-chromium-'));
    const sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    torrents = [
      await makeTorrent(sources, 'kilo.iso', 90_000, { announce: kTracker }),
      await makeTorrent(sources, 'alpha-notes.txt', 30_000, {
        announce: kTracker,
      }),
      await makeTorrent(sources, 'mike-photos.zip', 60_000, {
        announce: kTracker,
      }),
      await makeTorrent(sources, 'echo-album.flac', 45_000, {
        announce: kTracker,
      }),
    ];
    // the client opens folders through xdg-open: this one only writes down what it was given
    const bin = path.join(userHome, 'bin');
    await mkdir(bin);
    opened = path.join(userHome, 'opened.txt');
    await writeRecorder(path.join(bin, 'xdg-open'), opened, '"$1"');
    process.env.PATH = `${bin}:${process.env.PATH}`;
    await start();
    // kilo.iso's data is in the download folder already: it seeds once checked
    const downloads = await page.evaluate(() =>
      window.velmoraDev.commands.get_user_download_folder(),
    );
    await mkdir(downloads, { recursive: true });
    await writeFile(path.join(downloads, 'kilo.iso'), Buffer.alloc(90_000, 'kilo.iso'));
    for (const torrent of torrents) {
      assert.equal(
        await page.evaluate(async (file) => {
          await window.velmoraDev.commands.set_auto_start(1);
          return window.velmoraDev.commands.add_torrent_to_session(file, 0);
        }, torrent.file),
        true,
      );
    }
    await waitForNames(torrents.length);
  });

  after(() => tearDown({ context, run, folders: [home, userHome, profile] }));

  test('the window holds the filter, the views, the splitter and the nine tabs', async () => {
    const tabs = page.getByRole('tablist', { name: 'Torrent details' }).getByRole('tab');
    assert.deepEqual(await tabs.allTextContents(), [
      'Category',
      'Files',
      'History',
      'Info',
      'Log',
      'Peers',
      'Search',
      'Trackers',
      'Web Seeds',
    ]);
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Info');
    assert.equal(await page.getByRole('tabpanel').count(), 1);
    const splitter = page.getByRole('separator', {
      name: 'Torrent list and tabs',
    });
    assert.equal(await splitter.getAttribute('aria-valuenow'), '60');
    assert.equal(await page.getByRole('grid', { name: 'Torrents' }).count(), 1);
    assert.equal(await page.getByRole('searchbox', { name: 'Filter by name' }).count(), 1);
  });

  test('the filter narrows the rows and counts them', async () => {
    const facet = (name) => page.getByRole('radio', { name: new RegExp(`^${name} \\d+$`) });
    const count = async (name) => Number((await facet(name).textContent()).split(' ').pop());
    await page.waitForFunction(
      () => document.querySelector('[data-facet="all"] .facet-count')?.textContent === '4',
    );
    // the tick's states reach the counts: every torrent is in exactly one of these
    const states = ['Downloading', 'Seeding', 'Checking', 'Paused', 'Stopped', 'Error'];
    await waitFor(async () => {
      let sum = 0;
      for (const state of states) {
        sum += await count(state);
      }
      return sum === 4 ? true : undefined;
    }, 'every torrent counted under its state');
    assert.equal((await count('Active')) + (await count('Inactive')), 4);

    const box = page.getByRole('searchbox', { name: 'Filter by name' });
    const cases = [
      ['o', ['kilo.iso', 'alpha-notes.txt', 'mike-photos.zip', 'echo-album.flac']],
      ['.iso', ['kilo.iso']],
      ['o -notes', ['kilo.iso', 'mike-photos.zip', 'echo-album.flac']],
      ['nothing-like-it', []],
      ['', ['kilo.iso', 'alpha-notes.txt', 'mike-photos.zip', 'echo-album.flac']],
    ];
    for (const [text, expected] of cases) {
      await box.fill(text);
      await page.waitForFunction(
        (want) => JSON.stringify(window.layoutProbe.shownNames()) === JSON.stringify(want),
        expected,
        { timeout: 5000 },
      );
      assert.equal(
        await page.getByRole('grid', { name: 'Torrents' }).getAttribute('aria-rowcount'),
        String(expected.length + 1),
        `rows for "${text}"`,
      );
    }
    // the complete one seeds: it alone is under Seeding and Completed
    await waitFor(
      async () => ((await count('Seeding')) === 1 ? true : undefined),
      'kilo.iso seeding',
    );
    assert.equal(await count('Completed'), 1);
    await facet('Seeding').click();
    await page.waitForFunction(
      () => JSON.stringify(window.layoutProbe.shownNames()) === '["kilo.iso"]',
    );
    // a category of one torrent: its facet counts it and shows it alone
    await page.evaluate(async () => {
      const store = await window.velmoraDev.stores.torrents;
      await store.addCategory('Music');
      const echo = [...store.list.inOrder()].find((row) => row.name === 'echo-album.flac');
      store.update(echo.hash, { category: 'Music' });
    });
    await facet('All').click();
    const category = page.getByRole('combobox', { name: 'Category' });
    await page.waitForFunction(
      () =>
        [...document.querySelector('select.category-facet').options]
          .map((option) => option.text)
          .join('|') === 'All Categories (4)|No Category (3)|Music (1)',
    );
    await category.selectOption({ label: 'Music (1)' });
    await page.waitForFunction(
      () => JSON.stringify(window.layoutProbe.shownNames()) === '["echo-album.flac"]',
    );
    await category.selectOption({ index: 0 });
    await waitForNames(4);
    // a facet with none under it shows none; All shows them again
    await facet('Error').click();
    await waitForNames(0);
    assert.equal(await facet('Error').getAttribute('aria-checked'), 'true');
    await facet('All').click();
    await waitForNames(4);
    // the arrows move through the facets
    await facet('All').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await facet('Downloading').getAttribute('aria-checked'), 'true');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await facet('All').getAttribute('aria-checked'), 'true');
    await shot('main-grid-light.png');
  });

  test('columns hide, move and size from the header; the sort follows a click', async () => {
    const initial = await page.evaluate(headerCells);
    assert.equal(initial.length, 21);
    const grid = page.getByRole('grid', { name: 'Torrents' });
    // the header menu lists every column with its check mark
    await header('Size').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Columns' });
    await menu.waitFor();
    assert.equal(await menu.getByRole('menuitemcheckbox').count(), 21);
    assert.equal(await menu.getByRole('menuitemcheckbox', { checked: true }).count(), 21);
    // a right click on the header opens no torrent menu
    assert.equal(await page.getByRole('menu', { name: 'Torrent' }).count(), 0);
    for (const label of ['Threat State', 'ETA', 'Last Seen Complete']) {
      await menu.getByRole('menuitemcheckbox', { name: label }).click();
    }
    assert.equal(await menu.getByRole('menuitemcheckbox', { checked: false }).count(), 3);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await grid.getAttribute('aria-colcount'), '18');

    // by keyboard: the menu's Move Right on a focused header
    await header('Name').focus();
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    await menu.getByRole('menuitem', { name: 'Move Right' }).focus();
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    assert.equal(
      await page.evaluate(() => document.activeElement.textContent),
      'Name',
      'the moved header keeps the focus',
    );
    // Ctrl+arrow moves it straight away, Shift+arrow makes it 10 px wider or narrower
    const nameIndex = () => header('Name').getAttribute('aria-colindex');
    assert.equal(await nameIndex(), '4');
    await page.keyboard.press('Control+ArrowLeft');
    assert.equal(await nameIndex(), '3');
    await page.keyboard.press('Control+ArrowRight');
    assert.equal(await nameIndex(), '4');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('Shift+ArrowRight');
    // by mouse: Size dragged onto the left of the check box column
    const size = await header('Size').boundingBox();
    const first = await page.locator('.torrent-grid [role=columnheader]').first().boundingBox();
    await page.mouse.move(size.x + size.width / 2, size.y + size.height / 2);
    await page.mouse.down();
    await page.mouse.move(size.x - 40, size.y + 5, { steps: 5 });
    await page.mouse.move(first.x + 3, first.y + 5, { steps: 5 });
    await page.mouse.up();
    // and Name made wider still by its right edge
    const name = await header('Name').boundingBox();
    await page.mouse.move(name.x + name.width - 2, name.y + name.height / 2);
    await page.mouse.down();
    await page.mouse.move(name.x + name.width + 38, name.y + name.height / 2, {
      steps: 4,
    });
    await page.mouse.up();

    const expected = [
      ['Size', '1'],
      ['Selected', '2'],
      ['Status', '3'],
      ['% Done', '4'],
      ['Name', '5'],
    ];
    const cells = await page.evaluate(headerCells);
    assert.deepEqual(
      cells.slice(0, 5).map(([label, index]) => [label, index]),
      expected,
    );
    assert.equal(cells[4][2], 340, 'Name is 20 + 40 px wider');
    // the body's cells follow the header: the first row's first cell is its size
    const firstCell = await page
      .locator('.torrent-grid .grid-body .vrow:not([hidden]) [aria-colindex="1"]')
      .first()
      .getAttribute('class');
    assert.match(firstCell, /col-size/);
    // the drag did not sort; a click does
    assert.equal(await header('Size').getAttribute('aria-sort'), 'none');
    await header('Size').click();
    assert.equal(await header('Size').getAttribute('aria-sort'), 'descending');
    await page.waitForFunction(
      (want) => JSON.stringify(window.layoutProbe.shownNames()) === JSON.stringify(want),
      ['kilo.iso', 'mike-photos.zip', 'echo-album.flac', 'alpha-notes.txt'],
    );
  });

  test('Enter opens the folder of the focused torrent, Delete deletes it after asking', async () => {
    const grid = page.getByRole('grid', { name: 'Torrents' });
    await grid.focus();
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await selected(['mike-photos.zip']), ['mike-photos.zip']);
    await page.keyboard.press('Enter');
    const folder = await waitFor(async () => {
      const text = await readFile(opened, 'utf8').catch(() => '');
      return text === '' ? undefined : text.trim();
    }, 'xdg-open to be run');
    const row = await page.evaluate(() =>
      window.velmoraDev.stores.torrents.then((s) =>
        [...s.list.inOrder()].find((r) => r.name === 'mike-photos.zip'),
      ),
    );
    // the file is shown in its folder: its save folder
    assert.equal(folder, row.savePath.replace(/\/$/, ''));

    // the focus stays on its torrent through the ticks
    await page.waitForTimeout(1500);
    assert.deepEqual(await selected(), ['mike-photos.zip']);
    const active = await grid.getAttribute('aria-activedescendant');
    assert.equal(await page.locator(`#${active} .col-name`).textContent(), 'mike-photos.zip');

    // a throwaway torrent, added and deleted by keyboard through the confirmation
    const extra = await makeTorrent(path.join(userHome, 'torrents'), 'zulu.tmp', 20_000, {
      announce: kTracker,
    });
    await page.evaluate(
      (file) => window.velmoraDev.commands.add_torrent_to_session(file, 0),
      extra.file,
    );
    await waitForNames(5);
    await grid.focus();
    await page.keyboard.press('End');
    assert.deepEqual(await selected(['zulu.tmp']), ['zulu.tmp']);
    await page.keyboard.press('Delete');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Yes' }).click();
    await waitForNames(4);
    assert.ok(!(await names()).includes('zulu.tmp'));
  });

  test('the list view has the same rows, selection and keys', async () => {
    await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'List' }).click();
    const list = page.locator('.torrent-list');
    await list.waitFor();
    assert.equal(await page.locator('.torrent-grid').isHidden(), true);
    assert.equal(await page.getByRole('grid', { name: 'Torrents' }).count(), 1);
    // the grid's sort and selection came along (the list draws its rows at the next frame)
    await waitForNames(4);
    assert.deepEqual(await names(), [
      'kilo.iso',
      'mike-photos.zip',
      'echo-album.flac',
      'alpha-notes.txt',
    ]);
    assert.deepEqual(await selected(), []);
    await list.focus();
    for (const [key, expected] of [
      ['Home', ['kilo.iso']],
      ['Shift+ArrowDown', ['kilo.iso', 'mike-photos.zip']],
      ['End', ['alpha-notes.txt']],
      ['Control+a', ['kilo.iso', 'mike-photos.zip', 'echo-album.flac', 'alpha-notes.txt']],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await selected(expected), expected, `after ${key}`);
    }
    // a click on a row's check box adds it alone
    await page.keyboard.press('Home');
    await list
      .locator('.vrow')
      .filter({ hasText: 'echo-album.flac' })
      .locator('.col-check')
      .click();
    await page.waitForFunction(
      () => document.querySelectorAll('.torrent-list .vrow[aria-selected="true"]').length === 2,
    );
    assert.deepEqual(await selected(['kilo.iso', 'echo-album.flac']), [
      'kilo.iso',
      'echo-album.flac',
    ]);
    // each row has its state line and a progress bar as long as its percentage
    const item = list.locator('.vrow').filter({ hasText: 'kilo.iso' });
    assert.match(await item.locator('.col-state').textContent(), /^[A-Z]/);
    assert.match(await item.locator('.col-progress').textContent(), /^\d+%$/);
    await shot('main-list-light.png');
  });

  test('theme, splitter and tab are chosen', async () => {
    await page.getByRole('combobox', { name: 'Theme' }).selectOption('dark');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(22, 24, 28)');
    await shot('main-list-dark.png');

    const splitter = page.getByRole('separator', {
      name: 'Torrent list and tabs',
    });
    await splitter.focus();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await splitter.getAttribute('aria-valuenow'), '50');
    // and by mouse, down to 70 %
    const area = await page.locator('.torrent-area').boundingBox();
    const tabsBox = await page.locator('.tab-area').boundingBox();
    const bar = await splitter.boundingBox();
    const target = area.y + 0.7 * (tabsBox.y + tabsBox.height - area.y - bar.height);
    await page.mouse.move(bar.x + 200, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.move(bar.x + 200, target, { steps: 5 });
    await page.mouse.up();
    assert.equal(await splitter.getAttribute('aria-valuenow'), '70');

    // the arrows move between the tabs and show the tab reached
    await page.getByRole('tab', { name: 'Info' }).focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const chosen = page.getByRole('tab', { selected: true });
    assert.equal(await chosen.textContent(), 'Peers');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Peers');
    assert.equal(
      await page.getByRole('tabpanel').getAttribute('aria-labelledby'),
      await chosen.getAttribute('id'),
    );
  });

  test('every choice comes back at the next start', async () => {
    await page.getByRole('radio', { name: /^Inactive \d+$/ }).click();
    const inactive = await page.getByRole('radio', { name: /^Inactive \d+$/ }).textContent();
    await restart();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(await page.locator('.torrent-list').isVisible(), true);
    assert.equal(await page.locator('.torrent-grid').isHidden(), true);
    assert.equal(
      await page
        .getByRole('group', { name: 'View' })
        .getByRole('button', { name: 'List' })
        .getAttribute('aria-pressed'),
      'true',
    );
    assert.equal(
      await page
        .getByRole('separator', { name: 'Torrent list and tabs' })
        .getAttribute('aria-valuenow'),
      '70',
    );
    assert.equal(await page.getByRole('tab', { selected: true }).textContent(), 'Peers');
    assert.equal(
      await page.getByRole('radio', { name: /^Inactive \d+$/ }).getAttribute('aria-checked'),
      'true',
    );
    assert.ok(inactive.length > 0);
    await page.getByRole('radio', { name: /^All \d+$/ }).click();
    await waitForNames(4);
    // the sort, in the list too
    assert.deepEqual(await names(), [
      'kilo.iso',
      'mike-photos.zip',
      'echo-album.flac',
      'alpha-notes.txt',
    ]);

    // back to the grid: its columns as they were left
    await page.getByRole('group', { name: 'View' }).getByRole('button', { name: 'Grid' }).click();
    const cells = await page.evaluate(headerCells);
    assert.equal(cells.length, 18);
    assert.deepEqual(
      cells.slice(0, 5).map(([label, index, width]) => [label, index, width]),
      [
        ['Size', '1', 80],
        ['Selected', '2', 28],
        ['Status', '3', 24],
        ['% Done', '4', 70],
        ['Name', '5', 340],
      ],
    );
    assert.equal(await header('Size').getAttribute('aria-sort'), 'descending');
    assert.ok(
      !cells.some(([label]) => ['ETA', 'Threat State', 'Last Seen Complete'].includes(label)),
    );
    // for the eye: once the tick has reached the rows again
    await page.waitForFunction(
      () => document.querySelector('[data-facet="seeding"] .facet-count')?.textContent === '1',
    );
    await shot('main-grid-dark.png');
    // the menu's Reset Columns brings every column back in its place
    await header('Size').click({ button: 'right' });
    await page
      .getByRole('menu', { name: 'Columns' })
      .getByRole('menuitem', { name: 'Reset Columns' })
      .click();
    const reset = await page.evaluate(headerCells);
    assert.equal(reset.length, 21);
    assert.deepEqual(
      reset.slice(0, 4).map(([label]) => label),
      ['Selected', 'Threat State', 'Status', 'Name'],
    );
  });

  test('made no request beyond loopback; the client exits cleanly', async () => {
    assert.deepEqual(blocked, []);
    await context.close();
    context = undefined;
    assert.deepEqual(await stopClient(run), { code: 0, signal: null }, run.output);
    await rm(opened, { force: true });
  });
});
