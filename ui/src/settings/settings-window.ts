// The settings window (main-settings.htm): the page list on the left, one page at a time on
// the right, each control bound to where its value lives (settings-bindings.ts). The window
// reads every value again when a page is shown, so it follows what changed elsewhere.

import { checkForUpdates } from '../services/update-check';
import { WeekGrid, bindWeekGrid } from '../components/week-grid';
import type { UiValue } from '../bridge/ui-value';
import { chooseFolder, type FolderLister } from '../dialogs/folder-chooser';
import { kYes } from '../dialogs/dialog-values';
import { confirmReset } from '../dialogs/reset-dialog';
import { localTimeText, sizeText } from '../list/format';
import {
  adapterSelection,
  adaptersOf,
  type Adapter,
  type BindingPorts,
  changeValue,
  kAdapterTypes,
  kPortMax,
  kPortMin,
  loadValue,
  lockedAdapters,
  parseInteger,
  parsePorts,
  portsOf,
  resetAll,
} from './settings-bindings';
import {
  allControls,
  type ControlSpec,
  type ControlValue,
  kPages,
  type PageSpec,
  type SectionSpec,
  type Special,
} from './settings-pages';

export interface SettingsWindowPorts extends BindingPorts {
  listFolder: FolderLister;
  openFirstRunWizard(): void;
}

// The third parties whose work the client and its pages carry.
export const kCredits: readonly { name: string; text: string }[] = [
  { name: 'libtorrent', text: 'The BitTorrent engine. BSD licence.' },
  { name: 'Boost', text: 'Networking and the loopback server. Boost Software License 1.0.' },
  { name: 'libmaxminddb', text: 'Country look-ups of peers. Apache License 2.0.' },
  { name: 'GTK, WebKitGTK', text: 'The desktop window. LGPL 2.1.' },
  { name: 'Lit', text: 'The pages’ components. BSD-3-Clause licence.' },
  { name: 'country-flag-icons', text: 'The peers’ flags. MIT licence.' },
  {
    name: 'Font Awesome',
    text:
      'Font Awesome Free by @fontawesome - https://fontawesome.com License - ' +
      'https://fontawesome.com/license/free (Icons: CC BY 4.0, Fonts: SIL OFL 1.1, Code: MIT License)',
  },
];

// Where suggestions and bug reports go.
export const kContactAddress = 'feedback@velmora.example';

function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (className !== undefined) {
    made.className = className;
  }
  if (text !== undefined) {
    made.textContent = text;
  }
  return made;
}

function button(
  text: string,
  onClick: () => void,
  className = 'settings-button',
): HTMLButtonElement {
  const made = element('button', className, text);
  made.type = 'button';
  made.addEventListener('click', onClick);
  return made;
}

function describe(spec: ControlSpec, value: ControlValue): string {
  if (spec.kind === 'check') {
    return value === true ? 'on' : 'off';
  }
  const choice = spec.choices?.find((each) => each.value === value);
  if (choice !== undefined) {
    return `“${choice.text}”`;
  }
  return value === '' ? 'the default' : String(value);
}

// One control on screen: shows a value, reports the user's changes.
interface BoundControl {
  spec: ControlSpec;
  root: HTMLElement;
  show(value: ControlValue): void;
}

// The controls that only matter while a check box is on follow its state.
function followRequired(bound: BoundControl, controls: Map<string, BoundControl>): void {
  for (const other of controls.values()) {
    if (other.spec.requires === bound.spec.id) {
      const on = bound.root.querySelector<HTMLInputElement>('input')?.checked === true;
      for (const input of other.root.querySelectorAll<HTMLInputElement>('input')) {
        input.disabled = !on;
      }
      other.root.classList.toggle('disabled', !on);
    }
  }
}

export class SettingsWindow {
  readonly element: HTMLElement;
  private readonly nav: HTMLElement;
  private readonly content: HTMLElement;
  private readonly tabs = new Map<string, HTMLButtonElement>();
  private readonly panels = new Map<string, HTMLElement>();
  private readonly controls = new Map<string, BoundControl>();
  private readonly messages = new Map<string, HTMLElement>();
  // the page shown, and the work that refreshes a page's special parts
  private current = '';
  private readonly refreshers = new Map<string, (() => Promise<void>)[]>();
  private adapters: Adapter[] = [];

