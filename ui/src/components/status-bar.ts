// The main window's status bar: an information field and the session's download and upload
// rates, from the client's "do_statusbar" map once a tick.

import { html, LitElement, type TemplateResult } from 'lit';
import type { UiValue } from '../bridge/ui-value';

function field(value: UiValue, key: string): UiValue | undefined {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? value[key]
    : undefined;
}

function count(value: UiValue, key: string): number {
  const found = field(value, key);
  return typeof found === 'number' ? found : 0;
}

// The information field: what the session is doing, in a few words.
export function statusInfoText(map: UiValue): string {
  const parts = [
    `Downloading: ${count(map, 'num_downloading_torrents')}`,
    `Seeding: ${count(map, 'num_seeding_torrents')}`,
    `Peers: ${count(map, 'peers')}`,
  ];
  const checking = count(map, 'num_checking_torrents');
  if (checking > 0) {
    parts.push(`Checking: ${checking}`);
  }
  const errors = count(map, 'num_error_torrents');
  if (errors > 0) {
    parts.push(`Errors: ${errors}`);
  }
  return parts.join(' · ');
}

// A rate of the status map: the client's size text of the bytes moved in the last second.
export function statusRateText(map: UiValue, key: 'downloading' | 'uploading'): string {
  const text = field(map, key);
  return `${typeof text === 'string' && text !== '' ? text : '0 bytes'}/s`;
}

export class StatusBar extends LitElement {
  static override properties = {
    info: { state: true },
    download: { state: true },
    upload: { state: true },
  };

  declare info: string;
  declare download: string;
  declare upload: string;

  constructor() {
    super();
    this.info = '';
    this.download = '0 bytes/s';
    this.upload = '0 bytes/s';
  }

  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  // One "do_statusbar" map; Lit draws the changes once, at the next update.
  show(map: UiValue): void {
    this.info = statusInfoText(map);
    this.download = statusRateText(map, 'downloading');
    this.upload = statusRateText(map, 'uploading');
  }

  protected override render(): TemplateResult {
    return html`
      <output id="status-info" class="status-info">${this.info}</output>
      <span class="status-rate">
        <span class="status-label">Download</span>
        <output id="status-download" aria-label="Download Rate">${this.download}</output>
      </span>
      <span class="status-rate">
        <span class="status-label">Upload</span>
        <output id="status-upload" aria-label="Upload Rate">${this.upload}</output>
      </span>
    `;
  }
}

customElements.define('velmora-status-bar', StatusBar);
