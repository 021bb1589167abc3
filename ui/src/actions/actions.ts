// The one action table of the main window: the toolbar's buttons, the control strip, the
// torrent context menus and the keyboard name an action here and nothing else, so a caption,
// a shortcut and the rule that enables it are written once.

import type * as Api from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import { restoreEntryOf, type TorrentRow } from '../stores/torrent-row';
import type { DeleteKind } from '../dialogs/dialog-values';
import { kQueueChoices, kTorrentOptions, rateChoices, type TorrentOption } from './choices';
import { type DeletionCommands, deleteTorrent } from './torrent-deletion';

export type ActionCommands = Pick<
  typeof Api,
  | 'do_pause_torrent'
  | 'do_resume_torrent'
  | 'do_start_torrent'
  | 'do_stop_torrent'
  | 'do_recheck_torrent'
  | 'do_clear_error'
  | 'set_torrent_download'
  | 'set_torrent_upload'
  | 'set_sequential_download'
  | 'set_share_mode'
  | 'set_super_seeding'
  | 'set_upload_mode'
  | 'toggle_queue'
  | 'pause_all_torrents'
  | 'stop_all'
> &
  DeletionCommands;

// What the window lends the actions: the selected torrents and where their changes are kept.
export interface ActionHost {
  readonly commands: ActionCommands;
  selectedRows(): readonly TorrentRow[];
  update(hash: string, changes: Partial<Omit<TorrentRow, 'hash'>>): void;
  // every torrent of the list, or none
  selectAll(all: boolean): void;
  sessionPaused: boolean;
  // the "Download Torrent" dialog, resolved once it closes
  openAddDialog(): Promise<void>;
  // "Create Torrent" and "Torrent Editor", resolved once they close
  openCreateDialog?(): Promise<void>;
  openEditDialog?(): Promise<void>;
  // the categories a torrent may be given, in the list's order
  categories(): readonly string[];
  // "Add Category": the name added, or null when the dialog was left
  addCategory(): Promise<string | null>;
  // true to go on with the deletion: the user said "Yes", or not to be asked
  confirmDelete(kind: DeleteKind, count: number): Promise<boolean>;
  // Takes the row out of the list: at once, or when the client reports the torrent removed
  // from its session.
  removeRow(hash: string, when: 'now' | 'removed'): void;
  // the settings window (main-settings.htm), or the one already open brought forward
  openSettings?(): void;
  // "Threat Check": each torrent's files looked up in the report service
  threatCheck?(hashes: readonly string[]): void;
}

// The selection as the rules see it: how many torrents are in each queue state.
export interface SelectionSummary {
  count: number;
  started: number;
  paused: number;
  stopped: number;
}

export function summarize(rows: Iterable<TorrentRow>): SelectionSummary {
  const summary = { count: 0, started: 0, paused: 0, stopped: 0 };
  for (const row of rows) {
    summary.count += 1;
    summary[row.state] += 1;
  }
  return summary;
}

type Argument = number | boolean | string;

interface Action {
  text: string;
  // the caption when several torrents are chosen
  textMany?: string;
  shortcut?: string;
  enabled(selection: SelectionSummary): boolean;
  perform?(host: ActionHost, argument?: Argument): Promise<void>;
}

const always = (): boolean => true;
// A screen of its own that this window does not open yet.
const later = (): boolean => false;
const any = (s: SelectionSummary): boolean => s.count > 0;
const inSession = (s: SelectionSummary): boolean => s.started + s.paused > 0;

function yes(value: UiValue): boolean {
  return value === true || (typeof value === 'number' && value !== 0);
}

// Each selected torrent in the session in turn; the engine answers asynchronously anyway.
async function eachInSession(
  host: ActionHost,
  send: (row: TorrentRow) => Promise<unknown>,
): Promise<void> {
  for (const row of host.selectedRows()) {
    if (row.state !== 'stopped') {
      await send(row);
    }
  }
}

// The data a torrent keeps on disk: its name in its save folder.
export function dataPathOf(row: TorrentRow): string {
  if (row.savePath === '' || row.name === '') {
    return '';
  }
  return row.savePath.endsWith('/') ? row.savePath + row.name : `${row.savePath}/${row.name}`;
}