  constructor(private readonly ports: SettingsWindowPorts) {
    this.element = element('div', 'settings-window');
    this.nav = element('nav', 'settings-nav');
    this.nav.setAttribute('role', 'tablist');
    this.nav.setAttribute('aria-label', 'Settings pages');
    this.nav.setAttribute('aria-orientation', 'vertical');
    this.nav.append(element('div', 'settings-brand', 'Client Settings'));
    this.content = element('main', 'settings-content');
    this.element.append(this.nav, this.content);
    for (const page of kPages) {
      this.buildPage(page);
    }
    this.nav.addEventListener('keydown', (event) => this.moveTab(event));
  }

  // Shows a page by id ("about", "client-options" ...) and reads its values.
  async showPage(id: string): Promise<void> {
    if (!this.panels.has(id)) {
      return;
    }
    this.current = id;
    for (const [each, tab] of this.tabs) {
      const on = each === id;
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
      const panel = this.panels.get(each);
      if (panel !== undefined) {
        panel.hidden = !on;
      }
    }
    this.content.scrollTop = 0;
    // busy until every value of the page is read
    const panel = this.panels.get(id);
    panel?.setAttribute('aria-busy', 'true');
    await this.loadPage(id);
    if (this.current === id) {
      panel?.setAttribute('aria-busy', 'false');
    }
  }

  get currentPage(): string {
    return this.current;
  }

  private moveTab(event: KeyboardEvent): void {
    const ids = kPages.map((page) => page.id);
    const at = ids.indexOf(this.current);
    const to: Record<string, number> = {
      ArrowDown: Math.min(ids.length - 1, at + 1),
      ArrowUp: Math.max(0, at - 1),
      Home: 0,
      End: ids.length - 1,
    };
    const next = ids[to[event.key] ?? -1];
    if (next !== undefined) {
      event.preventDefault();
      void this.showPage(next);
      this.tabs.get(next)?.focus();
    }
  }

  private async loadPage(id: string): Promise<void> {
    const page = kPages.find((each) => each.id === id);
    if (page === undefined) {
      return;
    }
    const controls = page.sections.flatMap((section) => section.controls);
    await Promise.all([
      ...controls.map(async (spec) => {
        this.controls.get(spec.id)?.show(await loadValue(spec, this.ports));
      }),
      ...(this.refreshers.get(id) ?? []).map((refresh) =>
        refresh().catch((error: unknown) => console.error('velmora: settings', error)),
      ),
    ]);
  }

  private buildPage(page: PageSpec): void {
    const tab = element('button', 'settings-tab', page.title);
    tab.type = 'button';
    tab.id = `settings-tab-${page.id}`;
    tab.dataset['page'] = page.id;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', `settings-page-${page.id}`);
    tab.setAttribute('aria-selected', 'false');
    tab.tabIndex = -1;
    tab.addEventListener('click', () => void this.showPage(page.id));
    this.nav.append(tab);
    this.tabs.set(page.id, tab);

    const panel = element('section', 'settings-page');
    panel.id = `settings-page-${page.id}`;
    panel.dataset['page'] = page.id;
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', tab.id);
    panel.hidden = true;
    panel.append(element('h1', 'settings-title', page.title));
    let pair: HTMLElement | null = null;
    for (const section of page.sections) {
      const built = this.buildSection(page, section);
      if (section.half !== true) {
        pair = null;
        panel.append(built);
      } else if (pair === null || pair.childElementCount === 2) {
        pair = element('div', 'settings-pair');
        pair.append(built);
        panel.append(pair);
      } else {
        pair.append(built);
      }
    }
    this.content.append(panel);
    this.panels.set(page.id, panel);
  }

