// Threat checks with the real client against a stand-in report service on 127.0.0.1, which
// addresses.json names: a file the stand-in marks positive gets its torrent stopped and its
// data deleted, an unknown file reads as unknown, and no more than 4 lookups go out a minute.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, stat, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  filesGrid,
  launchBrowser,
  makeFolderTorrent,
  openMainPage,
  openSettingsWindow,
  runCommand,
  showSettingsPage,
  skipAddDialogs,
  startClient,
  storedTorrent,
  stopClient,
  tearDown,
  torrentRowNamed,
  waitFor,
} from './support.mjs';

const kShots = '/work/shots';
const kKey = 'test-key&=1';
// Leaves torrents.db as a stop leaves it while the client is still working out a file's SHA-1:
// the file asked for, neither queued nor answered.
const kDigestPending = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
hash, idx = sys.argv[2], int(sys.argv[3])
for table in ('threat_queue', 'threat_files'):
    db.execute(f'DELETE FROM {table} WHERE hash = ? AND idx = ?', (hash, idx))
db.execute('INSERT OR REPLACE INTO threat_asked VALUES (?, ?, 1)', (hash, idx))
db.commit()
`;

// A torrent of `files` ([name, size, fill]) in the folder `name`, its data in `downloads`, with
// the SHA-1 of each file, which the report service is asked for.
async function makeSet(folder, downloads, name, files) {
  const set = await makeFolderTorrent(
    folder,
    name,
    files.map(([file, size, fill]) => ({ path: file, size, fill })),
    { dataRoot: downloads, announce: '' },
  );
  return { ...set, sha1s: set.datas.map((data) => createHash('sha1').update(data).digest('hex')) };
}

describe('threat analysis', () => {
  let home;
  let userHome;
  let run;
  let context;
  let page;
  let server;
  let downloads;
  let bad;
  const blocked = [];
  // each lookup the stand-in saw: [ms since the start, apikey, resource]
  const lookups = [];
  const positive = new Set();
  const began = Date.now();

  const command = (name, ...args) => runCommand(page, name, ...args);
  const torrentRow = (name) => torrentRowNamed(page, name);
  const files = () => filesGrid(page);
  const filesButton = (name) =>
    page.getByRole('region', { name: 'Files', exact: true }).getByRole('button', {
      name,
      exact: true,
    });
  const notes = () =>
    page.$$eval('velmora-notifications .note', (list) =>
      list.map((note) => note.querySelector('.note-title-text')?.textContent ?? ''),
    );
  const add = async (set, name) => {
    assert.equal(await command('add_torrent_to_session', set.file, 0), true);
    await torrentRow(name).waitFor({ timeout: 15_000 });
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    server = http.createServer((request, response) => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const resource = url.searchParams.get('resource') ?? '';
      lookups.push([Date.now() - began, url.searchParams.get('apikey'), resource]);
      const answer = positive.has(resource)
        ? {
            response_code: 1,
            positives: 2,
            total: 3,
            scan_date: '2026-12-01 10:00:00',
            scans: {
              Quartz: { detected: true, result: 'Trojan.Generic.42' },
              Basalt: { detected: true, result: 'W32.Malware.Gen' },
              Slate: { detected: false, result: null },
            },
          }
        : {
            response_code: 0,
            resource,
            verbose_msg: 'The requested resource is not present',
          };
      response.writeHead(url.pathname === '/vtapi/v2/file/report' ? 200 : 404, {
        'content-type': 'application/json',
      });
      response.end(JSON.stringify(answer));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    await writeFile(
      path.join(home, 'addresses.json'),
      JSON.stringify({
        threat_report: `http://127.0.0.1:${server.address().port}/vtapi/v2/file/report`,
        update_feed_url: '',
      }),
    );
    run = await startClient(home, { userHome });
    ({ context, page } = await launchBrowser(await mkdtemp(path.join(userHome, 'p-')), blocked, {
      viewport: { width: 1280, height: 760 },
    }));
    page.on('console', (message) => {
      if (message.type() === 'error') {
        console.log(`page: ${message.text()}`);
      }
    });
    await openMainPage(page, run);
    await skipAddDialogs(page);
    await page.evaluate(
      (key) =>
        window.velmoraDev.stores.settings.then((s) =>
          Promise.all([
            s.set('threat_analysis', true),
            s.set('threat_auto_stop', true),
            s.set('threat_auto_delete', true),
            s.set('threat_api_key', key),
          ]),
        ),
      kKey,
    );
    downloads = await command('get_user_download_folder');
  });

  after(async () => {
    server?.close();
    await tearDown({ context, run, folders: [home, userHome] });
  });

  test('a file marked positive stops its torrent and deletes its data', async () => {
    const sources = path.join(userHome, 'sources');
    await mkdir(sources, { recursive: true });
    bad = await makeSet(sources, downloads, 'bad', [
      ['setup.exe', 40_000, 'evil'],
      ['readme.txt', 20_000, 'fine'],
    ]);
    positive.add(bad.sha1s[0]);
    await add(bad, 'bad');
    await torrentRow('bad').click({ button: 'right' });
    await page
      .getByRole('menu', { name: 'Torrent' })
      .getByRole('menuitem', { name: 'Threat Check Torrent' })
      .click();
    await waitFor(
      async () =>
        (await stat(path.join(downloads, 'bad', 'setup.exe')).catch(() => null)) === null ||
        undefined,
      'the suspicious data deleted',
      20_000,
    );
    // the key and the digest went as query parameters, decoded intact at the far end
    assert.deepEqual(lookups[0].slice(1), [kKey, bad.sha1s[0]]);
    const state = await storedTorrent(page, bad.hash, 'state');
    assert.equal(state, 'stopped');
    await waitFor(
      async () => (await notes()).some((t) => t === 'Suspicious torrent: bad') || undefined,
      'the notification',
    );
    assert.equal((await torrentRow('bad').locator('.col-threat').textContent()).trim(), '⚠2');
  });

  test('an unknown file shows unknown; Threat Report lists the detections', async () => {
    const plain = await makeSet(path.join(userHome, 'sources'), downloads, 'plain', [
      ['notes.txt', 20_000, 'plain'],
    ]);
    await add(plain, 'plain');
    await torrentRow('plain').click();
    await page.getByRole('tab', { name: 'Files', exact: true }).click();
    const row = (name) => files().locator('.vrow', { hasText: name });
    await row('notes.txt').click();
    await filesButton('Threat Check').click();
    await row('notes.txt').locator('.col-threat', { hasText: '?' }).waitFor({ timeout: 15_000 });
    await filesButton('Threat Report').click();
    const dialog = page.getByRole('dialog', { name: 'Threat Report' });
    assert.match(await dialog.textContent(), /Unknown: the report service has no report/);
    await dialog.getByRole('button', { name: 'Close' }).click();
    assert.equal(await storedTorrent(page, plain.hash, 'state'), 'started');

    await torrentRow('bad').click();
    await row('setup.exe').locator('.col-threat', { hasText: '⚠2' }).waitFor();
    await row('setup.exe').click();
    await filesButton('Threat Report').click();
    const detections = dialog.getByRole('table', { name: 'Detections' });
    assert.deepEqual(
      await detections
        .locator('tbody tr')
        .evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => c.textContent))),
      [
        ['Basalt', 'W32.Malware.Gen'],
        ['Quartz', 'Trojan.Generic.42'],
      ],
    );
    await mkdir(kShots, { recursive: true });
    await page.screenshot({ path: path.join(kShots, 'threat-report.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();

    // a file not on disk gets no digest: it is not left waiting for one, nor looked up
    const absent = await makeFolderTorrent(
      path.join(userHome, 'sources'),
      'absent',
      [{ path: 'gone.bin', size: 20_000 }],
      { announce: '' },
    );
    await add(absent, 'absent');
    await torrentRow('absent').click();
    const lookedUp = lookups.length;
    await row('gone.bin').click();
    await filesButton('Threat Check').click();
    await waitFor(
      async () =>
        (await row('gone.bin').locator('.col-threat').textContent()).trim() === '' || undefined,
      'the check of a missing file given up',
    );
    assert.equal(lookups.length, lookedUp);
  });

  test('the fifth lookup of a minute waits, and waiting checks outlive a restart', async () => {
    const sources = path.join(userHome, 'sources');
    const more = await makeSet(sources, downloads, 'more', [
      ['a.bin', 10_000, 'a'],
      ['b.bin', 10_000, 'b'],
      ['c.bin', 10_000, 'c'],
      ['d.bin', 10_000, 'd'],
      ['e.bin', 10_000, 'e'],
    ]);
    await add(more, 'more');
    await torrentRow('more').click();
    // the files tab's button checks the chosen files
    const all = files().locator('.vrow', { hasText: '.bin' });
    await all.first().waitFor();
    await all.first().click();
    await all.last().click({ modifiers: ['Shift'] });
    await filesButton('Threat Check').click();
    // five files and the earlier tests' lookups: some must wait, and the popup counts them
    await page.locator('#status-network-button').click();
    const popup = page.getByRole('dialog', { name: 'Network Statistics' });
    await waitFor(
      async () => /Threat Checks Queued\s*[1-9]/.test(await popup.textContent()) || undefined,
      'a queued check',
      15_000,
    );
    await page.keyboard.press('Escape');
    assert.equal((await stopClient(run)).code, 0);
    // the client stopped before it had worked out e.bin's digest: only the ask is kept
    execFileSync('/usr/bin/python3', [
      '-c',
      kDigestPending,
      path.join(home, 'torrents.db'),
      more.hash,
      '4',
    ]);
    const stopped = Date.now() - began;
    run = await startClient(home, { userHome });
    await openMainPage(page, run);
    // every file is looked up, the one without a digest at the stop after the restart
    await waitFor(
      () =>
        (more.sha1s.every((sha1) => lookups.some(([, , resource]) => resource === sha1)) &&
          lookups.some(([at, , resource]) => at > stopped && resource === more.sha1s[4])) ||
        undefined,
      'every file of "more" looked up',
      150_000,
      250,
    );
    // never a fifth lookup within a minute of four others, across the restart too
    assert.ok(lookups.length > 4, `only ${lookups.length} lookups`);
    for (let i = 0; i + 4 < lookups.length; i++) {
      const apart = lookups[i + 4][0] - lookups[i][0];
      assert.ok(apart >= 59_000, `lookups ${i} and ${i + 4} only ${apart} ms apart`);
    }
    await torrentRow('more').click();
    await page.getByRole('tab', { name: 'Files', exact: true }).click();
    // an unknown answer stops nothing
    for (const name of ['a.bin', 'e.bin']) {
      await files()
        .locator('.vrow', { hasText: name })
        .locator('.col-threat', { hasText: '?' })
        .waitFor();
    }
    assert.equal(await storedTorrent(page, more.hash, 'state'), 'started');
  });

  test('the settings window keeps the API key beside the three choices', async () => {
    const settings = await openSettingsWindow(page, { width: 880, height: 560 });
    const panel = await showSettingsPage(settings, 'Threat Analysis');
    const key = panel.getByRole('textbox', { name: 'API Key' });
    assert.equal(await key.inputValue(), kKey);
    await key.fill('  another-key ');
    await key.press('Enter');
    await key.blur();
    await waitFor(
      () =>
        page.evaluate(async () =>
          (await window.velmoraDev.stores.settings).get('threat_api_key') === 'another-key'
            ? true
            : undefined,
        ),
      'the key in the main page',
    );
    await settings.screenshot({ path: path.join(kShots, 'threat-settings.png') });
    await settings.close();
  });
});
