// The settings window's pages, in the order of its page list: every control with its caption
// and where its value lives. The client's options go through their getter and setter; what
// the client forgets at exit (and gets back at start) or never sees is kept in settings.db.
// Nothing here touches the DOM, so the table and its bindings run under node:test.

import type * as Api from '../bridge/api.generated';
import type { SettingKey } from '../stores/settings-store';

// The client's commands that a control may read or write.
export type CommandName = Exclude<keyof typeof Api, 'kEventNames'>;

export type ControlKind = 'check' | 'radio' | 'integer' | 'select' | 'folder' | 'text';

export type ControlValue = boolean | number | string;

export interface Choice {
  text: string;
  value: number | string;
}

// Where a control's value lives; several may be named (a client option that the client
// forgets at exit is stored in settings.db as well, to be handed back at the next start).
export interface Binding {
  get?: CommandName;
  set?: CommandName;
  // After a change, the setter's answer is what the client kept: its getter reports the
  // engine's state, which trails the option (the DHT starts and stops in the background).
  readSetterAnswer?: boolean;
  store?: SettingKey;
  // a layout key of settings.db (the confirmations' "keep asking" boxes)
  layout?: string;
}

export interface ControlSpec {
  id: string;
  kind: ControlKind;
  caption: string;
  binding: Binding;
  // the value when nothing says otherwise, and what "Reset" brings back
  fallback: ControlValue;
  choices?: readonly Choice[];
  min?: number;
  max?: number;
  // a short line under the control
  note?: string;
  // the id of a check box that must be on for this control to matter
  requires?: string;
}

// Parts of a page that are more than a list of controls; settings-window.ts builds them.
export type Special =
  | 'about-version'
  | 'about-credits'
  | 'about-contact'
  | 'data-usage'
  | 'ip-information'
  | 'reopen-sockets'
  | 'adapters'
  | 'ports'
  | 'reset'
  | 'default-client'
  | 'audio-test'
  | 'scheduler'
  | 'check-now';

export interface SectionSpec {
  heading: string;
  controls: readonly ControlSpec[];
  special?: Special;
  // two columns of controls (long lists of short captions)
  columns?: boolean;
  // a short line under the section's controls
  note?: string;
  // shown beside the next section that has it too
  half?: boolean;
}

export interface PageSpec {
  id: string;
  title: string;
  sections: readonly SectionSpec[];
}

const check = (
  id: string,
  caption: string,
  binding: Binding,
  fallback: boolean,
  note?: string,
): ControlSpec => ({
  id,
  kind: 'check',
  caption,
  binding,
  fallback,
  ...(note === undefined ? {} : { note }),
});

// A count the engine takes as an int; -1 and up where -1 means unlimited.
const integer = (
  id: string,
  caption: string,
  binding: Binding,
  fallback: number,
  min = 0,
  max = 2147483647,
): ControlSpec => ({ id, kind: 'integer', caption, binding, fallback, min, max });

const folder = (id: string, caption: string, binding: Binding): ControlSpec => ({
  id,
  kind: 'folder',
  caption,
  binding,
  fallback: '',
});

// "Seconds to show notifications": 10 to 120 seconds in steps of 10, kept in milliseconds.
export const kNotificationTimes: readonly Choice[] = Array.from({ length: 12 }, (_, at) => ({
  text: `${(at + 1) * 10} seconds`,
  value: (at + 1) * 10_000,
}));

// The languages by their own names, by ISO 639-1 code, until the window has asked which are
// found (offerLanguages): English and German ship with the client, others come as "<code>.lng"
// files in the language folder.
let languageChoices: readonly Choice[] = [{ text: 'English', value: 'en' }];
export function offerLanguages(found: readonly { code: string; name: string }[]): void {
  if (found.length > 0) {
    languageChoices = found.map(({ code, name }) => ({ text: name, value: code }));
  }
}

export const kPortTypes: readonly Choice[] = [
  { text: "I'll pick my own port", value: 1 },
  { text: 'Let Windows pick a free port each time Velmora starts', value: 2 },
  { text: 'Pick a random port each time Velmora starts', value: 3 },
];

