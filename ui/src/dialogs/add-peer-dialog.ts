// "Add Peer": an address and a port the torrent connects to at once.

import { showModal } from './modal-dialog';

export type PeerCheck =
  { ok: true; address: string; port: number } | { ok: false; message: string };

const kIpv4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

// A literal address only: the client does not look names up for a peer.
export function isIpAddress(text: string): boolean {
  if (kIpv4.test(text)) {
    return true;
  }
  if (!text.includes(':') || !/^[0-9a-fA-F:.]+$/.test(text)) {
    return false;
  }
  try {
    return new URL(`http://[${text}]/`).hostname !== '';
  } catch {
    return false;
  }
}

export function checkPeer(addressText: string, portText: string): PeerCheck {
  // an IPv6 address is often written in brackets
  const address = addressText.trim().replace(/^\[(.*)\]$/, '$1');
  if (address === '') {
    return { ok: false, message: 'Enter the peer\u2019s IPv4 or IPv6 address.' };
  }
  if (!isIpAddress(address)) {
    return { ok: false, message: 'Not an IPv4 or IPv6 address.' };
  }
  const port = portText.trim();
  if (!/^\d{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
    return { ok: false, message: 'The port number must be from 1 to 65535.' };
  }
  return { ok: true, address, port: Number(port) };
}

function field(parent: HTMLElement, caption: string, input: HTMLInputElement): void {
  const label = document.createElement('label');
  label.className = 'dialog-field';
  label.append(caption, input);
  parent.append(label);
}

// The peer chosen, or null when the dialog was left.
export async function showAddPeerDialog(): Promise<{ address: string; port: number } | null> {
  let chosen: { address: string; port: number } | null = null;
  const address = document.createElement('input');
  address.type = 'text';
  address.name = 'address';
  address.spellcheck = false;
  const port = document.createElement('input');
  port.type = 'text';
  port.name = 'port';
  port.inputMode = 'numeric';
  port.maxLength = 5;
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  const value = await showModal({
    caption: 'Add Peer',
    cancelValue: 0,
    buttons: [
      { text: 'Add', value: 1 },
      { text: 'Cancel', value: 0 },
    ],
    body: (parent) => {
      field(parent, 'IPV4/IPV6 Address', address);
      field(parent, 'Port Number', port);
      parent.append(message);
      for (const input of [address, port]) {
        input.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            parent.parentElement
              ?.querySelector<HTMLButtonElement>('.modal-buttons button')
              ?.click();
          }
        });
      }
    },
    accept: (button) => {
      if (button !== 1) {
        return true;
      }
      const check = checkPeer(address.value, port.value);
      if (!check.ok) {
        message.textContent = check.message;
        message.hidden = false;
        return false;
      }
      chosen = { address: check.address, port: check.port };
      return true;
    },
  });
  return value === 1 ? chosen : null;
}