// A torrent in the session leaves the list once the client reports it removed; one out of
// it hears nothing more from the client, so it goes at once.
async function deleteSelected(host: ActionHost, kind: DeleteKind): Promise<void> {
  const rows = host.selectedRows();
  if (rows.length === 0 || !(await host.confirmDelete(kind, rows.length))) {
    return;
  }
  for (const row of rows) {
    const inSession = row.state !== 'stopped';
    if (inSession) {
      host.removeRow(row.hash, 'removed');
    }
    await deleteTorrent(
      host.commands,
      row.hash,
      kind === 'delete-data',
      dataPathOf(row),
      inSession,
    );
    if (!inSession) {
      host.removeRow(row.hash, 'now');
    }
  }
}

const kOptionCommands: Record<
  Exclude<TorrentOption, 'clearError'>,
  keyof Pick<
    ActionCommands,
    'set_sequential_download' | 'set_share_mode' | 'set_super_seeding' | 'set_upload_mode'
  >
> = {
  sequentialDownload: 'set_sequential_download',
  shareMode: 'set_share_mode',
  superSeeding: 'set_super_seeding',
  uploadMode: 'set_upload_mode',
};

function isOption(value: Argument | undefined): value is TorrentOption {
  return kTorrentOptions.some((choice) => choice.value === value);
}

function limitAction(direction: 'download' | 'upload', text: string): Action {
  return {
    text,
    enabled: any,
    async perform(host, argument) {
      const value = typeof argument === 'number' ? argument : -1;
      for (const row of host.selectedRows()) {
        // a stopped torrent takes its limit when it is started again
        if (row.state !== 'stopped') {
          await (direction === 'download'
            ? host.commands.set_torrent_download(row.hash, value)
            : host.commands.set_torrent_upload(row.hash, value));
        }
        host.update(
          row.hash,
          direction === 'download' ? { downloadLimit: value } : { uploadLimit: value },
        );
      }
    },
  };
}