  private buildSection(page: PageSpec, section: SectionSpec): HTMLElement {
    const group = element('section', 'settings-group');
    const headingId = `settings-${page.id}-${section.heading.replace(/\W+/g, '-').toLowerCase()}`;
    const heading = element('h2', 'settings-heading', section.heading);
    heading.id = headingId;
    group.setAttribute('aria-labelledby', headingId);
    const body = element(
      'div',
      section.columns === true ? 'settings-body columns' : 'settings-body',
    );
    const message = element('p', 'settings-message');
    message.setAttribute('role', 'status');
    message.hidden = true;
    for (const spec of section.controls) {
      const built = this.buildControl(spec, section, message);
      const bound: BoundControl = {
        ...built,
        show: (value) => {
          built.show(value);
          followRequired(built, this.controls);
        },
      };
      this.controls.set(spec.id, bound);
      this.messages.set(spec.id, message);
      body.append(bound.root);
    }
    group.append(heading, body);
    if (section.note !== undefined) {
      group.append(element('p', 'settings-note', section.note));
    }
    if (section.special !== undefined) {
      const extra = this.buildSpecial(section.special, page.id, message);
      if (extra !== null) {
        group.append(extra);
      }
    }
    group.append(message);
    return group;
  }

  private say(message: HTMLElement, text: string, kind: 'info' | 'error' = 'info'): void {
    message.textContent = text;
    message.dataset['kind'] = kind;
    message.hidden = text === '';
  }

  // Sends a change and shows what was kept; the page's other values are read again, since
  // one option may move another.
  private async change(
    spec: ControlSpec,
    value: ControlValue,
    message: HTMLElement,
  ): Promise<void> {
    const bound = this.controls.get(spec.id);
    try {
      const { stored, differs } = await changeValue(spec, value, this.ports);
      bound?.show(stored);
      this.say(
        message,
        differs ? `The client kept ${describe(spec, stored)} for “${spec.caption}”.` : '',
        differs ? 'error' : 'info',
      );
      await this.afterChange(spec, stored, message);
    } catch (error) {
      console.error(`velmora: ${spec.id}`, error);
      bound?.show(await loadValue(spec, this.ports));
      this.say(
        message,
        `“${spec.caption}” could not be changed: the client did not answer.`,
        'error',
      );
    }
  }

  // What a few folders start once chosen.
  private async afterChange(
    spec: ControlSpec,
    stored: ControlValue,
    message: HTMLElement,
  ): Promise<void> {
    if (spec.id === 'auto-load-folder' && typeof stored === 'string' && stored !== '') {
      if ((await this.ports.call('do_auto_load_folder', stored)) !== true) {
        this.say(message, 'Auto load folder not found', 'error');
      }
    } else if (spec.id === 'geoip-folder') {
      if ((await this.ports.call('reopen_geoip')) !== true) {
        this.say(message, 'GeoLite2 Country Database Not Found', 'error');
      }
    } else if (spec.id === 'lock-adapter') {
      await this.refreshIp();
    }
  }

  private buildControl(
    spec: ControlSpec,
    section: SectionSpec,
    message: HTMLElement,
  ): BoundControl {
    switch (spec.kind) {
      case 'check':
        return this.buildCheck(spec, message);
      case 'radio':
        return this.buildRadio(spec, message);
      case 'integer':
        return this.buildInteger(spec, message);
      case 'select':
        return this.buildSelect(spec, message);
      case 'folder':
        return this.buildFolder(spec, message);
      case 'text':
        return this.buildText(spec, message);
    }
  }

  private buildText(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('label', 'settings-row');
    root.dataset['control'] = spec.id;
    const input = element('input', 'settings-text');
    input.type = 'text';
    input.spellcheck = false;
    input.autocomplete = 'off';
    input.addEventListener('change', () => void this.change(spec, input.value.trim(), message));
    root.append(element('span', 'settings-label', spec.caption), input);
    const wrapper = spec.note === undefined ? root : element('div', 'settings-stack');
    if (wrapper !== root) {
      wrapper.append(root, element('p', 'settings-note', spec.note));
    }
    return { spec, root: wrapper, show: (value) => (input.value = String(value)) };
  }

  private buildCheck(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('label', 'settings-check');
    root.dataset['control'] = spec.id;
    const box = element('input');
    box.type = 'checkbox';
    box.addEventListener('change', () => void this.change(spec, box.checked, message));
    root.append(box, element('span', 'settings-caption', spec.caption));
    if (spec.note !== undefined) {
      root.append(element('span', 'settings-note', spec.note));
    }
    return { spec, root, show: (value) => (box.checked = value === true) };
  }

