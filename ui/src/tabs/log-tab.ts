// Log: the pages' log (log.db) newest last, what the client reports of the engine's errors
// ("Logging Options", sent with set_logging_events), how times are shown and how long the
// log may grow, and clearing, copying and deleting lines.

import { showModal } from '../dialogs/modal-dialog';
import { localTimeText } from '../list/format';
import type { LogLine } from '../stores/log-store';
import type { SettingKey } from '../stores/settings-store';
import { reportError } from './tab-base';
import { TabTable } from './tab-table';
import type { TabContext, TabView } from './tab-view';

// The ten check boxes in their order; "Connections" is the pages' own, the rest the client's.
export const kLoggingOptions: readonly [string, SettingKey][] = [
  ['Connections', 'log_connections'],
  ['DHT Errors', 'log_dht_errors'],
  ['File Errors', 'log_file_errors'],
  ['I2P Errors', 'log_i2p_errors'],
  ['LSD Errors', 'log_lsd_errors'],
  ['Peer Errors', 'log_peer_errors'],
  ['Performance Warnings', 'log_performance_warnings'],
  ['Port Map Errors', 'log_port_map_errors'],
  ['Tracker Errors', 'log_tracker_errors'],
  ['UDP Errors', 'log_udp_errors'],
];

export type TimeDisplay = 'time' | 'date-time' | 'none';

export function timeText(timeMs: number, display: string): string {
  if (display === 'none') {
    return '';
  }
  const text = localTimeText(Math.floor(timeMs / 1000));
  return display === 'date-time' ? text : text.slice(11);
}

export function lineText(line: LogLine, display: string): string {
  const time = timeText(line.timeMs, display);
  return `${time === '' ? '' : `${time}\t`}${line.kind}\t${line.text}`;
}

const kPollMs = 1000;
const kLimitChoices = [500, 1000, 5000, 10000, 50000];

export class LogTab implements TabView {
  readonly name = 'Log' as const;
  readonly element: HTMLElement;
  readonly table: TabTable<LogLine>;
  private visible = false;
  private newest = -1;
  private timer = 0;
  private loading: Promise<void> | null = null;

  constructor(private readonly context: TabContext) {
    const { settings } = context;
    this.element = document.createElement('section');
    this.element.className = 'tab-view tab-log';
    this.element.setAttribute('aria-label', 'Log');
    this.table = new TabTable<LogLine>({
      label: 'Log',
      columns: [
        {
          id: 'time',
          caption: 'Time',
          width: 150,
          text: (line) => timeText(line.timeMs, settings.get('log_time_display')),
        },
        { id: 'kind', caption: 'Kind', width: 70, text: (line) => line.kind },
        { id: 'text', caption: 'Message', width: 640, text: (line) => line.text },
      ],
      keyOf: (line) => String(line.id),
      state: (line) => ({ 'data-kind': line.kind }),
      sortable: false,
      onDelete: () => void this.deleteSelected().catch(reportError('log.db')),
      idPrefix: 'log-row-',
    });
    const actions = document.createElement('div');
    actions.className = 'tab-actions';
    const add = (text: string, run: () => Promise<void>): void => {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.addEventListener('click', () => void run().catch(reportError(text)));
      actions.append(button);
    };
    add('Logging Options', () => this.loggingOptions());
    add('Settings', () => this.logSettings());
    add('Clear Log', () => this.clear());
    add('Copy Selected', () => this.copy(this.table.selectedRows()));
    add('Copy All', () => this.copy(this.table.shownRows()));
    add('Delete Selected', () => this.deleteSelected());
    this.element.append(actions, this.table.element);
    context.log.setLimit(settings.get('log_limit'));
  }

  showTorrents(): void {}

  setVisible(visible: boolean): void {
    this.visible = visible;
    this.follow();
  }

  // The log is read while it is on screen (or always, when inactive tabs are kept up to date).
  private follow(): void {
    const active = this.visible || this.context.settings.get('update_inactive_tabs');
    if (active && this.timer === 0) {
      void this.reload();
      this.timer = window.setInterval(() => void this.poll(), kPollMs);
    } else if (!active && this.timer !== 0) {
      window.clearInterval(this.timer);
      this.timer = 0;
    }
  }

