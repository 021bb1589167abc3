// The main window's status bar: what the session is doing, its rates (each a menu of the
// session's limits) and their graph, the "Auto Start" and "Auto Stop" toggles, the scheduler's
// state, the "Shutdown" menu of power actions to run once the downloads are complete, and the
// network state, whose popup lists the session's statistics. The client's "do_statusbar" map
// drives it once a tick.

import { html, LitElement, nothing, type PropertyValues, type TemplateResult } from 'lit';
import type { MenuEntry, SelectionSummary } from '../actions/actions';
import { rateChoices } from '../actions/choices';
import type * as Api from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { SettingsStore } from '../stores/settings-store';
import type { TorrentLive } from '../stores/torrent-live';
import { ContextMenu } from './context-menu';
import { bytesOfSizeText, RateGraph } from './status-graph';
import {
  addressOf,
  kNetworkStateText,
  type NetworkFacts,
  type NetworkState,
  networkRows,
  networkStateOf,
  portsOf,
} from './status-network';
import { CompletionWatch, isPowerChoice, kPowerChoices } from './status-power';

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

export type StatusCommands = Pick<
  typeof Api,
  | 'set_global_download'
  | 'set_global_upload'
  | 'set_auto_start'
  | 'set_auto_stop'
  | 'auto_power_options'
  | 'get_current_port'
>;

// What the window lends the bar.
export interface StatusBarHost {
  commands: StatusCommands;
  settings: SettingsStore;
  live: TorrentLive;
  // the torrent list, to know which torrents are downloading when a power action is chosen
  list: { readonly size: number; at(index: number): { hash: string; state: string } | undefined };
  // every call of the client to the page, heard before its page function runs
  onCall(listener: (fn: unknown, arg: unknown) => void): unknown;
}

type StatusAction = 'download-limit' | 'upload-limit' | 'power';
type Direction = 'download' | 'upload';

const kNoSelection: SelectionSummary = { count: 0, started: 0, paused: 0, stopped: 0 };

function limitText(limit: number): string {
  return rateChoices('session').find((choice) => choice.value === limit)?.text ?? `${limit} B/s`;
}

export class StatusBar extends LitElement {
  static override properties = {
    info: { state: true },
    download: { state: true },
    upload: { state: true },
    downloadLimit: { state: true },
    uploadLimit: { state: true },
    autoStart: { state: true },
    autoStop: { state: true },
    power: { state: true },
    scheduler: { state: true },
    network: { state: true },
    map: { state: true },
    facts: { state: true },
    popupOpen: { state: true },
  };

  declare info: string;
  declare download: string;
  declare upload: string;
  // the session's limits, in bytes per second; 0 none
  declare downloadLimit: number;
  declare uploadLimit: number;
  declare autoStart: boolean;
  declare autoStop: boolean;
  // the chosen power action, 0 none
  declare power: number;
  declare scheduler: { on: boolean; pausing: boolean };
  declare network: NetworkState;
  declare map: UiValue;
  declare facts: NetworkFacts;
  declare popupOpen: boolean;

  private host: StatusBarHost | null = null;
  private graph: RateGraph | null = null;
  private readonly watch = new CompletionWatch();
  private menu: ContextMenu<StatusAction> | null = null;
  private readonly onOutside = (event: MouseEvent): void => {
    const target = event.target as Node | null;
    if (!this.querySelector('.status-network')?.contains(target)) {
      this.closePopup(false);
    }
  };

