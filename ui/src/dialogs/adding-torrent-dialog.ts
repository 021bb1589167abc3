// The pre-add dialogs: "Add New Torrent" before a torrent file is added, "Add New Magnet" once
// a magnet link's metadata came. The user picks the files and their priorities, the trackers,
// the root's name, the folder, pre-allocation (files only) and whether to start; the client
// reads the answer and then asks for the priorities, which are kept here until it has them.

import { type DeletionCommands, deleteTorrent } from '../actions/torrent-deletion';
import type { UiValue } from '../bridge/ui-value';
import { FileTree, FileTreeModel } from '../components/file-tree';
import { sizeText } from '../list/format';
import type { PageFunctions } from '../stores/page-functions';
import type { TorrentRow } from '../stores/torrent-row';
import type { AskSettings } from './delete-torrent-dialog';
import { keepsAsking, kNo, kYes } from './dialog-values';
import { chooseFolder, type FolderLister } from './folder-chooser';
import { showModal } from './modal-dialog';
import {
  addAnswer,
  cancelAnswer,
  kShowMagnetDialogKey,
  kShowTorrentDialogKey,
  PendingPriorities,
  type PreAddChoices,
  type PreAddTorrent,
  readMetadataMap,
  readPreAddMap,
  renameProblem,
  trackerLines,
} from './pre-add-values';

export type PreAddKind = 'torrent' | 'magnet';

export interface PreAddCommands extends DeletionCommands {
  get_user_download_folder(): Promise<UiValue>;
}

// The part of the torrent list the dialogs use.
export interface PreAddTorrents {
  list: { get(hash: string): TorrentRow | undefined };
  applyAdded(map: UiValue): string | null;
  update(hash: string, changes: Partial<Omit<TorrentRow, 'hash'>>): boolean;
  remove(...hashes: string[]): number;
}

export interface PreAddPorts {
  commands: PreAddCommands;
  settings: Promise<AskSettings>;
  torrents: Promise<PreAddTorrents>;
  listFolder: FolderLister;
}

export interface PreAddResult {
  answer: UiValue[];
  // the files' priorities when the torrent is added, null when it is not
  priorities: number[] | null;
  choices: PreAddChoices | null;
}

const kTexts: Record<PreAddKind, { caption: string }> = {
  torrent: { caption: 'Add New Torrent' },
  magnet: { caption: 'Add New Magnet' },
};

let nextId = 1;

function summaryText(model: FileTreeModel): string {
  const files = model.fileCount === 1 ? '1 file' : `${model.fileCount} files`;
  if (model.fileCount === 0) {
    return 'No files known yet';
  }
  return `${files}, ${sizeText(model.totalSize)}; to download: ${sizeText(model.wantedSize)}`;
}

function labelled(text: string, field: HTMLElement): HTMLLabelElement {
  const label = document.createElement('label');
  label.htmlFor = field.id;
  label.textContent = text;
  return label;
}

function checkBox(
  text: string,
  checked: boolean,
): { label: HTMLLabelElement; box: HTMLInputElement } {
  const label = document.createElement('label');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = checked;
  label.append(box, ` ${text}`);
  return { label, box };
}