  private buildRadio(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('div', 'settings-radios');
    root.dataset['control'] = spec.id;
    root.setAttribute('role', 'radiogroup');
    root.setAttribute('aria-label', spec.caption);
    const inputs = (spec.choices ?? []).map((choice) => {
      const label = element('label', 'settings-check');
      const input = element('input');
      input.type = 'radio';
      input.name = `settings-${spec.id}`;
      input.value = String(choice.value);
      input.addEventListener('change', () => {
        if (input.checked) {
          void this.change(spec, choice.value, message);
        }
      });
      label.append(input, element('span', 'settings-caption', choice.text));
      root.append(label);
      return { input, value: choice.value };
    });
    return {
      spec,
      root,
      show: (value) => {
        for (const each of inputs) {
          each.input.checked = each.value === value;
        }
      },
    };
  }

  private buildInteger(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('label', 'settings-row');
    root.dataset['control'] = spec.id;
    const input = element('input', 'settings-number');
    input.type = 'number';
    input.step = '1';
    input.min = String(spec.min ?? 0);
    input.max = String(spec.max ?? 2147483647);
    let shown = '';
    input.addEventListener('change', () => {
      const parsed = parseInteger(input.value, spec.caption, spec.min ?? 0, spec.max ?? 2147483647);
      if ('message' in parsed) {
        input.value = shown;
        input.setAttribute('aria-invalid', 'true');
        this.say(message, parsed.message, 'error');
        return;
      }
      input.removeAttribute('aria-invalid');
      void this.change(spec, parsed.value, message);
    });
    root.append(element('span', 'settings-label', spec.caption), input);
    return {
      spec,
      root,
      show: (value) => {
        shown = String(value);
        input.value = shown;
      },
    };
  }

  private buildSelect(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('label', 'settings-row');
    root.dataset['control'] = spec.id;
    const select = element('select', 'settings-select');
    for (const [at, choice] of (spec.choices ?? []).entries()) {
      const option = element('option');
      option.value = String(at);
      option.text = choice.text;
      select.append(option);
    }
    select.addEventListener('change', () => {
      const choice = spec.choices?.[select.selectedIndex];
      if (choice !== undefined) {
        void this.change(spec, choice.value, message);
      }
    });
    root.append(element('span', 'settings-label', spec.caption), select);
    const wrapper = spec.note === undefined ? root : element('div', 'settings-stack');
    if (wrapper !== root) {
      wrapper.append(root, element('p', 'settings-note', spec.note));
    }
    return {
      spec,
      root: wrapper,
      show: (value) => {
        select.selectedIndex = Math.max(
          0,
          (spec.choices ?? []).findIndex((choice) => choice.value === value),
        );
      },
    };
  }

  private buildFolder(spec: ControlSpec, message: HTMLElement): BoundControl {
    const root = element('div', 'settings-folder');
    root.dataset['control'] = spec.id;
    const id = `settings-field-${spec.id}`;
    const label = element('label', 'settings-label', spec.caption);
    label.htmlFor = id;
    const row = element('div', 'settings-folder-row');
    const field = element('input', 'settings-path');
    field.id = id;
    field.type = 'text';
    field.readOnly = true;
    field.placeholder = spec.binding.get === undefined ? 'Not set' : 'Default';
    const browse = button('Browse…', () => {
      void chooseFolder(field.value || '/', this.ports.listFolder, spec.caption).then((chosen) => {
        if (chosen !== null) {
          void this.change(spec, chosen, message);
        }
      });
    });
    browse.setAttribute('aria-label', `Browse: ${spec.caption}`);
    const clear = button(
      'Clear',
      () => void this.change(spec, '', message),
      'settings-button subtle',
    );
    clear.setAttribute('aria-label', `Clear: ${spec.caption}`);
    row.append(field, browse, clear);
    root.append(label, row);
    return {
      spec,
      root,
      show: (value) => {
        field.value = typeof value === 'string' ? value : '';
        field.title = field.value;
      },
    };
  }

  private addRefresher(page: string, refresh: () => Promise<void>): void {
    this.refreshers.set(page, [...(this.refreshers.get(page) ?? []), refresh]);
  }