  constructor() {
    super();
    this.info = '';
    this.download = '0 bytes/s';
    this.upload = '0 bytes/s';
    // the client starts every run without limits; it keeps none
    this.downloadLimit = 0;
    this.uploadLimit = 0;
    this.autoStart = false;
    this.autoStop = false;
    this.power = 0;
    this.scheduler = { on: false, pausing: false };
    this.network = 'not-listening';
    this.map = null;
    this.facts = { port: null, sslPort: null, address: '' };
    this.popupOpen = false;
  }

  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  // Hands the bar what it steers; the toggles and the power choice come from the settings,
  // which the client was given at its start.
  connect(host: StatusBarHost): void {
    this.host = host;
    this.autoStart = host.settings.get('auto_start');
    this.autoStop = host.settings.get('auto_stop');
    this.downloadLimit = host.settings.get('global_download_limit');
    this.uploadLimit = host.settings.get('global_upload_limit');
    const power = host.settings.get('power_when_complete');
    this.power = isPowerChoice(power) ? power : 0;
    this.noteFetching();
    host.live.subscribe((changed) => {
      if (this.power === 0) {
        return;
      }
      for (const hash of changed) {
        const status = host.live.get(hash)?.statusTitle;
        if (status !== undefined) {
          this.watch.noteTorrent(hash, status);
        }
      }
    });
    host.onCall((fn, arg) => {
      if (fn === 'set_port_variable') {
        this.facts = { ...this.facts, ...portsOf(arg) };
      } else if (fn === 'ip_changed') {
        this.facts = { ...this.facts, address: addressOf(arg) };
      }
    });
    this.menu = new ContextMenu<StatusAction>(
      { summary: () => kNoSelection, enabled: () => true },
      (name, argument) => {
        this.choose(name, typeof argument === 'number' ? argument : 0).catch((error: unknown) =>
          console.error(`velmora: ${name}`, error),
        );
      },
    );
    this.refreshPorts();
  }

  // One "do_statusbar" map; Lit draws the changes once, at the next update.
  show(map: UiValue): void {
    this.map = map;
    this.info = statusInfoText(map);
    this.download = statusRateText(map, 'downloading');
    this.upload = statusRateText(map, 'uploading');
    this.network = networkStateOf(map);
    this.graph?.add(
      bytesOfSizeText(field(map, 'downloading')),
      bytesOfSizeText(field(map, 'uploading')),
    );
    const host = this.host;
    if (
      this.power !== 0 &&
      host !== null &&
      this.watch.tick(map, (hash) => host.live.get(hash)?.statusTitle)
    ) {
      this.runPower().catch((error: unknown) =>
        console.error('velmora: auto_power_options', error),
      );
    }
  }

  // A limit the session got elsewhere (the scheduler), so that the menu marks it.
  showGlobalLimit(direction: Direction, limit: number): void {
    if (direction === 'download') {
      this.downloadLimit = limit;
    } else {
      this.uploadLimit = limit;
    }
  }

  // The scheduler's switch and whether its week grid holds the session paused now.
  showScheduler(on: boolean, pausing: boolean): void {
    this.scheduler = { on, pausing };
  }

  private async choose(name: StatusAction, value: number): Promise<void> {
    const host = this.host;
    if (host === null) {
      return;
    }
    if (name === 'power') {
      this.power = isPowerChoice(value) ? value : 0;
      this.watch.reset();
      this.noteFetching();
      await host.settings.set('power_when_complete', this.power);
    } else if (name === 'download-limit') {
      await host.commands.set_global_download(value);
      this.downloadLimit = value;
      await host.settings.set('global_download_limit', value);
    } else {
      await host.commands.set_global_upload(value);
      this.uploadLimit = value;
      await host.settings.set('global_upload_limit', value);
    }
  }

  // The torrents fetching data when the action is chosen must finish too.
  private noteFetching(): void {
    const host = this.host;
    if (host === null || this.power === 0) {
      return;
    }
    for (let i = 0; i < host.list.size; i += 1) {
      const row = host.list.at(i);
      // a stopped torrent's last status is stale: it is out of the session
      const status = row?.state === 'stopped' ? undefined : host.live.get(row?.hash ?? '');
      if (row !== undefined && status !== undefined) {
        this.watch.noteTorrent(row.hash, status.statusTitle);
      }
    }
  }

