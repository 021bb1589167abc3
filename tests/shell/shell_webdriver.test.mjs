// The shell's own window driven through WebKitWebDriver, with the real client: the toolbar's
// "Add Torrent" opens "Download Torrent", a link that is no magnet is refused in the dialog,
// a magnet link is added and its row shows in the grid. Clicks and keys reach the page
// through WebKit's automation, as the window's own input. Under automation the window still
// keeps to the origin of its first page.
//
// Usage: node shell_webdriver.test.mjs <velmora> [screenshot.png]   (exit 77: nothing to test
// with). The client runs without a window (--no-window); the driver starts velmora-shell
// --automation beside it and navigates it to the client's page.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  ShellSession,
  inPrivateBus,
  kSkip,
  missingTools,
  startDisplay,
  stopAll,
  until,
} from './webdriver.mjs';

const kMadeUpHash = '0123456789abcdef0123456789abcdef01234567';

const missing = missingTools();
if (missing.length > 0) {
  console.log(`SKIP: needs ${missing.join(', ')}`);
  process.exit(kSkip);
}
inPrivateBus();

const [velmora, shot] = process.argv.slice(2);
process.env.VELMORA_BIN = velmora;
let support;
try {
  support = await import('../browser/support.mjs');
} catch (error) {
  console.log(`SKIP: tests/browser has no node_modules (${error.message})`);
  process.exit(kSkip);
}

const work = mkdtempSync(path.join(tmpdir(), 'velmora-webdriver-'));
const started = [];
let run;
let session;
let failed = false;
try {
  const display = await startDisplay(work, started);
  run = await support.startClient(path.join(work, 'home'), {
    userHome: path.join(work, 'user'),
  });
  // a new home's first-run wizard would cover the toolbar; it has tests of its own
  const skipWizard = path.join(work, 'skip-first-run.js');
  writeFileSync(skipWizard, 'window.velmoraSkipFirstRun = true;\n');
  session = await ShellSession.start({
    shell: path.join(path.dirname(velmora), 'velmora-shell'),
    display,
    work,
    started,
    env: { VELMORA_SHELL_AUTOMATION_SCRIPT: skipWizard },
  });
  await session.navigate(run.url);
  await session.find('[role=grid][aria-label=Torrents]');

  // the toolbar's button, clicked as the user would
  const addButton = await session.find(
    "//*[@role='toolbar'][@aria-label='Toolbar']//button[normalize-space(.)='Add Torrent']",
  );
  await session.click(addButton);
  const dialog = await session.find(
    "//*[@role='dialog'][.//*[normalize-space(.)='Download Torrent']]",
  );
  const field = await session.find('#add-torrent-value', { from: dialog });
  const confirm = await session.find(".//button[normalize-space(.)='Add Torrent']", {
    from: dialog,
  });

  // not a magnet link: the dialog says so and stays
  await session.type(field, `http://127.0.0.1/${kMadeUpHash}`);
  await session.click(confirm);
  const alert = await session.find('[role=alert]:not([hidden])', {
    from: dialog,
  });
  assert.match(await session.text(alert), /Not a magnet link/);

  await session.clear(field);
  await session.type(field, `magnet:?xt=urn:btih:${kMadeUpHash}&dn=made-up`);
  await session.click(confirm);
  await until(
    'the dialog to close',
    async () => await session.run(() => document.querySelector('[role=dialog]') === null),
    10_000,
  );
  const row = await session.find(
    "//*[contains(@class, 'grid-body')]//*[contains(@class, 'vrow')][.//*[normalize-space(.)='made-up']]",
  );
  assert.ok(row, 'the added torrent has its row');
  // the client took it: the page's list holds it by its hash
  assert.equal(
    await session.run(
      (hash) => window.velmoraDev.stores.torrents.then((s) => s.list.get(hash) !== undefined),
      kMadeUpHash,
    ),
    true,
  );
  writeFileSync(shot ?? path.join(work, 'shot.png'), await session.screenshot());

  // the window keeps to its first page's origin, the driver's navigation or not
  const home = await session.run(() => location.href);
  await session.run(() => {
    location.href = 'http://127.0.0.1:1/elsewhere';
    return new Promise((resolve) => setTimeout(resolve, 1000));
  });
  assert.equal(await session.run(() => location.href), home, 'the page left its origin');
  console.log('PASS');
} catch (error) {
  failed = true;
  console.log(`FAIL: ${error.stack ?? error}`);
  console.log(`---- driver ----\n${session?.log ?? ''}\n---- client ----\n${run?.output ?? ''}`);
} finally {
  await session?.close().catch(() => {});
  await support.killClient(run);
  await stopAll(started);
  if (process.env.VELMORA_SHELL_TEST_KEEP) {
    console.log(`kept ${work}`);
  } else {
    rmSync(work, { recursive: true, force: true });
  }
}
process.exit(failed ? 1 : 0);
