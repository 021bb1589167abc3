// "Torrent Editor": torrent files given new outer data (trackers, web seeds, comment, creator,
// nodes, collections, similar torrents) around their unchanged content, so each keeps its
// hash. The client edits one file per call and says nothing on success; a failure comes as its
// error event, which names the file and which the page also shows as a notification.

import type { UiValue } from '../bridge/ui-value';
import type { NoteInput } from '../events/note-stack';
import { listTabs, messageLine, pathField, textField, uniqueId } from './creation-form';
import {
  baseName,
  checkEditFiles,
  checkLists,
  createdName,
  editArguments,
  type EditForm,
  folderOf,
  isListProblem,
  textOr,
} from './creation-values';
import { kNo } from './dialog-values';
import { errorText } from '../events/event-reports';
import { chooseFolder, choosePath, type FolderLister } from './folder-chooser';
import { showModal } from './modal-dialog';

export interface EditTorrentPorts {
  do_edit_torrent(a0: UiValue): Promise<UiValue>;
  file_exists(a0: UiValue): Promise<UiValue>;
  get_user_download_folder(): Promise<UiValue>;
  // lists folders and files
  listPaths: FolderLister;
  notify(note: NoteInput): void;
}

const kEdit = 1;
// How long after its answer a file's error event may still come in (ms).
const kLateErrorMs = 150;
const kErrorEvents = ['vtr_error', 'create_torrent_error'] as const;

export interface EditOutcome {
  file: string;
  target: string;
  error: string | null;
}

function at(arg: UiValue, index: number): UiValue | undefined {
  return Array.isArray(arg) ? arg[index] : undefined;
}

function errorOf(arg: UiValue): string {
  const message = at(arg, 0);
  const kind = at(arg, 2);
  const index = at(arg, 3);
  return errorText(
    typeof message === 'string' ? message : '',
    typeof kind === 'number' ? kind : -1,
    typeof index === 'number' ? index : -1,
  );
}

// Edits one file, listening meanwhile for an error event that names it.
async function editOne(
  ports: EditTorrentPorts,
  form: EditForm,
  file: string,
): Promise<EditOutcome> {
  const name = baseName(file);
  const folder = form.saveFolder.trim().replace(/(.)\/+$/, '$1');
  const target = folder === '' ? file : `${folder === '/' ? '' : folder}/${name}`;
  let error: string | null = null;
  const listener = (event: Event): void => {
    const arg = (event as CustomEvent<UiValue>).detail;
    // a failed read names the file as given, a failed write as a torrent file
    const named = at(arg, 1);
    if ((named === name || named === createdName(target)) && error === null) {
      error = errorOf(arg);
    }
  };
  for (const event of kErrorEvents) {
    window.addEventListener(`velmora:${event}`, listener);
  }
  try {
    const answer = await ports.do_edit_torrent(editArguments(form, file));
    if (answer !== true) {
      error = 'The client is not running a session to edit it in.';
    }
    await new Promise((resolve) => setTimeout(resolve, kLateErrorMs));
  } catch (thrown) {
    error = `The client could not be asked: ${String(thrown)}`;
  } finally {
    for (const event of kErrorEvents) {
      window.removeEventListener(`velmora:${event}`, listener);
    }
  }
  return { file, target, error };
}

