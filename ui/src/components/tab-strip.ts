// The tab strip under the splitter: one tab per view of createTabs(), in their order, one panel
// shown at a time. The arrows, Home and End move between the tabs and show the one reached.
// The strip hands the grid's selection and each torrent's tick to the views.

import type { UiValue } from '../bridge/ui-value';
import { kTabNames, type TabName, type TabView } from '../tabs/tab-view';

function idOf(name: TabName): string {
  return name.toLowerCase().replace(/\s+/g, '-');
}

export class TabStrip {
  readonly element: HTMLElement;
  private readonly tabs = new Map<TabName, HTMLElement>();
  private readonly panels = new Map<TabName, HTMLElement>();
  private chosen: TabName | null = null;
  private shownHashes: readonly string[] = [];
  // the user chose a tab
  onChange: (name: TabName) => void = () => undefined;

  constructor(private readonly views: ReadonlyMap<TabName, TabView>) {
    const element = document.createElement('section');
    element.className = 'tab-area';
    element.setAttribute('aria-label', 'Torrent details');
    const list = document.createElement('div');
    list.className = 'tab-list';
    list.setAttribute('role', 'tablist');
    list.setAttribute('aria-label', 'Torrent details');
    const panels = document.createElement('div');
    panels.className = 'tab-panels';
    for (const name of kTabNames) {
      const view = views.get(name);
      if (view === undefined) {
        continue;
      }
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.className = 'tab';
      tab.id = `tab-${idOf(name)}`;
      tab.textContent = name;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-selected', 'false');
      tab.setAttribute('aria-controls', `tabpanel-${idOf(name)}`);
      tab.tabIndex = -1;
      tab.addEventListener('click', () => this.choose(name));
      list.append(tab);
      this.tabs.set(name, tab);

      const panel = document.createElement('div');
      panel.className = 'tab-panel';
      panel.id = `tabpanel-${idOf(name)}`;
      panel.setAttribute('role', 'tabpanel');
      panel.setAttribute('aria-labelledby', tab.id);
      panel.hidden = true;
      panel.append(view.element);
      panels.append(panel);
      this.panels.set(name, panel);
    }
    list.addEventListener('keydown', (event) => this.onKey(event));
    element.append(list, panels);
    this.element = element;
  }

  get current(): TabName | null {
    return this.chosen;
  }

  // Shows a tab: the views learn which of them is visible.
  select(name: TabName, focus = false): void {
    if (!this.tabs.has(name)) {
      return;
    }
    if (this.chosen !== name) {
      const before = this.chosen;
      this.chosen = name;
      for (const [each, tab] of this.tabs) {
        const on = each === name;
        tab.setAttribute('aria-selected', String(on));
        tab.tabIndex = on ? 0 : -1;
        (this.panels.get(each) as HTMLElement).hidden = !on;
      }
      // at the start every other view learns it is hidden; later only the one left
      for (const [each, view] of this.views) {
        if (each === name) {
          view.setVisible(true);
        } else if (before === null || each === before) {
          view.setVisible(false);
        }
      }
    }
    if (focus) {
      this.tabs.get(name)?.focus();
    }
  }

  // The grid's selection, in the grid's order; told to the views when it changed.
  showTorrents(hashes: readonly string[]): void {
    const same =
      hashes.length === this.shownHashes.length &&
      hashes.every((hash, at) => hash === this.shownHashes[at]);
    if (!same) {
      this.shownHashes = hashes;
      for (const view of this.views.values()) {
        view.showTorrents(hashes);
      }
    }
  }

  // One torrent's "update_torrent" argument.
  takeUpdate(hash: string, update: UiValue): void {
    for (const view of this.views.values()) {
      view.takeUpdate?.(hash, update);
    }
  }

  private choose(name: TabName, focus = false): void {
    const changed = this.chosen !== name;
    this.select(name, focus);
    if (changed) {
      this.onChange(name);
    }
  }

  private onKey(event: KeyboardEvent): void {
    const names = [...this.tabs.keys()];
    const at = this.chosen === null ? 0 : names.indexOf(this.chosen);
    const to = {
      ArrowLeft: at - 1,
      ArrowRight: at + 1,
      Home: 0,
      End: names.length - 1,
    }[event.key];
    if (to === undefined) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const name = names[(to + names.length) % names.length];
    if (name !== undefined) {
      this.choose(name, true);
    }
  }
}