export const kPages: readonly PageSpec[] = [
  {
    id: 'about',
    title: 'About',
    sections: [
      { heading: 'Version', controls: [], special: 'about-version' },
      { heading: 'Credits', controls: [], special: 'about-credits' },
      { heading: 'Suggestion / Bug Report', controls: [], special: 'about-contact' },
    ],
  },
  {
    id: 'bandwidth',
    title: 'Bandwidth',
    sections: [
      { heading: 'Data Usage', controls: [], special: 'data-usage' },
      { heading: 'IP Information', controls: [], special: 'ip-information' },
    ],
  },
  {
    id: 'client-options',
    title: 'Client Options',
    sections: [
      {
        heading: 'Choking',
        half: true,
        controls: [
          {
            id: 'peers-choking',
            kind: 'radio',
            caption: 'Choking',
            binding: { get: 'get_peers_chok', set: 'set_peers_chok' },
            fallback: 2,
            choices: [
              { text: 'Use Fixed Slots', value: 0 },
              { text: 'Use Rate Based', value: 2 },
              { text: 'Use Bittyrant', value: 3 },
            ],
          },
        ],
      },
      {
        heading: 'Choking - Seeds',
        half: true,
        controls: [
          {
            id: 'seeds-choking',
            kind: 'radio',
            caption: 'Choking - Seeds',
            binding: { get: 'get_seeds_chok', set: 'set_seeds_chok' },
            fallback: 0,
            choices: [
              { text: 'Use Round Robin', value: 0 },
              { text: 'Use Fastest Upload', value: 1 },
              { text: 'Use Anti Leech', value: 2 },
            ],
          },
        ],
      },
      {
        heading: 'Connection',
        special: 'reopen-sockets',
        columns: true,
        controls: [
          check('dht', 'DHT', { get: 'get_dht', set: 'set_dht', readSetterAnswer: true }, true),
          check('lsd', 'LSD', { get: 'get_lsd', set: 'set_lsd' }, true),
          check('nat-pmp', 'NAT-PMP', { get: 'get_nat_pmp', set: 'set_nat_pmp' }, true),
          check('upnp', 'UPnP', { get: 'get_upnp', set: 'set_upnp' }, true),
        ],
      },
      {
        heading: 'Network Adapters - VPN Lock',
        special: 'adapters',
        controls: [
          check(
            'lock-adapter',
            'Network adapter lock',
            { get: 'get_lock_adapter', set: 'set_lock_adapter' },
            false,
            'Listen and connect only through the adapters checked below.',
          ),
        ],
      },
      {
        heading: 'Port Options',
        special: 'ports',
        controls: [
          {
            id: 'port-type',
            kind: 'radio',
            caption: 'Port Options',
            // the client has no getter: the choice is kept here as well
            binding: { set: 'set_port_type', store: 'port_type' },
            fallback: 3,
            choices: kPortTypes,
          },
        ],
      },
      { heading: 'Reset', controls: [], special: 'reset' },
    ],
  },
  {
    id: 'directories',
    title: 'Directories',
    sections: [
      {
        heading: 'Folders',
        controls: [
          folder('auto-load-folder', 'Automatically Load Torrents From', {
            store: 'auto_load_folder',
          }),
          folder('downloads-folder', 'Downloads Folder', {
            get: 'get_user_download_folder',
            set: 'set_downloads_folder',
            store: 'download_folder',
          }),
          folder('geoip-folder', 'Load GeoLite2 Country Database From', {
            store: 'geoip_folder',
          }),
          folder('completed-folder', 'Move Completed Downloads To', {
            get: 'get_completed_downloads_folder',
            set: 'set_completed_downloads_folder',
            store: 'completed_downloads_folder',
          }),
          folder('record-folder', 'Store .vtr Files In', {
            get: 'get_user_torrent_folder',
            set: 'set_torrents_folder',
            store: 'record_folder',
          }),
        ],
      },
    ],
  },
  {
    id: 'scheduler',
    title: 'Scheduler',
    sections: [
      {
        heading: 'Scheduler',
        special: 'scheduler',
        // the week grid brings its own on/off switch
        controls: [],
      },
    ],
  },
  {
    id: 'threat-analysis',
    title: 'Threat Analysis',
    sections: [
      {
        heading: 'Threat Analysis',
        controls: [
          check(
            'threat-analysis',
            'Enable threat analysis systems',
            { store: 'threat_analysis' },
            false,
          ),
          {
            ...check(
              'threat-auto-stop',
              'Automatically stop suspicious torrents',
              { store: 'threat_auto_stop' },
              false,
            ),
            requires: 'threat-analysis',
          },
          {
            ...check(
              'threat-auto-delete',
              'Automatically delete suspicious torrents data',
              { store: 'threat_auto_delete' },
              false,
            ),
            requires: 'threat-analysis',
          },
          {
            id: 'threat-api-key',
            kind: 'text',
            caption: 'API Key',
            binding: { store: 'threat_api_key' },
            fallback: '',
            note: "The report service's public API key: 4 files are looked up a minute",
          },
        ],
      },
    ],
  },
  {
    id: 'torrent-options',
    title: 'Torrent Options',
    sections: [
      {
        heading: 'Auto Management',
        controls: [
          check(
            'auto-management',
            'Enable auto management',
            { get: 'get_auto_management', set: 'set_auto_management' },
            false,
          ),
          check(
            'inactive-torrents',
            'Exclude inactive torrents from queues',
            { get: 'get_inactive_torrents', set: 'set_inactive_torrents' },
            false,
          ),
          check(
            'prefer-seeds',
            'Prefer seeds to downloads',
            { get: 'get_prefer_seeds', set: 'set_prefer_seeds' },
            false,
          ),
        ],
      },
      {
        heading: 'Active Limits',
        columns: true,
        note: 'Downloads, Total and Seeds take -1 for unlimited.',
        controls: [
          integer(
            'active-checking',
            'Checking',
            { get: 'get_active_checking', set: 'set_active_checking' },
            1,
          ),
          integer('active-dht', 'DHT', { get: 'get_dht_limit', set: 'set_dht_limit' }, 88),
          integer(
            'active-downloads',
            'Downloads',
            { get: 'get_downloads_limit', set: 'set_downloads_limit' },
            3,
            -1,
          ),
          integer(
            'active-total',
            'Total',
            { get: 'get_active_limit', set: 'set_active_limit' },
            15,
            -1,
          ),
          integer(
            'active-lsd',
            'LSD',
            { get: 'get_active_lsd_limit', set: 'set_active_lsd_limit' },
            60,
          ),
          integer(
            'active-seeds',
            'Seeds',
            { get: 'get_active_seeds_limit', set: 'set_active_seeds_limit' },
            5,
            -1,
          ),
          integer(
            'active-trackers',
            'Trackers',
            { get: 'get_active_tracker_limit', set: 'set_active_tracker_limit' },
            360,
          ),
        ],
      },
      {
        heading: 'Limits',
        columns: true,
        note: 'Peers per torrent and Upload slots per torrent take -1 for unlimited.',
        controls: [
          integer(
            'max-total-peers',
            'Total peers',
            { get: 'get_max_total_peers', set: 'set_max_total_peers' },
            3000,
          ),
          integer(
            'max-paused-peers',
            'Paused peers',
            { get: 'get_max_paused_peers', set: 'set_max_paused_peers' },
            1000,
          ),
          // the connection limit given to each torrent; -1 is unlimited
          integer(
            'max-slots',
            'Peers per torrent',
            { get: 'get_max_slots', set: 'set_max_slots' },
            -1,
            -1,
          ),
          // the upload-slot limit given to each torrent
          integer(
            'max-peers',
            'Upload slots per torrent',
            { get: 'get_max_peers', set: 'set_max_peers' },
            -1,
            -1,
          ),
        ],
      },
      {
        heading: 'Options',
        controls: [
          check(
            'pre-allocate',
            'Pre allocate files',
            { get: 'get_pre_allocate_files', set: 'set_pre_allocate_files' },
            false,
          ),
        ],
      },
      {
        heading: 'Adding Torrents',
        controls: [
          check(
            'show-magnet-dialog',
            'Show me the Add New Magnet dialog',
            { layout: 'confirm.add-magnet-dialog' },
            true,
          ),
          check(
            'show-torrent-dialog',
            'Show me the Add New Torrent dialog',
            { layout: 'confirm.add-torrent-dialog' },
            true,
          ),
          check('bep53', 'Use BEP53', { get: 'get_bep53', set: 'set_bep53' }, false),
        ],
      },
      {
        heading: 'Audio Notifications',
        special: 'audio-test',
        controls: [
          check(
            'audio-notifications',
            'Play a sound with notifications',
            { store: 'audio_notifications' },
            true,
          ),
        ],
      },
      {
        heading: 'Default BitTorrent Client',
        special: 'default-client',
        controls: [
          check(
            'default-client-check',
            'Always check default status',
            { set: 'set_default_client_check', store: 'default_client_check' },
            true,
          ),
        ],
      },
      {
        heading: 'Deletions',
        columns: true,
        controls: [
          check(
            'ask-delete-category',
            'Ask before deleting categories',
            { layout: 'confirm.delete-category' },
            true,
          ),
          check(
            'ask-delete-history',
            'Ask before deleting the history',
            { layout: 'confirm.delete-history' },
            true,
          ),
          check(
            'ask-delete-torrent',
            'Ask before deleting torrents',
            { layout: 'confirm.delete-torrent' },
            true,
          ),
          check(
            'ask-delete-data',
            'Ask before deleting torrent data',
            { layout: 'confirm.delete-torrent-data' },
            true,
          ),
          check(
            'ask-delete-tracker',
            'Ask before deleting trackers',
            { layout: 'confirm.delete-tracker' },
            true,
          ),
          check(
            'ask-delete-web-seed',
            'Ask before deleting web seeds',
            { layout: 'confirm.delete-web-seed' },
            true,
          ),
        ],
      },
      {
        heading: 'Exit',
        controls: [
          check('ask-exit', 'Let me know before closing', { layout: 'confirm.exit' }, true),
          check(
            'close-tray',
            'Close to tray',
            { set: 'set_tray_close', store: 'close_tray' },
            false,
          ),
        ],
      },
      {
        heading: 'Language',
        controls: [
          {
            id: 'language',
            kind: 'select',
            caption: 'Language',
            binding: { store: 'language' },
            fallback: 'en',
            get choices() {
              return languageChoices;
            },
            note: 'More languages come as .lng files in the language folder.',
          },
        ],
      },
    ],
  },
  {
    id: 'ui-options',
    title: 'UI Options',
    sections: [
      {
        heading: 'Notifications',
        controls: [
          check(
            'show-tray',
            'Show me the tray icon',
            { set: 'set_tray_icon', store: 'show_tray' },
            true,
          ),
          check(
            'show-notifications',
            'Show me notifications',
            { store: 'show_notifications' },
            true,
          ),
          {
            id: 'notification-time',
            kind: 'select',
            caption: 'Seconds to show notifications',
            binding: { store: 'notification_time' },
            fallback: 10_000,
            choices: kNotificationTimes,
          },
        ],
      },
      {
        heading: 'Start Up',
        controls: [
          check(
            'run-at-startup',
            'Run Velmora at system start up',
            { get: 'get_running_startup', set: 'set_running_startup' },
            false,
          ),
        ],
      },
      {
        heading: 'UI',
        controls: [
          check(
            'tray-minimize',
            'Minimize to tray',
            { get: 'get_tray_minimize', set: 'set_tray_minimize', store: 'tray_minimize' },
            false,
          ),
          check(
            'double-click-location',
            'Double click opens file location',
            { store: 'double_click_opens_location' },
            true,
          ),
          check('show-tooltips', 'Show tooltips', { store: 'show_tooltips' }, true),
          check(
            'update-inactive-tabs',
            'Update inactive tabs',
            { store: 'update_inactive_tabs' },
            false,
          ),
          check(
            'update-only-changed',
            'Update only changed torrents',
            { get: 'get_update_only_changed_torrents', set: 'set_update_only_changed_torrents' },
            true,
          ),
          check(
            'tablet-context-menus',
            'Use context menus with Tablet Mode',
            { store: 'tablet_context_menus' },
            true,
          ),
          check('desktop-mode', 'Use Desktop Mode', { store: 'use_desktop_mode' }, true),
        ],
      },
      {
        heading: 'Updates',
        special: 'check-now',
        controls: [
          check(
            'auto-check-updates',
            'Automatically check for updates',
            { store: 'auto_check_updates' },
            true,
          ),
          check(
            'auto-download-updates',
            'Automatically download updates',
            { store: 'auto_download_updates' },
            false,
          ),
        ],
      },
    ],
  },
];

export function allControls(pages: readonly PageSpec[] = kPages): ControlSpec[] {
  return pages.flatMap((page) => page.sections.flatMap((section) => section.controls));
}

export function controlById(id: string): ControlSpec | undefined {
  return allControls().find((control) => control.id === id);
}
