// The main page: the main window (the torrent grid and the status bar) fed from the stores and
// the client's ticks, and the answers a client needs from its main page to start, to restore
// its torrents and to add new ones. With ?console=1 in its address it shows the developer's
// command console instead of the window.

import {
  type ActionHost,
  type ActionName,
  actionForKey,
  actionText,
  Actions,
  categoryMenu,
  choiceMenu,
  torrentMenu,
} from '../actions/actions';
import { deleteRecordFile } from '../actions/torrent-deletion';
import * as commands from '../bridge/api.generated';
import { definePageFunctions, velmora } from '../bridge/bridge';
import { inDesktopShell } from '../bridge/desktop-shell';
import { ControlStrip, MainToolbar } from '../components/action-bars';
import '../components/command-console';
import { ContextMenu } from '../components/context-menu';
import { startFirstRun, startScheduler } from '../components/main-setup';
import { buildMainLayout } from '../components/main-layout';
import { StatusBar } from '../components/status-bar';
import type { TabStrip } from '../components/tab-strip';
import { applyTheme } from '../components/theme';
import type { TorrentViews } from '../components/torrent-views';
import { openTrayMenuOnRequest } from '../components/tray-menu';
import { showAddCategoryDialog } from '../dialogs/add-category-dialog';
import { showAddTorrentDialog } from '../dialogs/add-torrent-dialog';
import { preAddPageFunctions } from '../dialogs/adding-torrent-dialog';
import { askDefaultClient } from '../dialogs/default-client-dialog';
import { creationDialogs } from '../dialogs/creation-dialogs';
import { confirmDelete } from '../dialogs/delete-torrent-dialog';
import { kNo, kYes } from '../dialogs/dialog-values';
import { confirmExit } from '../dialogs/exit-dialog';
import { httpFolderLister } from '../dialogs/folder-chooser';
import { chosenPaths } from '../dialogs/native-files';
import { mainPageEvents } from '../events/main-page';
import { followLanguage, listLanguages, setLanguage } from '../i18n/language';
import {
  followSettingsWindow,
  geoipFolder,
  openSettingsWindow,
} from '../settings/main-window-side';
import { checkForUpdates, checkForUpdatesAtStart } from '../services/update-check';
import { startThreatChecks, threatAnalysis } from '../services/threat-analysis';
import { LogStore } from '../stores/log-store';
import { storePageFunctions } from '../stores/page-functions';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';
import { TorrentLive } from '../stores/torrent-live';
import type { SchedulerDriver } from '../stores/scheduler-driver';
import { TorrentStore } from '../stores/torrent-store';
import { keepWindowPlacement } from '../stores/window-placement';
import { infoHashHex } from '../stores/torrent-row';
import {
  clearLogOnExit,
  createTabs,
  torrentDetails,
  trackersUpdate,
  updateHash,
} from '../tabs/tabs';
import { filePrioritiesAnswer } from '../tabs/files-tab-catalog';

const transport = httpTransport((path) => velmora.address(path));
const stores = {
  settings: SettingsStore.open(transport),
  torrents: TorrentStore.open(transport),
  log: LogStore.open(transport),
};
const live = new TorrentLive();
let openedSettings: SettingsStore | null = null;
stores.settings.then(
  (settings) => (openedSettings = settings),
  () => undefined,
);
stores.settings
  .then(followLanguage, () => undefined)
  .catch((error: unknown) => console.error('velmora: language', error));
stores.log.catch((error: unknown) => console.error('velmora: log.db cannot be used', error));

const fromStores = storePageFunctions(stores, commands);
const keepPlacement = (settings: SettingsStore) =>
  keepWindowPlacement(settings, commands.get_window_placement).catch((error: unknown) =>
    console.error('velmora: window placement', error),
  );
// Torrents the user deleted that leave the list once the client has them out of its session.
const deleting = new Set<string>();

const fromEvents = mainPageEvents({
  stores,
  commands,
  forget: (hash) => live.forget(hash),
  dropFiles: (files) => velmora.dropFiles(files),
});