  private buildSpecial(special: Special, page: string, message: HTMLElement): HTMLElement | null {
    switch (special) {
      case 'about-version':
        return this.buildVersion(page);
      case 'about-credits':
        return this.buildCredits();
      case 'about-contact':
        return this.buildContact();
      case 'data-usage':
        return this.buildDataUsage(page, message);
      case 'ip-information':
        return this.buildIpInformation(page);
      case 'reopen-sockets':
        return this.buttonRow([
          button('Reopen Sockets', () => {
            void this.ports.call('reconnect').then(
              () => this.say(message, 'The network sockets were reopened.'),
              () => this.say(message, 'The sockets could not be reopened.', 'error'),
            );
          }),
        ]);
      case 'adapters':
        return this.buildAdapters(page, message);
      case 'ports':
        return this.buildPorts(page, message);
      case 'reset':
        return this.buildReset(message);
      case 'default-client':
        return this.buildDefaultClient(page, message);
      case 'audio-test':
        return this.buttonRow([
          button('Play Sound', () => void this.ports.call('play_sound').catch(() => undefined)),
        ]);
      case 'scheduler':
        return this.buildScheduler();
      case 'check-now':
        return this.buttonRow([
          button('Check Now', () => {
            this.say(message, 'Checking for updates...');
            void checkForUpdates({ manual: true }).then((outcome) => {
              const said: Record<typeof outcome, [string, 'info' | 'error']> = {
                current: ['Velmora is up to date.', 'info'],
                newer: ['', 'info'],
                failed: ['Update Check Error', 'error'],
              };
              this.say(message, ...said[outcome]);
            });
          }),
        ]);
    }
  }

  private buttonRow(buttons: HTMLElement[]): HTMLElement {
    const row = element('div', 'settings-buttons');
    row.append(...buttons);
    return row;
  }

  // A list of terms and their values; `show(at, text)` writes the value of the term at `at`.
  private facts(rows: [string, string][]): {
    list: HTMLElement;
    show: (at: number, text: string) => void;
  } {
    const list = element('dl', 'settings-facts');
    const values = rows.map(([term, value]) => {
      const shown = element('dd', undefined, value);
      list.append(element('dt', undefined, term), shown);
      return shown;
    });
    return {
      list,
      show: (at, text) => {
        const value = values[at];
        if (value !== undefined) {
          value.textContent = text;
        }
      },
    };
  }

  private buildVersion(page: string): HTMLElement {
    const box = element('div', 'settings-about');
    const name = element('div', 'settings-product', 'Velmora');
    const { list, show } = this.facts([
      ['Version', '…'],
      ['Build', '…'],
    ]);
    box.append(name, list);
    this.addRefresher(page, async () => {
      const answer = await this.ports.call('get_version');
      const parts = Array.isArray(answer) ? answer : [];
      const version = typeof parts[12] === 'string' ? parts[12].trim() : '';
      const build = typeof parts[0] === 'string' ? parts[0] : '';
      // " (x64) 2.9.6.0" -> "2.9.6.0 (x64)"
      const match = /^\((\w+)\)\s*(.*)$/.exec(version);
      show(0, match ? `${match[2]} (${match[1]})` : version);
      show(1, build);
    });
    return box;
  }

  private buildCredits(): HTMLElement {
    const list = element('ul', 'settings-credits');
    for (const credit of kCredits) {
      const item = element('li');
      item.append(
        element('strong', undefined, credit.name),
        element('span', undefined, credit.text),
      );
      list.append(item);
    }
    return list;
  }

  private buildContact(): HTMLElement {
    const box = element('div', 'settings-contact');
    box.append(
      element(
        'p',
        'settings-text',
        'Suggestions and bug reports are welcome. Please include the version and build shown above.',
      ),
    );
    const link = element('a', 'settings-button', 'Contact');
    link.href = `mailto:${kContactAddress}?subject=Velmora`;
    link.setAttribute('role', 'button');
    box.append(this.buttonRow([link]));
    return box;
  }

