// The developer's command console: the client's version, any command by name, and the calls
// the client makes to the page as they come.

import { html, LitElement, type TemplateResult } from 'lit';
import { repeat } from 'lit/directives/repeat.js';
import * as commands from '../bridge/api.generated';
import { velmora } from '../bridge/bridge';
import type { ConnectionStatus } from '../bridge/channel';
import type { UiValue } from '../bridge/ui-value';

const kMaxEvents = 200;

interface ShownCall {
  id: number;
  fn: string;
  arg: string;
}

function textOf(value: UiValue | undefined): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

// The result as one line when it is short, else indented.
export function formatResult(value: unknown): string {
  const compact = (JSON.stringify(value) as string | undefined) ?? 'null';
  return compact.length <= 100 ? compact : JSON.stringify(value, null, 2);
}

export class CommandConsole extends LitElement {
  static override properties = {
    connection: { state: true },
    buildNumber: { state: true },
    versionText: { state: true },
    result: { state: true },
    failed: { state: true },
    calls: { state: true },
  };

  declare connection: ConnectionStatus;
  declare buildNumber: string;
  declare versionText: string;
  declare result: string;
  declare failed: boolean;
  declare calls: ShownCall[];

  private nextCallId = 1;
  private readonly unsubscribe: (() => void)[] = [];

  constructor() {
    super();
    this.connection = velmora.status;
    this.buildNumber = '…';
    this.versionText = '';
    this.result = '';
    this.failed = false;
    this.calls = [];
  }

  // Light DOM: the page's one stylesheet styles it, and tests find it by id.
  protected override createRenderRoot(): HTMLElement {
    return this;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.unsubscribe.push(
      velmora.onStatus((status) => (this.connection = status)),
      velmora.onCall((fn, arg) => this.showCall(fn, arg)),
    );
    void this.showVersion();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const each of this.unsubscribe.splice(0)) {
      each();
    }
  }

  private showCall(fn: unknown, arg: unknown): void {
    const argText = JSON.stringify(arg) as string | undefined; // undefined for undefined
    const shown = { id: this.nextCallId++, fn: String(fn), arg: argText ?? '' };
    this.calls = [shown, ...this.calls.slice(0, kMaxEvents - 1)];
  }

  private async showVersion(): Promise<void> {
    try {
      const version = await commands.get_version();
      if (!Array.isArray(version)) {
        throw new Error(`get_version answered ${JSON.stringify(version)}`);
      }
      this.buildNumber = textOf(version[0]);
      this.versionText = textOf(version[12]).trim();
    } catch (error) {
      this.buildNumber = '?';
      console.error('velmora: get_version failed', error);
    }
  }

  private async run(event: SubmitEvent): Promise<void> {
    event.preventDefault();
    const name = this.querySelector<HTMLInputElement>('#command-name')?.value ?? '';
    const argsText = this.querySelector<HTMLInputElement>('#command-args')?.value ?? '';
    this.failed = false;
    try {
      const args: unknown = JSON.parse(argsText || '[]');
      if (!Array.isArray(args)) {
        throw new Error('the arguments must be a JSON array');
      }
      this.result = formatResult(await velmora.call(name.trim(), ...(args as UiValue[])));
    } catch (error) {
      this.failed = true;
      this.result = error instanceof Error ? error.message : String(error);
    }
  }

  protected override render(): TemplateResult {
    return html`
      <header>
        <h1>Velmora</h1>
        <p class="version">
          <span>build <output id="build-number">${this.buildNumber}</output></span>
          <span id="version-text">${this.versionText}</span>
        </p>
        <p id="connection" class="connection" data-state=${this.connection}>${this.connection}</p>
        <button id="quit" type="button" @click=${() => velmora.requestClose()}>Quit</button>
      </header>
      <main>
        <section aria-labelledby="console-title">
          <h2 id="console-title">Command console</h2>
          <form id="console" @submit=${(event: SubmitEvent) => void this.run(event)}>
            <label>
              Command
              <input id="command-name" name="name" autocomplete="off" required />
            </label>
            <label>
              Arguments (a JSON array)
              <input id="command-args" name="args" autocomplete="off" value="[]" />
            </label>
            <button id="command-run" type="submit">Run</button>
          </form>
          <pre
            id="command-result"
            class=${this.failed ? 'result failed' : 'result'}
            aria-live="polite"
            .textContent=${this.result}
          ></pre>
        </section>
        <section aria-labelledby="events-title">
          <h2 id="events-title">
            Events from the client
            <small id="event-count">${this.calls.length > 0 ? `(${this.calls.length})` : ''}</small>
          </h2>
          <ol id="events" class="events" reversed>
            ${repeat(
              this.calls,
              (call) => call.id,
              (call) =>
                html`<li>
                  <span class="fn">${call.fn}</span><span class="arg">${call.arg}</span>
                </li>`,
            )}
          </ol>
        </section>
      </main>
    `;
  }
}

customElements.define('velmora-command-console', CommandConsole);
