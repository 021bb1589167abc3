// The torrent creation and editing dialogs with the real client: a hybrid torrent made from a
// folder with trackers and web seeds, read back with the engine's Python binding, seeded by
// the client and fetched whole by a foreign peer on 127.0.0.1; then the torrent's comment,
// creator and trackers edited. The faults a user can make are told in the dialogs or as the
// client's notifications. With VELMORA_SHOT_DIR set the dialogs are photographed there.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { endOfSessionTests, openMainWindow, tearDown, torrentRows, waitFor } from './support.mjs';

const kTrackers = ['http://127.0.0.1:1/announce', 'udp://127.0.0.1:2/announce'];
const kWebSeed = 'http://127.0.0.1:3/files/'; // nothing listens there either
const kComment = 'made by the creation test';

// What the engine reads in a torrent file, as JSON.
const kReadTorrent = `
import json, sys
import libtorrent as lt
info = lt.torrent_info(sys.argv[1])
files = info.files()
print(json.dumps({
    'name': info.name(),
    'trackers': [[t.url, t.tier] for t in info.trackers()],
    'web_seeds': [w['url'] for w in info.web_seeds()],
    'comment': info.comment(),
    'creator': info.creator(),
    'private': info.priv(),
    'v1': info.info_hashes().has_v1(),
    'v2': info.info_hashes().has_v2(),
    'hash': str(info.info_hashes().v1),
    'piece_length': info.piece_length(),
    'files': sorted(files.file_path(i) for i in range(files.num_files())
                    if not files.file_flags(i) & 1),
}))
`;

// A foreign peer on 127.0.0.1 that fetches the torrent from the client at the given port.
const kLeecher = `
import sys, time
import libtorrent as lt
torrent, save_path, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
session = lt.session({
    'listen_interfaces': '127.0.0.1:0',
    'enable_dht': False, 'enable_lsd': False, 'enable_upnp': False, 'enable_natpmp': False,
    'dht_bootstrap_nodes': '', 'allow_multiple_connections_per_ip': True,
})
handle = session.add_torrent({'ti': lt.torrent_info(torrent), 'save_path': save_path})
deadline = time.time() + 60
dialled = 0
while time.time() < deadline:
    status = handle.status()
    if status.is_seeding:
        print('complete', status.total_wanted, flush=True)
        sys.exit(0)
    if time.time() - dialled > 2:
        handle.connect_peer(('127.0.0.1', port))
        dialled = time.time()
    time.sleep(0.1)
print('incomplete', handle.status().progress, flush=True)
sys.exit(1)
`;

function readTorrent(file) {
  return JSON.parse(
    execFileSync('/usr/bin/python3', ['-c', kReadTorrent, file], {
      encoding: 'utf8',
    }),
  );
}

