// "Create Torrent": a torrent file made by the client from a file or folder on disk. The dialog
// stays open after "Create Torrent" so that several can be queued; the client makes them one at
// a time, and the queue below the form follows each to its end through the client's result and
// error events (which the page also shows as notifications).

import type { UiValue } from '../bridge/ui-value';
import { checkBox, listTabs, messageLine, pathField, textField, uniqueId } from './creation-form';
import {
  baseName,
  checkCreateForm,
  checkLists,
  createArguments,
  type CreateForm,
  CreationJobs,
  type CreationJob,
  customPieceSize,
  defaultSaveAs,
  folderOf,
  isListProblem,
  textOr,
  kFormats,
  kPieceChoices,
  type ListName,
  type TorrentFormat,
} from './creation-values';
import { kNo } from './dialog-values';
import { choosePath, chooseFolder, type FolderLister } from './folder-chooser';
import { showModal } from './modal-dialog';

export interface CreateTorrentPorts {
  make_new_torrent(a0: UiValue, a1: UiValue, a2: UiValue): Promise<UiValue>;
  file_exists(a0: UiValue): Promise<UiValue>;
  get_user_download_folder(): Promise<UiValue>;
  // false: shows the file in its folder
  file_open(a0: UiValue, a1: UiValue): Promise<UiValue>;
  // lists folders and files
  listPaths: FolderLister;
}

const kCreate = 1;
const kCustomPiece = -1;

// The jobs of this page, kept across openings of the dialog.
export const creationJobs = new CreationJobs();

let following = false;
// The client's result events end the jobs; they reach the page as "velmora:<event>".
function followCreationEvents(): void {
  if (following) {
    return;
  }
  following = true;
  for (const event of ['post_success', 'create_torrent_error', 'post_no_format_error']) {
    window.addEventListener(`velmora:${event}`, (e) => {
      creationJobs.take(event, (e as CustomEvent<UiValue>).detail);
    });
  }
}

// What the form held when last used: the next torrent is often made like the last one.
let lastForm: Partial<CreateForm> & { listTexts?: Partial<Record<ListName, string>> } = {};

function stateText(job: CreationJob, now: number): string {
  switch (job.state) {
    case 'waiting':
      return 'Waiting';
    case 'creating':
      return `Creating… ${Math.max(0, Math.round((now - (job.started ?? job.queued)) / 1000))} s`;
    case 'created':
      return job.seeding ? 'Created, seeding' : 'Created';
    case 'failed':
      return 'Failed';
  }
}

function renderQueue(
  list: HTMLElement,
  empty: HTMLElement,
  clear: HTMLButtonElement,
  showFile: (path: string) => void,
): void {
  const now = Date.now();
  const jobs = creationJobs.jobs;
  empty.hidden = jobs.length > 0;
  clear.disabled = jobs.length === creationJobs.pending;
  list.replaceChildren(
    ...jobs.map((job) => {
      const item = document.createElement('li');
      item.className = `creation-job creation-job-${job.state}`;
      item.dataset['state'] = job.state;
      const name = document.createElement('span');
      name.className = 'creation-job-name';
      name.textContent = baseName(job.output);
      name.title = job.output;
      const state = document.createElement('span');
      state.className = 'creation-job-state';
      state.textContent = stateText(job, now);
      const bar = document.createElement('progress');
      bar.setAttribute('aria-label', `${baseName(job.output)}: ${state.textContent}`);
      // a creation shows its bar running; a failed one has none to show
      if (job.state !== 'creating') {
        bar.max = 1;
        bar.value = job.state === 'waiting' ? 0 : 1;
      }
      bar.hidden = job.state === 'failed';
      const detail = document.createElement('span');
      detail.className = 'creation-job-detail';
      detail.textContent = job.state === 'failed' ? job.detail : job.source;
      item.append(name, state, bar, detail);
      if (job.state === 'created') {
        const show = document.createElement('button');
        show.type = 'button';
        show.className = 'creation-job-show';
        show.textContent = 'Show in Folder';
        show.setAttribute('aria-label', `Show ${baseName(job.output)} in its folder`);
        show.addEventListener('click', () => showFile(job.output));
        item.append(show);
      }
      return item;
    }),
  );
}

