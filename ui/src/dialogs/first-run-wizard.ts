// The first-run wizard: one in-page dialog that walks through the choices a new user should make
// before the first torrent (language, network services, default client, confirmations, folders,
// view, listen port, torrent options, updates). Each page shows what the client and settings.db
// hold now; "Next" hands the page's choices to the client and to settings.db, so leaving early
// keeps what was confirmed so far. It ends with "Finished"; however it closes, it does not come
// back at the next start.

import { listLanguages } from '../i18n/language';
import { html, nothing, render, type TemplateResult } from 'lit';
import type * as Api from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { SettingKey, SettingValue } from '../stores/settings-store';
import { chooseFolder, type FolderLister } from './folder-chooser';
import { keepsAsking } from './dialog-values';
import { showModal } from './modal-dialog';

export type WizardCommands = Pick<
  typeof Api,
  | 'set_dht'
  | 'get_dht'
  | 'set_lsd'
  | 'get_lsd'
  | 'set_nat_pmp'
  | 'get_nat_pmp'
  | 'set_upnp'
  | 'get_upnp'
  | 'set_port_type'
  | 'get_random_port'
  | 'get_current_port'
  | 'set_current_port'
  | 'set_downloads_folder'
  | 'set_completed_downloads_folder'
  | 'set_torrents_folder'
  | 'get_default_download_folder'
  | 'get_default_torrents_folder'
  | 'get_user_download_folder'
  | 'get_user_torrent_folder'
  | 'get_completed_downloads_folder'
  | 'set_default_client_check'
  | 'do_set_as_default_client'
  | 'get_default_client_status'
  | 'set_auto_start'
  | 'set_auto_stop'
>;

