// The pre-add, exit and default-client dialogs with the real client and a real seeder on
// loopback: what the user chose in a dialog is read back from the client's socket and from the
// files the transfer left on the disk.
import assert from 'node:assert/strict';
import { access, mkdir, mkdtemp, readFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  makeFolderTorrent,
  makeTorrent,
  openMainWindow,
  relaySocket,
  startSeeder,
  storedTorrent,
  tearDown,
  torrentListed,
  torrentRows,
  waitFor,
  waitForItem,
} from './support.mjs';

describe('pre-add, exit and default-client dialogs', () => {
  let home;
  let userHome;
  let work;
  let run;
  let context;
  let page;
  let clientPort;
  const seeders = [];
  const blocked = [];
  // the client's calls to the page and the page's messages to the client, parsed
  const calls = [];
  const sent = [];

  const toolbarButton = (name) =>
    page.getByRole('toolbar', { name: 'Toolbar' }).getByRole('button', { name, exact: true });
  const downloadDialog = () => page.getByRole('dialog', { name: 'Download Torrent' });
  const rowOf = (name) => torrentRows(page).filter({ hasText: name });
  // the page's answer to the client's first call of `fn` not looked at yet; about the torrent
  // `hash` when given
  const about = (call, hash) => hash === undefined || call.arg === hash || call.arg?.hash === hash;
  const answerTo = async (fn, hash) => {
    const call = await waitForItem(
      calls,
      (c) => c.fn === fn && about(c, hash),
      `the call ${fn}`,
      30_000,
    );
    const reply = await waitForItem(
      sent,
      (m) => m.t === 'reply' && m.id === call.id,
      `the answer to ${fn}`,
      20_000,
    );
    calls.splice(calls.indexOf(call), 1);
    return reply.value;
  };
  const addByPath = async (file) => {
    await toolbarButton('Add Torrent').click();
    const dialog = downloadDialog();
    await dialog.getByRole('radio', { name: 'Torrent File' }).check();
    await dialog.getByRole('textbox', { name: 'Torrent File' }).fill(file);
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    return dialog;
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    work = await mkdtemp(path.join(tmpdir(), 'velmora-preadd-'));
    ({ run, context, page } = await openMainWindow(home, path.join(work, 'profile'), blocked, {
      userHome,
      asDefault: false,
      viewport: { width: 1280, height: 800 },
      socket: relaySocket({
        fromPage: (message) => sent.push(message),
        // only the calls are kept: the rest is the commands' results and the window's ops
        fromClient: (message) => message.t === 'call' && calls.push(message),
      }),
    }));
  });

  after(async () => {
    for (const seeder of seeders) {
      seeder.child.kill('SIGKILL');
    }
    await tearDown({ context, run, folders: [home, userHome, work] });
  });

  test('the default-client question: its check box reaches the client, "No" answers 0', async () => {
    const dialog = page.getByRole('dialog', {
      name: 'Set Velmora as the default torrent client',
    });
    await dialog.waitFor();
    const box = dialog.getByRole('checkbox', {
      name: 'Always check default status',
    });
    assert.equal(await box.isChecked(), true);
    await box.uncheck();
    const command = await waitForItem(
      sent,
      (m) => m.t === 'cmd' && m.name === 'set_default_client_check',
      'set_default_client_check',
    );
    assert.deepEqual(command.args, [false]);
    // kept for the next start too
    await page.waitForFunction(
      () => window.velmoraDev.stores.settings.then((s) => s.get('default_client_check') === false),
      null,
      { timeout: 10_000 },
    );
    await dialog.getByRole('button', { name: 'No' }).click();
    assert.equal(await answerTo('call_default_client_dialog'), 0);
    await dialog.waitFor({ state: 'detached' });
    // not registered
    await assert.rejects(access(path.join(userHome, '.config', 'mimeapps.list')), {
      code: 'ENOENT',
    });
    [clientPort] = await page.evaluate(() => window.velmoraDev.commands.get_current_port());
    assert.ok(clientPort > 0);
  });

  test('a torrent file: one file left out, the root renamed, saved to a chosen folder', async () => {
    const seedDir = path.join(work, 'seed');
    const torrent = await makeFolderTorrent(
      work,
      'pair',
      [
        { path: 'wanted.bin', size: 70_000 },
        { path: 'unwanted.bin', size: 60_000 },
      ],
      { dataRoot: seedDir },
    );
    const seeder = await startSeeder(torrent.file, seedDir);
    seeders.push(seeder);
    const target = path.join(userHome, 'chosen', 'target');
    await mkdir(target, { recursive: true });

    await toolbarButton('Add Torrent').click();
    const add = downloadDialog();
    await add.getByRole('radio', { name: 'Torrent File' }).check();
    await add.getByLabel('Choose a torrent file').setInputFiles(torrent.file);
    await add.getByRole('button', { name: 'Add Torrent' }).click();

    const dialog = page.getByRole('dialog', { name: 'Add New Torrent' });
    await dialog.waitFor();
    const tree = dialog.getByRole('treegrid', { name: 'Files' });
    await tree.getByRole('checkbox', { name: 'wanted.bin', exact: true }).waitFor();
    await tree
      .getByRole('combobox', { name: 'Priority of unwanted.bin' })
      .selectOption({ label: "Don't Download" });
    assert.equal(
      await tree.getByRole('checkbox', { name: 'unwanted.bin', exact: true }).isChecked(),
      false,
    );
    // the root's box shows it is partly wanted
    assert.equal(
      await tree.getByRole('checkbox', { name: 'pair' }).evaluate((box) => box.indeterminate),
      true,
    );
    await dialog.getByRole('textbox', { name: 'Rename' }).fill('renamed-pair');
    assert.equal(
      await dialog.getByRole('textbox', { name: 'Save To' }).inputValue(),
      await page.evaluate(() => window.velmoraDev.commands.get_user_download_folder()),
    );
    assert.equal(await dialog.getByRole('checkbox', { name: 'Start Torrent' }).isChecked(), true);
    assert.equal(
      await dialog.getByRole('checkbox', { name: 'Always show this dialog' }).isChecked(),
      true,
    );

    // the folder through the chooser: typed to its parent, then picked from the list
    await dialog.getByRole('button', { name: 'Choose the folder to save to' }).click();
    const chooser = page.getByRole('dialog', { name: 'Save To' });
    const where = chooser.getByRole('textbox', { name: 'Folder' });
    await where.fill(path.dirname(target));
    await where.press('Enter');
    await chooser.getByRole('option', { name: 'target' }).click();
    await chooser.getByRole('button', { name: 'Select Folder' }).click();
    await chooser.waitFor({ state: 'detached' });
    assert.equal(await dialog.getByRole('textbox', { name: 'Save To' }).inputValue(), target);
    await page.screenshot({ path: path.join(tmpdir(), 'velmora-pre-add.png') });

    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    const answer = await answerTo('pre_add_torrent', torrent.hash);
    assert.deepEqual(answer.slice(0, 5), [1, false, true, 1, 'renamed-pair']);
    assert.equal(answer[6], target);
    assert.deepEqual(await answerTo('get_files_prioraty', torrent.hash), [4, 0]);
    await dialog.waitFor({ state: 'detached' });
    await rowOf('renamed-pair').waitFor();

    await seeder.connect(clientPort);
    const wanted = path.join(target, 'renamed-pair', 'wanted.bin');
    await waitFor(
      async () => {
        const data = await readFile(wanted).catch(() => null);
        return data?.equals(torrent.datas[0]) ? true : undefined;
      },
      'the wanted file, complete under the new root',
      60_000,
      200,
    );
    const unwanted = await readFile(path.join(target, 'renamed-pair', 'unwanted.bin')).catch(
      () => null,
    );
    assert.ok(unwanted === null || !unwanted.equals(torrent.datas[1]), 'unwanted.bin came');
    await assert.rejects(stat(path.join(target, 'pair')), { code: 'ENOENT' });
  });

  test('"Delete Torrent" adds nothing; without "Always show this dialog" no more asking', async () => {
    const torrent = await makeTorrent(work, 'left-out.bin', 20_000, {
      announce: 'http://127.0.0.1:1/announce',
    });
    const other = await makeTorrent(work, 'at-once.bin', 20_000, {
      announce: 'http://127.0.0.1:1/announce',
    });
    const dialog = page.getByRole('dialog', { name: 'Add New Torrent' });
    for (const round of [1, 2]) {
      const add = await addByPath(torrent.file);
      if (round === 1) {
        await dialog.getByRole('button', { name: 'Delete Torrent' }).click();
      } else {
        // from the keyboard: "Add Torrent" has the focus, Escape leaves
        await dialog.waitFor();
        assert.equal(
          await dialog
            .getByRole('button', { name: 'Add Torrent' })
            .evaluate((button) => button === document.activeElement),
          true,
        );
        await page.keyboard.press('Escape');
      }
      assert.equal((await answerTo('pre_add_torrent', torrent.hash))[0], 0, `round ${round}`);
      await add.waitFor({ state: 'detached' });
      // not added, so the second add asks again rather than finding a duplicate
      assert.equal(await torrentListed(page, torrent.hash), false);
    }
    assert.equal(calls.filter((c) => c.fn === 'do_dupe_torrent').length, 0);

    const add = await addByPath(torrent.file);
    await dialog.getByRole('checkbox', { name: 'Always show this dialog' }).uncheck();
    // stored stopped: the client only writes its record, the list shows it stopped
    await dialog.getByRole('checkbox', { name: 'Start Torrent' }).uncheck();
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    assert.deepEqual((await answerTo('pre_add_torrent', torrent.hash)).slice(0, 3), [
      1,
      false,
      false,
    ]);
    await add.waitFor({ state: 'detached' });
    await rowOf('left-out.bin').waitFor();
    assert.equal(await storedTorrent(page, torrent.hash, 'state'), 'stopped');
    await addByPath(other.file);
    await downloadDialog().waitFor({ state: 'detached' });
    assert.equal((await answerTo('pre_add_torrent', other.hash))[0], 1);
    await rowOf('at-once.bin').waitFor();
    assert.equal(await dialog.count(), 0);
  });

  test('a magnet link: its options are asked once the metadata came, then it is added', async () => {
    const seedDir = path.join(work, 'seed-magnet');
    const torrent = await makeFolderTorrent(
      work,
      'by-magnet',
      [{ path: 'inside.bin', size: 50_000 }],
      {
        dataRoot: seedDir,
      },
    );
    const seeder = await startSeeder(torrent.file, seedDir);
    seeders.push(seeder);

    await toolbarButton('Add Torrent').click();
    const add = downloadDialog();
    await add
      .getByRole('textbox', { name: 'Magnet Link' })
      .fill(
        `magnet:?xt=urn:btih:${torrent.hash}&dn=magnet-name` +
          `&tr=${encodeURIComponent('http://127.0.0.1:1/announce')}`,
      );
    await add.getByRole('button', { name: 'Add Torrent' }).click();
    await add.waitFor({ state: 'detached' });
    await rowOf('magnet-name').waitFor();
    // the metadata may come and the client drop the torrent, and the connection, before the
    // seeder sees it stand: the dialog tells
    seeder.child.stdin.write(`connect ${clientPort}\n`);

    const dialog = page.getByRole('dialog', { name: 'Add New Magnet' });
    await dialog.waitFor({ timeout: 30_000 });
    await dialog
      .getByRole('treegrid', { name: 'Files' })
      .getByRole('checkbox', { name: 'inside.bin' })
      .waitFor();
    assert.equal(await dialog.getByRole('checkbox', { name: 'Pre allocate files' }).count(), 0);
    assert.deepEqual(
      await dialog.getByRole('textbox', { name: 'Trackers' }).inputValue(),
      'http://127.0.0.1:1/announce',
    );
    await dialog.getByRole('button', { name: 'Add Torrent' }).click();
    assert.deepEqual((await answerTo('show_magnet_options', torrent.hash)).slice(0, 4), [
      1,
      false,
      true,
      0,
    ]);
    assert.deepEqual(await answerTo('get_files_prioraty', torrent.hash), [4]);
    // back in the session, under the name its metadata gives
    await waitForItem(
      calls,
      (c) => c.fn === 'add_torrent_alert' && c.arg.hash === torrent.hash && c.arg.meta === 3,
      'the add with metadata',
      20_000,
    );
    await rowOf('by-magnet').waitFor();
  });

  test('the exit question: "No" keeps the client, "Yes" lets it exit', async () => {
    const dialog = page.getByRole('dialog', {
      name: 'Are you sure you want to exit',
    });
    await page.evaluate(() => window.velmora.requestClose());
    await dialog.waitFor();
    assert.equal(
      await dialog.getByRole('checkbox', { name: 'Always check before exiting' }).isChecked(),
      true,
    );
    await dialog.getByRole('button', { name: 'No' }).click();
    assert.equal(await answerTo('do_exit'), 0);
    assert.equal(run.client.exitCode, null);
    assert.equal((await page.evaluate(() => window.velmoraDev.commands.get_version())).length, 13);

    await page.evaluate(() => window.velmora.requestClose());
    await dialog.getByRole('button', { name: 'Yes' }).click();
    assert.equal(await answerTo('do_exit'), 1);
    assert.deepEqual(await run.exited, { code: 0, signal: null }, run.output);
    assert.deepEqual(blocked, []);
  });
});
