// settings.db: the user's settings that the client keeps only for a run and gets back from the
// pages at every start, and the pages' own layout (columns, sort, splitter ...) by key.

import type { UiValue } from '../bridge/ui-value';
import { migrate, StoreClient, type StoreTransport } from './store-client';

const kSchema = [
  'CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, value)',
  'CREATE TABLE IF NOT EXISTS layout (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)',
];

// Every setting with its default; the default's type is the setting's.
const kDefaults = {
  uploaded_bytes: 0, // the totals of earlier runs
  downloaded_bytes: 0,
  record_folder: '', // '' or a missing folder: the client's own default
  download_folder: '',
  completed_downloads_folder: '',
  default_client_check: true,
  show_tray: true,
  auto_stop: false,
  auto_start: false,
  bandwith_option: 3,
  window_left: 0,
  window_top: 0,
  window_width: 750,
  window_height: 450,
  window_maximized: false,
  log_file_errors: true,
  log_lsd_errors: true,
  log_peer_errors: true,
  log_performance_warnings: true,
  log_port_map_errors: true,
  log_udp_errors: true,
  log_dht_errors: true,
  log_tracker_errors: true,
  log_i2p_errors: true,
  tray_minimize: false,
  close_tray: false,
  search_path_1: '',
  search_limit: 0,
  search_auto: false,
  delete_history_on_exit: false, // the History tab's list is not kept for the next run
  double_click_opens_location: true, // a file's double click shows it in its folder, else opens it
  power_when_complete: 0, // the status bar's "Shutdown" choice: 0 none, else 1..5
  // the session's rate limits (0 unlimited, 1 nothing): the client forgets them at exit
  global_download_limit: 0,
  global_upload_limit: 0,
  // the tabs under the grid
  update_inactive_tabs: false,
  log_connections: true,
  log_time_display: 'time', // 'time', 'date-time' or 'none'
  log_delete_on_exit: false,
  log_limit: 5000,
  saved_trackers: '[]', // JSON list of the trackers the add dialog offers
  auto_check_updates: true, // "Automatically check for updates", at start, at most once a day
  last_update_check: 0, // when the automatic check last ran, in ms since 1970
  // the main window: the grid (desktop mode) or the list (tablet mode), Enter and a double click
  // on a torrent, and the colour theme ('system', 'light', 'dark')
  use_desktop_mode: true,
  theme: 'system',
  // the settings window: what the client keeps no getter for, or never sees
  port_type: 3, // 1 own ports, 2 the system's, 3 random at each start
  locked_adapters: '[]', // JSON list of the adapters' system names the lock keeps to
  auto_load_folder: '', // '' loads nothing automatically
  geoip_folder: '', // '' the country database's own folder in the app data folder
  data_usage_since: 0, // when the totals were last reset, ms since 1970 (0: never)
  threat_analysis: false,
  threat_auto_stop: false,
  threat_auto_delete: false,
  threat_api_key: '',
  audio_notifications: true,
  language: 'en', // ISO 639-1
  // the first-run wizard's: done once it closed
  first_run_done: false,
  show_notifications: true,
  notification_time: 10_000, // ms
  show_tooltips: true,
  tablet_context_menus: true,
  auto_download_updates: false,
} as const;

export type SettingKey = keyof typeof kDefaults;
type Widened<T> = T extends boolean ? boolean : T extends number ? number : string;
export type SettingValue<K extends SettingKey> = Widened<(typeof kDefaults)[K]>;

// The array "set_resumed_settings" reads, by position; its element 6 is not read.
const kResumedOrder: readonly (SettingKey | null)[] = [
  'uploaded_bytes',
  'downloaded_bytes',
  'record_folder',
  'download_folder',
  'completed_downloads_folder',
  'default_client_check',
  null,
  'show_tray',
  'auto_stop',
  'auto_start',
  'bandwith_option',
  'window_left',
  'window_top',
  'window_width',
  'window_height',
  'log_file_errors',
  'log_lsd_errors',
  'log_peer_errors',
  'log_performance_warnings',
  'log_port_map_errors',
  'log_udp_errors',
  'log_dht_errors',
  'log_tracker_errors',
  'tray_minimize',
  'close_tray',
  'window_maximized',
];