definePageFunctions({
  ...fromStores,
  ...fromEvents,
  // the folder chosen in the settings window, else the app data folder's own
  get_geoip: (arg) => geoipFolder(stores.settings, () => fromEvents.get_geoip?.(arg)),
  // the Info tab keeps what only these events tell of a torrent
  add_torrent_alert: (map) => {
    torrentDetails.take(map);
    return fromStores.add_torrent_alert?.(map);
  },
  metadata_received_alert: (map) => {
    torrentDetails.take(map);
    return fromEvents.metadata_received_alert?.(map);
  },
  // the trackers' own report is newer than the tick's copy
  update_torrents_trackers: (arg) => {
    const taken = trackersUpdate(arg);
    if (taken !== null) {
      tabStrip?.takeUpdate(taken.hash, taken.update);
    }
    return fromEvents.update_torrents_trackers?.(arg);
  },
  exit_session: async (arg) => {
    const [settings, log] = await Promise.all([stores.settings, stores.log]);
    await clearLogOnExit({ settings, log }).catch((error: unknown) =>
      console.error('velmora: log.db', error),
    );
    await keepPlacement(settings);
    return fromEvents.exit_session?.(arg);
  },
  // the session ends: the client may be ended before its own exit
  logging_off: async (arg) => {
    await stores.settings.then(keepPlacement, () => undefined);
    return fromEvents.logging_off?.(arg);
  },
  // gone from the list: its live fields go too
  torrent_deleted_alert: (hash) => {
    if (typeof hash === 'string') {
      live.forget(hash.toLowerCase());
    }
    return fromStores.torrent_deleted_alert?.(hash);
  },
  torrent_removed_alert: async (hash) => {
    const key = infoHashHex(hash);
    if (key !== null && deleting.delete(key)) {
      live.forget(key);
      (await stores.torrents).remove(key);
      // no resume-data answer can write its record any more
      deleteRecordFile(commands, key).catch((error: unknown) =>
        console.error('velmora: the record of a deleted torrent', error),
      );
      return null;
    }
    return fromStores.torrent_removed_alert?.(hash);
  },
  ...preAddPageFunctions(
    { commands, ...stores, listFolder: httpFolderLister((path) => velmora.address(path)) },
    {
      ...fromStores,
      ...fromEvents,
      // at once where it can: a restore asks once per torrent
      get_files_prioraty: (hash) =>
        openedSettings !== null
          ? filePrioritiesAnswer(openedSettings)(hash)
          : stores.settings.then(
              (settings) => filePrioritiesAnswer(settings)(hash),
              () => [],
            ),
    },
  ),
  // files dropped on the window, or uploaded from the add dialog, are added as torrents
  get_tool_no: () => (document.body.className === 'main-window' ? 1 : 0),
  do_exit: () => stores.settings.then(confirmExit, () => kYes),
  // the wizard of the first start asks this itself
  call_default_client_dialog: async () =>
    (await firstRunAtStart)
      ? kNo
      : askDefaultClient({
          set_default_client_check: commands.set_default_client_check,
          storeCheck: async (on) => (await stores.settings).set('default_client_check', on),
        }),
  set_paused_state: (paused) => {
    sessionPaused(paused === true);
    return null;
  },
  update_torrent: (update) => {
    live.take(update);
    const hash = updateHash(update);
    if (hash !== null) {
      tabStrip?.takeUpdate(hash, update);
    }
    return null;
  },
  do_statusbar: (map) => {
    document.querySelector<StatusBar>('velmora-status-bar')?.show(map);
    return null;
  },
});

followSettingsWindow({
  settings: () => openedSettings,
  scanFolder: (folder) => commands.do_auto_load_folder(folder),
});

// Whether the first-run wizard opened at this start; settled once the window is built.
let firstRunStarted: (shown: boolean) => void = () => undefined;
const firstRunAtStart = new Promise<boolean>((resolve) => (firstRunStarted = resolve));
let openWizard: () => Promise<void> = () => Promise.resolve();

// Opens the first-run wizard again (the settings window asks through the settings channel).
export function openFirstRunWizard(): Promise<void> {
  return openWizard();
}

// The session's paused state as the toolbar shows it; set once the window is built.
let sessionPaused: (paused: boolean) => void = () => undefined;
// The tabs under the torrents, once the window is built.
let tabStrip: TabStrip | null = null;