// Shows the dialog for one torrent; `torrent` carries the trackers and the folder to offer.
export async function showPreAddDialog(
  kind: PreAddKind,
  torrent: PreAddTorrent,
  settings: AskSettings,
  listFolder: FolderLister,
): Promise<PreAddResult> {
  const id = `pre-add-${nextId++}`;
  const model = new FileTreeModel(torrent.paths, torrent.sizes);
  const tree = new FileTree(model);
  let nameField!: HTMLInputElement;
  let folderField!: HTMLInputElement;
  let trackersField!: HTMLTextAreaElement;
  let allocate: HTMLInputElement | null = null;
  let start!: HTMLInputElement;
  let message!: HTMLElement;
  // what "Add Torrent" accepted; set by `accept`, read once the dialog closed
  const chosen: { choices: PreAddChoices | null } = { choices: null };

  const show = (text: string): void => {
    message.textContent = text;
    message.hidden = text === '';
  };

  const body = (parent: HTMLElement): void => {
    parent.classList.add('pre-add');
    const title = document.createElement('p');
    title.className = 'pre-add-name';
    title.textContent = torrent.name;
    const summary = document.createElement('p');
    summary.className = 'pre-add-summary';
    summary.setAttribute('aria-live', 'polite');
    summary.textContent = summaryText(model);
    tree.onChange = () => {
      summary.textContent = summaryText(model);
    };

    const files = document.createElement('section');
    files.className = 'pre-add-files';
    files.append(tree.element);

    const options = document.createElement('section');
    options.className = 'pre-add-options';
    nameField = document.createElement('input');
    nameField.id = `${id}-name`;
    nameField.type = 'text';
    nameField.spellcheck = false;
    nameField.autocomplete = 'off';
    nameField.value = torrent.name;
    nameField.addEventListener('input', () => {
      show('');
      model.renameRoot(nameField.value === '' ? torrent.name : nameField.value);
      tree.render();
    });
    folderField = document.createElement('input');
    folderField.id = `${id}-folder`;
    folderField.type = 'text';
    folderField.spellcheck = false;
    folderField.autocomplete = 'off';
    folderField.value = torrent.savePath;
    folderField.addEventListener('input', () => show(''));
    const browse = document.createElement('button');
    browse.type = 'button';
    browse.textContent = 'Browse…';
    browse.setAttribute('aria-label', 'Choose the folder to save to');
    browse.addEventListener('click', () => {
      void chooseFolder(folderField.value.trim() || torrent.savePath, listFolder).then((path) => {
        if (path !== null) {
          folderField.value = path;
          show('');
        }
        folderField.focus();
      });
    });
    const folderRow = document.createElement('div');
    folderRow.className = 'pre-add-folder';
    folderRow.append(folderField, browse);
    trackersField = document.createElement('textarea');
    trackersField.id = `${id}-trackers`;
    trackersField.rows = 4;
    trackersField.spellcheck = false;
    trackersField.wrap = 'off';
    trackersField.placeholder = 'One tracker address per line';
    trackersField.value = torrent.trackers.join('\n');
    options.append(
      labelled('Rename', nameField),
      nameField,
      labelled('Save To', folderField),
      folderRow,
      labelled('Trackers', trackersField),
      trackersField,
    );
    if (kind === 'torrent') {
      const preAllocate = checkBox('Pre allocate files', torrent.preAllocate);
      allocate = preAllocate.box;
      options.append(preAllocate.label);
    }
    const startBox = checkBox('Start Torrent', true);
    start = startBox.box;
    options.append(startBox.label);

    const columns = document.createElement('div');
    columns.className = 'pre-add-columns';
    columns.append(files, options);

    const showKey = kind === 'torrent' ? kShowTorrentDialogKey : kShowMagnetDialogKey;
    const always = checkBox('Always show this dialog', true);
    always.label.className = 'pre-add-always';
    always.box.addEventListener('change', () => {
      settings
        .setLayout(showKey, always.box.checked)
        .catch((error: unknown) => console.error('velmora: settings.db', error));
    });
    message = document.createElement('p');
    message.className = 'modal-message';
    message.setAttribute('role', 'alert');
    message.hidden = true;
    parent.append(title, summary, columns, always.label, message);
    tree.render();
    tree.schedule(); // again once the dialog is in the page and the tree has its height
  };

  const accept = (value: number): boolean => {
    if (value !== kYes) {
      return true;
    }
    const name = nameField.value;
    const problem = renameProblem(name);
    if (problem !== null) {
      show(problem);
      nameField.focus();
      return false;
    }
    const folder = folderField.value.trim();
    if (!folder.startsWith('/')) {
      show('Enter the full path of the folder to save to, starting with "/".');
      folderField.focus();
      return false;
    }
    chosen.choices = {
      start: start.checked,
      name,
      originalName: torrent.name,
      trackers: trackerLines(trackersField.value),
      saveFolder: folder,
      preAllocate: allocate?.checked ?? false,
    };
    return true;
  };

  const closed = await showModal({
    caption: kTexts[kind].caption,
    cancelValue: kNo,
    buttons: [
      { text: 'Add Torrent', value: kYes },
      { text: 'Delete Torrent', value: kNo },
    ],
    focusButton: 0,
    body,
    accept,
  });
  const { choices } = chosen;
  if (closed !== kYes || choices === null) {
    return { answer: cancelAnswer(), priorities: null, choices: null };
  }
  return { answer: addAnswer(choices), priorities: model.priorities(), choices };
}

// One pre-add dialog at a time: a torrent added while one is open waits for its turn.
let queue: Promise<unknown> = Promise.resolve();
function inTurn<T>(run: () => Promise<T>): Promise<T> {
  const next = queue.then(run, run);
  queue = next.catch(() => undefined);
  return next;
}