// The nine kinds of engine errors "set_logging_events" switches, in its order.
const kLoggingOrder: readonly SettingKey[] = [
  'log_file_errors',
  'log_lsd_errors',
  'log_peer_errors',
  'log_performance_warnings',
  'log_port_map_errors',
  'log_udp_errors',
  'log_dht_errors',
  'log_tracker_errors',
  'log_i2p_errors',
];

const kSearchOrder: readonly SettingKey[] = ['search_path_1', 'search_limit', 'search_auto'];

function isSettingKey(key: unknown): key is SettingKey {
  return typeof key === 'string' && Object.hasOwn(kDefaults, key);
}

// The client reads yes/no as an integer other than 0.
function forClient(value: boolean | number | string): number | string {
  return typeof value === 'boolean' ? Number(value) : value;
}

export class SettingsStore {
  private readonly values = new Map<SettingKey, boolean | number | string>();
  private readonly layouts = new Map<string, string>();
  private readonly watchers = new Set<(key: SettingKey) => void>();

  private constructor(private readonly client: StoreClient) {}

  // Creates or upgrades settings.db and reads it. A stored value of the wrong type reads as
  // the default.
  static async open(transport: StoreTransport): Promise<SettingsStore> {
    const store = new SettingsStore(new StoreClient('settings', transport));
    await migrate(store.client, kSchema);
    for (const [key, value] of await store.client.rows('SELECT key, value FROM settings')) {
      if (isSettingKey(key)) {
        const otherwise = kDefaults[key];
        if (typeof otherwise === 'boolean' && typeof value === 'number') {
          store.values.set(key, value !== 0);
        } else if (typeof value === typeof otherwise) {
          store.values.set(key, value as number | string);
        }
      }
    }
    for (const [key, value] of await store.client.rows('SELECT key, value FROM layout')) {
      if (typeof key === 'string' && typeof value === 'string') {
        store.layouts.set(key, value);
      }
    }
    return store;
  }

  // The defaults, for a page whose settings.db cannot be read.
  static defaults(): SettingsStore {
    return new SettingsStore(
      new StoreClient('settings', () => Promise.reject(new Error('closed'))),
    );
  }

  get<K extends SettingKey>(key: K): SettingValue<K> {
    return (this.values.get(key) ?? kDefaults[key]) as SettingValue<K>;
  }

  // Takes effect at once; the promise settles when it is stored.
  async set<K extends SettingKey>(key: K, value: SettingValue<K>): Promise<void> {
    this.values.set(key, value);
    this.watchers.forEach((watcher) => watcher(key));
    await this.client.run(
      'INSERT INTO settings (key, value) VALUES (?, ?) ' +
        'ON CONFLICT (key) DO UPDATE SET value = excluded.value',
      [key, value],
    );
  }

  // A value another window stored: this copy follows without writing it again.
  adopt(key: string, value: unknown): void {
    if (isSettingKey(key) && typeof value === typeof kDefaults[key]) {
      this.values.set(key, value as boolean | number | string);
      this.watchers.forEach((watcher) => watcher(key));
    }
  }

  // Told of each setting set here or adopted from another window; returns the unsubscribe.
  watch(watcher: (key: SettingKey) => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }

  adoptLayout(key: string, value: UiValue): void {
    this.layouts.set(key, JSON.stringify(value));
  }

  // The argument of "set_resumed_settings".
  resumedSettings(): UiValue[] {
    return kResumedOrder.map((key) => (key === null ? 0 : forClient(this.get(key))));
  }

  // The argument of "set_logging_events".
  loggingEvents(): UiValue[] {
    return kLoggingOrder.map((key) => forClient(this.get(key)));
  }

  // The argument of "set_search": catalogue path, result limit, adaptive.
  searchSettings(): UiValue[] {
    return kSearchOrder.map((key) => forClient(this.get(key)));
  }

  // A layout value as it was stored (JSON of the pages' choosing), or undefined.
  layout(key: string): UiValue | undefined {
    const text = this.layouts.get(key);
    return text === undefined ? undefined : (JSON.parse(text) as UiValue);
  }

  async setLayout(key: string, value: UiValue): Promise<void> {
    const text = JSON.stringify(value);
    this.layouts.set(key, text);
    await this.client.run(
      'INSERT INTO layout (key, value) VALUES (?, ?) ' +
        'ON CONFLICT (key) DO UPDATE SET value = excluded.value',
      [key, text],
    );
  }
}