// The toolbar, the strip, the context menus and the keyboard, all through one action table.
function wireActions(
  grid: TorrentViews,
  store: TorrentStore,
  toolbar: MainToolbar,
  strip: ControlStrip,
): void {
  const host: ActionHost = {
    commands,
    selectedRows: () =>
      grid.selectedHashes().flatMap((hash) => {
        const row = store.list.get(hash);
        return row === undefined ? [] : [row];
      }),
    update: (hash, changes) => store.update(hash, changes),
    categories: () => store.categories,
    addCategory: async () => {
      const name = await showAddCategoryDialog((each) => store.categories.indexOf(each));
      if (name !== null) {
        await store.addCategory(name);
      }
      return name;
    },
    selectAll: (all) => grid.selectAll(all),
    sessionPaused: false,
    openAddDialog: async () => {
      await showAddTorrentDialog({
        add_torrent_to_session: commands.add_torrent_to_session,
        dropFiles: (files) => velmora.dropFiles(files),
        ...(inDesktopShell()
          ? { chooseTorrentFiles: async () => chosenPaths(await commands.get_torrents_array()) }
          : {}),
      });
    },
    ...creationDialogs(commands, (path) => velmora.address(path)),
    confirmDelete: async (kind, count) =>
      (await confirmDelete(kind, count, await stores.settings)) === kYes,
    openSettings: openSettingsWindow,
    threatCheck: (hashes) => hashes.forEach((hash) => threatAnalysis()?.check(hash)),
    removeRow: (hash, when) => {
      if (when === 'removed') {
        deleting.add(hash);
      } else {
        live.forget(hash);
        store.remove(hash);
      }
    },
  };
  const actions = new Actions(host);
  const refresh = (): void => {
    toolbar.refresh();
    strip.refresh();
  };
  const run = (name: ActionName, argument?: number | boolean | string): void => {
    actions
      .run(name, argument)
      .catch((error: unknown) => console.error(`velmora: ${name}`, error))
      .finally(refresh);
  };
  const menu = new ContextMenu(actions, run);
  for (const bar of [toolbar, strip]) {
    bar.actions = actions;
    bar.run = run;
    bar.requestUpdate();
  }
  strip.isAllSelected = () => grid.selection.isAll;
  strip.openChoices = (name, anchor) => {
    if (
      name === 'download-limit' ||
      name === 'upload-limit' ||
      name === 'option' ||
      name === 'queue'
    ) {
      const rows = host.selectedRows();
      const box = anchor.getBoundingClientRect();
      menu.open(
        choiceMenu(name, rows.length === 1 ? rows[0] : undefined),
        box.left,
        box.bottom,
        actionText(name),
      );
    } else if (name === 'category') {
      const rows = host.selectedRows();
      const box = anchor.getBoundingClientRect();
      const one = rows.length === 1 ? rows[0] : undefined;
      menu.open(categoryMenu(store.categories, one), box.left, box.bottom, actionText(name));
    }
  };
  grid.onDrawn(refresh);
  sessionPaused = (paused) => {
    actions.sessionPaused = paused;
    refresh();
  };
  commands
    .get_session_pause()
    .then((paused) => sessionPaused(paused === true))
    .catch((error: unknown) => console.error('velmora: get_session_pause', error));

  const openMenu = (x: number, y: number): void => {
    // the keyboard may have moved the focus off the selection: the menu is for its row then
    const focus = grid.selection.focus;
    if (focus !== null && !grid.selection.has(focus)) {
      grid.selectOnly(focus);
    }
    const rows = host.selectedRows();
    if (rows.length > 0) {
      menu.open(
        torrentMenu(rows, store.categories),
        x,
        y,
        rows.length === 1 ? 'Torrent' : 'Torrents',
      );
    }
  };
  grid.element.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const hash = grid.hashAt(event.target);
    if (hash !== undefined && !grid.selection.has(hash)) {
      grid.selectOnly(hash);
    }
    if (event.button === 2 || hash !== undefined) {
      openMenu(event.clientX, event.clientY);
    }
  });
  grid.element.addEventListener('keydown', (event) => {
    if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
      event.preventDefault();
      const box = (grid.focusedRowElement() ?? grid.element).getBoundingClientRect();
      openMenu(box.left + 40, box.bottom);
    }
  });
  document.addEventListener('keydown', (event) => {
    const name = menu.isOpen ? undefined : actionForKey(event);
    if (name !== undefined && !(event.target instanceof HTMLInputElement)) {
      event.preventDefault();
      run(name);
    }
  });
}

