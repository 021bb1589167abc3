// The Search tab: a term searched in the catalogue file of the search settings by the client,
// its results (date, size, name) and adding a result by its hash with the saved trackers.

import type { UiValue } from '../bridge/ui-value';
import { searchTrackers, showSearchSettingsDialog } from '../dialogs/search-settings-dialog';
import { kEnglish } from '../i18n/en';
import { TabGrid } from './search-tab-grid';
import { openTabMenu, type TabItem } from './search-tab-menu';
import type { TabContext, TabView } from './tab-view';

export interface SearchResult {
  date: string;
  hash: string; // base64, as in the catalogue
  size: string;
  sizeBytes: number;
  name: string;
}

export const kSearchTexts = {
  noTerm: 'No search term',
  short: 'The minimum search term length is 3 characters',
  busy: 'Already performing search',
} as const;

function field(map: UiValue | undefined, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

export function searchResultsOf(arg: UiValue): SearchResult[] {
  if (!Array.isArray(arg)) {
    return [];
  }
  return arg.flatMap((item) => {
    const hash = field(item, 'hash');
    if (typeof hash !== 'string' || hash === '') {
      return [];
    }
    const text = (key: string): string => {
      const value = field(item, key);
      return typeof value === 'string' ? value : '';
    };
    const bytes = field(item, 'size_int');
    return [
      {
        date: text('date').trim(),
        hash,
        size: text('size'),
        sizeBytes: typeof bytes === 'number' ? bytes : 0,
        name: text('name'),
      },
    ];
  });
}

// Why a term is refused before it is searched, or null.
export function refusedTerm(term: string): string | null {
  const trimmed = term.trim();
  if (trimmed === '') {
    return kSearchTexts.noTerm;
  }
  return trimmed.length < 3 ? kSearchTexts.short : null;
}

class SearchTab implements TabView {
  readonly name = 'Search' as const;
  readonly element = document.createElement('section');
  private readonly grid: TabGrid;
  private readonly field = document.createElement('input');
  private readonly status = document.createElement('output');
  private results: SearchResult[] = [];
  private visible = false;

  constructor(private readonly context: TabContext) {
    this.element.className = 'search-tab tab-pane';
    this.element.setAttribute('aria-label', 'Search');
    const form = document.createElement('form');
    form.className = 'search-form';
    form.setAttribute('role', 'search');
    this.field.type = 'search';
    this.field.name = 'search-term';
    this.field.placeholder = 'Search';
    this.field.setAttribute('aria-label', 'Search term');
    const go = document.createElement('button');
    go.type = 'submit';
    go.textContent = 'Search';
    const settingsButton = document.createElement('button');
    settingsButton.type = 'button';
    settingsButton.textContent = 'Settings';
    settingsButton.addEventListener('click', () => this.run('settings'));
    this.status.className = 'search-status';
    this.status.setAttribute('aria-live', 'polite');
    form.append(this.field, go, settingsButton, this.status);
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      void this.search().catch((error: unknown) => console.error('velmora: search', error));
    });
    this.grid = new TabGrid({
      label: 'Search Results',
      idPrefix: 'search-row-',
      columns: [
        { id: 'date', caption: 'Date', width: 160 },
        { id: 'size', caption: 'Size', width: 90, numeric: true },
        { id: 'name', caption: 'Name', width: 420 },
      ],
    });
    this.grid.onActivate = () => this.run('add');
    this.grid.onMenu = (x, y) => {
      const items: TabItem[] = [
        { name: 'add', text: 'Add Torrent', enabled: this.grid.selectedIndices().length > 0 },
        { name: 'clear', text: 'Clear List', enabled: this.results.length > 0 },
        { name: 'settings', text: 'Settings' },
      ];
      openTabMenu(items, x, y, 'Search', (name) => this.run(name));
    };
    this.element.append(form, this.grid.element);
    window.addEventListener('velmora:set_search_statusbar', (event) => {
      const id = (event as CustomEvent<UiValue>).detail;
      this.status.value = typeof id === 'number' ? (kEnglish.get(id) ?? '') : '';
    });
    window.addEventListener('velmora:add_search_results', (event) => {
      this.results = searchResultsOf((event as CustomEvent<UiValue>).detail);
      this.status.value = `${this.results.length} found`;
      this.grid.selection.clear();
      this.show();
    });
  }

  showTorrents(): void {
    // the results are the search's, whichever torrents are chosen
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    this.show();
  }

  private show(): void {
    if (!this.visible) {
      return;
    }
    const results = this.results;
    this.grid.setRows({
      count: results.length,
      key: (index) => `${index}:${results[index]?.hash ?? ''}`,
      text: (index, column) => {
        const result = results[index];
        if (result === undefined) {
          return '';
        }
        return column === 0 ? result.date : column === 1 ? result.size : result.name;
      },
    });
  }

  private async search(): Promise<void> {
    const term = this.field.value;
    const refused = refusedTerm(term);
    if (refused !== null) {
      this.status.value = refused;
      return;
    }
    const started = await this.context.commands.search(term.trim());
    if (started === false) {
      this.status.value = kSearchTexts.busy;
    }
  }

  private run(name: string): void {
    void this.perform(name).catch((error: unknown) => console.error(`velmora: ${name}`, error));
  }

  private async perform(name: string): Promise<void> {
    const { commands, settings } = this.context;
    if (name === 'add') {
      const trackers = searchTrackers(settings);
      for (const index of this.grid.selectedIndices()) {
        const result = this.results[index];
        if (result !== undefined) {
          await commands.do_add_search_hash(result.hash, result.name, trackers);
        }
      }
    } else if (name === 'clear') {
      this.results = [];
      this.status.value = '';
      this.show();
    } else if (name === 'settings') {
      await showSearchSettingsDialog(settings, (values) => commands.set_search(values));
    }
  }
}

export function createSearchTab(context: TabContext): TabView {
  return new SearchTab(context);
}