  // Once only: the choice is cleared before the action runs, as closing the client may
  // end the page before anything after it.
  private async runPower(): Promise<void> {
    const host = this.host;
    const action = this.power;
    if (host === null || action === 0) {
      return;
    }
    this.power = 0;
    await host.settings.set('power_when_complete', 0);
    await host.commands.auto_power_options(action);
  }

  private async toggle(which: 'auto_start' | 'auto_stop'): Promise<void> {
    const host = this.host;
    if (host === null) {
      return;
    }
    const wanted = !(which === 'auto_start' ? this.autoStart : this.autoStop);
    // the client reads a flag as an integer and answers with the flag it now has
    const answer = await (which === 'auto_start'
      ? host.commands.set_auto_start(wanted ? 1 : 0)
      : host.commands.set_auto_stop(wanted ? 1 : 0));
    const on = answer === true || (typeof answer === 'number' && answer !== 0);
    if (which === 'auto_start') {
      this.autoStart = on;
    } else {
      this.autoStop = on;
    }
    await host.settings.set(which, on);
  }

  private refreshPorts(): void {
    this.host?.commands
      .get_current_port()
      .then((ports) => {
        this.facts = { ...this.facts, ...portsOf(ports) };
      })
      .catch((error: unknown) => console.error('velmora: get_current_port', error));
  }

  private openMenu(name: StatusAction, anchor: HTMLElement): void {
    const menu = this.menu;
    if (menu === null) {
      return;
    }
    this.closePopup(false);
    const current =
      name === 'power'
        ? this.power
        : name === 'download-limit'
          ? this.downloadLimit
          : this.uploadLimit;
    const choices = name === 'power' ? kPowerChoices : rateChoices('session');
    const entries: MenuEntry<StatusAction>[] = choices.map((choice) => ({
      action: name,
      text: choice.text,
      argument: choice.value,
      checked: choice.value === current,
    }));
    const box = anchor.getBoundingClientRect();
    const label =
      name === 'power' ? 'Shutdown' : name === 'download-limit' ? 'Download Limit' : 'Upload Limit';
    menu.open(entries, box.left, box.top, label);
    // the bar is at the foot of the window: the menu opens upwards from its button
    const root = document.body.querySelector<HTMLElement>(':scope > .context-menu');
    if (root !== null) {
      root.style.maxHeight = `${Math.max(120, box.top - 4)}px`;
      root.style.top = `${Math.max(0, box.top - root.offsetHeight)}px`;
      root.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    }
  }

  private togglePopup(): void {
    if (this.popupOpen) {
      this.closePopup(true);
      return;
    }
    this.menu?.close(false);
    this.refreshPorts();
    this.popupOpen = true;
    document.addEventListener('mousedown', this.onOutside, true);
  }

  private closePopup(restoreFocus: boolean): void {
    if (!this.popupOpen) {
      return;
    }
    this.popupOpen = false;
    document.removeEventListener('mousedown', this.onOutside, true);
    if (restoreFocus) {
      this.querySelector<HTMLElement>('#status-network-button')?.focus();
    }
  }