async function showMainWindow(): Promise<void> {
  document.body.className = 'main-window';
  // the desktop's colours until settings.db says which theme the user chose
  applyTheme('system');
  const toolbar = new MainToolbar();
  toolbar.setAttribute('role', 'toolbar');
  toolbar.setAttribute('aria-label', 'Toolbar');
  const strip = new ControlStrip();
  strip.setAttribute('role', 'toolbar');
  strip.setAttribute('aria-label', 'Torrent Controls');
  const area = document.createElement('main');
  area.className = 'torrent-area';
  area.append(strip);
  const statusBar = new StatusBar();
  statusBar.setAttribute('role', 'contentinfo');
  document.body.append(toolbar, area, statusBar);
  try {
    const [store, settings, log] = await Promise.all([
      stores.torrents,
      stores.settings.catch(() => SettingsStore.defaults()),
      stores.log.catch(() => null),
    ]);
    // without log.db the torrents are still shown, without the tabs
    const tabViews =
      log === null ? new Map() : createTabs({ commands, settings, torrents: store, log, live });
    const layout = buildMainLayout({
      area,
      statusBar,
      torrents: store,
      settings,
      live,
      tabViews,
      commands,
    });
    tabStrip = layout.tabs;
    wireActions(layout.views, store, toolbar, strip);
    statusBar.connect({
      commands,
      settings,
      live,
      list: store.list,
      onCall: (listener) => velmora.onCall(listener),
    });
    startThreatChecks(
      { commands, settings, torrents: store, transport },
      (threats) => (statusBar.facts = { ...statusBar.facts, threats }),
    );
    window.velmoraDev.scheduler = startScheduler({ commands, settings, statusBar });
    const firstRun = startFirstRun({
      commands,
      settings,
      listFolder: httpFolderLister((path) => velmora.address(path)),
      onDesktopMode: (desktop) => layout.showDesktop(desktop),
      onAutoToggles: (start, stop) => {
        statusBar.autoStart = start;
        statusBar.autoStop = stop;
      },
      skip: window.velmoraSkipFirstRun === true,
    });
    openWizard = firstRun.open;
    window.openFirstRunWizard = firstRun.open;
    firstRunStarted(firstRun.shownAtStart);
  } catch (error) {
    console.error('velmora: the torrent list cannot be shown', error);
  }
  firstRunStarted(false);
}

if (new URLSearchParams(location.search).get('console') === '1') {
  document.body.className = 'console';
  document.body.append(document.createElement('velmora-command-console'));
  firstRunStarted(false);
} else {
  // the automatic update check once the window is there: its dialog holds the whole window
  void showMainWindow()
    .then(() => stores.settings)
    .then(checkForUpdatesAtStart, () => undefined);
}
openTrayMenuOnRequest();
// The client's tick (the torrents' updates, the status bar, the alerts) runs from now on.
commands.start_timer().catch((error: unknown) => console.error('velmora: start_timer', error));

// The developer's handles on the commands' typed wrappers and the stores (the console page's
// browser tests drive them too).
window.velmoraDev = {
  commands,
  stores,
  checkForUpdates,
  language: { listLanguages, setLanguage },
};

declare global {
  interface Window {
    velmoraDev: {
      commands: typeof commands;
      stores: typeof stores;
      scheduler?: SchedulerDriver;
      checkForUpdates: typeof checkForUpdates;
      language: { listLanguages: typeof listLanguages; setLanguage: typeof setLanguage };
    };
    // set before the page loads by a test session that is not about the first-run wizard
    velmoraSkipFirstRun?: boolean;
    // the wizard again, for the settings window's messages
    openFirstRunWizard?: () => Promise<void>;
  }
}