describe('torrent creation and editing dialogs', () => {
  let home;
  let userHome;
  let work;
  let run;
  let context;
  let page;
  const blocked = [];
  const shotDir = process.env.VELMORA_SHOT_DIR;
  let source;
  let created;
  let original;

  const toolbarButton = (name) =>
    page.getByRole('toolbar', { name: 'Toolbar' }).getByRole('button', { name, exact: true });
  const createDialog = () => page.getByRole('dialog', { name: 'Create Torrent' });
  const editDialog = () => page.getByRole('dialog', { name: 'Torrent Editor' });
  const field = (dialog, name) => dialog.getByRole('textbox', { name, exact: true });
  const alertOf = (dialog) => dialog.locator('.modal-message[role=alert]');
  const note = (title, detail) =>
    page
      .locator('velmora-notifications .note')
      .filter({ hasText: title })
      .filter({ hasText: detail });
  const job = (name) => createDialog().locator('.creation-job').filter({ hasText: name });
  const shoot = async (name) => {
    if (shotDir !== undefined) {
      await mkdir(shotDir, { recursive: true });
      await page.screenshot({ path: path.join(shotDir, name) });
    }
  };

  before(async () => {
    home = await mkdtemp(path.join(tmpdir(), 'velmora-home-'));
    userHome = await mkdtemp(path.join(tmpdir(), 'velmora-user-'));
    work = await mkdtemp(path.join(tmpdir(), 'velmora-creation-'));
    source = path.join(work, 'share', 'pack');
    await mkdir(path.join(source, 'inner'), { recursive: true });
    await writeFile(path.join(source, 'first.bin'), Buffer.alloc(150_000, 'a'));
    await writeFile(path.join(source, 'inner', 'second.bin'), Buffer.alloc(70_000, 'b'));
    // hidden entries stay out of a torrent
    await writeFile(path.join(source, '.hidden'), 'not shared');
    await mkdir(path.join(work, 'empty', '.only-hidden'), { recursive: true });
    await writeFile(path.join(work, 'empty', '.only-hidden', 'x'), 'x');
    await mkdir(path.join(work, 'out'));
    await mkdir(path.join(work, 'edited'));
    ({ run, context, page } = await openMainWindow(home, path.join(work, 'profile'), blocked, {
      userHome,
      viewport: { width: 1280, height: 860 },
    }));
  });

  after(() => tearDown({ context, run, folders: [home, userHome, work] }));

  test('the create dialog tells what it cannot make', async () => {
    await toolbarButton('Create Torrent').click();
    const dialog = createDialog();
    await dialog.waitFor();
    const create = dialog.getByRole('button', { name: 'Create Torrent' });
    const cases = [
      ['', '', 'Choose the file or folder to make the torrent from.'],
      [path.join(work, 'nowhere'), '', 'does not exist'],
      [source, path.join(work, 'missing', 'x.torrent'), 'the folder'],
      [source, path.join(source, 'inside.torrent'), 'inside what it is made from'],
    ];
    for (const [from, to, said] of cases) {
      await field(dialog, 'Source File or Folder').fill(from);
      if (to !== '') {
        await field(dialog, 'Save As').fill(to);
      }
      await create.click();
      await alertOf(dialog).filter({ hasText: said }).waitFor();
    }
    // a piece size the engine cannot take
    await field(dialog, 'Save As').fill(path.join(work, 'out', 'bad.torrent'));
    await dialog.getByLabel('Piece Size', { exact: true }).selectOption({ label: 'Custom (KiB)…' });
    await dialog.getByRole('textbox', { name: 'Piece Size in KiB' }).fill('48');
    await create.click();
    await alertOf(dialog).filter({ hasText: 'not a power of two' }).waitFor();
    await dialog.getByLabel('Piece Size', { exact: true }).selectOption({ label: 'Auto' });
    // a list entry the client could not use: its tab is shown with the cursor in it
    await dialog.getByRole('tab', { name: 'DHT Nodes' }).click();
    await dialog.getByRole('textbox', { name: 'DHT Nodes' }).fill('127.0.0.1');
    await dialog.getByRole('tab', { name: 'Trackers' }).click();
    await create.click();
    await alertOf(dialog).filter({ hasText: 'DHT Nodes: "127.0.0.1" is not a node' }).waitFor();
    assert.equal(
      await dialog.getByRole('tab', { name: 'DHT Nodes' }).getAttribute('aria-selected'),
      'true',
    );
    await dialog.getByRole('textbox', { name: 'DHT Nodes' }).fill('');

    // faults only the client finds: a source of hidden files only, a Save As it cannot write
    const unwritable =
      process.getuid?.() === 0
        ? '/sys/velmora-creation-test.torrent' // root writes anywhere else
        : path.join(work, 'locked', 'locked.torrent');
    if (process.getuid?.() !== 0) {
      await mkdir(path.join(work, 'locked'));
      await chmod(path.join(work, 'locked'), 0o555);
    }
    await field(dialog, 'Source File or Folder').fill(path.join(work, 'empty'));
    await field(dialog, 'Save As').fill(path.join(work, 'out', 'empty.torrent'));
    await create.click();
    await job('empty.torrent').and(page.locator('[data-state=failed]')).waitFor();
    assert.match(await job('empty.torrent').textContent(), /no files to share/);
    await note('Error Creating Torrent', 'empty.torrent').waitFor();
    await field(dialog, 'Source File or Folder').fill(source);
    await field(dialog, 'Save As').fill(unwritable);
    await create.click();
    await job(path.basename(unwritable)).and(page.locator('[data-state=failed]')).waitFor();
    assert.match(await job(path.basename(unwritable)).textContent(), /ermission denied/);
    await note('Error Creating Torrent', 'ermission denied').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('a hybrid torrent with trackers and web seeds is made and seeded', async () => {
    await toolbarButton('Create Torrent').click();
    const dialog = createDialog();
    // the source browsed to with the folder chooser
    await dialog.getByRole('button', { name: 'Browse: Source File or Folder' }).click();
    const chooser = page.getByRole('dialog', { name: 'Source File or Folder' });
    await chooser.getByRole('textbox', { name: 'Folder' }).fill(path.join(work, 'share'));
    await chooser.getByRole('textbox', { name: 'Folder' }).press('Enter');
    await chooser.getByRole('option', { name: 'pack', exact: true }).click();
    await chooser.getByRole('button', { name: 'Select', exact: true }).click();
    await chooser.waitFor({ state: 'detached' });
    assert.equal(await field(dialog, 'Source File or Folder').inputValue(), source);
    // Save As follows the source unless the user writes one
    assert.equal(
      await field(dialog, 'Save As').inputValue(),
      path.join(work, 'share', 'pack.torrent'),
    );
    created = path.join(work, 'out', 'pack.torrent');
    await field(dialog, 'Save As').fill(created);
    await dialog.getByRole('textbox', { name: 'Trackers' }).fill(kTrackers.join('\n'));
    await dialog.getByRole('tab', { name: 'Web Seeds' }).click();
    await dialog.getByRole('textbox', { name: 'Web Seeds' }).fill(kWebSeed);
    await dialog.getByRole('radio', { name: 'Hybrid (v1 and v2)' }).check();
    await dialog.getByLabel('Piece Size', { exact: true }).selectOption({ label: '32 KiB' });
    await field(dialog, 'Comment').fill(kComment);
    await dialog.getByRole('checkbox', { name: 'Start Seeding' }).check();
    await dialog.getByRole('button', { name: 'Create Torrent' }).click();
    // the client adds it as any torrent file, through its pre-add dialog, saved beside the source
    const preAdd = page.getByRole('dialog', { name: 'Add New Torrent' });
    assert.equal(
      await preAdd.getByRole('textbox', { name: 'Save To' }).inputValue(),
      path.join(work, 'share'),
    );
    await preAdd.getByRole('button', { name: 'Add Torrent' }).click();
    await preAdd.waitFor({ state: 'detached' });
    await job('pack.torrent').and(page.locator('[data-state=created]')).waitFor({
      timeout: 20_000,
    });
    await note('Torrent Created', 'pack.torrent').waitFor();
    await shoot('create-torrent.png');
    await dialog.getByRole('button', { name: 'Close' }).click();

    original = readTorrent(created);
    assert.deepEqual(
      {
        name: original.name,
        trackers: original.trackers,
        webSeeds: original.web_seeds,
        comment: original.comment,
        creator: original.creator,
        v1: original.v1,
        v2: original.v2,
        pieceLength: original.piece_length,
        files: original.files,
      },
      {
        name: 'pack',
        trackers: kTrackers.map((url, tier) => [url, tier]),
        webSeeds: [kWebSeed],
        comment: kComment,
        creator: 'Velmora',
        v1: true,
        v2: true,
        pieceLength: 32 * 1024,
        files: ['pack/first.bin', 'pack/inner/second.bin'],
      },
    );

    // "Start Seeding" put it in the client, and a foreign peer fetches all of it from there
    const row = torrentRows(page).filter({ hasText: 'pack' });
    await row.waitFor();
    const [port] = await page.evaluate(() => window.velmoraDev.commands.get_current_port());
    const fetched = path.join(work, 'fetched');
    const leecher = spawn('/usr/bin/python3', ['-c', kLeecher, created, fetched, String(port)]);
    let said = '';
    leecher.stdout.on('data', (chunk) => (said += chunk));
    leecher.stderr.on('data', (chunk) => (said += chunk));
    const code = await new Promise((resolve) => leecher.on('exit', resolve));
    assert.equal(code, 0, said);
    assert.deepEqual(
      await readFile(path.join(fetched, 'pack', 'inner', 'second.bin')),
      Buffer.alloc(70_000, 'b'),
    );
    assert.deepEqual(
      await readFile(path.join(fetched, 'pack', 'first.bin')),
      Buffer.alloc(150_000, 'a'),
    );
  });

  test('the editor gives a torrent a new comment, creator and trackers, same hash', async () => {
    await toolbarButton('Torrent Editor').click();
    const dialog = editDialog();
    await dialog.waitFor();
    const edit = dialog.getByRole('button', { name: 'Edit Torrents' });
    await edit.click();
    await alertOf(dialog).filter({ hasText: 'Choose the torrent files to edit.' }).waitFor();
    await field(dialog, 'Torrent Files').fill(path.join(work, 'out', 'absent.torrent'));
    await edit.click();
    await alertOf(dialog).filter({ hasText: 'does not exist' }).waitFor();

    // a torrent file picked in the chooser, which offers torrent files only
    await writeFile(path.join(work, 'out', 'notes.txt'), 'no torrent');
    await field(dialog, 'Torrent Files').fill('');
    await dialog.getByRole('button', { name: 'Add File…' }).click();
    const chooser = page.getByRole('dialog', { name: 'Torrent File' });
    await chooser.getByRole('textbox', { name: 'Folder' }).fill(path.join(work, 'out'));
    await chooser.getByRole('textbox', { name: 'Folder' }).press('Enter');
    await chooser.getByRole('option', { name: 'pack.torrent' }).waitFor();
    assert.deepEqual(await chooser.getByRole('option').allTextContents(), ['pack.torrent']);
    await chooser.getByRole('option', { name: 'pack.torrent' }).dblclick();
    await chooser.waitFor({ state: 'detached' });
    assert.equal(await field(dialog, 'Torrent Files').inputValue(), created);

    // one good file and one that is no torrent: each gets its own outcome
    const broken = path.join(work, 'out', 'broken.torrent');
    await writeFile(broken, 'not bencoded');
    await field(dialog, 'Torrent Files').fill(`${created}\n${broken}`);
    await field(dialog, 'Comment').fill('edited comment');
    await field(dialog, 'Created By').fill('the editor test');
    await field(dialog, 'Edited Torrents Save Folder').fill(path.join(work, 'edited'));
    await dialog.getByRole('textbox', { name: 'Trackers' }).fill('http://127.0.0.1:4/announce');
    await edit.click();
    const outcome = (name) => dialog.locator('.creation-job').filter({ hasText: name });
    await outcome('pack.torrent').and(page.locator('[data-state=created]')).waitFor();
    await outcome('broken.torrent').and(page.locator('[data-state=failed]')).waitFor();
    await alertOf(dialog).filter({ hasText: '1 of 2 could not be edited.' }).waitFor();
    await note('Torrent Edited', 'pack.torrent').waitFor();
    await shoot('edit-torrent.png');
    await dialog.getByRole('button', { name: 'Close' }).click();

    const edited = readTorrent(path.join(work, 'edited', 'pack.torrent'));
    assert.equal(edited.comment, 'edited comment');
    assert.equal(edited.creator, 'the editor test');
    assert.deepEqual(edited.trackers, [['http://127.0.0.1:4/announce', 0]]);
    assert.deepEqual(edited.web_seeds, []);
    assert.equal(edited.hash, original.hash);
    assert.equal(edited.v2, true);
    // the file edited is left as it was
    assert.equal(readTorrent(created).comment, kComment);
  });

  test('an edit without a save folder replaces the file', async () => {
    await toolbarButton('Torrent Editor').click();
    const dialog = editDialog();
    await field(dialog, 'Torrent Files').fill(created);
    await field(dialog, 'Comment').fill('in place');
    await dialog.getByRole('button', { name: 'Edit Torrents' }).click();
    await dialog.locator('.creation-job[data-state=created]').waitFor();
    await page.keyboard.press('Escape');
    const replaced = await waitFor(() => {
      const now = readTorrent(created);
      return now.comment === 'in place' ? now : undefined;
    }, 'the file replaced');
    assert.equal(replaced.hash, original.hash);
  });

  endOfSessionTests(() => ({ blocked, run, context }));
});
