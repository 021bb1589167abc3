// A developer's page: the tabs under the torrent area on their own, fed as the main page feeds
// them, for one torrent chosen from a list (the first one until another is chosen). It stands
// in for the main page (it answers the client's calls), so only one of them may be open.
// ?tab=Peers opens that tab first.

import * as commands from '../bridge/api.generated';
import { definePageFunctions } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import { LogStore } from '../stores/log-store';
import { storePageFunctions } from '../stores/page-functions';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';
import { TorrentLive } from '../stores/torrent-live';
import { TorrentStore } from '../stores/torrent-store';
import { velmora } from '../bridge/bridge';
import {
  clearLogOnExit,
  createTabs,
  torrentDetails,
  trackersUpdate,
  updateHash,
} from '../tabs/tabs';
import { kTabNames, type TabName, type TabView } from '../tabs/tab-view';

function field(value: UiValue, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

const transport = httpTransport((path) => velmora.address(path));
const stores = {
  settings: SettingsStore.open(transport),
  torrents: TorrentStore.open(transport),
  log: LogStore.open(transport),
};
const live = new TorrentLive();
const fromStores = storePageFunctions(stores, commands);
let views: Map<TabName, TabView> | null = null;
const early: UiValue[] = [];

definePageFunctions({
  ...fromStores,
  add_torrent_alert: (map) => {
    torrentDetails.take(map);
    return fromStores.add_torrent_alert?.(map);
  },
  metadata_received_alert: (map) => {
    torrentDetails.take(map);
    return null;
  },
  pre_add_torrent: (torrent) => [
    1,
    false,
    true,
    0,
    '',
    field(torrent, 'trackers') ?? [],
    field(torrent, 'save_path') ?? '',
    false,
  ],
  show_magnet_options: async () => [
    1,
    false,
    true,
    0,
    '',
    [],
    await commands.get_user_download_folder(),
    false,
  ],
  get_files_prioraty: () => [],
  do_exit: async () => {
    const [settings, log] = await Promise.all([stores.settings, stores.log]);
    await clearLogOnExit({ settings, log }).catch((error: unknown) =>
      console.error('velmora: log.db', error),
    );
    return 1;
  },
  update_torrent: (update) => {
    live.take(update);
    const hash = updateHash(update);
    if (views === null) {
      early.push(update);
    } else if (hash !== null) {
      for (const view of views.values()) {
        view.takeUpdate?.(hash, update);
      }
    }
    return null;
  },
  update_torrents_trackers: (arg) => {
    const taken = trackersUpdate(arg);
    if (taken !== null && views !== null) {
      views.get('Trackers')?.takeUpdate?.(taken.hash, taken.update);
    }
    return null;
  },
});

async function show(): Promise<void> {
  document.body.className = 'main-window tab-preview';
  const [settings, torrents, log] = await Promise.all([
    stores.settings,
    stores.torrents,
    stores.log,
  ]);
  const built = createTabs({ commands, settings, torrents, log, live });
  const picker = document.createElement('select');
  picker.setAttribute('aria-label', 'Torrent');
  picker.name = 'torrent';
  const strip = document.createElement('div');
  strip.className = 'tab-strip';
  strip.setAttribute('role', 'tablist');
  const panel = document.createElement('div');
  panel.className = 'tab-panel';
  let shown: TabName = kTabNames[0];
  const tabButtons = new Map<TabName, HTMLButtonElement>();
  const select = (name: TabName): void => {
    shown = name;
    for (const [each, view] of built) {
      const on = each === name;
      view.element.hidden = !on;
      tabButtons.get(each)?.setAttribute('aria-selected', String(on));
      view.setVisible(on);
    }
  };
  for (const [name, view] of built) {
    const button = document.createElement('button');
    button.type = 'button';
    button.setAttribute('role', 'tab');
    button.textContent = name;
    button.addEventListener('click', () => select(name));
    tabButtons.set(name, button);
    strip.append(button);
    panel.append(view.element);
  }
  const choose = (): void => {
    const hashes = picker.value === '' ? [] : [picker.value];
    for (const view of built.values()) {
      view.showTorrents(hashes);
    }
  };
  const fill = (): void => {
    const before = picker.value;
    const rows = Array.from(torrents.list.inOrder());
    picker.replaceChildren(
      ...rows.map((row) => new Option(row.name, row.hash, false, row.hash === before)),
    );
    if (picker.value !== before) {
      choose();
    }
  };
  picker.addEventListener('change', choose);
  torrents.list.subscribe(fill);
  document.body.append(picker, strip, panel);
  views = built;
  fill();
  choose();
  const wanted = new URLSearchParams(location.search).get('tab');
  select(kTabNames.find((name) => name === wanted) ?? shown);
  for (const update of early.splice(0)) {
    const hash = updateHash(update);
    if (hash !== null) {
      built.forEach((view) => view.takeUpdate?.(hash, update));
    }
  }
}

void show().catch((error: unknown) => console.error('velmora: the tabs cannot be shown', error));
commands.start_timer().catch((error: unknown) => console.error('velmora: start_timer', error));
window.velmoraDev = { commands, stores };

declare global {
  interface Window {
    velmoraDev: { commands: typeof commands; stores: typeof stores };
  }
}
