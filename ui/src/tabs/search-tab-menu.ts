// The lower tabs' context menus and button rows: each item names a command of its tab, is
// enabled or not for the rows chosen now, and may carry a choice (a file priority) or a check.

import type { MenuEntry } from '../actions/actions';
import { ContextMenu } from '../components/context-menu';

export interface TabItem {
  name: string;
  text: string;
  enabled?: boolean;
  checked?: boolean;
  argument?: number;
  entries?: TabItem[];
}

function entryOf(item: TabItem): MenuEntry<string> {
  if (item.entries !== undefined) {
    return { text: item.text, entries: item.entries.map(entryOf) };
  }
  return {
    action: `${item.name}${item.argument === undefined ? '' : `#${item.argument}`}`,
    text: item.text,
    ...(item.argument === undefined ? {} : { argument: item.argument }),
    checked: item.checked,
  };
}

function flatten(items: readonly TabItem[]): TabItem[] {
  return items.flatMap((item) => [item, ...flatten(item.entries ?? [])]);
}

// Opens `items` at (x, y); `run` gets the item's name and choice.
export function openTabMenu(
  items: readonly TabItem[],
  x: number,
  y: number,
  label: string,
  run: (name: string, argument?: number) => void,
): ContextMenu<string> {
  const byAction = new Map(flatten(items).map((item) => [entryOf(item), item]));
  const enabledOf = new Map<string, boolean>();
  for (const [entry, item] of byAction) {
    if ('action' in entry) {
      enabledOf.set(entry.action, item.enabled !== false);
    }
  }
  const menu = new ContextMenu<string>(
    {
      summary: () => ({ count: 0, started: 0, paused: 0, stopped: 0 }),
      enabled: (name) => enabledOf.get(name) ?? false,
    },
    (action, argument) =>
      run(action.split('#')[0] ?? action, typeof argument === 'number' ? argument : undefined),
  );
  menu.open(items.map(entryOf), x, y, label);
  return menu;
}

// A row of buttons; `refresh` enables each from its item.
export class TabButtons {
  readonly element = document.createElement('div');
  private readonly buttons = new Map<string, HTMLButtonElement>();

  constructor(
    label: string,
    items: readonly { name: string; text: string }[],
    click: (name: string, button: HTMLButtonElement) => void,
  ) {
    this.element.className = 'tab-buttons';
    this.element.setAttribute('role', 'toolbar');
    this.element.setAttribute('aria-label', label);
    for (const { name, text } of items) {
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = text;
      button.dataset['name'] = name;
      button.addEventListener('click', () => click(name, button));
      this.buttons.set(name, button);
      this.element.append(button);
    }
  }

  enable(name: string, enabled: boolean): void {
    const button = this.buttons.get(name);
    if (button !== undefined) {
      button.disabled = !enabled;
    }
  }
}