export const kActions = {
  'add-torrent': {
    text: 'Add Torrent',
    enabled: always,
    perform: (host) => host.openAddDialog(),
  },
  'create-torrent': {
    text: 'Create Torrent',
    enabled: always,
    perform: async (host) => host.openCreateDialog?.(),
  },
  'torrent-editor': {
    text: 'Torrent Editor',
    enabled: always,
    perform: async (host) => host.openEditDialog?.(),
  },
  'pause-all': {
    text: 'Pause All Torrents',
    enabled: always,
    async perform(host) {
      const paused = await host.commands.pause_all_torrents(!host.sessionPaused);
      host.sessionPaused = yes(paused);
    },
  },
  'stop-all': {
    text: 'Stop All Torrents',
    enabled: always,
    async perform(host) {
      await host.commands.stop_all();
    },
  },
  'client-settings': {
    text: 'Client Settings',
    enabled: always,
    perform(host) {
      host.openSettings?.();
      return Promise.resolve();
    },
  },
  'user-guide': { text: 'User Guide', enabled: later },

  // argument: false clears the selection
  'select-all': {
    text: 'Select All',
    enabled: always,
    perform(host, argument) {
      host.selectAll(argument !== false);
      return Promise.resolve();
    },
  },
  'multi-select': { text: 'Multi Select', enabled: later },
  sort: { text: 'Sort', enabled: later },
  start: {
    text: 'Start/Resume Torrent',
    textMany: 'Start/Resume Torrents',
    shortcut: 'Ctrl+Shift+S',
    enabled: (s) => s.paused + s.stopped > 0,
    async perform(host) {
      for (const row of host.selectedRows()) {
        if (row.state === 'stopped') {
          const entry = restoreEntryOf(row);
          await host.commands.do_start_torrent(row.hash, 0, entry.trackers ?? [], entry.web ?? [], [
            entry.sequential_download ?? 0,
            entry.upload_mode ?? 0,
            entry.share_mode ?? 0,
            entry.super_seeding ?? 0,
            row.uploadLimit,
            row.downloadLimit,
          ]);
          host.update(row.hash, { state: 'started' });
        } else if (yes(await host.commands.do_resume_torrent(row.hash))) {
          host.update(row.hash, { state: 'started' });
        }
      }
    },
  },
  pause: {
    text: 'Pause Torrent',
    textMany: 'Pause Torrents',
    shortcut: 'Ctrl+Shift+P',
    enabled: (s) => s.started > 0,
    async perform(host) {
      await eachInSession(host, async (row) => {
        if (yes(await host.commands.do_pause_torrent(row.hash))) {
          host.update(row.hash, { state: 'paused' });
        }
      });
    },
  },
  stop: {
    text: 'Stop Torrent',
    textMany: 'Stop Torrents',
    enabled: inSession,
    // the client's removal event marks the row stopped once its record is written
    perform: (host) => eachInSession(host, (row) => host.commands.do_stop_torrent(row.hash)),
  },
  delete: {
    text: 'Delete Torrent',
    textMany: 'Delete Torrents',
    shortcut: 'Delete',
    enabled: any,
    perform: (host) => deleteSelected(host, 'delete'),
  },
  'delete-data': {
    text: 'Delete Torrent And Data',
    enabled: any,
    perform: (host) => deleteSelected(host, 'delete-data'),
  },
  // argument: the category's name, '' for none
  category: {
    text: 'Category',
    enabled: any,
    async perform(host, argument) {
      if (typeof argument !== 'string') {
        return;
      }
      for (const row of host.selectedRows()) {
        host.update(row.hash, { category: argument });
      }
      await Promise.resolve();
    },
  },
  // a new category, given at once to the chosen torrents
  'new-category': {
    text: 'New Category\u2026',
    enabled: any,
    async perform(host) {
      const rows = host.selectedRows();
      const name = await host.addCategory();
      if (name !== null) {
        for (const row of rows) {
          host.update(row.hash, { category: name });
        }
      }
    },
  },
  directory: { text: 'Directory', enabled: later },
  recheck: {
    text: 'Recheck Torrent',
    textMany: 'Recheck Torrents',
    enabled: inSession,
    perform: (host) => eachInSession(host, (row) => host.commands.do_recheck_torrent(row.hash)),
  },
  'clear-error': {
    text: 'Clear Error',
    enabled: inSession,
    perform: (host) => eachInSession(host, (row) => host.commands.do_clear_error(row.hash)),
  },
  'threat-check': {
    text: 'Threat Check',
    textMany: 'Threat Check Torrents',
    enabled: any,
    perform: (host) => {
      host.threatCheck?.(host.selectedRows().map((row) => row.hash));
      return Promise.resolve();
    },
  },
  'download-limit': limitAction('download', 'Download Limit'),
  'upload-limit': limitAction('upload', 'Upload Limit'),
  // argument: the option of kTorrentOptions, turned over for each torrent
  option: {
    text: 'Torrent Options',
    enabled: inSession,
    async perform(host, argument) {
      if (!isOption(argument)) {
        return;
      }
      await eachInSession(host, async (row) => {
        if (argument === 'clearError') {
          await host.commands.do_clear_error(row.hash);
          return;
        }
        const on = !row[argument];
        await host.commands[kOptionCommands[argument]](row.hash, on ? 1 : 0);
        host.update(row.hash, { [argument]: on });
      });
    },
  },
  // argument: true to the top, false to the bottom
  queue: {
    text: 'Queue Position',
    enabled: inSession,
    perform: (host, argument) =>
      eachInSession(host, (row) => host.commands.toggle_queue(row.hash, argument === true ? 1 : 0)),
  },
} satisfies Record<string, Action>;

export type ActionName = keyof typeof kActions;

export function isActionName(name: string): name is ActionName {
  return Object.hasOwn(kActions, name);
}

export function actionText(name: ActionName, count = 1): string {
  const action: Action = kActions[name];
  return count > 1 && action.textMany !== undefined ? action.textMany : action.text;
}

// The action a key press stands for, as "Ctrl+Shift+P"; undefined for none.
export function actionForKey(key: {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}): ActionName | undefined {
  const parts = [key.ctrlKey ? 'Ctrl' : '', key.altKey ? 'Alt' : '', key.shiftKey ? 'Shift' : ''];
  const name = key.key.length === 1 ? key.key.toUpperCase() : key.key;
  const pressed = [...parts.filter((part) => part !== ''), name].join('+');
  return (Object.keys(kActions) as ActionName[]).find(
    (each) => (kActions[each] as Action).shortcut === pressed,
  );
}

