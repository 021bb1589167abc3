// A developer's page for the Category, Files, History and Search tabs: the torrent grid above
// and the four tabs under it in a plain strip, fed by the client as the main window is. It
// answers the client as the main page does, so a browser test drives the tabs against it.

import * as commands from '../bridge/api.generated';
import { definePageFunctions, velmora } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import { TorrentGrid } from '../components/torrent-grid';
import { TorrentOrder } from '../list/torrent-order';
import { mainPageEvents } from '../events/main-page';
import { LogStore } from '../stores/log-store';
import { storePageFunctions } from '../stores/page-functions';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';
import { TorrentLive } from '../stores/torrent-live';
import { infoHashHex } from '../stores/torrent-row';
import { TorrentStore } from '../stores/torrent-store';
import { filePrioritiesAnswer } from '../tabs/files-tab-catalog';
import { createTabs } from '../tabs/tabs';
import type { TabName, TabView } from '../tabs/tab-view';

const kShown: readonly TabName[] = ['Category', 'Files', 'History', 'Search'];

const transport = httpTransport((path) => velmora.address(path));
const stores = {
  settings: SettingsStore.open(transport),
  torrents: TorrentStore.open(transport),
  log: LogStore.open(transport),
};
const live = new TorrentLive();
let views: TabView[] = [];

definePageFunctions({
  ...storePageFunctions(stores, commands),
  ...mainPageEvents({
    stores,
    commands,
    forget: (hash) => live.forget(hash),
    dropFiles: (files) => velmora.dropFiles(files),
  }),
  pre_add_torrent: (torrent) => {
    const map = torrent as Record<string, UiValue>;
    return [1, false, true, 0, '', map['trackers'] ?? [], map['save_path'] ?? '', false];
  },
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
  get_files_prioraty: async (hash) =>
    filePrioritiesAnswer(await stores.settings.catch(() => SettingsStore.defaults()))(hash),
  get_tool_no: () => 1,
  do_exit: () => 1,
  update_torrent: (update) => {
    live.take(update);
    const status = Array.isArray(update) ? update[0] : undefined;
    const hash = infoHashHex(
      status !== null && typeof status === 'object' && !Array.isArray(status)
        ? status['hash']
        : undefined,
    );
    if (hash !== null) {
      for (const view of views) {
        view.takeUpdate?.(hash, update);
      }
    }
    return null;
  },
});

async function show(): Promise<void> {
  document.body.className = 'main-window tab-preview';
  const torrents = await stores.torrents;
  const settings = await stores.settings.catch(() => SettingsStore.defaults());
  const order = new TorrentOrder(torrents.list, live);
  const grid = new TorrentGrid(order);
  const made = createTabs({
    commands,
    settings,
    torrents,
    log: await stores.log,
    live,
  });
  views = kShown.flatMap((name) => made.get(name) ?? []);
  const strip = document.createElement('div');
  strip.className = 'tab-strip';
  strip.setAttribute('role', 'tablist');
  const panes = document.createElement('div');
  panes.className = 'tab-panes';
  const choose = (chosen: TabView): void => {
    for (const view of views) {
      const on = view === chosen;
      view.element.hidden = !on;
      strip.querySelector(`[data-tab="${view.name}"]`)?.setAttribute('aria-selected', String(on));
      view.setVisible(on);
    }
  };
  for (const view of views) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.setAttribute('role', 'tab');
    tab.dataset['tab'] = view.name;
    tab.textContent = view.name;
    tab.addEventListener('click', () => choose(view));
    strip.append(tab);
    panes.append(view.element);
  }
  let shown = '';
  grid.onDrawn(() => {
    const hashes = order.selectedHashes();
    if (hashes.join() !== shown) {
      shown = hashes.join();
      for (const view of views) {
        view.showTorrents(hashes);
      }
    }
  });
  const area = document.createElement('main');
  area.className = 'torrent-area';
  area.append(grid.element);
  document.body.append(area, strip, panes);
  const first = views[1] ?? views[0];
  if (first !== undefined) {
    choose(first);
  }
}

void show();
commands.start_timer().catch((error: unknown) => console.error('velmora: start_timer', error));
window.velmoraDev = { commands, stores };
