// The Files, Category, Search and History tabs with the real client, in the main window (the
// torrent chosen by its row in the torrent grid):
// a file set to "Don't Download" is not fetched while the others are, a renamed file has its
// new name on disk, a category is added, given, chosen and deleted, a catalogue search finds
// and adds a torrent, the history lists what was added, and a torrent of 100,000 files opens
// and scrolls without a long task.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  launchBrowser,
  makeFolderTorrent,
  makeTorrent,
  openMainPage,
  runCommand,
  skipAddDialogs,
  socketLog,
  startClient,
  startSeeder,
  tearDown,
  torrentRowNamed,
  waitFor,
  writeRecorder,
} from './support.mjs';

describe('lower tabs', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let seeder;
  let downloads;
  let set;
  let opened;
  const blocked = [];
  const { socket, answerTo } = socketLog();

  const command = (name, ...args) => runCommand(page, name, ...args);
  const tab = (name) => page.getByRole('tab', { name, exact: true }).click();
  const torrentRow = (name) => torrentRowNamed(page, name);
  const grid = (label) => page.getByRole('grid', { name: label, exact: true });
  const cells = (label) =>
    grid(label).evaluate((g) =>
      [...g.querySelectorAll('.grid-body .vrow:not([hidden])')]
        .sort((a, b) => Number(a.ariaRowIndex) - Number(b.ariaRowIndex))
        .map((row) => [...row.children].map((cell) => cell.textContent.trim())),
    );

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = process.env.VELMORA_SHOTS ?? (await mkdtemp(path.join(tmpdir(), 'velmora-shots-')));
    // the desktop's opener records what it is asked to open
    opened = path.join(home, 'opened.log');
    const bin = path.join(userHome, 'bin');
    await mkdir(bin);
    await writeRecorder(path.join(bin, 'xdg-open'), opened, '"$1"');
    run = await startClient(home, { userHome, env: { PATH: `${bin}:${process.env.PATH}` } });
    ({ context, page } = await launchBrowser(await mkdtemp(path.join(userHome, 'p-')), blocked, {
      viewport: { width: 1280, height: 720 },
      socket,
    }));
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') {
        console.log(`page: ${message.text()}`);
      }
    });
    await openMainPage(page, run);
    await page.getByRole('tab', { name: 'Files' }).waitFor();
    // the adds here are not about the pre-add dialogs (pre_add.test.mjs is)
    await skipAddDialogs(page, { magnet: true });
    downloads = await command('get_user_download_folder');
  });

  after(async () => {
    seeder?.child.kill();
    await tearDown({
      context,
      run,
      folders: [home, userHome, process.env.VELMORA_SHOTS ? undefined : shots],
    });
  });

  test('a file not to download stays off disk; the others arrive with their SHA-1', async () => {
    const sources = path.join(userHome, 'sources');
    const seeds = path.join(userHome, 'seeds');
    await mkdir(sources, { recursive: true });
    await mkdir(seeds, { recursive: true });
    set = await makeFolderTorrent(
      sources,
      'set',
      [
        { path: ['a', 'one.bin'], size: 100_000, fill: 'one' },
        { path: ['a', 'two.bin'], size: 100_000, fill: 'two' },
        { path: ['three.bin'], size: 100_000, fill: 'three' },
      ],
      { dataRoot: seeds, announce: '' },
    );
    assert.equal(await command('add_torrent_to_session', set.file, 0), true);
    await torrentRow('set').click();
    await tab('Files');
    // the tree opens its one top folder: the folder "a" above three.bin
    await waitFor(async () => (await cells('Files')).length === 3 || undefined, 'the tree');
    assert.deepEqual(
      (await cells('Files')).map((row) => [row[2], row[3], row[5], row[6]]),
      [
        ['▾ set', 'set', '292 KB', ''],
        ['▸ a', 'set/a', '195 KB', ''],
        ['three.bin', 'set', '97.6 KB', 'Medium'],
      ],
    );
    await grid('Files').locator('.vrow', { hasText: '▸ a' }).dblclick();
    const two = grid('Files').locator('.vrow', { hasText: 'two.bin' });
    await two.click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Files' });
    assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
      'Copy SHA1',
      'Open File',
      'Open File Location',
      'Priority',
      'Rename File',
      'Threat Check',
      'Threat Report',
    ]);
    assert.equal(
      await menu.getByRole('menuitem', { name: 'Threat Check' }).getAttribute('aria-disabled'),
      'false',
    );
    await menu.getByRole('menuitem', { name: 'Priority' }).click();
    await page.getByRole('menuitemradio', { name: "Don't Download" }).click();
    assert.deepEqual(await answerTo('set_prioraty', [0, 1, set.hash]), {
      value: true,
    });
    // kept for the client's next add of the torrent
    assert.deepEqual(
      await page.evaluate((hash) => window.get_files_prioraty(hash), set.hash),
      [4, 0],
    );
    await two.locator('.col-priority', { hasText: "Don't Download" }).waitFor();

    seeder = await startSeeder(set.file, seeds);
    const [port] = await command('get_current_port');
    await seeder.connect(port);

    const one = path.join(downloads, 'set', 'a', 'one.bin');
    const three = path.join(downloads, 'set', 'three.bin');
    for (const file of [one, three]) {
      await waitFor(
        async () => (await stat(file).catch(() => null))?.size === 100_000 || undefined,
        `${file} complete`,
        30_000,
      );
    }
    // the shown rows' digests are asked for once they are complete
    const digest = createHash('sha1')
      .update(Buffer.alloc(100_000, 'one'))
      .digest('hex')
      .toUpperCase();
    await grid('Files').locator('.vrow', { hasText: digest }).waitFor({ timeout: 20_000 });
    await grid('Files')
      .locator('.vrow', { hasText: 'one.bin' })
      .locator('.col-pct', {
        hasText: '100%',
      })
      .waitFor();
    await page.waitForTimeout(1500);
    // two.bin: no file of its own on disk, and what it shares with its neighbours' pieces is
    // not all of it
    const left = await readFile(path.join(downloads, 'set', 'a', 'two.bin')).catch(() => null);
    assert.ok(
      left === null || !left.equals(Buffer.alloc(100_000, 'two')),
      'two.bin was not downloaded',
    );
    assert.notEqual(
      (await two.locator('.col-pct').textContent()).trim(),
      '100%',
      'its progress stays short',
    );
    await page.screenshot({ path: path.join(shots, 'tabs2-files.png') });
  });

  test('a renamed file has its new name on disk and in the list', async () => {
    const row = grid('Files').locator('.vrow', { hasText: 'three.bin' });
    await row.click();
    await page
      .getByRole('toolbar', { name: 'File Controls' })
      .getByRole('button', { name: 'Rename File' })
      .click();
    const dialog = page.getByRole('dialog', { name: 'Rename File' });
    const field = dialog.getByRole('textbox', { name: 'New name' });
    assert.equal(await field.inputValue(), 'three.bin');
    await field.fill('changed');
    await dialog.getByRole('button', { name: 'Original' }).click();
    assert.equal(await field.inputValue(), 'three.bin');
    await field.fill('renamed.bin');
    await page.screenshot({ path: path.join(shots, 'tabs2-rename.png') });
    await dialog.getByRole('button', { name: 'Save' }).click();
    assert.deepEqual(await answerTo('rename_torrent_file', [set.hash, 2, 'set/renamed.bin']), {
      value: true,
    });
    const renamed = path.join(downloads, 'set', 'renamed.bin');
    await waitFor(
      async () => (await stat(renamed).catch(() => null))?.size === 100_000 || undefined,
      'renamed on disk',
    );
    await assert.rejects(stat(path.join(downloads, 'set', 'three.bin')), {
      code: 'ENOENT',
    });
    await grid('Files').locator('.vrow', { hasText: 'renamed.bin' }).waitFor();
    // a double click shows the file in its folder; "Open File" opens the file itself
    await grid('Files').locator('.vrow', { hasText: 'renamed.bin' }).dblclick();
    await page
      .getByRole('toolbar', { name: 'File Controls' })
      .getByRole('button', { name: 'Open File', exact: true })
      .click();
    const asked = await waitFor(async () => {
      const lines = (await readFile(opened, 'utf8').catch(() => '')).split('\n');
      return lines.length > 2 ? lines.slice(0, 2) : undefined;
    }, 'the opener asked twice');
    assert.deepEqual(asked, [path.join(downloads, 'set'), renamed]);
  });

  test('a category is added, given to a torrent, chosen and deleted', async () => {
    await tab('Category');
    const controls = page.getByRole('toolbar', { name: 'Category Controls' });
    await controls.getByRole('button', { name: 'Add Category' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add Category' });
    const field = dialog.getByRole('textbox', { name: 'Category' });
    // nothing but blanks, then a name the list holds: each a callout, the dialog stays
    await field.fill('   ');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'No category entered' }).waitFor();
    await field.fill('  Linux  ');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.IndexFromCategory('Linux')), 0);
    assert.equal(await page.evaluate(() => window.IndexFromCategory('Other')), -1);
    await controls.getByRole('button', { name: 'Add Category' }).click();
    await field.fill('Linux');
    await dialog.getByRole('button', { name: 'Add' }).click();
    const callout = dialog.getByRole('alert').filter({ hasText: 'Category already exists' });
    await callout.waitFor();
    const shown = Date.now();
    await page.screenshot({ path: path.join(shots, 'tabs2-add-category.png') });
    await callout.waitFor({ state: 'hidden' });
    const lasted = Date.now() - shown;
    assert.ok(lasted > 1500 && lasted < 3000, `the callout stayed ${lasted} ms`);
    await page.keyboard.press('Escape');

    await page.evaluate(async (hash) => {
      (await window.velmoraDev.stores.torrents).update(hash, {
        category: 'Linux',
      });
    }, set.hash);
    const linux = grid('Categories').locator('.vrow', { hasText: 'Linux' });
    await linux.locator('.col-count', { hasText: '1' }).waitFor();
    await page.evaluate(() => {
      window.filters = [];
      window.addEventListener('velmora:category-filter', (event) =>
        window.filters.push(event.detail),
      );
    });
    await linux.click();
    await page.screenshot({ path: path.join(shots, 'tabs2-category.png') });
    await grid('Categories').locator('.vrow', { hasText: 'All' }).click();
    assert.deepEqual(await page.evaluate(() => window.filters), ['Linux', '']);

    await linux.click();
    await controls.getByRole('button', { name: 'Delete Category' }).click();
    const confirm = page.getByRole('dialog', { name: /delete the category/ });
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await linux.waitFor({ state: 'hidden' });
    assert.equal(
      await page.evaluate(
        async (hash) => (await window.velmoraDev.stores.torrents).list.get(hash).category,
        set.hash,
      ),
      '',
    );
    assert.deepEqual(await page.evaluate(() => window.filters), ['Linux', '', 'Linux', '']);
  });

  test('a catalogue search finds a row and adds its torrent by hash', async () => {
    const wanted = await makeTorrent(path.join(userHome, 'sources'), 'wanted.bin', 20_000, {
      announce: '',
    });
    const base64 = Buffer.from(wanted.hash, 'hex').toString('base64');
    const catalogue = path.join(userHome, 'catalogue.csv');
    const line = (hash, name, size) => `2024-05-06 07:08:09 ;${hash};"${name}";${size}\n`;
    await writeFile(
      catalogue,
      'date;hash;name;size\n' +
        line(Buffer.alloc(20, 1).toString('base64'), 'Ordinary Things', 1000) +
        line(base64, 'Debian Install Image', 3_000_000) +
        line(Buffer.alloc(20, 2).toString('base64'), 'Other Stuff', 5),
    );
    await tab('Search');
    const form = page.getByRole('search');
    await form.getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Search Settings' });
    await dialog.getByLabel('Search .csv').fill(catalogue);
    await dialog.getByLabel('Limit search results to').fill('10');
    await dialog.getByLabel('Trackers').fill('http://127.0.0.1:9/announce');
    await dialog.getByRole('button', { name: 'Save' }).click();
    assert.deepEqual(await answerTo('set_search', [[catalogue, 10, 0]]), {
      value: true,
    });

    const term = form.getByRole('searchbox', { name: 'Search term' });
    await term.fill('de');
    await term.press('Enter');
    await form
      .locator('output', {
        hasText: 'The minimum search term length is 3 characters',
      })
      .waitFor();
    await term.fill('debian');
    await term.press('Enter');
    const row = grid('Search Results').locator('.vrow', {
      hasText: 'Debian Install Image',
    });
    await row.waitFor();
    assert.deepEqual(await cells('Search Results'), [
      ['2024-05-06 07:08:09', '2.86 MB', 'Debian Install Image'],
    ]);
    await form.locator('output', { hasText: '1 found' }).waitFor();
    await page.screenshot({ path: path.join(shots, 'tabs2-search.png') });
    await row.click({ button: 'right' });
    await page
      .getByRole('menu', { name: 'Search' })
      .getByRole('menuitem', { name: 'Add Torrent' })
      .click();
    assert.deepEqual(
      await answerTo('do_add_search_hash', [
        base64,
        'Debian Install Image',
        ['http://127.0.0.1:9/announce'],
      ]),
      { value: true },
    );
    await waitFor(
      async () =>
        (await page.evaluate(
          async (hash) => (await window.velmoraDev.stores.torrents).list.get(hash) !== undefined,
          wanted.hash,
        )) || undefined,
      'the found torrent listed',
    );
  });

  test('the history lists the added torrents and is cleared on request', async () => {
    await tab('History');
    const history = grid('History');
    await history.locator('.vrow', { hasText: 'set' }).waitFor();
    const names = (await cells('History')).map((row) => row[2]);
    assert.equal(names.length, 2, names.join());
    assert.match(names[0], /^(Debian Install Image|[0-9a-f]{40})$/, 'newest first');
    assert.equal(names[1], 'set');
    await page.screenshot({ path: path.join(shots, 'tabs2-history.png') });
    await history.locator('.vrow', { hasText: 'set' }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'History' });
    assert.deepEqual(
      (await menu.getByRole('menuitem').allTextContents()).concat(
        await menu.getByRole('menuitemcheckbox').allTextContents(),
      ),
      ['Add Torrent', 'Clear List', 'Delete', 'Delete History On Exit'],
    );
    await menu.getByRole('menuitem', { name: 'Clear List' }).click();
    const confirm = page.getByRole('dialog', { name: /delete the history/ });
    await confirm.getByRole('checkbox').uncheck();
    await confirm.getByRole('button', { name: 'Yes' }).click();
    await waitFor(async () => (await cells('History')).length === 0 || undefined, 'cleared');
    // not asked again
    assert.equal(
      await page.evaluate(async () =>
        (await window.velmoraDev.stores.settings).layout('confirm.delete-history'),
      ),
      false,
    );
  });

  test('a torrent of 100,000 files opens and scrolls without a long task', async () => {
    const count = 100_000;
    const files = Array.from({ length: count }, (_, i) => ({
      path: [`d${String(i % 50).padStart(2, '0')}`, `file-${i}.bin`],
      size: 1,
      fill: 'x',
    }));
    const big = await makeFolderTorrent(path.join(userHome, 'sources'), 'many', files, {
      announce: '',
    });
    await page.evaluate(() => {
      window.longest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.longest = Math.max(window.longest, entry.duration);
          window.lastTask = entry.startTime + entry.duration;
        }
      }).observe({ type: 'longtask' });
    });
    assert.equal(await command('add_torrent_to_session', big.file, 0), true);
    await torrentRow('many').waitFor({ timeout: 30_000 });
    // the add's own work (the client's map of 100,000 files, its first ticks) ends before the
    // tab is measured: two quiet seconds
    await waitFor(
      () => page.evaluate(() => performance.now() - (window.lastTask ?? 0) > 2000 || undefined),
      'the add settled',
      30_000,
      250,
    );
    const beforeOpen = await page.evaluate(() => window.longest);
    await page.evaluate(() => (window.longest = 0));
    await tab('Files');
    await torrentRow('many').click();
    const folder = grid('Files').locator('.vrow', { hasText: '▸ d07' });
    await folder.dblclick();
    await grid('Files').locator('.vrow', { hasText: 'file-7.bin' }).waitFor();
    // scroll through the opened folder and then to the end
    await grid('Files').evaluate(async (element) => {
      for (let step = 0; step < 60; step += 1) {
        element.scrollTop += 600;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      element.scrollTop = element.scrollHeight;
      await new Promise((resolve) => setTimeout(resolve, 300));
    });
    await page.getByRole('button', { name: 'List View' }).click();
    await grid('Files').evaluate(async (element) => {
      for (const to of [0.25, 0.5, 0.75, 1]) {
        element.scrollTop = element.scrollHeight * to;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    });
    await grid('Files').locator('.vrow', { hasText: 'file-99999.bin' }).waitFor();
    // choosing rows by mouse and keyboard at both ends of the list
    await grid('Files').locator('.vrow', { hasText: 'file-99999.bin' }).click();
    await page.keyboard.press('Home');
    await grid('Files').locator('.vrow[aria-selected="true"]', { hasText: 'file-0.bin' }).waitFor();
    await page.keyboard.press('Shift+End');
    await grid('Files')
      .locator('.vrow[aria-selected="true"]', { hasText: 'file-99999.bin' })
      .waitFor();
    assert.equal(
      await page
        .getByRole('toolbar', { name: 'File Controls' })
        .getByRole('button', { name: 'File Priority' })
        .isEnabled(),
      true,
    );
    await page.screenshot({ path: path.join(shots, 'tabs2-files-many.png') });
    const longest = await page.evaluate(() => window.longest);
    console.log(
      `longest task: adding ${beforeOpen.toFixed(0)} ms, files tab ${longest.toFixed(0)} ms`,
    );
    assert.ok(longest < 100, `the longest task took ${longest} ms`);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