export interface WizardSettings {
  get<K extends SettingKey>(key: K): SettingValue<K>;
  set<K extends SettingKey>(key: K, value: SettingValue<K>): Promise<void>;
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

export interface WizardHost {
  commands: WizardCommands;
  settings: WizardSettings;
  listFolder: FolderLister;
  // the main window shows at once what the wizard changed
  onDesktopMode?(desktop: boolean): void;
  onAutoToggles?(start: boolean, stop: boolean): void;
}

export const kWizardPages = [
  'Language',
  'Connection',
  'Default BitTorrent Client',
  'Deletions',
  'Directories',
  'Display',
  'Port Options',
  'Torrent Options',
  'Updates',
  'Velmora Is Ready',
] as const;

// [code, own name]; the languages found replace it once the wizard has asked
let offeredLanguages: readonly [string, string][] = [['en', 'English']];

// "Port Options": 1 a port of the user's, 2 any free port the system gives, 3 a random port.
export const kPortModes: readonly [number, string][] = [
  [1, "I'll pick my own port"],
  [2, 'Let the system pick a free port each time Velmora starts'],
  [3, 'Pick a random port each time Velmora starts'],
];
const kRandomPorts = 3;
const kPortSummary: Record<number, string> = {
  1: 'Your own port',
  2: 'Any free port, chosen at each start',
  3: 'A random port, drawn at each start',
};

// the layout keys of the confirmations' "keep asking" boxes
export const kDeletionAsks: readonly [string, string][] = [
  ['confirm.delete-category', 'Categories'],
  ['confirm.delete-history', 'The history'],
  ['confirm.delete-torrent', 'Torrents'],
  ['confirm.delete-torrent-data', 'Torrent data'],
  ['confirm.delete-tracker', 'Trackers'],
  ['confirm.delete-web-seed', 'Web seeds'],
];

const kBack = 2;
const kNext = 1;
const kCancel = 0;

function truthy(value: UiValue): boolean {
  return value === true || (typeof value === 'number' && value !== 0);
}

function text(value: UiValue): string {
  return typeof value === 'string' ? value : '';
}

type FolderName = 'downloads' | 'completed' | 'torrents';

// What the pages show and what "Next" sends.
interface Choices {
  language: string;
  dht: boolean;
  lsd: boolean;
  natPmp: boolean;
  upnp: boolean;
  isDefault: boolean;
  checkDefault: boolean;
  asks: Map<string, boolean>;
  folders: Record<FolderName, string>;
  defaults: { downloads: string; torrents: string };
  desktop: boolean;
  tabletMenus: boolean;
  portMode: number;
  port: string;
  sslPort: string;
  portNote: string;
  autoStart: boolean;
  autoStop: boolean;
  checkUpdates: boolean;
  downloadUpdates: boolean;
}

async function readChoices(host: WizardHost): Promise<Choices> {
  const { commands: c, settings } = host;
  const [dht, lsd, natPmp, upnp, isDefault, downloads, completed, torrents, defaultDl, defaultTr] =
    await Promise.all([
      c.get_dht(),
      c.get_lsd(),
      c.get_nat_pmp(),
      c.get_upnp(),
      c.get_default_client_status(),
      c.get_user_download_folder(),
      c.get_completed_downloads_folder(),
      c.get_user_torrent_folder(),
      c.get_default_download_folder(),
      c.get_default_torrents_folder(),
    ]);
  const ports = await c.get_current_port();
  const [port, sslPort] = Array.isArray(ports) ? ports : [];
  return {
    language: settings.get('language'),
    dht: truthy(dht),
    lsd: truthy(lsd),
    natPmp: truthy(natPmp),
    upnp: truthy(upnp),
    isDefault: truthy(isDefault),
    checkDefault: settings.get('default_client_check'),
    asks: new Map(kDeletionAsks.map(([key]) => [key, keepsAsking(settings.layout(key))])),
    folders: { downloads: text(downloads), completed: text(completed), torrents: text(torrents) },
    defaults: { downloads: text(defaultDl), torrents: text(defaultTr) },
    desktop: settings.get('use_desktop_mode'),
    tabletMenus: settings.get('tablet_context_menus'),
    portMode: kRandomPorts,
    port: typeof port === 'number' ? String(port) : '',
    sslPort: typeof sslPort === 'number' ? String(sslPort) : '',
    portNote: '',
    autoStart: settings.get('auto_start'),
    autoStop: settings.get('auto_stop'),
    checkUpdates: settings.get('auto_check_updates'),
    downloadUpdates: settings.get('auto_download_updates'),
  };
}

function portNumber(value: string): number | null {
  const number = Number(value.trim());
  return value.trim() !== '' && Number.isInteger(number) && number >= 0 && number <= 65535
    ? number
    : null;
}

// Hands one page's choices to the client and to settings.db.
async function applyPage(page: number, choices: Choices, host: WizardHost): Promise<void> {
  const { commands: c, settings } = host;
  switch (kWizardPages[page]) {
    case 'Language':
      await settings.set('language', choices.language);
      return;
    case 'Connection':
      await Promise.all([
        c.set_dht(choices.dht),
        c.set_lsd(choices.lsd),
        c.set_nat_pmp(choices.natPmp),
        c.set_upnp(choices.upnp),
      ]);
      return;
    case 'Default BitTorrent Client':
      await Promise.all([
        c.set_default_client_check(choices.checkDefault),
        settings.set('default_client_check', choices.checkDefault),
      ]);
      return;
    case 'Deletions':
      await Promise.all(
        kDeletionAsks.map(([key]) => settings.setLayout(key, choices.asks.get(key) ?? true)),
      );
      return;
    case 'Directories': {
      const { downloads, completed, torrents } = choices.folders;
      await Promise.all([
        c.set_downloads_folder(downloads),
        c.set_completed_downloads_folder(completed),
        c.set_torrents_folder(torrents),
      ]);
      // what the client made of them (a missing folder falls back to its default)
      const [dl, done, tr] = await Promise.all([
        c.get_user_download_folder(),
        c.get_completed_downloads_folder(),
        c.get_user_torrent_folder(),
      ]);
      choices.folders = { downloads: text(dl), completed: text(done), torrents: text(tr) };
      await Promise.all([
        settings.set('download_folder', choices.folders.downloads),
        settings.set('completed_downloads_folder', choices.folders.completed),
        settings.set('record_folder', choices.folders.torrents),
      ]);
      return;
    }
    case 'Display':
      await Promise.all([
        settings.set('use_desktop_mode', choices.desktop),
        settings.set('tablet_context_menus', choices.tabletMenus),
      ]);
      host.onDesktopMode?.(choices.desktop);
      return;
    case 'Port Options':
      await c.set_port_type(choices.portMode);
      return;
    case 'Torrent Options': {
      const [start, stop] = await Promise.all([
        c.set_auto_start(choices.autoStart ? 1 : 0),
        c.set_auto_stop(choices.autoStop ? 1 : 0),
      ]);
      choices.autoStart = truthy(start);
      choices.autoStop = truthy(stop);
      await Promise.all([
        settings.set('auto_start', choices.autoStart),
        settings.set('auto_stop', choices.autoStop),
      ]);
      host.onAutoToggles?.(choices.autoStart, choices.autoStop);
      return;
    }
    case 'Updates':
      await Promise.all([
        settings.set('auto_check_updates', choices.checkUpdates),
        settings.set('auto_download_updates', choices.downloadUpdates),
      ]);
      return;
    default:
      return;
  }
}

// One wizard at a time: asking again while it is open brings nothing new.
let running: Promise<void> | null = null;

export function showFirstRunWizard(host: WizardHost): Promise<void> {
  running ??= runWizard(host).finally(() => {
    running = null;
  });
  return running;
}

async function runWizard(host: WizardHost): Promise<void> {
  let choices: Choices;
  try {
    choices = await readChoices(host);
  } catch (error) {
    console.error('velmora: the first-run wizard cannot read the settings', error);
    return;
  }
  let page = 0;
  let busy = false;
  let error = '';
  let panel!: HTMLElement;
  const last = kWizardPages.length - 1;

  const buttons = (): HTMLButtonElement[] =>
    Array.from(panel.closest('.modal-dialog')?.querySelectorAll('.modal-buttons button') ?? []);

  const draw = (): void => {
    render(wizardTemplate(page, choices, error, host, draw), panel);
    const [back, next] = buttons();
    if (back !== undefined && next !== undefined) {
      // the focus stays on the buttons as they change: Enter walks the whole wizard
      if (page === 0 && document.activeElement === back) {
        next.focus();
      }
      back.disabled = page === 0;
      next.setAttribute('aria-disabled', String(busy));
      next.textContent = page === last ? 'Finished' : 'Next';
    }
  };

  const move = async (by: number): Promise<boolean> => {
    if (by > 0) {
      busy = true;
      error = '';
      draw();
      try {
        await applyPage(page, choices, host);
      } catch (failure) {
        error = `Not all of this page could be set: ${failure instanceof Error ? failure.message : String(failure)}`;
      }
      busy = false;
      if (error !== '') {
        draw();
        return false;
      }
    }
    if (page + by > last) {
      return true;
    }
    page = Math.max(0, page + by);
    draw();
    return false;
  };

  const closed = showModal({
    caption: 'First Run Wizard',
    cancelValue: kCancel,
    buttons: [
      { text: 'Back', value: kBack },
      { text: 'Next', value: kNext },
      { text: 'Cancel', value: kCancel },
    ],
    focusButton: 1,
    body: (parent) => {
      parent.classList.add('first-run');
      panel = parent;
      void listLanguages()
        .then((found) => {
          offeredLanguages = found.map(({ code, name }) => [code, name]);
          draw();
        })
        .catch(() => undefined);
    },
    accept: (value) => {
      if (busy) {
        return false;
      }
      if (value === kCancel) {
        return true;
      }
      return move(value === kNext ? 1 : -1);
    },
  });
  // the dialog's buttons exist once showModal has built it
  draw();
  await closed;
  await host.settings
    .set('first_run_done', true)
    .catch((failure: unknown) => console.error('velmora: settings.db', failure));
}

let nextNote = 1;

function check(
  label: string,
  on: boolean,
  change: (on: boolean) => void,
  note?: string,
): TemplateResult {
  const noteId = note === undefined ? undefined : `wizard-note-${nextNote++}`;
  return html`<div class="wizard-option">
    <label class="wizard-check">
      <input
        type="checkbox"
        .checked=${on}
        aria-describedby=${noteId ?? nothing}
        @change=${(event: Event) => change((event.target as HTMLInputElement).checked)}
      />
      <span>${label}</span>
    </label>
    ${note === undefined ? nothing : html`<small id=${noteId ?? ''}>${note}</small>`}
  </div>`;
}

const kFolderRows: readonly [FolderName, string][] = [
  ['downloads', 'Downloads Folder'],
  ['completed', 'Move Completed Downloads To'],
  ['torrents', 'Store .vtr Files In'],
];

function folderRow(
  name: FolderName,
  label: string,
  choices: Choices,
  host: WizardHost,
  draw: () => void,
): TemplateResult {
  const id = `wizard-folder-${name}`;
  const reset =
    name === 'completed'
      ? { text: 'Clear', title: 'Leave completed downloads where they are', to: '' }
      : {
          text: 'Default',
          title: 'The folder Velmora uses unless told otherwise',
          to: choices.defaults[name],
        };
  return html`<div class="wizard-folder">
    <label for=${id}>${label}</label>
    <div class="wizard-folder-row">
      <input
        id=${id}
        type="text"
        spellcheck="false"
        .value=${choices.folders[name]}
        placeholder=${name === 'completed' ? 'Completed downloads stay where they are' : ''}
        @change=${(event: Event) => {
          choices.folders[name] = (event.target as HTMLInputElement).value.trim();
        }}
      />
      <button
        type="button"
        @click=${async () => {
          const start = choices.folders[name] || choices.defaults.downloads;
          const chosen = await chooseFolder(start, host.listFolder);
          if (chosen !== null) {
            choices.folders[name] = chosen;
            draw();
          }
        }}
      >
        Browse…
      </button>
      <button
        type="button"
        title=${reset.title}
        @click=${() => {
          choices.folders[name] = reset.to;
          draw();
        }}
      >
        ${reset.text}
      </button>
    </div>
  </div>`;
}

function portsPage(choices: Choices, host: WizardHost, draw: () => void): TemplateResult {
  const change = async (): Promise<void> => {
    const port = portNumber(choices.port);
    const ssl = portNumber(choices.sslPort);
    if (port === null || ssl === null) {
      choices.portNote = 'Ports are numbers from 0 to 65535.';
      draw();
      return;
    }
    if (!truthy(await host.commands.set_current_port(port, ssl))) {
      choices.portNote = 'The ports are being changed already; try again in a moment.';
      draw();
      return;
    }
    choices.portNote = 'Changing the ports…';
    draw();
    // the client listens again in the background: its ports tell when it is done
    let now: number[] = [];
    for (let tries = 0; tries < 10; tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 300));
      const answer = await host.commands.get_current_port();
      now = Array.isArray(answer) ? answer.filter((each) => typeof each === 'number') : [];
      if (now[0] === port && now[1] === ssl) {
        break;
      }
    }
    choices.portNote =
      now[0] === port && now[1] === ssl
        ? `Velmora listens on port ${port}, and on ${ssl} for SSL torrents.`
        : `The ports could not be changed; Velmora listens on ${now.join(' and ') || 'no port'}.`;
    draw();
  };
  const field = (which: 'port' | 'sslPort', label: string): TemplateResult =>
    html`<label class="wizard-port">
      <span>${label}</span>
      <input
        type="number"
        min="0"
        max="65535"
        .value=${choices[which]}
        @input=${(event: Event) => {
          choices[which] = (event.target as HTMLInputElement).value;
        }}
      />
    </label>`;
  return html`
    <div class="wizard-radios" role="radiogroup" aria-label="Listen port">
      ${kPortModes.map(
        ([mode, label]) =>
          html`<label class="wizard-check">
            <input
              type="radio"
              name="wizard-port-mode"
              .checked=${choices.portMode === mode}
              @change=${() => {
                choices.portMode = mode;
              }}
            />
            <span>${label}</span>
          </label>`,
      )}
    </div>
    <fieldset class="wizard-ports">
      <legend>Change The Ports Now</legend>
      <div class="wizard-port-row">
        ${field('port', 'Port')} ${field('sslPort', 'SSL Port')}
        <button
          type="button"
          title="Draw a free port from 49152 to 65535"
          @click=${async () => {
            const drawn = await host.commands.get_random_port();
            if (typeof drawn === 'number') {
              choices.port = String(drawn);
              draw();
            }
          }}
        >
          Random
        </button>
        <button type="button" @click=${change}>Change</button>
      </div>
      ${
        choices.portNote === ''
          ? nothing
          : html`<p class="wizard-note" role="status">${choices.portNote}</p>`
      }
    </fieldset>
  `;
}