  private buildDataUsage(page: string, message: HTMLElement): HTMLElement {
    const box = element('div');
    const { list, show } = this.facts([
      ['Downloaded', '…'],
      ['Uploaded', '…'],
      ['Since', '…'],
    ]);
    const since = (): number => {
      const stored = this.ports.settings.get('data_usage_since');
      return stored > 0 ? stored : Date.now();
    };
    const refresh = async (): Promise<void> => {
      const [down, up] = await Promise.all([
        this.ports.call('get_resumed_downloaded'),
        this.ports.call('get_resumed_uploaded'),
      ]);
      show(0, sizeText(typeof down === 'number' ? down : 0));
      show(1, sizeText(typeof up === 'number' ? up : 0));
      if (this.ports.settings.get('data_usage_since') === 0) {
        // the totals count from the first time they were shown
        await this.ports.settings.set('data_usage_since', Date.now());
      }
      show(2, localTimeText(Math.floor(since() / 1000)));
    };
    this.addRefresher(page, refresh);
    const reset = button('Reset', () => {
      void (async () => {
        await this.ports.call('reset_up_down_data');
        await Promise.all([
          this.ports.settings.set('data_usage_since', Date.now()),
          this.ports.settings.set('uploaded_bytes', 0),
          this.ports.settings.set('downloaded_bytes', 0),
        ]);
        await refresh();
        this.say(message, 'The totals were reset.');
      })().catch(() => this.say(message, 'The totals could not be reset.', 'error'));
    });
    box.append(list, this.buttonRow([reset]));
    return box;
  }

  // the IP Information facts, once built
  private showIp: (at: number, text: string) => void = () => undefined;
  private hasIp = false;

  private async refreshIp(): Promise<void> {
    if (!this.hasIp) {
      return;
    }
    const [current, lock] = await Promise.all([
      this.ports.call('get_current_port'),
      this.ports.call('get_lock_adapter'),
    ]);
    const ports = portsOf(current);
    const adapters = lockedAdapters(this.ports.settings.get('locked_adapters'));
    this.showIp(0, ports === null ? '–' : String(ports.port));
    this.showIp(1, ports === null ? '–' : String(ports.sslPort));
    this.showIp(
      2,
      lock === true
        ? `On: ${adapters.size === 0 ? 'no adapter chosen' : Array.from(adapters).join(', ')}`
        : 'Off: every adapter',
    );
  }

  private buildIpInformation(page: string): HTMLElement {
    const { list, show } = this.facts([
      ['Listen port', '…'],
      ['SSL listen port', '…'],
      ['Network adapter lock', '…'],
    ]);
    this.showIp = show;
    this.hasIp = true;
    this.addRefresher(page, () => this.refreshIp());
    return list;
  }

  private buildAdapters(page: string, message: HTMLElement): HTMLElement {
    const box = element('div', 'settings-adapters');
    const list = element('div', 'settings-adapter-list');
    list.setAttribute('role', 'group');
    list.setAttribute('aria-label', 'Network adapters');
    const chosen = (): Set<string> => lockedAdapters(this.ports.settings.get('locked_adapters'));
    const refresh = async (): Promise<void> => {
      this.adapters = adaptersOf(await this.ports.call('do_get_network_adapters'));
      const selected = chosen();
      list.replaceChildren(
        ...this.adapters.map((adapter) => {
          const label = element('label', 'settings-check');
          const box = element('input');
          box.type = 'checkbox';
          box.value = adapter.adapterName;
          box.checked = selected.has(adapter.adapterName);
          label.append(
            box,
            element('span', 'settings-caption', adapter.friendlyName),
            element('span', 'settings-badge', kAdapterTypes[adapter.type] ?? 'Adapter'),
          );
          return label;
        }),
      );
      if (this.adapters.length === 0) {
        list.append(
          element('p', 'settings-note', 'No tunnel, wireless or Ethernet adapter is up.'),
        );
      }
    };
    this.addRefresher(page, refresh);
    const apply = button('Apply', () => {
      const names = new Set(
        Array.from(list.querySelectorAll<HTMLInputElement>('input:checked'), (box) => box.value),
      );
      void (async () => {
        await this.ports.call('do_set_network_adapters', adapterSelection(this.adapters, names));
        await this.ports.settings.set('locked_adapters', JSON.stringify(Array.from(names)));
        this.say(
          message,
          names.size === 0
            ? 'No adapter is chosen: with the lock on, the client listens nowhere.'
            : `The client is bound to ${Array.from(names).join(', ')}.`,
          names.size === 0 ? 'error' : 'info',
        );
      })().catch(() => this.say(message, 'The adapters could not be set.', 'error'));
    });
    const again = button(
      'Refresh',
      () => void refresh().catch(() => undefined),
      'settings-button subtle',
    );
    box.append(list, this.buttonRow([apply, again]));
    return box;
  }