export class Actions {
  constructor(private readonly host: ActionHost) {}

  get sessionPaused(): boolean {
    return this.host.sessionPaused;
  }

  set sessionPaused(paused: boolean) {
    this.host.sessionPaused = paused;
  }

  summary(): SelectionSummary {
    return summarize(this.host.selectedRows());
  }

  enabled(name: ActionName, summary = this.summary()): boolean {
    return (kActions[name] as Action).enabled(summary);
  }

  // Runs an enabled action; a disabled one does nothing.
  async run(name: ActionName, argument?: Argument): Promise<void> {
    const action: Action = kActions[name];
    if (action.enabled(this.summary())) {
      await action.perform?.(this.host, argument);
    }
  }
}

// A torrent context menu's entries: an action, an action with its choice, or a submenu.
export type MenuEntry<N extends string = ActionName> =
  | {
      action: N;
      text?: string;
      argument?: Argument;
      checked?: boolean | undefined;
      // one of several choices, whatever its argument
      radio?: boolean;
    }
  | { text: string; entries: MenuEntry<N>[] };

// The choices of the strip's list buttons and of the one-torrent menu's submenus; `one` marks
// its current choices.
export function choiceMenu(
  action: 'download-limit' | 'upload-limit' | 'option' | 'queue',
  one?: TorrentRow,
): MenuEntry[] {
  if (action === 'option') {
    return kTorrentOptions.map((choice) => ({
      action,
      text: choice.text,
      argument: choice.value,
      checked: choice.value === 'clearError' ? undefined : one?.[choice.value],
    }));
  }
  if (action === 'queue') {
    return kQueueChoices.map((choice) => ({ action, text: choice.text, argument: choice.value }));
  }
  const current = one?.[action === 'download-limit' ? 'downloadLimit' : 'uploadLimit'];
  return rateChoices('torrent').map((choice) => ({
    action,
    text: choice.text,
    argument: choice.value,
    checked: current === undefined ? undefined : current === choice.value,
  }));
}

// The categories to choose from: none, each of the list, and a new one. `one` marks its own.
export function categoryMenu(categories: readonly string[], one?: TorrentRow): MenuEntry[] {
  const choice = (text: string, name: string): MenuEntry => ({
    action: 'category',
    text,
    argument: name,
    radio: true,
    checked: one === undefined ? undefined : one.category === name,
  });
  return [
    choice('No Category', ''),
    ...categories.map((name) => choice(name, name)),
    { action: 'new-category' },
  ];
}

// The menu for the chosen torrents: the full one for one torrent, the short one for several.
export function torrentMenu(
  rows: readonly TorrentRow[],
  categories: readonly string[] = [],
): MenuEntry[] {
  const deleteMenu: MenuEntry = {
    text: 'Delete',
    entries: [{ action: 'delete' }, { action: 'delete-data' }],
  };
  const one = rows.length === 1 ? rows[0] : undefined;
  if (one === undefined) {
    return [
      { action: 'start', text: actionText('start', 2) },
      { action: 'pause', text: actionText('pause', 2) },
      { action: 'stop', text: actionText('stop', 2) },
      deleteMenu,
      { action: 'recheck', text: actionText('recheck', 2) },
      { action: 'threat-check', text: actionText('threat-check', 2) },
    ];
  }
  return [
    { action: 'start' },
    { action: 'pause' },
    { action: 'stop' },
    deleteMenu,
    { text: 'Directory', entries: [{ action: 'directory', text: 'Move To' }] },
    { action: 'recheck' },
    { action: 'clear-error' },
    { action: 'threat-check', text: 'Threat Check Torrent' },
    { text: 'Options', entries: choiceMenu('option', one) },
    { text: 'Upload Limit', entries: choiceMenu('upload-limit', one) },
    { text: 'Download Limit', entries: choiceMenu('download-limit', one) },
    { text: 'Category', entries: categoryMenu(categories, one) },
    { text: 'Queue', entries: choiceMenu('queue') },
  ];
}
