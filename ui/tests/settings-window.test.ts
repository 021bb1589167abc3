// The settings window's bindings against a stand-in client that converts and keeps values the
// way the real one does, and a real settings.db.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { UiValue } from '../src/bridge/ui-value';
import {
  adapterSelection,
  adaptersOf,
  type BindingPorts,
  changeValue,
  loadValue,
  lockedAdapters,
  parseInteger,
  parsePorts,
  resetAll,
} from '../src/settings/settings-bindings';
import {
  allControls,
  type CommandName,
  type ControlSpec,
  controlById,
  kPages,
} from '../src/settings/settings-pages';
import { SettingsStore } from '../src/stores/settings-store';
import { sqliteStores } from './support/sqlite-stores';

// The client's argument rules: an int that is not an integer is 0, a bool is an integer other
// than 0.
const asInt = (value: UiValue | undefined): number =>
  typeof value === 'number' && Number.isInteger(value)
    ? value
    : typeof value === 'boolean'
      ? Number(value)
      : 0;
const asBool = (value: UiValue | undefined): boolean => asInt(value) !== 0;

// A client with a few options as the real one keeps them, and what it was asked.
function standInClient(
  overrides: Partial<Record<CommandName, (arg: UiValue | undefined) => UiValue>> = {},
) {
  const options: Record<string, number | boolean | string> = {
    peers_chok: 2,
    max_slots: -1,
    use_dht: true,
    use_upnp: true,
    download_folder: '/home/user/Downloads',
  };
  const existing = new Set(['/home/user/Downloads', '/data/torrents']);
  const calls: [string, UiValue[]][] = [];
  const table: Partial<Record<CommandName, (arg: UiValue | undefined) => UiValue>> = {
    get_peers_chok: () => options['peers_chok'] as number,
    set_peers_chok: (arg) => (options['peers_chok'] = asInt(arg)),
    get_max_slots: () => options['max_slots'] as number,
    set_max_slots: (arg) => (options['max_slots'] = asInt(arg)),
    set_upnp: (arg) => (options['use_upnp'] = asBool(arg)),
    get_upnp: () => options['use_upnp'] as boolean,
    set_dht: (arg) => (options['use_dht'] = asBool(arg)),
    // the engine's DHT, which is not running here
    get_dht: () => false,
    // a missing folder falls back to the default
    set_downloads_folder: (arg) => {
      options['download_folder'] =
        typeof arg === 'string' && existing.has(arg) ? arg : '/home/user/Downloads';
      return true;
    },
    get_user_download_folder: () => options['download_folder'] as string,
    set_tray_icon: (arg) => asBool(arg),
    set_port_type: (arg) => asInt(arg),
    ...overrides,
  };
  const call = (name: CommandName, ...args: UiValue[]): Promise<UiValue> => {
    calls.push([name, args]);
    const handler = table[name];
    return handler === undefined
      ? Promise.reject(new Error(`nothing handles ${name}`))
      : Promise.resolve(handler(args[0]));
  };
  return { options, calls, call };
}

async function setUp(overrides?: Parameters<typeof standInClient>[0]) {
  const { transport } = await sqliteStores();
  const settings = await SettingsStore.open(transport);
  const client = standInClient(overrides);
  const announced: { key: string; value: unknown; layout: boolean }[] = [];
  const ports: BindingPorts = {
    call: client.call,
    settings,
    announce: (change) => announced.push(change),
  };
  // a second look at settings.db, as the next start sees it
  const reopened = () => SettingsStore.open(transport);
  return { settings, client, ports, announced, reopened };
}

function control(id: string): ControlSpec {
  const found = controlById(id);
  assert.ok(found, id);
  return found;
}

describe('the pages and their controls', () => {
  test('the eight pages in the order of the list, ids unique', () => {
    assert.deepEqual(
      kPages.map((page) => page.title),
      [
        'About',
        'Bandwidth',
        'Client Options',
        'Directories',
        'Scheduler',
        'Threat Analysis',
        'Torrent Options',
        'UI Options',
      ],
    );
    const ids = allControls().map((each) => each.id);
    assert.equal(new Set(ids).size, ids.length);
  });

  test('every control has somewhere to keep its value, and its fallback is one it can show', () => {
    for (const spec of allControls()) {
      const { set, store, layout } = spec.binding;
      assert.ok(set !== undefined || store !== undefined || layout !== undefined, spec.id);
      if (spec.choices !== undefined) {
        assert.ok(
          spec.choices.some((choice) => choice.value === spec.fallback),
          `${spec.id}: ${String(spec.fallback)}`,
        );
      }
    }
  });
});

