// "Download Torrent": a torrent by magnet link, by hash, or by file. A file chosen in the
// browser goes up to the client as a dropped file (the page never learns its path); in the
// client's own window the desktop's file dialog chooses files by their paths; a path typed in
// is handed over as it is.

import type { UiValue } from '../bridge/ui-value';
import { type AddSource, checkAddInput, kAddKinds } from './add-input';
import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

export interface AddTorrentPorts {
  add_torrent_to_session(value: UiValue, kind: UiValue): Promise<UiValue>;
  // the files uploaded and handed to the client; the names it took them by
  dropFiles(files: File[]): Promise<string[]>;
  // the desktop's file dialog (the client's own window only): the chosen files' paths
  chooseTorrentFiles?: () => Promise<string[]>;
}

const kSources: { source: AddSource; text: string; placeholder: string }[] = [
  { source: 'magnet', text: 'Magnet Link', placeholder: 'magnet:?xt=urn:btih:...' },
  { source: 'hash', text: 'Torrent Hash', placeholder: '40 hexadecimal digits' },
  { source: 'file', text: 'Torrent File', placeholder: '/path/to/file.torrent' },
];

// Resolves with 1 once a torrent was handed to the client, 0 when the user gave up.
export function showAddTorrentDialog(ports: AddTorrentPorts): Promise<number> {
  let source: AddSource = 'magnet';
  let input!: HTMLInputElement;
  let fileInput!: HTMLInputElement;
  let chosen: string[] = [];
  let fileRow!: HTMLElement;
  let label!: HTMLLabelElement;
  let message!: HTMLElement;

  const show = (text: string): void => {
    message.textContent = text;
    message.hidden = text === '';
  };

  const body = (parent: HTMLElement): void => {
    const choices = document.createElement('div');
    choices.className = 'add-sources';
    choices.setAttribute('role', 'radiogroup');
    choices.setAttribute('aria-label', 'Add by');
    for (const each of kSources) {
      const choice = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = 'add-source';
      radio.value = each.source;
      radio.checked = each.source === source;
      radio.addEventListener('change', () => {
        source = each.source;
        label.textContent = each.text;
        input.placeholder = each.placeholder;
        fileRow.hidden = source !== 'file';
        show('');
      });
      choice.append(radio, ` ${each.text}`);
      choices.append(choice);
    }
    label = document.createElement('label');
    label.htmlFor = 'add-torrent-value';
    label.textContent = kSources[0]?.text ?? '';
    input = document.createElement('input');
    input.id = 'add-torrent-value';
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.placeholder = kSources[0]?.placeholder ?? '';
    input.addEventListener('input', () => show(''));
    fileRow = document.createElement('div');
    fileRow.className = 'add-file';
    fileRow.hidden = true;
    const fileLabel = document.createElement('label');
    fileLabel.htmlFor = 'add-torrent-file';
    fileLabel.textContent = 'Choose a torrent file';
    fileInput = document.createElement('input');
    fileInput.id = 'add-torrent-file';
    fileInput.type = 'file';
    fileInput.accept = '.torrent,application/x-bittorrent';
    fileInput.multiple = true;
    fileInput.addEventListener('change', () => show(''));
    fileRow.append(
      fileLabel,
      ports.chooseTorrentFiles ? chooser(ports.chooseTorrentFiles) : fileInput,
    );
    message = document.createElement('p');
    message.className = 'modal-message';
    message.setAttribute('role', 'alert');
    message.hidden = true;
    parent.append(choices, label, input, fileRow, message);
  };

  // The desktop's dialog in place of the page's file input: the files keep their paths.
  const chooser = (choose: () => Promise<string[]>): HTMLElement => {
    const row = document.createElement('span');
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'add-torrent-file';
    button.textContent = 'Choose Files...';
    const names = document.createElement('span');
    names.className = 'add-file-names';
    button.addEventListener('click', () => {
      choose().then(
        (paths) => {
          if (paths.length > 0) {
            chosen = paths;
            names.textContent = paths.map((path) => path.split('/').pop() ?? path).join(', ');
            show('');
          }
        },
        () => show('The file dialog could not be shown.'),
      );
    });
    row.append(button, ' ', names);
    return row;
  };

  const accept = async (value: number): Promise<boolean> => {
    if (value !== kYes) {
      return true;
    }
    try {
      if (source === 'file' && chosen.length > 0 && input.value.trim() === '') {
        for (const path of chosen) {
          await ports.add_torrent_to_session(path, kAddKinds.file);
        }
        return true;
      }
      const files = Array.from(fileInput.files ?? []);
      if (source === 'file' && files.length > 0 && input.value.trim() === '') {
        const notTorrent = files.find((file) => !file.name.toLowerCase().endsWith('.torrent'));
        if (notTorrent !== undefined) {
          show(`Not a torrent file: ${notTorrent.name}`);
          return false;
        }
        const names = await ports.dropFiles(files);
        if (names.length === 0) {
          show('The client could not take the file.');
          return false;
        }
        return true;
      }
      const check = checkAddInput(source, input.value);
      if (!check.ok) {
        show(check.message);
        input.focus();
        return false;
      }
      await ports.add_torrent_to_session(check.value, check.kind);
      return true;
    } catch (error) {
      show(`The torrent could not be added: ${String(error)}`);
      return false;
    }
  };

  return showModal({
    caption: 'Download Torrent',
    cancelValue: kNo,
    buttons: [
      { text: 'Add Torrent', value: kYes },
      { text: 'Cancel', value: kNo },
    ],
    body,
    accept,
  });
}
