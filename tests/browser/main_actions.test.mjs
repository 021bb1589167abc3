// The main window's actions with the real client: the toolbar and the control strip in their
// order, pause and resume of a torrent from the strip and from its context menu (opened by the
// mouse and by the keyboard), a per-torrent download limit from the menu, and the session's
// pause from the toolbar. What the client did is read from its own events and replies.
import assert from 'node:assert/strict';
import { copyFile, mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  launchBrowser,
  makeTorrent,
  socketLog,
  startClient,
  tearDown,
  torrentRows,
} from './support.mjs';

const kTracker = 'http://127.0.0.1:1/announce'; // nothing listens there

describe('main window actions', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let torrent;
  let hash;
  const blocked = [];
  // the commands the page sent and the client's replies, by id
  const { sent, socket, roundTrip: passed } = socketLog();

  // The command `name` sent after `from` sent commands, with the client's reply.
  const roundTrip = (name, from) => passed(name, from, 10_000);
  // the events the client raised about the torrent: "paused" and "resumed", in order
  const torrentEvents = () => page.evaluate(() => window.torrentEvents);
  const waitForEvents = (expected) =>
    page.waitForFunction(
      (want) => JSON.stringify(window.torrentEvents) === JSON.stringify(want),
      expected,
      { timeout: 10_000 },
    );
  const row = () => torrentRows(page).filter({ hasText: torrent.name });
  const strip = () => page.getByRole('toolbar', { name: 'Torrent Controls' });
  const stripButton = (name) => strip().getByRole('button', { name, exact: true });
  // the row's status as the grid draws it from the client's tick
  const waitForStatus = (status) =>
    page.waitForFunction(
      (want) =>
        document.querySelector('.torrent-grid .grid-body .vrow[aria-selected="true"]')?.dataset
          .status === want,
      status,
      { timeout: 10_000 },
    );

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = await mkdtemp(path.join(tmpdir(), 'velmora-shots-'));
    const sources = path.join(userHome, 'torrents');
    await mkdir(sources);
    torrent = await makeTorrent(sources, 'delta.bin', 50_000, {
      announce: kTracker,
    });
    run = await startClient(home, { userHome });
    ({ context, page } = await launchBrowser(await mkdtemp(path.join(shots, 'p-')), blocked, {
      viewport: { width: 1280, height: 720 },
      socket,
    }));
    await page.goto(run.url);
  });

  after(() => tearDown({ context, run, folders: [home, userHome, shots] }));

  test('the toolbar and the strip show their actions in order', async () => {
    const buttons = (bar) =>
      page
        .getByRole('toolbar', { name: bar })
        .evaluate((element) =>
          [...element.querySelectorAll('button, [role=separator]')].map((b) =>
            b.role === 'separator' ? '|' : `${b.textContent.trim()}${b.disabled ? ' (off)' : ''}`,
          ),
        );
    await page.getByRole('grid', { name: 'Torrents' }).waitFor();
    assert.deepEqual(await buttons('Toolbar'), [
      'Add Torrent',
      'Create Torrent',
      'Torrent Editor',
      '|',
      'Pause All Torrents',
      'Stop All Torrents',
      '|',
      'Client Settings',
      'User Guide (off)',
    ]);
    // nothing selected: nothing to act on
    assert.deepEqual(await buttons('Torrent Controls'), [
      'Multi Select (off)',
      'Sort (off)',
      'Start/Resume Torrent (off)',
      'Pause Torrent (off)',
      'Stop Torrent (off)',
      'Delete Torrent (off)',
      'Category (off)',
      'Directory (off)',
      'Recheck Torrent (off)',
      'Threat Check (off)',
      'Download Limit (off)',
      'Upload Limit (off)',
      'Torrent Options (off)',
      'Queue Position (off)',
    ]);
    assert.equal(await strip().getByRole('checkbox', { name: 'Select All' }).count(), 1);
  });

  test('a torrent added through the typed wrapper is selected', async () => {
    const added = await page.evaluate(async (file) => {
      await window.velmoraDev.commands.set_auto_start(1);
      return window.velmoraDev.commands.add_torrent_to_session(file, 0);
    }, torrent.file);
    assert.equal(added, true);
    await row().waitFor();
    // the client's own events about the torrent, recorded as they come
    hash = await page.evaluate(() => {
      window.torrentEvents = [];
      // each names the torrent first
      const named = (kind) => (arg) => {
        window.torrentEvents.push([kind, Array.isArray(arg) ? arg[0] : arg]);
        return null;
      };
      window.torrent_paused_alert = named('paused');
      window.torrent_resumed_alert = named('resumed');
      return window.velmoraDev.stores.torrents.then((s) => [...s.list.inOrder()][0].hash);
    });
    await row().click();
    await stripButton('Pause Torrent').and(page.locator(':enabled')).waitFor();
    assert.equal(await stripButton('Start/Resume Torrent').isDisabled(), true);
  });

  test('the strip pauses and resumes the selected torrent', async () => {
    let from = sent.length;
    await stripButton('Pause Torrent').click();
    assert.deepEqual(await roundTrip('do_pause_torrent', from), {
      args: [hash],
      handled: true,
      value: true,
    });
    await waitForEvents([['paused', hash]]);
    await waitForStatus('paused');
    await stripButton('Start/Resume Torrent').and(page.locator(':enabled')).waitFor();
    assert.equal(await stripButton('Pause Torrent').isDisabled(), true);

    from = sent.length;
    await stripButton('Start/Resume Torrent').click();
    assert.deepEqual(await roundTrip('do_resume_torrent', from), {
      args: [hash],
      handled: true,
      value: true,
    });
    await waitForEvents([
      ['paused', hash],
      ['resumed', hash],
    ]);
    await page.waitForFunction(
      () =>
        document.querySelector('.torrent-grid .grid-body .vrow[aria-selected="true"]')?.dataset
          .status !== 'paused',
    );
  });

  test('the keyboard opens the menu, the arrows move through it, Escape closes it', async () => {
    const grid = page.getByRole('grid', { name: 'Torrents' });
    const menu = page.getByRole('menu', { name: 'Torrent' });
    const focused = () =>
      page.evaluate(
        () => document.activeElement.closest('[role^=menuitem]')?.firstChild.textContent,
      );
    await grid.focus();
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    assert.deepEqual(
      await menu.evaluate((m) =>
        [...m.children].map((item) => [
          item.firstChild.textContent,
          item.getAttribute('aria-disabled') ?? 'submenu',
        ]),
      ),
      [
        ['Start/Resume Torrent', 'true'],
        ['Pause Torrent', 'false'],
        ['Stop Torrent', 'false'],
        ['Delete', 'submenu'],
        ['Directory', 'submenu'],
        ['Recheck Torrent', 'false'],
        ['Clear Error', 'false'],
        ['Threat Check Torrent', 'false'],
        ['Options', 'submenu'],
        ['Upload Limit', 'submenu'],
        ['Download Limit', 'submenu'],
        ['Category', 'submenu'],
        ['Queue', 'submenu'],
      ],
    );
    assert.equal(await focused(), 'Start/Resume Torrent');
    const steps = [
      ['ArrowDown', 'Pause Torrent'],
      ['ArrowDown', 'Stop Torrent'],
      ['ArrowUp', 'Pause Torrent'],
      ['End', 'Queue'],
      ['ArrowDown', 'Start/Resume Torrent'], // round to the top
      ['ArrowUp', 'Queue'],
      ['ArrowRight', 'Move To Top'], // into the submenu
      ['ArrowDown', 'Move To Bottom'],
      ['ArrowLeft', 'Queue'], // back out
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focused(), expected, `after ${key}`);
    }
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    assert.equal(await grid.evaluate((g) => g === document.activeElement), true);
    // the context-menu key opens it too
    await page.keyboard.press('ContextMenu');
    await menu.waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  test('the context menu pauses and resumes the torrent', async () => {
    const menu = page.getByRole('menu', { name: 'Torrent' });
    const before = (await torrentEvents()).length;
    // by keyboard: down to "Pause Torrent", Enter
    await page.getByRole('grid', { name: 'Torrents' }).focus();
    await page.keyboard.press('Shift+F10');
    await menu.waitFor();
    let from = sent.length;
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await menu.waitFor({ state: 'detached' });
    assert.equal((await roundTrip('do_pause_torrent', from)).value, true);
    await page.waitForFunction((n) => window.torrentEvents.length > n, before);
    assert.deepEqual((await torrentEvents()).at(-1), ['paused', hash]);
    await waitForStatus('paused');

    // by mouse
    await row().click({ button: 'right' });
    await menu.waitFor();
    from = sent.length;
    await menu.getByRole('menuitem', { name: 'Start/Resume Torrent' }).click();
    assert.equal((await roundTrip('do_resume_torrent', from)).value, true);
    await page.waitForFunction((n) => window.torrentEvents.length > n + 1, before);
    assert.deepEqual((await torrentEvents()).at(-1), ['resumed', hash]);
  });

  test('the shortcuts pause and resume the selected torrent', async () => {
    await page.getByRole('grid', { name: 'Torrents' }).focus();
    for (const [keys, command, status] of [
      ['Control+Shift+P', 'do_pause_torrent', 'paused'],
      ['Control+Shift+S', 'do_resume_torrent', undefined],
    ]) {
      const from = sent.length;
      await page.keyboard.press(keys);
      assert.deepEqual(await roundTrip(command, from), {
        args: [hash],
        handled: true,
        value: true,
      });
      if (status !== undefined) {
        await waitForStatus(status);
      }
    }
  });

  test('the menu sets the torrent download limit', async () => {
    const menu = page.getByRole('menu', { name: 'Torrent' });
    await row().click({ button: 'right' });
    await menu.waitFor();
    await menu.getByRole('menuitem', { name: 'Download Limit' }).click();
    const limits = page.getByRole('menu', { name: 'Download Limit' });
    await limits.waitFor();
    assert.equal(await limits.getByRole('menuitemradio').count(), 51);
    assert.equal(
      await limits.getByRole('menuitemradio', { checked: true }).textContent(),
      'Unlimited',
    );
    await limits
      .getByRole('menuitemradio', { name: '25 KB/s', exact: true })
      .scrollIntoViewIfNeeded();
    // for the eye: the menu open on its limit list
    await page.screenshot({ path: path.join(shots, 'main-actions.png') });
    await copyFile(path.join(shots, 'main-actions.png'), '/tmp/velmora-main-2.png');

    const from = sent.length;
    await limits.getByRole('menuitemradio', { name: '25 KB/s', exact: true }).click();
    assert.deepEqual(await roundTrip('set_torrent_download', from), {
      args: [hash, 25_000],
      handled: true,
      value: true,
    });
    // the list keeps the limit the client was given: the grid's column and the next menu
    await page.waitForFunction(
      () =>
        document.querySelector(
          '.torrent-grid .grid-body .vrow[aria-selected="true"] .col-downLimit',
        )?.textContent === '25 KB/s',
    );
    await row().click({ button: 'right' });
    await menu.getByRole('menuitem', { name: 'Download Limit' }).click();
    assert.equal(
      await limits.getByRole('menuitemradio', { checked: true }).textContent(),
      '25 KB/s',
    );
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  test("the strip's lists set the upload limit and move the torrent in the queue", async () => {
    const cases = [
      ['Upload Limit', '1 MB/s', 'set_torrent_upload', [hash, 1_000_000]],
      ['Upload Limit', 'Unlimited', 'set_torrent_upload', [hash, -1]],
      ['Queue Position', 'Move To Bottom', 'toggle_queue', [hash, 0]],
      ['Queue Position', 'Move To Top', 'toggle_queue', [hash, 1]],
    ];
    for (const [button, choice, command, args] of cases) {
      await stripButton(button).click();
      const list = page.getByRole('menu', { name: button });
      await list.waitFor();
      const from = sent.length;
      // the rates are radio items, the queue moves plain ones
      await list.locator('[role^=menuitem]').getByText(choice, { exact: true }).click();
      await list.waitFor({ state: 'detached' });
      assert.deepEqual(
        await roundTrip(command, from),
        { args, handled: true, value: true },
        `${button}: ${choice}`,
      );
    }
  });

  test('the toolbar pauses the session and resumes it', async () => {
    const button = page.getByRole('button', { name: 'Pause All Torrents' });
    for (const paused of [true, false]) {
      const from = sent.length;
      await button.click();
      assert.deepEqual(await roundTrip('pause_all_torrents', from), {
        args: [paused],
        handled: true,
        value: paused,
      });
      assert.equal(
        await page.evaluate(() => window.velmoraDev.commands.get_session_pause()),
        paused,
      );
      await page.waitForFunction(
        (want) =>
          document.querySelector('[data-action="pause-all"]')?.getAttribute('aria-pressed') ===
          String(want),
        paused,
      );
    }
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