function pageBody(
  name: (typeof kWizardPages)[number],
  choices: Choices,
  host: WizardHost,
  draw: () => void,
): TemplateResult {
  switch (name) {
    case 'Language':
      return html`<p>Choose the language of Velmora's windows.</p>
        <label class="wizard-field">
          <span>Language</span>
          <select
            @change=${(event: Event) => {
              choices.language = (event.target as HTMLSelectElement).value;
            }}
          >
            ${offeredLanguages.map(
              ([code, label]) =>
                html`<option value=${code} ?selected=${code === choices.language}>
                  ${label}
                </option>`,
            )}
          </select>
        </label>`;
    case 'Connection':
      return html`<p>How Velmora finds peers and opens its port on your router.</p>
        ${check('DHT', choices.dht, (on) => (choices.dht = on), 'Find peers without a tracker')}
        ${check('LSD', choices.lsd, (on) => (choices.lsd = on), 'Find peers on your local network')}
        ${check(
          'NAT-PMP',
          choices.natPmp,
          (on) => (choices.natPmp = on),
          'Ask the router to forward the listen port',
        )}
        ${check(
          'UPnP',
          choices.upnp,
          (on) => (choices.upnp = on),
          'Ask the router to forward the listen port',
        )}`;
    case 'Default BitTorrent Client':
      return html`<p class="wizard-status" data-default=${String(choices.isDefault)}>
          ${
            choices.isDefault
              ? 'Velmora opens torrent files and magnet links.'
              : 'Another program opens torrent files and magnet links.'
          }
        </p>
        <div>
          <button
            type="button"
            ?disabled=${choices.isDefault}
            @click=${async () => {
              await host.commands.do_set_as_default_client();
              choices.isDefault = truthy(await host.commands.get_default_client_status());
              draw();
            }}
          >
            Make Velmora The Default Client
          </button>
        </div>
        ${check(
          'Always check default status',
          choices.checkDefault,
          (on) => (choices.checkDefault = on),
          'Ask at start-up when another program has taken torrents over',
        )}`;
    case 'Deletions':
      return html`<p>Velmora asks before it deletes these, unless you turn the question off.</p>
        <h4 class="wizard-group-title" id="wizard-asks">Ask before deleting</h4>
        <div class="wizard-columns" role="group" aria-labelledby="wizard-asks">
          ${kDeletionAsks.map(([key, label]) =>
            check(label, choices.asks.get(key) ?? true, (on) => choices.asks.set(key, on)),
          )}
        </div>`;
    case 'Directories':
      return html`<p>Where Velmora keeps what it downloads and its torrent records.</p>
        ${kFolderRows.map(([folder, label]) => folderRow(folder, label, choices, host, draw))}`;
    case 'Display':
      return html`<p>How the torrents are shown in the main window.</p>
        ${check(
          'Use Desktop Mode',
          choices.desktop,
          (on) => (choices.desktop = on),
          'A grid with columns; without it, a list of large rows for touch screens',
        )}
        ${check(
          'Use context menus with Tablet Mode',
          choices.tabletMenus,
          (on) => (choices.tabletMenus = on),
        )}`;
    case 'Port Options':
      return html`<p>The port other peers connect to.</p>
        ${portsPage(choices, host, draw)}`;
    case 'Torrent Options':
      return html`<p>What happens to torrents on their own.</p>
        ${check(
          'Automatically start torrents',
          choices.autoStart,
          (on) => (choices.autoStart = on),
          'Added torrents start downloading at once',
        )}
        ${check(
          'Automatically stop torrents when complete',
          choices.autoStop,
          (on) => (choices.autoStop = on),
          'Completed torrents stop instead of seeding',
        )}`;
    case 'Updates':
      return html`<p>Keeping Velmora up to date.</p>
        ${check(
          'Automatically check for updates',
          choices.checkUpdates,
          (on) => (choices.checkUpdates = on),
        )}
        ${check(
          'Automatically download updates',
          choices.downloadUpdates,
          (on) => (choices.downloadUpdates = on),
        )}`;
    case 'Velmora Is Ready':
      return html`<p>Velmora is set up and ready for your first torrent.</p>
        <dl class="wizard-summary">
          <dt>Downloads Folder</dt>
          <dd>${choices.folders.downloads}</dd>
          <dt>Completed Downloads</dt>
          <dd>${choices.folders.completed || 'Stay where they are'}</dd>
          <dt>Listen Port</dt>
          <dd>${kPortSummary[choices.portMode] ?? ''}</dd>
          <dt>Network Services</dt>
          <dd>
            ${
              (
                [
                  ['DHT', choices.dht],
                  ['LSD', choices.lsd],
                  ['NAT-PMP', choices.natPmp],
                  ['UPnP', choices.upnp],
                ] as const
              )
                .filter(([, on]) => on)
                .map(([name]) => name)
                .join(', ') || 'None'
            }
          </dd>
          <dt>New Torrents</dt>
          <dd>${choices.autoStart ? 'Start at once' : 'Wait to be started'}</dd>
        </dl>
        <p class="wizard-muted">
          Every choice can be changed later in Client Settings, and this wizard runs again from
          Client Options.
        </p>`;
  }
}

function wizardTemplate(
  page: number,
  choices: Choices,
  error: string,
  host: WizardHost,
  draw: () => void,
): TemplateResult {
  const name = kWizardPages[page] ?? 'Language';
  return html`
    <ol class="wizard-steps" aria-label="Steps">
      ${kWizardPages.map(
        (step, at) =>
          html`<li
            data-state=${at === page ? 'current' : at < page ? 'done' : 'ahead'}
            aria-current=${at === page ? 'step' : nothing}
          >
            ${step}
          </li>`,
      )}
    </ol>
    <section class="wizard-page" aria-labelledby="wizard-page-title">
      <h3 id="wizard-page-title" aria-live="polite">${name}</h3>
      ${pageBody(name, choices, host, draw)}
      ${error === '' ? nothing : html`<p class="modal-message" role="alert">${error}</p>`}
      <p class="wizard-progress">Step ${page + 1} of ${kWizardPages.length}</p>
    </section>
  `;
}