  // The whole list again only when a line came or went.
  private async poll(): Promise<void> {
    if (this.loading !== null) {
      return;
    }
    const [last] = await this.context.log.recent(1);
    if ((last?.id ?? -1) !== this.newest) {
      await this.reload();
    }
  }

  reload(): Promise<void> {
    this.loading ??= (async () => {
      try {
        const lines = await this.context.log.recent();
        const atEnd =
          this.table.element.scrollTop + this.table.element.clientHeight >=
          this.table.element.scrollHeight - 30;
        this.newest = lines[lines.length - 1]?.id ?? -1;
        this.table.setRows(lines);
        if (atEnd) {
          requestAnimationFrame(() => this.table.scrollToEnd());
        }
      } catch (error) {
        reportError('log.db')(error);
      } finally {
        this.loading = null;
      }
    })();
    return this.loading;
  }

  async clear(): Promise<void> {
    await this.context.log.clear();
    await this.reload();
  }

  async deleteSelected(): Promise<void> {
    const ids = this.table.selectedRows().map((line) => line.id);
    if (ids.length > 0) {
      await this.context.log.remove(ids);
      await this.reload();
    }
  }

  private async copy(lines: LogLine[]): Promise<void> {
    const display = this.context.settings.get('log_time_display');
    if (lines.length > 0) {
      await navigator.clipboard.writeText(
        lines.map((line) => lineText(line, display)).join('\n') + '\n',
      );
    }
  }

  private async loggingOptions(): Promise<void> {
    const { settings } = this.context;
    const boxes = new Map<SettingKey, HTMLInputElement>();
    const value = await showModal({
      caption: 'Logging Options',
      cancelValue: 0,
      buttons: [
        { text: 'OK', value: 1 },
        { text: 'Cancel', value: 0 },
      ],
      body: (parent) => {
        parent.classList.add('logging-options');
        for (const [text, key] of kLoggingOptions) {
          const box = document.createElement('input');
          box.type = 'checkbox';
          box.checked = settings.get(key) === true;
          boxes.set(key, box);
          const label = document.createElement('label');
          label.append(box, ` ${text}`);
          parent.append(label);
        }
      },
    });
    if (value !== 1) {
      return;
    }
    for (const [key, box] of boxes) {
      if (settings.get(key) !== box.checked) {
        await settings.set(key as 'log_connections', box.checked);
      }
    }
    await this.context.commands.set_logging_events(settings.loggingEvents());
  }

  private async logSettings(): Promise<void> {
    const { settings } = this.context;
    const display = document.createElement('select');
    display.name = 'time-display';
    for (const [value, text] of [
      ['time', 'Time'],
      ['date-time', 'Date and Time'],
      ['none', 'None'],
    ] as const) {
      display.append(new Option(text, value, false, settings.get('log_time_display') === value));
    }
    const onExit = document.createElement('input');
    onExit.type = 'checkbox';
    onExit.checked = settings.get('log_delete_on_exit');
    const limit = document.createElement('select');
    limit.name = 'limit';
    const current = settings.get('log_limit');
    const choices = kLimitChoices.includes(current) ? kLimitChoices : [...kLimitChoices, current];
    for (const lines of choices.sort((a, b) => a - b)) {
      limit.append(new Option(`${lines} lines`, String(lines), false, lines === current));
    }
    const value = await showModal({
      caption: 'Log Settings',
      cancelValue: 0,
      buttons: [
        { text: 'OK', value: 1 },
        { text: 'Cancel', value: 0 },
      ],
      body: (parent) => {
        const field = (caption: string, input: HTMLElement): void => {
          const label = document.createElement('label');
          label.className = 'dialog-field';
          label.append(caption, input);
          parent.append(label);
        };
        field('Time Display', display);
        const check = document.createElement('label');
        check.append(onExit, ' Delete Log On Exit');
        parent.append(check);
        field('Limit Log To', limit);
      },
    });
    if (value !== 1) {
      return;
    }
    await settings.set('log_time_display', display.value);
    await settings.set('log_delete_on_exit', onExit.checked);
    await settings.set('log_limit', Number(limit.value));
    this.context.log.setLimit(Number(limit.value));
    await this.reload();
  }
}

// For the main page's exit: the log goes when the user asked for it.
export async function clearLogOnExit(context: Pick<TabContext, 'settings' | 'log'>): Promise<void> {
  if (context.settings.get('log_delete_on_exit')) {
    await context.log.clear();
  }
}
