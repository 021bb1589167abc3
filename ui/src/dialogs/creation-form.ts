// The parts the torrent creation and editing dialogs share: the tabs of lists (one entry a
// line), a labelled field with a browse button, and the line that tells what is wrong.

import { kListTabs, type ListName } from './creation-values';

let nextId = 1;

export function uniqueId(stem: string): string {
  return `${stem}-${nextId++}`;
}

export interface ListTabs {
  element: HTMLElement;
  texts(): Record<ListName, string>;
  setTexts(texts: Partial<Record<ListName, string>>): void;
  // shows the tab and puts the cursor in its list
  focus(name: ListName): void;
}

// A tab strip over one text area per list; arrow keys move between the tabs.
export function listTabs(stem: string, first: ListName): ListTabs {
  const element = document.createElement('div');
  element.className = 'creation-tabs';
  const strip = document.createElement('div');
  strip.className = 'creation-tab-strip';
  strip.setAttribute('role', 'tablist');
  strip.setAttribute('aria-label', 'Lists');
  const areas = new Map<ListName, HTMLTextAreaElement>();
  const tabs: HTMLButtonElement[] = [];
  const panels: HTMLElement[] = [];

  const choose = (index: number, focusTab: boolean): void => {
    tabs.forEach((tab, at) => {
      const on = at === index;
      tab.setAttribute('aria-selected', String(on));
      tab.tabIndex = on ? 0 : -1;
      const panel = panels[at];
      if (panel !== undefined) {
        panel.hidden = !on;
      }
    });
    if (focusTab) {
      tabs[index]?.focus();
    }
  };

  kListTabs.forEach((list, index) => {
    const tabId = uniqueId(`${stem}-tab`);
    const panelId = uniqueId(`${stem}-panel`);
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.id = tabId;
    tab.className = 'creation-tab';
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', panelId);
    tab.dataset['list'] = list.name;
    const caption = document.createElement('span');
    caption.textContent = list.caption;
    const count = document.createElement('span');
    count.className = 'creation-tab-count';
    tab.append(caption, count);
    tab.addEventListener('click', () => choose(index, false));
    tab.addEventListener('keydown', (event) => {
      const moves: Record<string, number> = {
        ArrowRight: (index + 1) % kListTabs.length,
        ArrowLeft: (index + kListTabs.length - 1) % kListTabs.length,
        Home: 0,
        End: kListTabs.length - 1,
      };
      const to = moves[event.key];
      if (to !== undefined) {
        event.preventDefault();
        choose(to, true);
      }
    });
    const panel = document.createElement('div');
    panel.id = panelId;
    panel.className = 'creation-panel';
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', tabId);
    const area = document.createElement('textarea');
    area.rows = 7;
    area.spellcheck = false;
    area.autocomplete = 'off';
    area.wrap = 'off';
    area.placeholder = list.placeholder;
    area.setAttribute('aria-label', list.caption);
    const hintId = uniqueId(`${stem}-hint`);
    area.setAttribute('aria-describedby', hintId);
    // the tab tells how many entries its list holds without opening it
    area.addEventListener('input', () => {
      const entries = area.value.split('\n').filter((line) => line.trim() !== '').length;
      count.textContent = entries === 0 ? '' : String(entries);
    });
    const hint = document.createElement('p');
    hint.id = hintId;
    hint.className = 'dialog-hint';
    hint.textContent = list.hint;
    panel.append(area, hint);
    areas.set(list.name, area);
    tabs.push(tab);
    panels.push(panel);
    strip.append(tab);
  });
  element.append(strip, ...panels);
  choose(
    kListTabs.findIndex((list) => list.name === first),
    false,
  );

  return {
    element,
    texts: () =>
      Object.fromEntries(
        kListTabs.map((list) => [list.name, areas.get(list.name)?.value ?? '']),
      ) as Record<ListName, string>,
    setTexts: (texts) => {
      for (const [name, text] of Object.entries(texts)) {
        const area = areas.get(name as ListName);
        if (area !== undefined) {
          area.value = text;
          area.dispatchEvent(new Event('input'));
        }
      }
    },
    focus: (name) => {
      const index = kListTabs.findIndex((list) => list.name === name);
      choose(index, false);
      areas.get(name)?.focus();
    },
  };
}

export interface PathField {
  row: HTMLElement;
  input: HTMLInputElement;
  button: HTMLButtonElement;
}

// A caption over a text field with a browse button beside it.
export function pathField(stem: string, caption: string, buttonText: string): PathField {
  const row = document.createElement('div');
  row.className = 'creation-field';
  const label = document.createElement('label');
  const input = document.createElement('input');
  input.type = 'text';
  input.id = uniqueId(stem);
  input.spellcheck = false;
  input.autocomplete = 'off';
  label.htmlFor = input.id;
  label.textContent = caption;
  const line = document.createElement('div');
  line.className = 'creation-path';
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = buttonText;
  button.setAttribute('aria-label', `${buttonText.replace(/…$/, '')}: ${caption}`);
  line.append(input, button);
  row.append(label, line);
  return { row, input, button };
}

// A caption over a plain text field.
export function textField(
  stem: string,
  caption: string,
): { row: HTMLElement; input: HTMLInputElement } {
  const row = document.createElement('div');
  row.className = 'creation-field';
  const label = document.createElement('label');
  const input = document.createElement('input');
  input.type = 'text';
  input.id = uniqueId(stem);
  input.autocomplete = 'off';
  label.htmlFor = input.id;
  label.textContent = caption;
  row.append(label, input);
  return { row, input };
}

export function checkBox(
  caption: string,
  checked = false,
): { row: HTMLLabelElement; input: HTMLInputElement } {
  const row = document.createElement('label');
  row.className = 'creation-check';
  const input = document.createElement('input');
  input.type = 'checkbox';
  input.checked = checked;
  row.append(input, caption);
  return { row, input };
}

export interface MessageLine {
  element: HTMLElement;
  show(text: string): void;
}

export function messageLine(): MessageLine {
  const element = document.createElement('p');
  element.className = 'modal-message';
  element.setAttribute('role', 'alert');
  element.hidden = true;
  return {
    element,
    show: (text) => {
      element.textContent = text;
      element.hidden = text === '';
    },
  };
}