  private onPopupKey(event: KeyboardEvent): void {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.closePopup(true);
    }
  }

  protected override firstUpdated(): void {
    const canvas = this.querySelector<HTMLCanvasElement>('canvas.status-graph');
    if (canvas !== null) {
      this.graph = new RateGraph(canvas);
    }
  }

  protected override updated(changed: PropertyValues<this>): void {
    if (changed.has('popupOpen') && this.popupOpen) {
      this.querySelector<HTMLElement>('.status-popup')?.focus();
    }
  }

  private schedulerText(): string {
    if (!this.scheduler.on) {
      return 'Scheduler: Off';
    }
    return this.scheduler.pausing ? 'Scheduler: Paused' : 'Scheduler: On';
  }

  private renderPopup(): TemplateResult | typeof nothing {
    if (!this.popupOpen) {
      return nothing;
    }
    const rows = networkRows(this.map, this.facts);
    return html`
      <div
        id="status-network-popup"
        class="status-popup"
        role="dialog"
        aria-label="Network Statistics"
        tabindex="-1"
        @keydown=${(event: KeyboardEvent) => this.onPopupKey(event)}
        @focusout=${(event: FocusEvent) => {
          // the keyboard left it: it closes as an outside click would
          const to = event.relatedTarget as Node | null;
          if (to !== null && !this.querySelector('.status-network')?.contains(to)) {
            this.closePopup(false);
          }
        }}
      >
        <div class="status-popup-title">${kNetworkStateText[this.network]}</div>
        <dl>
          ${rows.map(
            ([label, value]) =>
              html`<dt>${label}</dt>
                <dd>${value}</dd>`,
          )}
        </dl>
      </div>
    `;
  }

  protected override render(): TemplateResult {
    const rate = (direction: Direction, text: string, limit: number): TemplateResult => {
      const name: StatusAction = direction === 'download' ? 'download-limit' : 'upload-limit';
      const title = direction === 'download' ? 'Download' : 'Upload';
      return html`
        <button
          type="button"
          class="status-rate"
          data-direction=${direction}
          aria-haspopup="menu"
          aria-label=${`${title} Rate ${text}, limit ${limitText(limit)}`}
          @click=${(event: MouseEvent) => this.openMenu(name, event.currentTarget as HTMLElement)}
        >
          <span class="status-label" aria-hidden="true">${title}</span>
          <output id=${`status-${direction}`}>${text}</output>
          ${limit === 0 ? nothing : html`<span class="status-limit">[${limitText(limit)}]</span>`}
        </button>
      `;
    };
    const toggle = (which: 'auto_start' | 'auto_stop', text: string, on: boolean) => html`
      <button
        type="button"
        class="status-toggle"
        id=${`status-${which.replace('_', '-')}`}
        aria-pressed=${String(on)}
        @click=${() => {
          this.toggle(which).catch((error: unknown) => console.error(`velmora: ${which}`, error));
        }}
      >
        ${text}
      </button>
    `;
    const power = kPowerChoices.find((choice) => choice.value === this.power);
    return html`
      <output id="status-info" class="status-info">${this.info}</output>
      ${rate('download', this.download, this.downloadLimit)}
      ${rate('upload', this.upload, this.uploadLimit)}
      <canvas
        class="status-graph"
        role="img"
        aria-label="Download and upload rates, last ten minutes"
      ></canvas>
      ${toggle('auto_start', 'Auto Start', this.autoStart)}
      ${toggle('auto_stop', 'Auto Stop', this.autoStop)}
      <span
        class="status-scheduler"
        data-on=${String(this.scheduler.on)}
        data-pausing=${String(this.scheduler.pausing)}
      >
        ${this.schedulerText()}
      </span>
      <button
        type="button"
        id="status-power"
        class="status-power"
        aria-haspopup="menu"
        aria-label=${`Shutdown: ${this.power === 0 ? 'nothing chosen' : (power?.text ?? '')}`}
        data-chosen=${String(this.power !== 0)}
        @click=${(event: MouseEvent) => this.openMenu('power', event.currentTarget as HTMLElement)}
      >
        ${this.power === 0 ? 'Shutdown' : (power?.text ?? 'Shutdown')}
      </button>
      <span class="status-network">
        <button
          type="button"
          id="status-network-button"
          class="status-network-button"
          data-state=${this.network}
          aria-haspopup="dialog"
          aria-expanded=${String(this.popupOpen)}
          aria-controls="status-network-popup"
          aria-label=${`Network: ${kNetworkStateText[this.network]}`}
          title=${kNetworkStateText[this.network]}
          @click=${() => this.togglePopup()}
        ></button>
        ${this.renderPopup()}
      </span>
    `;
  }
}

customElements.define('velmora-status-bar', StatusBar);
