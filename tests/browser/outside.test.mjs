// Requests to the outside world with the real client against a stand-in server on 127.0.0.1,
// which addresses.json names: the update check at start and on request, its failure, and the
// live-tracker list filling the tracker manager. "Download" is caught on its way to the client,
// which would otherwise start the desktop's browser.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, writeFile } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endOfSessionTests, launchBrowser, messagesOf, startClient, tearDown } from './support.mjs';

const kShots = '/work/shots';
const kReleasePage = 'https://velmora.example/releases/99.1.0';
const kNewer = JSON.stringify({
  version: '99.1.0',
  released: '2027-03-01',
  page: kReleasePage,
  changes: ['Faster start-up', 'Saved trackers from a live list', 'Fewer writes to the disk'],
});

describe('update check and live-tracker list', () => {
  let home;
  let userHome;
  let profile;
  let run;
  let context;
  let page;
  let server;
  const blocked = [];
  // what the stand-in answers, by path
  const answers = new Map();
  const fileOpens = [];

  const notes = () =>
    page.$$eval('velmora-notifications .note', (list) =>
      list.map((note) => [
        note.querySelector('.note-title-text')?.textContent,
        note.querySelector('.note-detail')?.textContent ?? '',
      ]),
    );
  const check = (manual) =>
    page.evaluate((m) => window.velmoraDev.checkForUpdates({ manual: m }), manual);

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    profile = await mkdtemp(path.join(tmpdir(), 'velmora-profile-'));
    answers.set('/feed', [200, kNewer]);
    server = http.createServer((request, response) => {
      const [status, body] = answers.get(request.url) ?? [404, 'no such thing'];
      response.writeHead(status, { 'content-type': 'text/plain' });
      response.end(body);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    await writeFile(
      path.join(home, 'addresses.json'),
      JSON.stringify({
        update_feed_url: `${base}/feed`,
        tracker_list_url: `${base}/trackers`,
      }),
    );
    run = await startClient(home, { userHome });
    // file_open is answered here: the release page must not reach the desktop's browser
    const socket = (ws) => {
      const client = ws.connectToServer();
      ws.onMessage((message) => {
        const list = messagesOf(message);
        const kept = list.filter((m) => {
          if (m.t === 'cmd' && m.name === 'file_open') {
            fileOpens.push(m.args);
            ws.send(
              JSON.stringify({
                t: 'ret',
                id: m.id,
                handled: true,
                value: true,
              }),
            );
            return false;
          }
          return true;
        });
        if (kept.length === list.length) {
          client.send(message);
        } else if (kept.length > 0) {
          client.send(JSON.stringify({ t: 'batch', m: kept }));
        }
      });
    };
    ({ context, page } = await launchBrowser(profile, blocked, {
      socket,
      viewport: { width: 1100, height: 700 },
    }));
    await page.goto(run.url);
  });

  after(async () => {
    server?.close();
    await tearDown({ context, run, folders: [home, userHome, profile] });
  });

  test('the automatic check at start offers the newer release; Download opens its page', async () => {
    const dialog = page.getByRole('dialog', { name: 'Update Available' });
    await dialog.waitFor({ timeout: 15_000 });
    assert.equal(
      await dialog.getByRole('heading', { level: 3 }).textContent(),
      'Velmora 99.1.0 is available (released 2027-03-01)',
    );
    assert.deepEqual(await dialog.getByRole('listitem').allTextContents(), [
      'Faster start-up',
      'Saved trackers from a live list',
      'Fewer writes to the disk',
    ]);
    assert.equal(
      await dialog.getByRole('checkbox', { name: 'Always check for updates' }).isChecked(),
      true,
    );
    await page.getByRole('grid', { name: 'Torrents' }).waitFor();
    await mkdir(kShots, { recursive: true });
    await page.screenshot({ path: path.join(kShots, 'update-available.png') });
    await dialog.getByRole('button', { name: 'Download' }).click();
    await dialog.waitFor({ state: 'detached' });
    for (let i = 0; i < 50 && fileOpens.length === 0; ++i) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(fileOpens, [[true, kReleasePage]]);
    // the check counted: the next start does not ask again the same day
    const last = await page.evaluate(() =>
      window.velmoraDev.stores.settings.then((s) => s.get('last_update_check')),
    );
    assert.ok(Date.now() - last < 60_000, `last check ${last}`);
  });

  test('a failing feed shows Update Check Error; no update is told only when asked', async () => {
    answers.set('/feed', [404, 'gone']);
    assert.equal(await check(true), 'failed');
    assert.deepEqual((await notes()).at(-1), ['Update Check Error', 'HTTP status 404']);

    answers.set('/feed', [200, '{"version": "1.0"']);
    assert.equal(await check(false), 'failed');
    assert.deepEqual((await notes()).at(-1), ['Update Check Error', 'the feed is not JSON']);

    answers.set('/feed', [200, JSON.stringify({ version: '2.9.6.0', page: kReleasePage })]);
    const before = (await notes()).length;
    assert.equal(await check(false), 'current');
    assert.equal((await notes()).length, before);
    assert.equal(await check(true), 'current');
    assert.deepEqual((await notes()).at(-1), [
      'No Update Available',
      'Velmora 2.9.6.0 is the latest version',
    ]);

    // "Check Now" offers the release without the box, and "Later" opens nothing
    answers.set('/feed', [200, kNewer]);
    const outcome = check(true);
    const dialog = page.getByRole('dialog', { name: 'Update Available' });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole('checkbox').count(), 0);
    await dialog.getByRole('button', { name: 'Later' }).click();
    assert.equal(await outcome, 'newer');
    assert.equal(fileOpens.length, 1);
  });

  test('the live-tracker list fills the tracker manager and the search settings, cleaned', async () => {
    answers.set('/trackers', [
      200,
      [
        'udp://127.0.0.1:6969/announce',
        '',
        'http://127.0.0.1:1/announce',
        'udp://127.0.0.1:6969/announce',
        'file:///etc/passwd',
        'wss://127.0.0.1:2/announce',
        '# a comment',
      ].join('\n'),
    ]);
    await page.getByRole('tab', { name: 'Trackers', exact: true }).click();
    await page
      .getByRole('region', { name: 'Trackers', exact: true })
      .locator('.tab-table')
      .click({ button: 'right', position: { x: 30, y: 60 } });
    await page
      .getByRole('menu', { name: 'Trackers' })
      .getByRole('menuitem', { name: 'Tracker Manager' })
      .click();
    const dialog = page.getByRole('dialog', { name: 'Tracker Manager' });
    const saved = dialog.getByRole('textbox', { name: 'Saved Trackers' });
    await saved.fill('http://127.0.0.1:1/announce\n');
    await dialog.getByRole('button', { name: 'Fill From List' }).click();
    await page.waitForFunction(
      () => document.querySelector('textarea[name=saved-trackers]').value.includes('udp://'),
      null,
      { timeout: 10_000 },
    );
    assert.equal(
      await saved.inputValue(),
      'http://127.0.0.1:1/announce\nudp://127.0.0.1:6969/announce\n',
    );

    await dialog.screenshot({ path: path.join(kShots, 'tracker-manager-list.png') });
    answers.delete('/trackers');
    await dialog.getByRole('button', { name: 'Fill From List' }).click();
    await dialog.getByRole('alert').getByText('Live tracker list: HTTP status 404').waitFor();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const stored = await page.evaluate(() =>
      window.velmoraDev.stores.settings.then((s) => s.get('saved_trackers')),
    );
    assert.deepEqual(JSON.parse(stored), [
      'http://127.0.0.1:1/announce',
      'udp://127.0.0.1:6969/announce',
    ]);

    // the search settings' trackers are filled the same way
    answers.set('/trackers', [200, 'udp://127.0.0.1:6969/announce\n']);
    await page.getByRole('tab', { name: 'Search', exact: true }).click();
    await page.getByRole('search').getByRole('button', { name: 'Settings' }).click();
    const search = page.getByRole('dialog', { name: 'Search Settings' });
    const trackers = search.getByLabel('Trackers');
    await trackers.fill('http://127.0.0.1:9/announce');
    await search.getByRole('button', { name: 'Fill From List' }).click();
    await page.waitForFunction(
      () => document.querySelector('textarea[name=search-trackers]').value.includes('udp://'),
      null,
      { timeout: 10_000 },
    );
    assert.equal(
      await trackers.inputValue(),
      'http://127.0.0.1:9/announce\nudp://127.0.0.1:6969/announce\n',
    );
    await search.screenshot({ path: path.join(kShots, 'search-settings-list.png') });
    await search.getByRole('button', { name: 'Cancel' }).click();
    await search.waitFor({ state: 'detached' });
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