describe('reading and writing a value', () => {
  test('a page opens on the client value, else the stored one, else the fallback', async () => {
    const { settings, ports } = await setUp();
    await settings.set('port_type', 1);
    await settings.set('show_tray', false);
    const cases: [string, unknown][] = [
      ['peers-choking', 2], // the client's getter
      ['port-type', 1], // no getter: settings.db
      ['show-tray', false], // a setter without a getter: settings.db
      ['ask-exit', true], // a "keep asking" box never turned off
      ['language', 'en'], // nothing stored
    ];
    for (const [id, expected] of cases) {
      assert.equal(await loadValue(control(id), ports), expected, id);
    }
  });

  test('a getter that fails or answers nonsense gives way to what is stored', async () => {
    const { settings, ports } = await setUp({ get_user_download_folder: () => null });
    await settings.set('download_folder', '/data/torrents');
    assert.equal(await loadValue(control('downloads-folder'), ports), '/data/torrents');
    assert.equal(await loadValue(control('seeds-choking'), ports), 0); // no handler at all
  });

  test('a change shows what the client kept, read back, and stores that', async () => {
    const { ports, client, announced, reopened } = await setUp();
    const taken = await changeValue(control('downloads-folder'), '/data/torrents', ports);
    assert.deepEqual(taken, { stored: '/data/torrents', differs: false });
    // a folder that does not exist: the client keeps its default
    const refused = await changeValue(control('downloads-folder'), '/gone', ports);
    assert.deepEqual(refused, { stored: '/home/user/Downloads', differs: true });
    assert.equal((await reopened()).get('download_folder'), '/home/user/Downloads');
    assert.deepEqual(announced.at(-1), {
      key: 'download_folder',
      value: '/home/user/Downloads',
      layout: false,
    });
    assert.deepEqual(
      client.calls.filter(([name]) => name.startsWith('set_')),
      [
        ['set_downloads_folder', ['/data/torrents']],
        ['set_downloads_folder', ['/gone']],
      ],
    );
  });

  test('yes/no goes to the client as 1 and 0 and comes back as a box state', async () => {
    const { ports, client } = await setUp();
    assert.deepEqual(await changeValue(control('upnp'), false, ports), {
      stored: false,
      differs: false,
    });
    assert.deepEqual(client.calls[0], ['set_upnp', [0]]);
    assert.equal(client.options['use_upnp'], false);
  });

  test('the DHT box shows the option the setter kept, not the engine that trails it', async () => {
    const { ports } = await setUp();
    assert.equal(await loadValue(control('dht'), ports), false);
    assert.deepEqual(await changeValue(control('dht'), true, ports), {
      stored: true,
      differs: false,
    });
  });

  test('a setter without a getter that refuses: its answer is what shows and is stored', async () => {
    const { ports, reopened } = await setUp({ set_tray_icon: () => false });
    const answer = await changeValue(control('show-tray'), true, ports);
    assert.deepEqual(answer, { stored: false, differs: true });
    assert.equal((await reopened()).get('show_tray'), false);
  });

  test('a client that does not answer stores nothing', async () => {
    const { ports, reopened } = await setUp({
      set_port_type: () => {
        throw new Error('gone');
      },
    });
    await assert.rejects(changeValue(control('port-type'), 1, ports));
    assert.equal((await reopened()).get('port_type'), 3);
  });

  test('a "keep asking" box writes its layout key', async () => {
    const { ports, announced, reopened } = await setUp();
    await changeValue(control('ask-delete-torrent'), false, ports);
    assert.equal((await reopened()).layout('confirm.delete-torrent'), false);
    assert.deepEqual(announced, [{ key: 'confirm.delete-torrent', value: false, layout: true }]);
    assert.equal(await loadValue(control('ask-delete-torrent'), ports), false);
  });

  test('Reset brings every value back through its setter and store', async () => {
    const { ports, client, settings, reopened } = await setUp();
    await changeValue(control('max-slots'), 50, ports);
    await changeValue(control('peers-choking'), 0, ports);
    await settings.set('threat_analysis', true);
    await settings.setLayout('confirm.exit', false);
    const kept = await resetAll(allControls(), ports);
    assert.equal(client.options['max_slots'], -1);
    assert.equal(client.options['peers_chok'], 2);
    assert.equal(kept.get('max-slots'), -1);
    const after = await reopened();
    assert.equal(after.get('threat_analysis'), false);
    assert.equal(after.layout('confirm.exit'), true);
  });
});

describe('fields and lists', () => {
  test('whole numbers within the range, or a message naming the field', () => {
    const cases: [string, number | string][] = [
      ['0', 0],
      ['65535', 65535],
      [' 6881 ', 6881],
      ['65536', 'The port must be a whole number from 0 to 65535.'],
      ['-1', 'The port must be a whole number from 0 to 65535.'],
      ['1.5', 'The port must be a whole number from 0 to 65535.'],
      ['', 'The port must be a whole number from 0 to 65535.'],
      ['abc', 'The port must be a whole number from 0 to 65535.'],
    ];
    for (const [text, expected] of cases) {
      const parsed = parseInteger(text, 'The port', 0, 65535);
      assert.deepEqual(
        parsed,
        typeof expected === 'number' ? { value: expected } : { message: expected },
        text,
      );
    }
    assert.deepEqual(parsePorts('6881', '4433'), { port: 6881, sslPort: 4433 });
    assert.deepEqual(parsePorts('6881', '70000'), {
      message: 'The SSL port must be a whole number from 0 to 65535.',
    });
  });

  test('the adapters listed go back with the chosen ones selected', () => {
    const listed = adaptersOf([
      { type: 3, friendlyname: 'eth0 - Ethernet', adaptername: 'eth0' },
      { type: 1, friendlyname: 'tun0 - VPN', adaptername: 'tun0' },
      { type: 3, friendlyname: 'broken' },
      'nonsense',
    ]);
    assert.deepEqual(
      listed.map((adapter) => adapter.adapterName),
      ['eth0', 'tun0'],
    );
    assert.deepEqual(adapterSelection(listed, lockedAdapters('["tun0", 5]')), [
      { type: 3, friendlyname: 'eth0 - Ethernet', adaptername: 'eth0', selected: false },
      { type: 1, friendlyname: 'tun0 - VPN', adaptername: 'tun0', selected: true },
    ]);
    assert.deepEqual(lockedAdapters('not json'), new Set());
  });

  test('the main window follows a stored value without writing it', async () => {
    const { settings, reopened } = await setUp();
    settings.adopt('use_desktop_mode', false);
    settings.adopt('use_desktop_mode', 'wrong type');
    settings.adopt('no_such_key', 1);
    assert.equal(settings.get('use_desktop_mode'), false);
    assert.equal((await reopened()).get('use_desktop_mode'), true);
  });
});
