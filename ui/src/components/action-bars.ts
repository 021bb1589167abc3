// The main window's toolbar and the torrent area's control strip: rows of buttons that each
// name an action of the action table; its rules enable them against the current selection.

import { html, LitElement, nothing, type TemplateResult } from 'lit';
import {
  actionText,
  type ActionName,
  type Actions,
  type SelectionSummary,
} from '../actions/actions';

type Run = (name: ActionName, argument?: number | boolean | string) => void;
// Opens the choice list of a strip button under it.
type OpenChoices = (name: ActionName, anchor: HTMLElement) => void;

abstract class ActionBar extends LitElement {
  static override properties = { summary: { state: true }, paused: { state: true } };

  declare summary: SelectionSummary;
  declare paused: boolean;
  actions: Actions | null = null;
  run: Run = () => undefined;

  constructor() {
    super();
    this.summary = { count: 0, started: 0, paused: 0, stopped: 0 };
    this.paused = false;
  }

  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  // The selection or the session changed: the buttons follow at the next update.
  refresh(): void {
    if (this.actions !== null) {
      const summary = this.actions.summary();
      const same = (Object.keys(summary) as (keyof SelectionSummary)[]).every(
        (key) => summary[key] === this.summary[key],
      );
      if (!same) {
        this.summary = summary;
      }
      this.paused = this.actions.sessionPaused;
    }
  }

  protected button(name: ActionName, onClick?: (button: HTMLElement) => void): TemplateResult {
    const enabled = this.actions?.enabled(name, this.summary) ?? false;
    return html`<button
      type="button"
      data-action=${name}
      aria-haspopup=${onClick === undefined ? nothing : 'menu'}
      ?disabled=${!enabled}
      @click=${(event: Event) => {
        if (onClick === undefined) {
          this.run(name);
        } else {
          onClick(event.currentTarget as HTMLElement);
        }
      }}
    >
      ${actionText(name)}
    </button>`;
  }
}

export class MainToolbar extends ActionBar {
  protected override render(): TemplateResult {
    return html`
      ${this.button('add-torrent')} ${this.button('create-torrent')}
      ${this.button('torrent-editor')}
      <span class="separator" role="separator"></span>
      <button
        type="button"
        data-action="pause-all"
        aria-pressed=${String(this.paused)}
        @click=${() => this.run('pause-all')}
      >
        ${actionText('pause-all')}
      </button>
      ${this.button('stop-all')}
      <span class="separator" role="separator"></span>
      ${this.button('client-settings')} ${this.button('user-guide')}
    `;
  }
}

export class ControlStrip extends ActionBar {
  static override properties = { ...ActionBar.properties, allSelected: { state: true } };
  declare allSelected: boolean;
  openChoices: OpenChoices = () => undefined;
  isAllSelected: () => boolean = () => false;

  constructor() {
    super();
    this.allSelected = false;
  }

  override refresh(): void {
    super.refresh();
    this.allSelected = this.isAllSelected();
  }

  protected override render(): TemplateResult {
    const choices = (button: HTMLElement, name: ActionName): void => this.openChoices(name, button);
    return html`
      <label class="select-all">
        <input
          type="checkbox"
          .checked=${this.allSelected}
          @change=${(event: Event) =>
            this.run('select-all', (event.currentTarget as HTMLInputElement).checked)}
        />
        Select All
      </label>
      ${this.button('multi-select')} ${this.button('sort')} ${this.button('start')}
      ${this.button('pause')} ${this.button('stop')} ${this.button('delete')}
      ${this.button('category', (b) => choices(b, 'category'))} ${this.button('directory')}
      ${this.button('recheck')} ${this.button('threat-check')}
      ${this.button('download-limit', (b) => choices(b, 'download-limit'))}
      ${this.button('upload-limit', (b) => choices(b, 'upload-limit'))}
      ${this.button('option', (b) => choices(b, 'option'))}
      ${this.button('queue', (b) => choices(b, 'queue'))}
    `;
  }
}

customElements.define('velmora-toolbar', MainToolbar);
customElements.define('velmora-control-strip', ControlStrip);
