// Info: the first selected torrent's details in a fixed order, its magnet link, a torrent
// file made from it, and the folder its data is saved to, which can be moved.

import { showModal } from '../dialogs/modal-dialog';
import { showSslInfoDialog } from '../dialogs/ssl-info-dialog';
import { infoValues, kInfoFields, magnetLink, torrentDetails } from './tab-data';
import { reportError, TorrentTab } from './tab-base';
import type { TabContext } from './tab-view';

function textField(
  parent: HTMLElement,
  caption: string,
  value: string,
  name: string,
): HTMLInputElement {
  const input = document.createElement('input');
  input.type = 'text';
  input.name = name;
  input.value = value;
  input.spellcheck = false;
  const label = document.createElement('label');
  label.className = 'dialog-field';
  label.append(caption, input);
  parent.append(label);
  return input;
}

export class InfoTab extends TorrentTab {
  private readonly values = new Map<string, Text>();
  private readonly buttons: HTMLButtonElement[] = [];
  private readonly empty: HTMLElement;
  private readonly title = document.createTextNode('');
  // The torrents the engine asked a certificate for: the SSL torrents, which no report names.
  private readonly sslTorrents = new Set<string>();
  private readonly sslButton: HTMLButtonElement;

  constructor(context: TabContext) {
    super('Info', context);
    const actions = document.createElement('div');
    actions.className = 'tab-actions';
    const add = (text: string, run: () => void): void => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.addEventListener('click', run);
      this.buttons.push(button);
      actions.append(button);
    };
    add('Get Magnet Link', () => void this.showMagnet());
    add('Get Torrent File', () => void this.makeTorrentFile());
    add('Move', () => void this.move());
    add('SSL', () => void this.setCertificate());
    this.sslButton = this.buttons[this.buttons.length - 1] as HTMLButtonElement;
    this.sslButton.title = 'SSL Certificate';
    this.empty = document.createElement('p');
    this.empty.className = 'tab-note';
    this.empty.textContent = 'Select a torrent to see its details.';
    const list = document.createElement('dl');
    list.className = 'info-fields';
    for (const name of kInfoFields) {
      const term = document.createElement('dt');
      term.textContent = name;
      const value = document.createElement('dd');
      value.dataset['field'] = name;
      const text = document.createTextNode('');
      value.append(text);
      this.values.set(name, text);
      list.append(term, value);
    }
    const heading = document.createElement('h3');
    heading.className = 'info-name';
    heading.append(this.title);
    this.element.append(actions, heading, this.empty, list);
    const onChange = (hash: string): void => {
      if (hash === this.hash) {
        this.invalidate();
      }
    };
    context.live.subscribe((changed) => {
      if (this.hash !== null && changed.has(this.hash)) {
        this.invalidate();
      }
    });
    context.torrents.list.subscribe(() => this.invalidate());
    torrentDetails.subscribe(onChange);
    window.addEventListener('velmora:torrent_need_cert_alert', (event) => {
      const hash = (event as CustomEvent<unknown>).detail;
      if (typeof hash === 'string' && hash !== '') {
        this.sslTorrents.add(hash.toLowerCase());
        onChange(hash.toLowerCase());
      }
    });
  }

  protected refresh(): void {
    const row = this.hash === null ? undefined : this.context.torrents.list.get(this.hash);
    this.empty.hidden = row !== undefined;
    this.title.data = row?.name ?? '';
    this.buttons.forEach((button) => (button.disabled = row === undefined));
    const ssl = row !== undefined && this.sslTorrents.has(row.hash);
    this.sslButton.hidden = !ssl;
    const values =
      row === undefined
        ? undefined
        : infoValues(row, this.context.live.get(row.hash), torrentDetails.get(row.hash));
    for (const [name, text] of this.values) {
      const value =
        name === 'SSL Torrent' && ssl ? 'Yes' : (values?.[name as keyof typeof values] ?? '');
      if (text.data !== value) {
        text.data = value;
      }
    }
  }

  private async setCertificate(): Promise<void> {
    const row = this.row();
    if (row === undefined) {
      return;
    }
    await showSslInfoDialog(row.name, ([certificate, key, dh, password]) =>
      this.context.commands
        .do_set_ssl(row.hash, certificate, key, dh, password)
        .catch(reportError('do_set_ssl')),
    );
  }

  private row() {
    return this.hash === null ? undefined : this.context.torrents.list.get(this.hash);
  }

  private async showMagnet(): Promise<void> {
    const row = this.row();
    if (row === undefined) {
      return;
    }
    const link = magnetLink(row);
    let input: HTMLInputElement | undefined;
    const copied = document.createElement('p');
    copied.className = 'dialog-note';
    copied.setAttribute('role', 'status');
    await showModal({
      caption: 'Magnet Link',
      cancelValue: 0,
      buttons: [
        { text: 'Copy', value: 1 },
        { text: 'Close', value: 0 },
      ],
      focusButton: 0,
      body: (parent) => {
        input = textField(parent, 'Magnet Link', link, 'magnet');
        input.readOnly = true;
        parent.append(copied);
      },
      accept: async (value) => {
        if (value !== 1) {
          return true;
        }
        try {
          await navigator.clipboard.writeText(link);
          copied.textContent = 'Copied to the clipboard.';
        } catch {
          input?.select();
          copied.textContent = 'The clipboard refused it: copy the selected text.';
        }
        return false;
      },
    });
  }

  private async makeTorrentFile(): Promise<void> {
    const row = this.row();
    if (row === undefined) {
      return;
    }
    const folder = await this.context.commands.get_user_torrent_folder();
    const name = (row.name || row.hash).replace(/[/\\]/g, '_');
    const base = typeof folder === 'string' && folder !== '' ? `${folder.replace(/\/$/, '')}/` : '';
    let path: HTMLInputElement | undefined;
    const value = await showModal({
      caption: 'Get Torrent File',
      cancelValue: 0,
      buttons: [
        { text: 'Save', value: 1 },
        { text: 'Cancel', value: 0 },
      ],
      body: (parent) => {
        path = textField(parent, 'Save As', `${base}${name}.torrent`, 'save-as');
      },
      accept: (button) => button !== 1 || (path?.value.trim() ?? '') !== '',
    });
    if (value === 1 && path !== undefined) {
      const details = torrentDetails.get(row.hash);
      await this.context.commands
        .do_make_torrent_from_session([
          row.hash,
          path.value.trim(),
          details?.creator ?? '',
          row.trackers,
          row.webSeeds,
          details?.comment ?? '',
        ])
        .catch(reportError('do_make_torrent_from_session'));
    }
  }

  private async move(): Promise<void> {
    const row = this.row();
    if (row === undefined) {
      return;
    }
    let folder: HTMLInputElement | undefined;
    const value = await showModal({
      caption: 'Move Download Folder',
      cancelValue: 0,
      buttons: [
        { text: 'Move', value: 1 },
        { text: 'Cancel', value: 0 },
      ],
      body: (parent) => {
        folder = textField(parent, 'Saving To', row.savePath, 'folder');
      },
      accept: (button) => button !== 1 || (folder?.value.trim() ?? '').startsWith('/'),
    });
    const target = folder?.value.trim() ?? '';
    if (value === 1 && target !== row.savePath) {
      await this.context.commands
        .move_downloads_folder(row.hash, target)
        .catch(reportError('move_downloads_folder'));
    }
  }
}
