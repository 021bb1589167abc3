// The credentials of an SSL torrent: its certificate, private key, Diffie-Hellman parameters
// and the key's password, which "Apply" hands to the client for that torrent. The files are
// read by the engine, which reports a file it cannot use in the log, not here.

import { showModal } from './modal-dialog';

const kApply = 1;
const kCancel = 0;

export interface SslFields {
  certificate: string;
  privateKey: string;
  dhParams: string;
  password: string;
}

// The four texts of "do_set_ssl" after the torrent's hash, or what is wrong with the fields:
// the certificate and the key are needed, every file is named by its full path, and the
// password is taken as typed (spaces belong to it).
export function sslArguments(
  fields: SslFields,
): [string, string, string, string] | { error: string } {
  const certificate = fields.certificate.trim();
  const privateKey = fields.privateKey.trim();
  const dhParams = fields.dhParams.trim();
  if (certificate === '') {
    return { error: 'Choose the SSL certificate.' };
  }
  if (privateKey === '') {
    return { error: 'Choose the SSL private key.' };
  }
  for (const [caption, file] of [
    ['SSL Certificate', certificate],
    ['SSL Private Key', privateKey],
    ['Diffie-Hellman Parameter File', dhParams],
  ] as const) {
    if (file !== '' && !file.startsWith('/')) {
      return { error: `${caption}: give the file's full path.` };
    }
  }
  return [certificate, privateKey, dhParams, fields.password];
}

function fieldOf(parent: HTMLElement, caption: string, input: HTMLInputElement): void {
  const label = document.createElement('label');
  label.className = 'dialog-field';
  label.append(caption, input);
  parent.append(label);
}

// True when applied: `apply` got the torrent's four texts.
export async function showSslInfoDialog(
  name: string,
  apply: (texts: [string, string, string, string]) => Promise<unknown>,
): Promise<boolean> {
  const input = (inputName: string, type = 'text'): HTMLInputElement => {
    const element = document.createElement('input');
    element.type = type;
    element.name = inputName;
    element.spellcheck = false;
    element.autocomplete = 'off';
    return element;
  };
  const certificate = input('ssl-certificate');
  const privateKey = input('ssl-private-key');
  const dhParams = input('ssl-dh-params');
  const password = input('ssl-password', 'password');
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  const value = await showModal({
    caption: 'SSL Certificate',
    cancelValue: kCancel,
    buttons: [
      { text: 'Apply', value: kApply },
      { text: 'Cancel', value: kCancel },
    ],
    body: (parent) => {
      const note = document.createElement('p');
      note.className = 'dialog-note';
      note.textContent = name;
      parent.append(note);
      fieldOf(parent, 'SSL Certificate', certificate);
      fieldOf(parent, 'SSL Private Key', privateKey);
      fieldOf(parent, 'Diffie-Hellman Parameter File', dhParams);
      fieldOf(parent, 'Password', password);
      parent.append(message);
      // a corrected field takes the old complaint away
      parent.addEventListener('input', () => (message.hidden = true));
    },
    accept: async (button) => {
      if (button !== kApply) {
        return true;
      }
      const texts = sslArguments({
        certificate: certificate.value,
        privateKey: privateKey.value,
        dhParams: dhParams.value,
        password: password.value,
      });
      if (!Array.isArray(texts)) {
        message.textContent = texts.error;
        message.hidden = false;
        return false;
      }
      await apply(texts);
      return true;
    },
  });
  return value === kApply;
}
