// The main window with the real client: torrents added through the typed wrappers appear in
// the grid, which sorts by a header click, moves its selection by keyboard and keeps its DOM
// the same size however many torrents it lists; the status bar follows the client's tick.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  launchBrowser,
  makeTorrent,
  startClient,
  tearDown,
  torrentRows,
} from './support.mjs';

const kTracker = 'http://127.0.0.1:1/announce'; // nothing listens there
const kColumns = [
  ['', 'Selected'],
  ['', 'Threat State'],
  ['', 'Status'],
  ['Name'],
  ['% Done'],
  ['Size'],
  ['Downloaded'],
  ['Download Rate'],
  ['Uploaded'],
  ['Upload Rate'],
  ['Seeds'],
  ['Peers'],
  ['ETA'],
  ['Ratio'],
  ['Added On'],
  ['Completed On'],
  ['Category'],
  ['Download Limit'],
  ['Files'],
  ['Last Seen Complete'],
  ['Upload Limit'],
];

describe('main window', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let torrents;
  const blocked = [];

  const kShown = '.torrent-grid .grid-body .vrow:not([hidden])';
  const kSelected = '.torrent-grid .grid-body .vrow[aria-selected="true"]:not([hidden])';
  // runs in the page: the names in the drawn rows `selector` finds, top to bottom; with `names`,
  // whether they are those
  const rowNames = ([selector, names]) => {
    const found = [...document.querySelectorAll(selector)]
      .sort((a, b) => Number(a.ariaRowIndex) - Number(b.ariaRowIndex))
      .map((row) => row.querySelector('.col-name').textContent);
    return names === undefined ? found : JSON.stringify(found) === JSON.stringify(names);
  };
  const shownNames = () => page.evaluate(rowNames, [kShown]);
  const selectedNames = () => page.evaluate(rowNames, [kSelected]);
  // drawn at the next animation frame: waits for it, then the caller compares
  const settleSelection = (expected) =>
    page.waitForFunction(rowNames, [kSelected, expected], { timeout: 2000 }).catch(() => {});
  const waitForNames = async (expected) => {
    await page.waitForFunction(rowNames, [kShown, expected], { timeout: 10_000 });
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = await mkdtemp(path.join(tmpdir(), 'velmora-shots-'));
    const sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    torrents = [
      await makeTorrent(sources, 'bravo.bin', 40_000, { announce: kTracker }),
      await makeTorrent(sources, 'Alpha.bin', 70_000, { announce: kTracker }),
      await makeTorrent(sources, 'charlie.bin', 20_000, { announce: kTracker }),
    ];
    run = await startClient(home, { userHome });
    ({ context, page } = await launchBrowser(await mkdtemp(path.join(shots, 'p-')), blocked, {
      viewport: { width: 1280, height: 600 },
    }));
    await page.goto(run.url);
  });

  after(() => tearDown({ context, run, folders: [home, userHome, shots] }));

  test('shows a grid with the columns in order and no console', async () => {
    const grid = page.getByRole('grid', { name: 'Torrents' });
    await grid.waitFor();
    assert.equal(await grid.getAttribute('aria-colcount'), '21');
    assert.equal(await grid.getAttribute('aria-rowcount'), '1');
    const headers = await page.evaluate(() =>
      [...document.querySelectorAll('.torrent-grid [role=columnheader]')].map((h) => [
        h.textContent,
        h.getAttribute('aria-label'),
        h.getAttribute('aria-colindex'),
      ]),
    );
    assert.deepEqual(
      headers,
      kColumns.map(([caption, label], index) => [caption, label ?? null, String(index + 1)]),
    );
    assert.equal(await page.locator('#command-name').count(), 0);
  });

  test('the page starts the tick: the status bar shows the rates', async () => {
    await page.locator('#status-info', { hasText: 'Downloading:' }).waitFor();
    assert.match(await page.locator('#status-download').textContent(), /^\d.* (bytes|KB|MB)\/s$/);
    assert.match(await page.locator('#status-upload').textContent(), /^\d.* (bytes|KB|MB)\/s$/);
  });

  test('a torrent added through the typed wrapper appears with its name', async () => {
    for (const torrent of torrents) {
      const added = await page.evaluate(async (file) => {
        await window.velmoraDev.commands.set_auto_start(1);
        return window.velmoraDev.commands.add_torrent_to_session(file, 0);
      }, torrent.file);
      assert.equal(added, true);
    }
    // in the order they came
    await waitForNames(['bravo.bin', 'Alpha.bin', 'charlie.bin']);
    const grid = page.getByRole('grid', { name: 'Torrents' });
    assert.equal(await grid.getAttribute('aria-rowcount'), '4');
    const row = page.getByRole('row').filter({ hasText: 'Alpha.bin' });
    assert.equal(await row.getAttribute('aria-rowindex'), '3');
    assert.equal(await row.locator('.col-size').textContent(), '68.3 KB');
    assert.equal(await row.locator('.col-files').textContent(), '1');
    // the tick's live fields reach the row
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.torrent-grid .grid-body .col-done')].every((cell) =>
        /^\d+%$/.test(cell.textContent),
      ),
    );
  });

  test('sorts by Name, and the other way round on a second click', async () => {
    const name = page.getByRole('columnheader', { name: 'Name' });
    await name.click();
    assert.equal(await name.getAttribute('aria-sort'), 'ascending');
    await waitForNames(['Alpha.bin', 'bravo.bin', 'charlie.bin']);
    await name.click();
    assert.equal(await name.getAttribute('aria-sort'), 'descending');
    await waitForNames(['charlie.bin', 'bravo.bin', 'Alpha.bin']);
    // the sort holds through the ticks that follow
    await page.waitForTimeout(1500);
    assert.deepEqual(await shownNames(), ['charlie.bin', 'bravo.bin', 'Alpha.bin']);
    await name.click();
    await waitForNames(['Alpha.bin', 'bravo.bin', 'charlie.bin']);
  });

  test('the keyboard moves and extends the selection', async () => {
    const grid = page.getByRole('grid', { name: 'Torrents' });
    await grid.focus();
    const steps = [
      ['Home', ['Alpha.bin']],
      ['ArrowDown', ['bravo.bin']],
      ['Shift+ArrowDown', ['bravo.bin', 'charlie.bin']],
      ['End', ['charlie.bin']],
      ['Shift+Home', ['Alpha.bin', 'bravo.bin', 'charlie.bin']],
      ['PageDown', ['charlie.bin']],
      ['Control+ArrowUp', ['charlie.bin']], // the focus moves alone
      ['Control+Space', ['bravo.bin', 'charlie.bin']],
      ['ArrowUp', ['Alpha.bin']],
      ['Control+a', ['Alpha.bin', 'bravo.bin', 'charlie.bin']],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      await settleSelection(expected);
      assert.deepEqual(await selectedNames(), expected, `after ${key}`);
    }
    const active = await grid.getAttribute('aria-activedescendant');
    assert.ok(active, 'the focused row is the active descendant');
    assert.equal(await page.locator(`#${active} .col-name`).textContent(), 'Alpha.bin');

    // for the eye: one torrent selected
    await page.keyboard.press('Home');
    await page.locator('.torrent-grid .grid-body .vrow[aria-selected="false"]').nth(1).waitFor();
    await page.screenshot({ path: path.join(shots, 'main-window.png') });
    await copyFile(path.join(shots, 'main-window.png'), '/tmp/velmora-main.png');
  });

  test('clicks select a row, Ctrl adds one, Shift a range', async () => {
    const row = (name) => torrentRows(page).filter({ hasText: name });
    const steps = [
      ['bravo.bin', [], ['bravo.bin']],
      ['Alpha.bin', ['Control'], ['Alpha.bin', 'bravo.bin']],
      ['charlie.bin', ['Shift'], ['Alpha.bin', 'bravo.bin', 'charlie.bin']], // from Alpha
      ['bravo.bin', ['Control'], ['Alpha.bin', 'charlie.bin']],
      ['charlie.bin', [], ['charlie.bin']],
    ];
    for (const [name, modifiers, expected] of steps) {
      await row(name).click({ modifiers });
      await settleSelection(expected);
      assert.deepEqual(await selectedNames(), expected, `after ${modifiers} click on ${name}`);
    }
  });

  test('the grid keeps its DOM size with thousands of rows', async (t) => {
    const rowsBefore = await torrentRows(page).count();
    // the client's own add events, for torrents the engine never saw
    const listed = await page.evaluate(async () => {
      const hash = (n) => n.toString(16).padStart(40, '0');
      for (let n = 1; n <= 5000; n += 1) {
        await window.add_torrent_alert({
          hash: hash(n),
          name: `synthetic ${n}`,
          total_size: n,
        });
      }
      return document.querySelector('[role=grid]').getAttribute('aria-rowcount');
    });
    await page.waitForFunction(
      () => document.querySelector('[role=grid]').getAttribute('aria-rowcount') === '5004',
    );
    assert.ok(['5004', '4'].includes(listed));
    const grid = page.getByRole('grid', { name: 'Torrents' });
    await grid.focus();
    await page.keyboard.press('End');
    const last = page.getByRole('row').filter({ hasText: 'synthetic 5000' });
    await last.waitFor();
    assert.equal(await last.getAttribute('aria-rowindex'), '5004');
    const pool = await torrentRows(page).count();
    // the pool: a screen of rows and the overscan, not one element per torrent
    assert.ok(pool <= 60, `${pool} row elements for 5,003 torrents (${rowsBefore} for 3)`);
    const nodes = await page.evaluate(() => document.querySelectorAll('*').length);
    assert.ok(nodes < 2000, `${nodes} elements`);
    t.diagnostic(`5,003 torrents: ${pool} row elements, ${nodes} elements in the page`);

    // drawing the same rows again writes nothing: no text, no transform, no attribute
    const writes = await page.evaluate(async () => {
      const grid = document.querySelector('[role=grid]');
      const records = [];
      const observer = new MutationObserver((list) => records.push(...list));
      observer.observe(grid.querySelector('.grid-body'), {
        subtree: true,
        characterData: true,
        childList: true,
        attributes: true,
      });
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      grid.scrollTop -= 1;
      await frame();
      await frame();
      observer.disconnect();
      return records.map((r) => `${r.type} ${r.attributeName ?? ''}`);
    });
    assert.deepEqual(writes, []);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
