// The main page's events wired to the page: the notifications shown over the window, drops on
// the window going to the add flow, and each event's part of the page told by a DOM event
// ("velmora:<event>" on window, its argument as the detail).

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import { installDropZone } from '../components/drop-zone';
import { kPageTexts } from '../i18n/en';
import { joinPath, noticeOfEvent } from '../services/event-notices';
import { notify, type NoticeSettingsSource, useNoticeSettings } from '../services/notify';
import type { LogStore } from '../stores/log-store';
import type { PageFunctions } from '../stores/page-functions';
import type { TorrentStore } from '../stores/torrent-store';
import { type EventCommands, mainEventFunctions } from './main-events';

export interface MainPageStores {
  torrents: Promise<TorrentStore>;
  log: Promise<LogStore>;
  // what the notices read: "Show me notifications", their time, the sound, the tray icon
  settings?: Promise<NoticeSettingsSource>;
}

export interface MainPageParts {
  stores: MainPageStores;
  commands: EventCommands & { file_folder_open(a0: UiValue): Promise<UiValue> };
  forget: (hash: string) => void;
  dropFiles: (files: File[]) => Promise<unknown>;
}

// Each store's write-behind; one that never opened has nothing to write.
async function flushStores(stores: MainPageStores): Promise<void> {
  await Promise.allSettled(
    [stores.torrents, stores.log].map(async (opening) => (await opening).written()),
  );
}

// Where a completed torrent's data is now: the client may have moved it to the
// completed-downloads folder since it said so. A name the list holds more than once in other
// folders stays where the event said.
function locator(torrents: Promise<TorrentStore>): (name: string, savePath: string) => string {
  let store: TorrentStore | null = null;
  torrents.then(
    (opened) => (store = opened),
    () => undefined,
  );
  return (name, savePath) => {
    const named = [...(store?.list.inOrder() ?? [])].filter((row) => row.name === name);
    const only = named.length === 1 ? named[0] : undefined;
    const folder =
      only !== undefined && only.savePath !== '' && !named.some((row) => row.savePath === savePath)
        ? only.savePath
        : savePath;
    return joinPath(folder, name);
  };
}

export function mainPageEvents(parts: MainPageParts): PageFunctions {
  if (parts.stores.settings !== undefined) {
    useNoticeSettings(parts.stores.settings);
  }
  const open = (path: string) =>
    void parts.commands
      .file_folder_open(path)
      .catch((error: unknown) => console.error('velmora: file_folder_open', error));
  const locate = locator(parts.stores.torrents);
  installDropZone({
    dropFiles: parts.dropFiles,
    addLink: (value, kind) => parts.commands.add_torrent_to_session(value, kind),
    nothingToAdd: () =>
      notify({
        level: 'info',
        title: kPageTexts.dropNothing,
        detail: kPageTexts.dropNothingLine,
        asked: true,
      }),
    accepts: () => document.body.classList.contains('main-window'),
  });
  return mainEventFunctions({
    log: parts.stores.log,
    torrents: parts.stores.torrents,
    commands: parts.commands,
    flush: () => flushStores(parts.stores),
    notify: (found, event, arg) => notify(noticeOfEvent(event, arg, found, { open, locate })),
    forget: parts.forget,
    announce: (name: EventName, arg: UiValue) =>
      window.dispatchEvent(new CustomEvent(`velmora:${name}`, { detail: arg })),
  });
}