  private buildPorts(page: string, message: HTMLElement): HTMLElement {
    const box = element('div', 'settings-ports');
    const field = (caption: string, id: string): HTMLInputElement => {
      const row = element('label', 'settings-row');
      const input = element('input', 'settings-number');
      input.type = 'number';
      input.min = String(kPortMin);
      input.max = String(kPortMax);
      input.step = '1';
      input.dataset['port'] = id;
      row.append(element('span', 'settings-label', caption), input);
      box.append(row);
      return input;
    };
    const port = field('Port', 'port');
    const sslPort = field('SSL Port', 'ssl-port');
    const show = async (): Promise<void> => {
      const current = portsOf(await this.ports.call('get_current_port'));
      if (current !== null) {
        port.value = String(current.port);
        sslPort.value = String(current.sslPort);
      }
    };
    this.addRefresher(page, show);
    const change = button('Change Ports', () => {
      const parsed = parsePorts(port.value, sslPort.value);
      if ('message' in parsed) {
        this.say(message, parsed.message, 'error');
        return;
      }
      void (async () => {
        const started = await this.ports.call('set_current_port', parsed.port, parsed.sslPort);
        if (started !== true) {
          this.say(
            message,
            'A port change is already in progress; try again in a moment.',
            'error',
          );
          return;
        }
        this.say(message, 'Changing the ports…');
        // the engine reopens its sockets in the background
        await new Promise((resolve) => setTimeout(resolve, 1500));
        await show();
        await this.refreshIp();
        this.say(message, `Listening on port ${port.value}, SSL port ${sslPort.value}.`);
      })().catch(() => this.say(message, 'The ports could not be changed.', 'error'));
    });
    const random = button(
      'Random Port',
      () => {
        void this.ports.call('get_random_port').then((drawn: UiValue) => {
          if (typeof drawn === 'number') {
            port.value = String(drawn);
          }
        });
      },
      'settings-button subtle',
    );
    box.append(this.buttonRow([change, random]));
    return box;
  }

  private buildReset(message: HTMLElement): HTMLElement {
    const box = element('div');
    box.append(
      element(
        'p',
        'settings-text',
        'Run the first-run wizard again, or bring every setting of this window back to its default.',
      ),
    );
    const wizard = button('First Run Wizard', () => this.ports.openFirstRunWizard());
    const reset = button(
      'Reset',
      () => {
        void (async () => {
          if ((await confirmReset()) !== kYes) {
            return;
          }
          await resetAll(allControls(), this.ports);
          await this.loadPage(this.current);
          this.say(message, 'Every setting is back to its default.');
        })();
      },
      'settings-button danger',
    );
    box.append(this.buttonRow([wizard, reset]));
    return box;
  }

  private buildDefaultClient(page: string, message: HTMLElement): HTMLElement {
    const box = element('div');
    const status = element('p', 'settings-text settings-status-line');
    const refresh = async (): Promise<void> => {
      const isDefault = (await this.ports.call('get_default_client_status')) === true;
      status.textContent = isDefault
        ? 'Velmora is the default torrent client.'
        : 'Velmora is not the default torrent client.';
      status.dataset['default'] = String(isDefault);
    };
    this.addRefresher(page, refresh);
    const make = button('Set as Default', () => {
      void this.ports
        .call('do_set_as_default_client')
        .then(refresh)
        .catch(() => this.say(message, 'Velmora could not be made the default.', 'error'));
    });
    box.append(status, this.buttonRow([make]));
    return box;
  }

  // The week is stored with the layout; each change reaches the main window's scheduler at once.
  private buildScheduler(): HTMLElement {
    const mount = element('div', 'week-grid-mount');
    mount.dataset['mount'] = 'week-grid';
    const grid = new WeekGrid();
    bindWeekGrid(grid, this.ports.settings);
    mount.append(grid);
    return mount;
  }
}
