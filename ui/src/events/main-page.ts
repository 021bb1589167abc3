// The main page's events wired to the page: the notifications shown over the window, drops on
// the window going to the add flow, and each event's part of the page told by a DOM event
// ("velmora:<event>" on window, its argument as the detail).

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import { installDropZone } from '../components/drop-zone';
import '../components/notifications';
import { kPageTexts } from '../i18n/en';
import type { LogStore } from '../stores/log-store';
import type { PageFunctions } from '../stores/page-functions';
import type { TorrentStore } from '../stores/torrent-store';
import { type EventCommands, mainEventFunctions } from './main-events';

export interface MainPageStores {
  torrents: Promise<TorrentStore>;
  log: Promise<LogStore>;
}

export interface MainPageParts {
  stores: MainPageStores;
  commands: EventCommands;
  forget: (hash: string) => void;
  dropFiles: (files: File[]) => Promise<unknown>;
}

// Each store's write-behind; one that never opened has nothing to write.
async function flushStores(stores: MainPageStores): Promise<void> {
  await Promise.allSettled(
    [stores.torrents, stores.log].map(async (opening) => (await opening).written()),
  );
}

export function mainPageEvents(parts: MainPageParts): PageFunctions {
  const notes = document.createElement('velmora-notifications');
  document.body.append(notes);
  installDropZone({
    dropFiles: parts.dropFiles,
    addLink: (value, kind) => parts.commands.add_torrent_to_session(value, kind),
    nothingToAdd: () =>
      notes.show({
        level: 'info',
        title: kPageTexts.dropNothing,
        detail: kPageTexts.dropNothingLine,
      }),
    accepts: () => document.body.classList.contains('main-window'),
  });
  return mainEventFunctions({
    log: parts.stores.log,
    torrents: parts.stores.torrents,
    commands: parts.commands,
    flush: () => flushStores(parts.stores),
    notify: (found) => notes.show(found),
    forget: parts.forget,
    announce: (name: EventName, arg: UiValue) =>
      window.dispatchEvent(new CustomEvent(`velmora:${name}`, { detail: arg })),
  });
}
