// Notifications with the real client and a seeder on loopback: a torrent that completes shows a
// note whose button opens its data through the client, with the sound; "Show me notifications"
// off shows nothing; a page the user does not look at gets a tray balloon instead of a note.
// The page's commands to the client are read off its socket.
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  openMainWindow,
  skipAddDialogs,
  socketLog,
  startSeeder,
  tearDown,
  torrentRows,
  writeTorrent,
  waitFor,
  waitForItem,
} from './support.mjs';

const kShots = '/work/shots';
const kName = 'notified.bin';
const kSize = 100_000;

// A one-file torrent without a tracker, its data written below `dataRoot`.
async function makeSeededTorrent(dataRoot, folder) {
  const data = Buffer.alloc(kSize, 'notified');
  await mkdir(dataRoot, { recursive: true });
  await writeFile(path.join(dataRoot, kName), data);
  return writeTorrent(folder, { length: kSize, name: kName }, data);
}

describe('notifications and sounds', () => {
  let home;
  let userHome;
  let work;
  let torrent;
  let seeder;
  let run;
  let context;
  let page;
  const blocked = [];
  // the page's commands to the client, and the client's calls to the page
  const { sent, calls, socket } = socketLog();

  const notes = () => page.locator('velmora-notifications .note');
  const note = (title) => notes().filter({ hasText: title });
  const sentSince = (from, name) => sent.slice(from).filter((m) => m.name === name);
  const setting = (key, value) =>
    page.evaluate(
      ([k, v]) => window.velmoraDev.stores.settings.then((s) => s.set(k, v)),
      [key, value],
    );
  const waitForCall = (fn, from) =>
    waitForItem(calls, ([name], index) => index >= from && name === fn, `the event ${fn}`, 30_000);
  // the event reached the page and its handler has run: nothing more is coming of it
  const settled = () => page.evaluate(() => new Promise((r) => setTimeout(r, 300)));

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    work = await mkdtemp(path.join(tmpdir(), 'velmora-notify-'));
    const seedDir = path.join(work, 'seed');
    torrent = await makeSeededTorrent(seedDir, work);
    seeder = await startSeeder(torrent.file, seedDir);
    const profile = await mkdtemp(path.join(work, 'profile-'));
    ({ run, context, page } = await openMainWindow(home, profile, blocked, {
      userHome,
      viewport: { width: 1280, height: 720 },
      socket,
    }));
    // the adds here are not about the pre-add dialog
    await skipAddDialogs(page);
    await mkdir(kShots, { recursive: true });
  });

  after(async () => {
    seeder?.child.kill('SIGKILL');
    await tearDown({ context, run, folders: [home, userHome, work] });
  });

  test('a completed torrent: a note that keeps the focus where it was, the sound, its data opened where it was moved', async () => {
    // the client moves what completes to the completed-downloads folder, after its event
    const completed = path.join(userHome, 'completed');
    await mkdir(completed, { recursive: true });
    const added = await page.evaluate(
      async ([file, folder]) => {
        await window.velmoraDev.commands.set_auto_start(1);
        await window.velmoraDev.commands.set_completed_downloads_folder(folder);
        return window.velmoraDev.commands.add_torrent_to_session(file, 0);
      },
      [torrent.file, completed],
    );
    assert.equal(added, true);
    const row = torrentRows(page).filter({ hasText: kName });
    await row.click();
    const focused = () => page.evaluate(() => document.activeElement?.className ?? '');
    const before = await focused();
    const from = sent.length;
    const [port] = await page.evaluate(() => window.velmoraDev.commands.get_current_port());
    await seeder.connect(port);

    const done = note('Torrent Complete');
    await done.waitFor({ timeout: 60_000 });
    assert.equal(await focused(), before, 'the note took the focus');
    await waitFor(() => sentSince(from, 'play_sound').length === 1 || undefined, 'play_sound');
    assert.deepEqual(sentSince(from, 'show_tray_icon_balloon'), [], 'a balloon while looking');

    // the note names the folder it completed in; its button opens the data where it is now
    const downloads = await page.evaluate(() =>
      window.velmoraDev.commands.get_user_download_folder(),
    );
    assert.equal(await done.locator('.note-detail').textContent(), `${kName} (${downloads})`);
    await waitFor(
      async () =>
        (await page.evaluate(
          ([hash, folder]) =>
            window.velmoraDev.stores.torrents.then((s) => s.list.get(hash)?.savePath === folder),
          [torrent.hash, completed],
        )) || undefined,
      'the move to the completed-downloads folder',
    );
    const data = path.join(completed, kName);
    await access(data);
    // reached with the keyboard as any button is
    const open = done.getByRole('button', { name: `Open Folder: ${kName}`, exact: false });
    await open.focus();
    const opening = sent.length;
    await page.keyboard.press('Enter');
    const [command] = await waitFor(() => {
      const found = sentSince(opening, 'file_folder_open');
      return found.length > 0 ? found : undefined;
    }, 'file_folder_open');
    assert.deepEqual(command.args, [data]);
    await done.waitFor({ state: 'detached' });
  });

  test('"Show me notifications" off: the client\'s events show nothing, the sound still plays', async () => {
    await setting('show_notifications', false);
    const from = sent.length;
    const fromCalls = calls.length;
    // the same torrent again: the client says it is a duplicate
    await page.evaluate(
      (file) => window.velmoraDev.commands.add_torrent_to_session(file, 0),
      torrent.file,
    );
    await waitForCall('do_dupe_torrent', fromCalls);
    // a completion as the client reports it ("Audio Notifications" is a switch of its own)
    await page.evaluate(() => window.post_success([15, 'other.bin', true, '/nowhere']));
    await settled();
    assert.equal(await notes().count(), 0);
    assert.equal(sentSince(from, 'play_sound').length, 1);
    assert.deepEqual(sentSince(from, 'show_tray_icon_balloon'), []);

    await setting('audio_notifications', false);
    await page.evaluate(() => window.post_success([15, 'third.bin', true, '/nowhere']));
    await settled();
    assert.equal(sentSince(from, 'play_sound').length, 1);
    await setting('show_notifications', true);
    await setting('audio_notifications', true);
  });

  test('a page the user does not look at: a tray balloon instead of a note', async () => {
    // hidden to the tray as the desktop shell's web view reports it, and without the focus
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', {
        configurable: true,
        get: () => 'hidden',
      });
      document.hasFocus = () => false;
      document.dispatchEvent(new Event('visibilitychange'));
      window.dispatchEvent(new Event('blur'));
    });
    const from = sent.length;
    const fromCalls = calls.length;
    // a move the engine cannot make: the torrent's error, worth telling the user who is away
    // (without a completed-downloads folder, which the client would leave the torrent in)
    await page.evaluate(async (hash) => {
      await window.velmoraDev.commands.set_completed_downloads_folder('');
      return window.velmoraDev.commands.move_downloads_folder(hash, '/proc/velmora-nowhere');
    }, torrent.hash);
    await waitForCall('do_storage_moved_failed_alert', fromCalls);
    const [balloon] = await waitFor(() => {
      const found = sentSince(from, 'show_tray_icon_balloon');
      return found.length > 0 ? found : undefined;
    }, 'show_tray_icon_balloon');
    // text first, then the title
    const [text, title] = balloon.args;
    assert.equal(title, 'Move Failed');
    assert.match(text, new RegExp(kName));
    await settled();
    assert.equal(await notes().count(), 0, 'a note as well as the balloon');
    assert.equal(sentSince(from, 'show_tray_icon_balloon').length, 1);

    // a minor event while away stays a note: no balloon for it
    const minor = sent.length;
    await page.evaluate((hash) => window.do_dupe_torrent(hash), torrent.hash);
    await note('Torrent Already Added').waitFor();
    assert.deepEqual(sentSince(minor, 'show_tray_icon_balloon'), []);

    await page.evaluate(() => {
      delete document.visibilityState;
      delete document.hasFocus;
      document.dispatchEvent(new Event('visibilitychange'));
    });
  });

  test('stacked notes in both themes', async () => {
    await page.evaluate((hash) => {
      window.do_dupe_torrent(hash);
      window.tracker_error_alert([1, 'http://127.0.0.1:1/announce', hash]);
      window.do_file_error_alert(['No space left on device', hash, '/data/notified.bin', -1, 193]);
      window.post_success([19, 'made.torrent', true, '/home/user/made.torrent']);
      window.post_success([15, 'notified.bin', true, '/home/user/Downloads']);
    }, torrent.hash);
    await waitFor(async () => ((await notes().count()) === 5 ? true : undefined), 'five notes');
    // hold them all (the pointer over the stack) so that none goes while shooting
    const stack = page.locator('velmora-notifications');
    await page.evaluate(() => {
      for (const each of document.querySelectorAll('velmora-notifications .note')) {
        each.dispatchEvent(new Event('mouseenter'));
      }
    });
    await stack.getByRole('button', { name: 'Dismiss All' }).waitFor();
    // the notes' entry has run its course
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .map((a) =>
            a.effect?.getTiming().iterations === 1 && a.animationName === 'note-in'
              ? a.finished
              : null,
          ),
      ),
    );
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);
      await page.screenshot({
        path: path.join(kShots, theme === 'light' ? 'notifications.png' : 'notifications-dark.png'),
      });
    }
    // Escape on a focused note dismisses that note only
    const error = note('File Error');
    await error.getByRole('button', { name: 'Dismiss: File Error' }).focus();
    await page.keyboard.press('Escape');
    await error.waitFor({ state: 'detached' });
    assert.equal(await notes().count(), 4);
    await stack.getByRole('button', { name: 'Dismiss All' }).click();
    await waitFor(async () => ((await notes().count()) === 0 ? true : undefined), 'no notes');
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
