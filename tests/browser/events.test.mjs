// The main page's events with the real client: files and links dropped on the window are added,
// a duplicate and the engine's errors reach log.db and show a note with the right text, and the
// page has a function for every event the client raises.
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import {
  endOfSessionTests,
  makeTorrent,
  openMainWindow,
  skipAddDialogs,
  tearDown,
  torrentRows,
} from './support.mjs';

const kTracker = 'http://127.0.0.1:1/announce'; // refused: nothing listens there
const kGeneratedApi = path.join(
  path.dirname(fileURLToPath(import.meta.url)),
  '../../ui/src/bridge/api.generated.ts',
);

// The client's event names, as the generated wrappers list them (a test keeps those current).
async function eventNames() {
  const text = await readFile(kGeneratedApi, 'utf8');
  const list = text.slice(text.indexOf('export const kEventNames'));
  return [...list.slice(0, list.indexOf('] as const')).matchAll(/'(\w+)'/g)].map(([, n]) => n);
}

describe('main page events', () => {
  let home;
  let userHome;
  let shots;
  let run;
  let context;
  let page;
  let sources;
  const blocked = [];

  const notes = () =>
    page.$$eval('velmora-notifications .note', (list) =>
      list.map((note) => ({
        level: [...note.classList].find((c) => c.startsWith('note-'))?.slice(5),
        title: note.querySelector('.note-title-text')?.textContent,
        detail: note.querySelector('.note-detail')?.textContent ?? '',
      })),
    );
  const waitForNote = (title, detail) =>
    page.waitForFunction(
      ([t, d]) =>
        [...document.querySelectorAll('velmora-notifications .note')].some(
          (note) =>
            note.querySelector('.note-title-text')?.textContent === t &&
            (note.querySelector('.note-detail')?.textContent ?? '') === d,
        ),
      [title, detail],
      { timeout: 15_000 },
    );
  const logLines = () =>
    page.evaluate(async () => {
      const log = await window.velmoraDev.stores.log;
      return (await log.recent(200)).map(({ kind, text, timeMs }) => ({
        kind,
        text,
        timeMs,
      }));
    });
  const waitListed = (hash) =>
    page.waitForFunction(
      (h) => window.velmoraDev.stores.torrents.then((s) => s.list.get(h) !== undefined),
      hash,
      { timeout: 15_000 },
    );
  const callsOf = (fn) =>
    page.evaluate((f) => window.clientCalls.filter(([name]) => name === f), fn);
  // a drop on the window as Chromium delivers one, with what a file manager or browser puts in
  const drop = async ({ files = [], text }) => {
    const transfer = await page.evaluateHandle(
      ({ list, plain }) => {
        const data = new DataTransfer();
        for (const { name, bytes } of list) {
          data.items.add(new File([new Uint8Array(bytes)], name));
        }
        if (plain !== undefined) {
          data.setData('text/plain', plain);
        }
        return data;
      },
      {
        list: await Promise.all(
          files.map(async (file) => ({
            name: path.basename(file),
            bytes: [...(await readFile(file))],
          })),
        ),
        plain: text,
      },
    );
    await page.dispatchEvent('.torrent-area', 'dragenter', {
      dataTransfer: transfer,
    });
    await page.dispatchEvent('.torrent-area', 'dragover', {
      dataTransfer: transfer,
    });
    const shown = await page.locator('.drop-overlay').isVisible();
    await page.dispatchEvent('.torrent-area', 'drop', {
      dataTransfer: transfer,
    });
    return shown;
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    shots = process.env.VELMORA_SHOTS ?? (await mkdtemp(path.join(tmpdir(), 'velmora-shots-')));
    sources = path.join(userHome, 'torrents');
    await mkdir(sources, { recursive: true });
    ({ run, context, page } = await openMainWindow(
      home,
      await mkdtemp(path.join(tmpdir(), 'velmora-p-')),
      blocked,
      { userHome, viewport: { width: 1280, height: 720 } },
    ));
    // the adds here are not about the pre-add dialog (pre_add.test.mjs is)
    await skipAddDialogs(page);
    await page.evaluate(() => {
      window.clientCalls = [];
      window.velmora.onCall((fn, arg) => window.clientCalls.push([fn, arg]));
    });
  });

  after(() =>
    tearDown({
      context,
      run,
      folders: [home, userHome, process.env.VELMORA_SHOTS ? undefined : shots],
    }),
  );

  test('the page has a function for every event the client raises', async () => {
    const names = await eventNames();
    assert.ok(names.length > 70, `only ${names.length} event names`);
    const missing = await page.evaluate(
      (list) => list.filter((name) => typeof window[name] !== 'function'),
      names,
    );
    assert.deepEqual(missing, []);
  });

  test('a dropped torrent is added; its refusing tracker is logged and noted', async () => {
    const torrent = await makeTorrent(sources, 'dropped-one', 40_000, {
      announce: kTracker,
    });
    assert.equal(await drop({ files: [torrent.file] }), true, 'the overlay showed while dragging');
    assert.equal(await page.locator('.drop-overlay').isVisible(), false);
    await waitListed(torrent.hash);
    await torrentRows(page).filter({ hasText: 'dropped-one' }).waitFor();

    const detail = `dropped-one: The tracker did not answer ${kTracker}`;
    await waitForNote('Tracker Error', detail);
    const [[, payload]] = await callsOf('tracker_error_alert');
    assert.deepEqual(payload.slice(1), [kTracker, torrent.hash]);
    const line = (await logLines()).find((l) => l.text === `Tracker Error: ${detail}`);
    assert.equal(line?.kind, 'error');
    assert.ok(Math.abs(line.timeMs - Date.now()) < 60_000, 'the line has its time');
    // the note is an alert screen readers read out, and it can be dismissed
    // (an error that came before the list knew the torrent's name is noted under its hash)
    const note = page.getByRole('alert').locator('.note').filter({ hasText: detail });
    await page.screenshot({ path: path.join(shots, 'events-note.png') });
    await note.getByRole('button', { name: 'Dismiss: Tracker Error' }).click();
    await note.waitFor({ state: 'detached' });
  });

  test('the same torrent again is noted as a duplicate', async () => {
    const again = path.join(sources, 'dropped-one.torrent');
    await drop({ files: [again] });
    const detail = 'dropped-one is already in the list';
    await waitForNote('Torrent Already Added', detail);
    assert.equal((await callsOf('do_dupe_torrent')).length, 1);
    assert.ok((await logLines()).some((l) => l.text === `Torrent Already Added: ${detail}`));
    const rows = await torrentRows(page).filter({ hasText: 'dropped-one' }).count();
    assert.equal(rows, 1);
  });

  test("what the engine cannot read is noted in the table's words", async () => {
    const broken = path.join(sources, 'broken.torrent');
    await writeFile(broken, 'd4:infod4:name');
    await drop({ files: [broken] });
    const [[, adding]] = await page
      .waitForFunction(() => window.clientCalls.some(([n]) => n === 'do_error_adding_torrent'))
      .then(() => callsOf('do_error_adding_torrent'));
    // [message, text index, kind, shown name]: a bencoding error, read from the table
    assert.deepEqual([adding[2], adding[3]], [2, 'broken.torrent']);
    const text = 'Unexpected end of file in bencoded string';
    assert.equal(adding[1], 453);
    await waitForNote('Error Adding Torrent', `broken.torrent: ${text}`);

    const link = 'magnet:?xt=urn:btih:not-a-hash';
    await drop({ text: link });
    const [[, magnet]] = await page
      .waitForFunction(() => window.clientCalls.some(([n]) => n === 'add_magnet_error'))
      .then(() => callsOf('add_magnet_error'));
    assert.equal(magnet[1], link);
    const lines = await logLines();
    const shown = lines.find((l) => l.text.startsWith('Magnet Link Error: '));
    assert.ok(shown, JSON.stringify(lines));
    assert.match(shown.text, new RegExp(`\\(${link.replace(/[?]/g, '\\?')}\\)$`));
    assert.notEqual(magnet[3], 193, 'an engine error has its own text');
    assert.ok((await notes()).some((n) => n.title === 'Magnet Link Error'));

    // a drop with nothing the client adds says so, and sends nothing
    const before = await page.evaluate(() => window.clientCalls.length);
    await drop({ text: 'just some words' });
    await waitForNote('Nothing To Add', 'Drop .torrent or .vtr files, or a magnet link.');
    assert.equal(await page.evaluate(() => window.clientCalls.length), before);
  });

  test("a data deletion's result is noted and the torrent stays listed", async () => {
    const { hash, savePath } = await page.evaluate(() =>
      window.velmoraDev.stores.torrents.then((s) =>
        [...s.list.inOrder()].find((r) => r.name === 'dropped-one'),
      ),
    );
    const data = path.join(savePath, 'dropped-one');
    await writeFile(data, 'some of its data');
    const deleteData = (where) =>
      page.evaluate(
        ([h, p]) => window.velmoraDev.commands.do_delete_torrent_data(h, p),
        [hash, where],
      );

    await deleteData(path.join(savePath, 'not-there'));
    await waitForNote('The torrent data could not be deleted', 'dropped-one');
    await deleteData(data);
    await waitForNote('Torrent Data Deleted', 'dropped-one');
    await assert.rejects(access(data));
    const results = (await callsOf('data_deleted_result')).map(([, arg]) => arg[1]);
    assert.deepEqual(results, [false, true]);
    await waitListed(hash);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