// Resolves once the dialog is closed; the jobs it queued go on.
export async function showCreateTorrentDialog(ports: CreateTorrentPorts): Promise<void> {
  followCreationEvents();
  const stem = uniqueId('create');
  const source = pathField(`${stem}-source`, 'Source File or Folder', 'Browse…');
  const saveAs = pathField(`${stem}-save-as`, 'Save As', 'Browse…');
  const comment = textField(`${stem}-comment`, 'Comment');
  const certificate = pathField(`${stem}-pem`, 'SSL Root PEM', 'Browse…');
  const tabs = listTabs(stem, 'trackers');
  const message = messageLine();
  const padding = checkBox('Padding Files', lastForm.padding ?? false);
  const isPrivate = checkBox('Private Torrent', lastForm.private ?? false);
  const fileHashes = checkBox('Set File Hash', lastForm.fileHashes ?? false);
  const seeding = checkBox('Start Seeding', lastForm.startSeeding ?? true);
  const pieceSelect = document.createElement('select');
  const customPiece = document.createElement('input');
  const formatRadios = new Map<TorrentFormat, HTMLInputElement>();
  // Save As follows the source until the user writes one of their own
  let suggested = '';
  // a Save As that names an existing file is replaced on the second asking
  let replaceConfirmed = '';

  const format = (): TorrentFormat =>
    [...formatRadios].find(([, radio]) => radio.checked)?.[0] ?? 'hybrid';
  const formatChanged = (): void => {
    // v2 and hybrid torrents align every file to a piece anyway
    const v1 = format() === 'v1';
    padding.input.disabled = !v1;
    padding.row.title = v1
      ? 'Align each file to a piece with padding'
      : 'v2 and hybrid torrents always align files to pieces';
  };

  const sourceChanged = (): void => {
    const next = defaultSaveAs(source.input.value);
    if (saveAs.input.value.trim() === '' || saveAs.input.value === suggested) {
      saveAs.input.value = next;
      suggested = next;
    }
  };

  let queueList!: HTMLElement;
  let queueEmpty!: HTMLElement;
  let clearButton!: HTMLButtonElement;
  const redraw = (): void =>
    renderQueue(queueList, queueEmpty, clearButton, (path) => {
      ports.file_open(false, path).catch((error: unknown) => message.show(String(error)));
    });

  const body = (parent: HTMLElement): void => {
    parent.classList.add('creation', 'create-torrent');
    source.input.value = '';
    source.input.placeholder = '/path/to/file or folder';
    source.input.addEventListener('input', sourceChanged);
    source.button.addEventListener('click', () => {
      void (async () => {
        const start = source.input.value.trim()
          ? folderOf(source.input.value.trim())
          : textOr(await ports.get_user_download_folder().catch(() => ''), '/');
        const chosen = await choosePath(start, ports.listPaths, {
          pick: 'either',
          caption: 'Source File or Folder',
          acceptText: 'Select',
        });
        if (chosen !== null) {
          source.input.value = chosen;
          sourceChanged();
          message.show('');
        }
        source.input.focus();
      })();
    });
    saveAs.input.placeholder = '/path/to/name.torrent';
    saveAs.button.addEventListener('click', () => {
      void (async () => {
        const current = saveAs.input.value.trim();
        const folder = await chooseFolder(current ? folderOf(current) : '/', ports.listPaths);
        if (folder !== null) {
          const name = baseName(current) || `${baseName(source.input.value) || 'new'}.torrent`;
          saveAs.input.value = `${folder.replace(/\/+$/, '')}/${name}`;
        }
        saveAs.input.focus();
      })();
    });
    certificate.input.placeholder = 'optional .pem file';
    certificate.input.title = 'The root certificate of an SSL torrent';
    certificate.input.value = lastForm.rootCertificate ?? '';
    certificate.button.addEventListener('click', () => {
      void (async () => {
        const current = certificate.input.value.trim();
        const chosen = await choosePath(current ? folderOf(current) : '/', ports.listPaths, {
          pick: 'file',
          caption: 'SSL Root PEM',
          acceptText: 'Select',
        });
        if (chosen !== null) {
          certificate.input.value = chosen;
        }
        certificate.input.focus();
      })();
    });
    comment.input.value = lastForm.comment ?? '';
    tabs.setTexts(lastForm.listTexts ?? {});

    const columns = document.createElement('div');
    columns.className = 'creation-columns';
    const main = document.createElement('div');
    main.className = 'creation-main';
    main.append(source.row, saveAs.row, tabs.element);

    const options = document.createElement('div');
    options.className = 'creation-options';
    const formats = document.createElement('fieldset');
    formats.className = 'creation-formats';
    const legend = document.createElement('legend');
    legend.textContent = 'Merkle Torrent';
    formats.append(legend);
    for (const each of kFormats) {
      const label = document.createElement('label');
      label.className = 'creation-check';
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = `${stem}-format`;
      radio.value = each.format;
      radio.checked = each.format === (lastForm.format ?? 'hybrid');
      radio.addEventListener('change', formatChanged);
      formatRadios.set(each.format, radio);
      label.append(radio, each.text);
      formats.append(label);
    }
    const pieceRow = document.createElement('div');
    pieceRow.className = 'creation-field';
    const pieceLabel = document.createElement('label');
    pieceSelect.id = uniqueId(`${stem}-piece`);
    pieceLabel.htmlFor = pieceSelect.id;
    pieceLabel.textContent = 'Piece Size';
    for (const choice of kPieceChoices) {
      pieceSelect.add(new Option(choice.text, String(choice.bytes)));
    }
    pieceSelect.add(new Option('Custom (KiB)…', String(kCustomPiece)));
    const lastPiece = lastForm.pieceSize ?? 0;
    const known = kPieceChoices.some((choice) => choice.bytes === lastPiece);
    pieceSelect.value = String(known ? lastPiece : kCustomPiece);
    customPiece.type = 'text';
    customPiece.inputMode = 'numeric';
    customPiece.className = 'creation-custom-piece';
    customPiece.setAttribute('aria-label', 'Piece Size in KiB');
    customPiece.placeholder = 'KiB';
    customPiece.value = known ? '' : String(lastPiece / 1024);
    customPiece.hidden = known;
    pieceSelect.addEventListener('change', () => {
      customPiece.hidden = pieceSelect.value !== String(kCustomPiece);
      if (!customPiece.hidden) {
        customPiece.focus();
      }
    });
    const pieceLine = document.createElement('div');
    pieceLine.className = 'creation-path';
    pieceLine.append(pieceSelect, customPiece);
    pieceRow.append(pieceLabel, pieceLine);
    options.append(
      formats,
      padding.row,
      isPrivate.row,
      fileHashes.row,
      seeding.row,
      pieceRow,
      comment.row,
      certificate.row,
    );
    columns.append(main, options);

    const queue = document.createElement('section');
    queue.className = 'creation-queue';
    const heading = document.createElement('div');
    heading.className = 'creation-queue-head';
    const title = document.createElement('h3');
    title.id = uniqueId(`${stem}-queue`);
    title.textContent = 'Creation Queue';
    clearButton = document.createElement('button');
    clearButton.type = 'button';
    clearButton.textContent = 'Clear Finished';
    clearButton.addEventListener('click', () => creationJobs.clearEnded());
    heading.append(title, clearButton);
    queueList = document.createElement('ul');
    queueList.className = 'creation-jobs';
    queueList.setAttribute('aria-labelledby', title.id);
    queueEmpty = document.createElement('p');
    queueEmpty.className = 'dialog-hint';
    queueEmpty.textContent = 'Nothing queued. Torrents are made one at a time, in order.';
    queue.append(heading, queueList, queueEmpty);
    parent.append(columns, message.element, queue);
    parent.addEventListener('input', () => message.show(''));
    formatChanged();
    redraw();
  };

  const pieceSize = (): number | { error: string } => {
    const chosen = Number(pieceSelect.value);
    return chosen === kCustomPiece ? customPieceSize(customPiece.value) : chosen;
  };

  const fail = (text: string, focus?: HTMLElement): false => {
    message.show(text);
    focus?.focus();
    return false;
  };

  const exists = async (path: string): Promise<boolean> =>
    (await ports.file_exists(path).catch(() => false)) === true;

  const create = async (): Promise<boolean> => {
    const size = pieceSize();
    if (typeof size !== 'number') {
      return fail(size.error, customPiece.hidden ? pieceSelect : customPiece);
    }
    const lists = checkLists(tabs.texts());
    if (isListProblem(lists)) {
      tabs.focus(lists.list);
      return fail(lists.message);
    }
    const form: CreateForm = {
      source: source.input.value,
      saveAs: saveAs.input.value,
      comment: comment.input.value,
      pieceSize: size,
      format: format(),
      padding: padding.input.checked,
      private: isPrivate.input.checked,
      fileHashes: fileHashes.input.checked,
      startSeeding: seeding.input.checked,
      rootCertificate: certificate.input.value,
      lists,
    };
    const problem = checkCreateForm(form);
    const fields = { source, saveAs, rootCertificate: certificate };
    if (problem !== null) {
      return fail(problem.message, fields[problem.field].input);
    }
    const sourcePath = form.source.trim();
    const output = form.saveAs.trim();
    if (!(await exists(sourcePath))) {
      return fail(`Source: ${sourcePath} does not exist.`, source.input);
    }
    if (!(await exists(folderOf(output)))) {
      return fail(`Save As: the folder ${folderOf(output)} does not exist.`, saveAs.input);
    }
    const pem = form.rootCertificate.trim();
    if (pem !== '' && !(await exists(pem))) {
      return fail(`SSL Root PEM: ${pem} does not exist.`, certificate.input);
    }
    if (
      creationJobs.jobs.some(
        (job) => job.output === output && (job.state === 'waiting' || job.state === 'creating'),
      )
    ) {
      return fail(`Save As: ${output} is being made already.`, saveAs.input);
    }
    if (replaceConfirmed !== output && (await exists(output))) {
      replaceConfirmed = output;
      return fail(
        `Save As: ${output} exists. Choose "Create Torrent" again to replace it.`,
        saveAs.input,
      );
    }
    replaceConfirmed = '';
    const job = creationJobs.add(sourcePath, output, form.startSeeding);
    try {
      const [options, trackers, webSeeds] = createArguments(form);
      const taken = await ports.make_new_torrent(options, trackers, webSeeds);
      if (taken !== true) {
        creationJobs.refuse(job.id, 'The client is not running a session to make it in.');
      }
    } catch (error) {
      creationJobs.refuse(job.id, `The client could not be asked: ${String(error)}`);
    }
    message.show('');
    return false;
  };

  const stopFollowing = creationJobs.onChange(() => redraw());
  const ticker = setInterval(() => {
    if (creationJobs.pending > 0) {
      redraw();
    }
  }, 1000);
  try {
    await showModal({
      caption: 'Create Torrent',
      cancelValue: kNo,
      buttons: [
        { text: 'Create Torrent', value: kCreate },
        { text: 'Close', value: kNo },
      ],
      body,
      accept: (value) => (value === kCreate ? create() : true),
    });
  } finally {
    clearInterval(ticker);
    stopFollowing();
    // what was typed survives an Escape too; a piece size only once it is one
    const size = pieceSize();
    lastForm = {
      comment: comment.input.value,
      pieceSize: typeof size === 'number' ? size : 0,
      format: format(),
      padding: padding.input.checked,
      private: isPrivate.input.checked,
      fileHashes: fileHashes.input.checked,
      startSeeding: seeding.input.checked,
      rootCertificate: certificate.input.value,
      listTexts: tabs.texts(),
    };
  }
}