// A page whose settings cannot be read shows the dialogs, as the defaults say.
const kAlwaysAsk: AskSettings = {
  layout: () => undefined,
  setLayout: () => Promise.resolve(),
};

// The page functions of the adds: "pre_add_torrent", "show_magnet_options",
// "get_files_prioraty", and "metadata_received_alert_stopped", whose files the magnet's
// dialog shows (then handed on to `chain`'s function of that name, when it has one).
export function preAddPageFunctions(ports: PreAddPorts, chain: PageFunctions = {}): PageFunctions {
  const pending = new PendingPriorities();
  const metadata = new Map<string, PreAddTorrent>();
  const settings = ports.settings.catch((error: unknown) => {
    console.error('velmora: settings.db cannot be used; the dialogs are shown', error);
    return kAlwaysAsk;
  });
  const torrents = ports.torrents.catch(() => null);
  const downloadFolder = async (): Promise<string> => {
    const folder = await ports.commands.get_user_download_folder();
    return typeof folder === 'string' ? folder : '';
  };

  const preAddTorrent = async (map: UiValue): Promise<UiValue> => {
    const torrent = readPreAddMap(map);
    if (torrent === null) {
      return cancelAnswer();
    }
    const asked = await settings;
    const defaults: PreAddChoices = {
      start: true,
      name: torrent.name,
      originalName: torrent.name,
      trackers: torrent.trackers,
      saveFolder: torrent.savePath,
      preAllocate: torrent.preAllocate,
    };
    if (!keepsAsking(asked.layout(kShowTorrentDialogKey))) {
      return addAnswer(defaults);
    }
    const result = await inTurn(() =>
      showPreAddDialog('torrent', torrent, asked, ports.listFolder),
    );
    if (result.priorities !== null && result.choices !== null) {
      const { choices } = result;
      pending.keep(torrent.hash, result.priorities, choices.start);
      if (!choices.start) {
        // stored stopped, it is never announced: the list takes it as the dialog left it
        const store = await torrents;
        if (
          store?.applyAdded({
            ...(map as Record<string, UiValue>),
            name: choices.name,
            save_path: choices.saveFolder,
            trackers: choices.trackers.map((name) => ({ name })),
          })
        ) {
          store.update(torrent.hash, { state: 'stopped' });
        }
      }
    }
    return result.answer;
  };

  const showMagnetOptions = async (hash: UiValue): Promise<UiValue> => {
    const key = typeof hash === 'string' ? hash.toLowerCase() : '';
    const row = (await torrents)?.list.get(key);
    const known = metadata.get(key);
    metadata.delete(key);
    const torrent: PreAddTorrent = {
      ...(known ?? {
        hash: key,
        name: row?.name ?? key,
        totalSize: row?.sizeBytes ?? 0,
        paths: [],
        sizes: [],
        preAllocate: false,
        comment: '',
      }),
      trackers: row?.trackers ?? [],
      savePath: await downloadFolder(),
    };
    const asked = await settings;
    if (!keepsAsking(asked.layout(kShowMagnetDialogKey))) {
      return addAnswer({
        start: true,
        name: torrent.name,
        originalName: torrent.name,
        trackers: torrent.trackers,
        saveFolder: torrent.savePath,
        preAllocate: false,
      });
    }
    const result = await inTurn(() => showPreAddDialog('magnet', torrent, asked, ports.listFolder));
    if (result.priorities !== null && result.choices !== null) {
      pending.keep(key, result.priorities, result.choices.start);
    } else if (key !== '') {
      // "Delete Torrent": the client holds it stopped with its record; once it has the
      // answer, both go
      setTimeout(() => {
        void (async () => {
          // stopped for the dialog: out of the session already
          await deleteTorrent(ports.commands, key, false, '', false);
          (await torrents)?.remove(key);
        })().catch((error: unknown) => console.error('velmora: do_delete_torrent', error));
      }, 0);
    }
    return result.answer;
  };

  return {
    pre_add_torrent: preAddTorrent,
    show_magnet_options: showMagnetOptions,
    // what the dialog chose for a torrent it just added, else what the page keeps for it
    get_files_prioraty: (hash) => {
      const chosen = pending.take(hash);
      return chosen.length > 0 ? chosen : (chain.get_files_prioraty?.(hash) ?? []);
    },
    metadata_received_alert_stopped: (map) => {
      const torrent = readMetadataMap(map);
      if (torrent !== null) {
        metadata.set(torrent.hash, torrent);
      }
      return chain.metadata_received_alert_stopped?.(map) ?? null;
    },
  };
}