// Resolves once the dialog is closed.
export async function showEditTorrentDialog(ports: EditTorrentPorts): Promise<void> {
  const stem = uniqueId('edit');
  const filesId = uniqueId(`${stem}-files`);
  const files = document.createElement('textarea');
  const addFile = document.createElement('button');
  const tabs = listTabs(stem, 'trackers');
  const comment = textField(`${stem}-comment`, 'Comment');
  const createdBy = textField(`${stem}-created-by`, 'Created By');
  const saveFolder = pathField(`${stem}-folder`, 'Edited Torrents Save Folder', 'Browse…');
  const message = messageLine();
  const results = document.createElement('ul');
  let lastFolder = '';

  const body = (parent: HTMLElement): void => {
    parent.classList.add('creation', 'edit-torrent');
    const filesRow = document.createElement('div');
    filesRow.className = 'creation-field';
    const filesLabel = document.createElement('label');
    filesLabel.htmlFor = filesId;
    filesLabel.textContent = 'Torrent Files';
    files.id = filesId;
    files.rows = 3;
    files.wrap = 'off';
    files.spellcheck = false;
    files.placeholder = '/path/to/one.torrent\n/path/to/another.torrent';
    const filesLine = document.createElement('div');
    filesLine.className = 'creation-path';
    addFile.type = 'button';
    addFile.textContent = 'Add File…';
    addFile.addEventListener('click', () => {
      void (async () => {
        const start =
          lastFolder || textOr(await ports.get_user_download_folder().catch(() => ''), '/');
        const chosen = await choosePath(start, ports.listPaths, {
          pick: 'file',
          caption: 'Torrent File',
          acceptText: 'Add',
          showFile: (name) => name.toLowerCase().endsWith('.torrent'),
        });
        if (chosen !== null) {
          lastFolder = folderOf(chosen);
          const lines = files.value.split('\n').filter((line) => line.trim() !== '');
          files.value = [...lines, chosen].join('\n');
          message.show('');
        }
        files.focus();
      })();
    });
    filesLine.append(files, addFile);
    filesRow.append(filesLabel, filesLine);

    const columns = document.createElement('div');
    columns.className = 'creation-columns';
    const main = document.createElement('div');
    main.className = 'creation-main';
    main.append(tabs.element);
    const options = document.createElement('div');
    options.className = 'creation-options';
    saveFolder.input.placeholder = 'empty: each file is replaced';
    saveFolder.button.addEventListener('click', () => {
      void (async () => {
        const chosen = await chooseFolder(
          saveFolder.input.value.trim() || lastFolder || '/',
          ports.listPaths,
        );
        if (chosen !== null) {
          saveFolder.input.value = chosen;
        }
        saveFolder.input.focus();
      })();
    });
    const note = document.createElement('p');
    note.className = 'dialog-hint';
    note.textContent =
      'Each file keeps its content and hash. Its trackers, web seeds, DHT nodes, comment and creator become what is given here; what is left empty is left out.';
    options.append(comment.row, createdBy.row, saveFolder.row, note);
    columns.append(main, options);

    results.className = 'creation-jobs edit-results';
    results.setAttribute('aria-label', 'Edited Torrents');
    parent.append(filesRow, columns, message.element, results);
    parent.addEventListener('input', () => message.show(''));
  };

  const fail = (text: string, focus?: HTMLElement): false => {
    message.show(text);
    focus?.focus();
    return false;
  };

  const exists = async (path: string): Promise<boolean> =>
    (await ports.file_exists(path).catch(() => false)) === true;

  const showResults = (outcomes: EditOutcome[]): void => {
    results.replaceChildren(
      ...outcomes.map((outcome) => {
        const item = document.createElement('li');
        const state = outcome.error === null ? 'created' : 'failed';
        item.className = `creation-job creation-job-${state}`;
        item.dataset['state'] = state;
        const name = document.createElement('span');
        name.className = 'creation-job-name';
        name.textContent = baseName(outcome.file);
        const status = document.createElement('span');
        status.className = 'creation-job-state';
        status.textContent = outcome.error === null ? 'Edited' : 'Failed';
        const detail = document.createElement('span');
        detail.className = 'creation-job-detail';
        detail.textContent = outcome.error ?? outcome.target;
        item.append(name, status, detail);
        return item;
      }),
    );
  };

  const edit = async (): Promise<boolean> => {
    const chosen = checkEditFiles(files.value);
    if (!Array.isArray(chosen)) {
      return fail(chosen.error, files);
    }
    const lists = checkLists(tabs.texts());
    if (isListProblem(lists)) {
      tabs.focus(lists.list);
      return fail(lists.message);
    }
    const folder = saveFolder.input.value.trim();
    if (folder !== '' && !folder.startsWith('/')) {
      return fail(
        'Edited Torrents Save Folder: give the full path, starting with "/".',
        saveFolder.input,
      );
    }
    if (folder !== '' && !(await exists(folder))) {
      return fail(`Edited Torrents Save Folder: ${folder} does not exist.`, saveFolder.input);
    }
    for (const file of chosen) {
      if (!(await exists(file))) {
        return fail(`Torrent Files: ${file} does not exist.`, files);
      }
    }
    const form: EditForm = {
      comment: comment.input.value,
      createdBy: createdBy.input.value,
      saveFolder: folder,
      lists,
    };
    const outcomes: EditOutcome[] = [];
    for (const file of chosen) {
      const outcome = await editOne(ports, form, file);
      outcomes.push(outcome);
      if (outcome.error === null) {
        ports.notify({ level: 'success', title: 'Torrent Edited', detail: outcome.target });
      }
    }
    showResults(outcomes);
    const failed = outcomes.filter((outcome) => outcome.error !== null).length;
    message.show(failed === 0 ? '' : `${failed} of ${outcomes.length} could not be edited.`);
    return false;
  };

  await showModal({
    caption: 'Torrent Editor',
    cancelValue: kNo,
    buttons: [
      { text: 'Edit Torrents', value: kEdit },
      { text: 'Close', value: kNo },
    ],
    body,
    accept: (value) => (value === kEdit ? edit() : true),
  });
}
