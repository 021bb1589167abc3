// The answers the client needs from its main page at start-up and while torrents come and go,
// given from the stores. A store that cannot be opened still gets every call answered: with
// the defaults, or as if its list were empty.

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import { SettingsStore } from './settings-store';
import { infoHashHex } from './torrent-row';
import type { TorrentStore } from './torrent-store';

export interface OpeningStores {
  settings: Promise<SettingsStore>;
  torrents: Promise<TorrentStore>;
}

// The commands that hand the stored settings back (the generated wrappers).
export interface ResumeCommands {
  set_resumed_settings(a0: UiValue): Promise<UiValue>;
  set_logging_events(a0: UiValue): Promise<UiValue>;
  set_search(a0: UiValue): Promise<UiValue>;
  set_global_download(a0: UiValue): Promise<UiValue>;
  set_global_upload(a0: UiValue): Promise<UiValue>;
}

export type PageFunctions = Partial<Record<EventName, (arg: UiValue) => unknown>>;

export function storePageFunctions(
  stores: OpeningStores,
  commands: ResumeCommands,
  report: (what: string, error: unknown) => void = (what, error) =>
    console.error(`velmora: ${what}`, error),
): PageFunctions {
  const settings = stores.settings.catch((error: unknown) => {
    report('settings.db cannot be used; the defaults stand', error);
    return SettingsStore.defaults();
  });
  const torrents = stores.torrents.catch((error: unknown) => {
    report('torrents.db cannot be used; the list is empty', error);
    return null;
  });
  // the list once open (or known not to be): an add is then listed before the calls that
  // follow it in the same message are handled, a tracker's error naming the new torrent too
  let listed: { store: TorrentStore | null } | undefined;
  void torrents.then((store) => (listed = { store }));
  const takeAdded = (store: TorrentStore | null, map: UiValue): null => {
    // the files and history tabs take their part of it (before the list has it: the history
    // tells a new torrent from a restored one)
    if (typeof window !== 'undefined') {
      window.dispatchEvent(new CustomEvent('velmora:add_torrent_alert', { detail: map }));
    }
    store?.applyAdded(map);
    return null;
  };
  const handBack = async (what: string, send: () => Promise<UiValue>) => {
    try {
      await send();
    } catch (error) {
      report(what, error);
    }
  };

  return {
    // The client goes on with its start-up (the restore among it) once this is answered, so
    // the settings are in place first.
    get_resume_data: async () => {
      const saved = await settings;
      await handBack('set_resumed_settings', () =>
        commands.set_resumed_settings(saved.resumedSettings()),
      );
      await handBack('set_logging_events', () =>
        commands.set_logging_events(saved.loggingEvents()),
      );
      await handBack('set_search', () => commands.set_search(saved.searchSettings()));
      // the session's limits live only as long as its run: the page keeps them
      const down = saved.get('global_download_limit');
      const up = saved.get('global_upload_limit');
      if (down !== 0) {
        await handBack('set_global_download', () => commands.set_global_download(down));
      }
      if (up !== 0) {
        await handBack('set_global_upload', () => commands.set_global_upload(up));
      }
      return 0;
    },
    IndexFromHash: async (hash) => (await torrents)?.list.indexOf(infoHashHex(hash) ?? '') ?? -1,
    get_torrents_to_restore: async () => (await torrents)?.restoreEntries() ?? [],
    get_set_torrent_complete: async (hash) =>
      (await torrents)?.list.get(infoHashHex(hash) ?? '')?.completed ?? '',
    set_torrent_complete_date: async (arg) => {
      const [hash, date] = Array.isArray(arg) ? arg : [];
      if (typeof hash === 'string' && typeof date === 'string') {
        (await torrents)?.update(hash, { completed: date });
      }
      return null;
    },
    add_torrent_alert: (map) =>
      listed !== undefined
        ? takeAdded(listed.store, map)
        : torrents.then((store) => takeAdded(store, map)),
    // Out of the session but still listed: stopped (by the user, or on completion). It stays
    // a record until it is started again.
    torrent_removed_alert: async (hash) => {
      const store = await torrents;
      const row = store?.list.get(infoHashHex(hash) ?? '');
      if (row !== undefined && row.state !== 'stopped') {
        store?.update(row.hash, { state: 'stopped' });
      }
      return null;
    },
    // Removed with its data: the torrent is gone from the list as well.
    torrent_deleted_alert: async (hash) => {
      if (typeof hash === 'string') {
        (await torrents)?.remove(hash);
      }
      return null;
    },
  };
}
