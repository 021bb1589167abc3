// The real client process serving the first page to headless Chromium over loopback.
import assert from 'node:assert/strict';
import { mkdtemp } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  httpGet,
  httpPost,
  endOfSessionTests,
  launchBrowser,
  startClient,
  tearDown,
  waitForItem,
} from './support.mjs';

describe('main page', () => {
  let home;
  let profile;
  let run;
  let pageUrl;
  let context;
  let page;
  const blocked = [];
  // every message the pages sent to the client, parsed, a batch's one by one
  const pageMessages = [];
  // every frame the pages sent, parsed
  const pageFrames = [];
  let pageSocket; // the page's end of its socket: what is sent here reaches the page

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    profile = await mkdtemp(path.join(tmpdir(), 'velmora-chromium-'));
    run = await startClient(home);
    pageUrl = run.url;
    ({ context, page } = await launchBrowser(profile, blocked, {
      socket: (ws) => {
        const server = ws.connectToServer();
        pageSocket = ws;
        ws.onMessage((text) => {
          const message = JSON.parse(text);
          pageFrames.push(message);
          pageMessages.push(...(message.t === 'batch' ? message.m : [message]));
          // a close request would start the client's exit: the page's side is what is tested
          if (message.t !== 'close') {
            server.send(text);
          }
        });
      },
    }));
  });

  after(() => tearDown({ context, run, folders: [profile, home] }));

  test('loads from the archive with the token', async () => {
    assert.match(pageUrl, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}\/app\/main\.htm$/);
    // the main window hides the developer's console unless the address asks for it
    const response = await page.goto(`${pageUrl}?console=1`);
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'Velmora');
    await page.locator('#connection[data-state="open"]').waitFor();
  });

  test('shows the version the client reports', async () => {
    const version = await page.evaluate(() => window.velmora.call('get_version'));
    assert.equal(version.length, 13);
    await page.locator('#build-number', { hasText: version[0] }).waitFor();
    assert.equal(await page.locator('#version-text').textContent(), version[12].trim());
  });

  test('received get_resume_data from the client', async () => {
    const event = page.locator('#events li', { hasText: 'get_resume_data' });
    await event.waitFor();
    assert.equal(await event.locator('.arg').textContent(), '0');
  });

  test('runs a command from the console', async () => {
    await page.fill('#command-name', 'get_version');
    await page.fill('#command-args', '[]');
    await page.click('#command-run');
    await page.locator('#command-result', { hasText: '2.9.6.0' }).waitFor();
    await page.fill('#command-name', 'no_such_command');
    await page.click('#command-run');
    await page.locator('#command-result.failed', { hasText: 'not handled' }).waitFor();
  });

  test('answers every call of a batch frame', async () => {
    assert.match(pageSocket.url(), /[?&]batch=1(&|$)/);
    pageSocket.send(
      JSON.stringify({
        t: 'batch',
        m: [
          { t: 'call', id: 900001, fn: 'get_files_prioraty', arg: 'ab' },
          { t: 'call', id: 900002, fn: 'no_such_function', arg: 1 },
        ],
      }),
    );
    await waitForItem(pageMessages, (m) => m.t === 'reply' && m.id === 900002, 'the second reply');
    const replies = pageMessages
      .filter((m) => m.t === 'reply' && m.id >= 900001)
      .sort((a, b) => a.id - b.id);
    assert.deepEqual(replies, [
      { t: 'reply', id: 900001, value: [] },
      { t: 'reply', id: 900002, value: null },
    ]);
    // answered as it came: in one frame
    const frame = pageFrames.find((f) => f.t === 'batch' && f.m.some((m) => m.id === 900001));
    assert.deepEqual(frame?.m.map((m) => m.id).sort(), [900001, 900002]);
  });

  test('forwards the function keys the page leaves alone', async () => {
    await page.evaluate(() =>
      document.addEventListener('keydown', (event) => {
        if (event.key === 'F8') {
          event.preventDefault(); // the page's own key
        }
      }),
    );
    for (const key of ['F8', 'Control+F2', 'F7', 'F1']) {
      await page.keyboard.press(key);
    }
    await waitForItem(pageMessages, (m) => m.t === 'key' && m.key === 1, 'F1');
    const keys = pageMessages.filter((m) => m.t === 'key').map((m) => m.key);
    assert.deepEqual(keys, [7, 1]);
    const version = await page.evaluate(() => window.velmora.call('get_version'));
    assert.equal(version.length, 13); // still served
  });

  test('sends a close request only when asked', async () => {
    assert.equal(pageMessages.filter((m) => m.t === 'close').length, 0);
    await page.evaluate(() => window.velmora.requestClose());
    await waitForItem(pageMessages, (m) => m.t === 'close', 'the close request');
  });

  test('uploads a dropped file and names it in a drop message', async () => {
    const uploaded = page.waitForResponse((r) => new URL(r.url()).pathname.endsWith('/drop'));
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(['d4:infod4:name1:xee'], 'dropped file.torrent'));
      document.body.dispatchEvent(
        new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }),
      );
    });
    const response = await uploaded;
    assert.equal(response.status(), 200);
    const { file } = await response.json();
    assert.match(file, /^\d+\/dropped file\.torrent$/);
    const drop = await waitForItem(pageMessages, (m) => m.t === 'drop', 'the drop message');
    assert.deepEqual(drop, { t: 'drop', files: [file] });
  });

  test('takes uploads with the token only', async () => {
    const { origin, pathname } = new URL(pageUrl);
    const token = pathname.split('/')[1];
    const withToken = await httpPost(`${origin}/${token}/drop?name=a.torrent`, 'bytes');
    assert.equal(withToken.status, 200);
    assert.match(JSON.parse(withToken.body).file, /^\d+\/a\.torrent$/);
    const withoutToken = await httpPost(`${origin}/drop?name=a.torrent`, 'bytes');
    assert.equal(withoutToken.status, 403);
    const inTheQuery = await httpPost(`${origin}/drop?name=a.torrent&token=${token}`, 'bytes');
    assert.equal(inTheQuery.status, 403);
    const wrongToken = await httpPost(`${origin}/${'0'.repeat(64)}/drop?name=a.torrent`, 'x');
    assert.equal(wrongToken.status, 403);
  });

  // A browser sends a host's cookies to every port of it: any other server on this machine,
  // visited by a typed address or a link, would have the token if a cookie carried it.
  test('the token reaches no other server on the same host', async () => {
    const token = new URL(pageUrl).pathname.split('/')[1];
    const seen = [];
    const other = http.createServer((request, response) => {
      seen.push(JSON.stringify([request.url, request.rawHeaders]));
      response.setHeader('Content-Type', 'text/html');
      response.end('<!doctype html><title>other</title><img src="/pixel.png">');
    });
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    try {
      const otherUrl = `http://127.0.0.1:${other.address().port}/visited`;
      // typed into a new window, and followed from the client's own page
      const visitor = await context.newPage();
      await visitor.goto(otherUrl);
      await visitor.close();
      const popup = context.waitForEvent('page');
      await page.evaluate((url) => window.open(url, '_blank'), otherUrl);
      const opened = await popup;
      await opened.waitForLoadState('load');
      await opened.close();
      await waitForItem(seen, (entry) => entry.includes('/pixel.png'), 'the second visit');
      assert.ok(seen.length >= 3, seen.join('\n'));
      for (const entry of seen) {
        assert.ok(!entry.includes(token), `the other server saw the token: ${entry}`);
      }
      assert.deepEqual(await context.cookies(), []);
    } finally {
      other.closeAllConnections(); // the browser keeps its connections for a minute otherwise
      await new Promise((resolve) => other.close(resolve));
    }
  });

  test('refuses requests without the token or with a foreign host', async () => {
    const origin = new URL(pageUrl).origin;
    const noToken = await httpGet(`${origin}/app/main.htm`);
    assert.equal(noToken.status, 403);
    assert.ok(!noToken.body.includes('<html'));
    const foreignHost = await httpGet(pageUrl, { Host: 'evil.example' });
    assert.ok([403, 421].includes(foreignHost.status), `status ${foreignHost.status}`);
    assert.ok(!foreignHost.body.includes('<html'));
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
