// The Category tab: every category with the number of torrents in it, under "All". Choosing
// one narrows the torrent list to it (told as "velmora:category-filter" on window, the name as
// its detail, '' for all); adding, deleting, removing the unused ones and resetting change the
// torrent store's categories.

import { showAddCategoryDialog } from '../dialogs/add-category-dialog';
import { kYes } from '../dialogs/dialog-values';
import { confirmTab } from '../dialogs/tab-confirm-dialog';
import type { TorrentStore } from '../stores/torrent-store';
import { TabGrid } from './search-tab-grid';
import { openTabMenu, TabButtons, type TabItem } from './search-tab-menu';
import type { TabContext, TabView } from './tab-view';

export const kAllCategories = 'All';

const kButtons = [
  { name: 'add', text: 'Add Category' },
  { name: 'delete', text: 'Delete Category' },
  { name: 'unused', text: 'Remove Unused Categories' },
  { name: 'reset', text: 'Reset Categories' },
];

// How many listed torrents each category holds.
export function categoryCounts(store: TorrentStore): Map<string, number> {
  const counts = new Map<string, number>(store.categories.map((name) => [name, 0]));
  for (const row of store.list.inOrder()) {
    if (row.category !== '') {
      counts.set(row.category, (counts.get(row.category) ?? 0) + 1);
    }
  }
  return counts;
}

class CategoryTab implements TabView {
  readonly name = 'Category' as const;
  readonly element = document.createElement('section');
  private readonly grid: TabGrid;
  private readonly buttons: TabButtons;
  private names: string[] = [];
  private counts = new Map<string, number>();
  private total = 0;
  private chosen = '';
  private visible = false;
  private stale = true;

  constructor(private readonly context: TabContext) {
    this.element.className = 'category-tab tab-pane';
    this.element.setAttribute('aria-label', 'Category');
    this.grid = new TabGrid({
      label: 'Categories',
      idPrefix: 'category-row-',
      columns: [
        { id: 'category', caption: 'Category', width: 260 },
        { id: 'count', caption: 'Torrents', width: 80, numeric: true },
      ],
    });
    this.grid.onSelect = () => {
      const at = this.grid.selectedIndices()[0];
      if (at !== undefined) {
        this.choose(at === 0 ? '' : (this.names[at - 1] ?? ''));
      }
      this.refreshButtons();
    };
    this.grid.onMenu = (x, y) => {
      const items: TabItem[] = kButtons.map(({ name, text }) => ({
        name,
        text,
        enabled: name !== 'delete' || this.chosen !== '',
      }));
      openTabMenu(items, x, y, 'Category', (name) => this.run(name));
    };
    this.buttons = new TabButtons('Category Controls', kButtons, (name) => this.run(name));
    this.element.append(this.buttons.element, this.grid.element);
    context.torrents.list.subscribe(() => {
      this.stale = true;
      if (this.active) {
        this.refresh();
      }
    });
    // the client added a torrent: it is shown or hidden by the category chosen
    window.addEventListener('velmora:set_torrents_visibility', () => {
      this.stale = true;
      if (this.active) {
        this.refresh();
      }
      this.announce();
    });
    Object.assign(window, {
      IndexFromCategory: (name: unknown) => this.context.torrents.categories.indexOf(String(name)),
    });
    this.refresh();
  }

  // the counts follow the list while shown, or always if the user wants hidden tabs kept
  private get active(): boolean {
    return this.visible || this.context.settings.get('update_inactive_tabs');
  }

  showTorrents(): void {
    // the list is the store's, whichever torrents are chosen
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible && this.stale) {
      this.refresh();
    }
  }

  private refresh(): void {
    this.stale = false;
    const store = this.context.torrents;
    this.names = [...store.categories];
    this.counts = categoryCounts(store);
    this.total = store.list.size;
    if (this.chosen !== '' && !this.names.includes(this.chosen)) {
      this.choose('');
    }
    const key = (index: number): string => (index === 0 ? '' : `c:${this.names[index - 1] ?? ''}`);
    this.grid.setRows(
      {
        count: this.names.length + 1,
        key,
        text: (index, column) => {
          const name = index === 0 ? kAllCategories : (this.names[index - 1] ?? '');
          if (column === 0) {
            return name;
          }
          return String(index === 0 ? this.total : (this.counts.get(name) ?? 0));
        },
      },
      (gone) => gone === '' || this.names.includes(gone.slice(2)),
    );
    this.refreshButtons();
  }

  private refreshButtons(): void {
    this.buttons.enable('delete', this.chosen !== '');
    this.buttons.enable(
      'unused',
      this.names.some((name) => (this.counts.get(name) ?? 0) === 0),
    );
    this.buttons.enable('reset', this.names.length > 0);
  }

  private choose(name: string): void {
    if (name !== this.chosen) {
      this.chosen = name;
      this.announce();
    }
  }

  private announce(): void {
    window.dispatchEvent(new CustomEvent('velmora:category-filter', { detail: this.chosen }));
  }

  private run(name: string): void {
    void this.perform(name).catch((error: unknown) => console.error(`velmora: ${name}`, error));
  }

  private async perform(name: string): Promise<void> {
    const store = this.context.torrents;
    const settings = this.context.settings;
    if (name === 'add') {
      const added = await showAddCategoryDialog((each) => store.categories.indexOf(each));
      if (added !== null) {
        await store.addCategory(added);
      }
    } else if (name === 'delete' && this.chosen !== '') {
      if ((await confirmTab('delete-category', settings)) === kYes) {
        await store.removeCategory(this.chosen);
      }
    } else if (name === 'unused') {
      const unused = this.names.filter((each) => (this.counts.get(each) ?? 0) === 0);
      if (unused.length > 0 && (await confirmTab('delete-unused-category', settings)) === kYes) {
        for (const each of unused) {
          await store.removeCategory(each);
        }
      }
    } else if (name === 'reset') {
      if ((await confirmTab('delete-all-category', settings)) === kYes) {
        for (const each of [...store.categories]) {
          await store.removeCategory(each);
        }
      }
    }
    this.refresh();
  }
}

export function createCategoryTab(context: TabContext): TabView {
  return new CategoryTab(context);
}
