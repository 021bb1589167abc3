// The filter box above the torrents: a text on the name, the status facets and the category
// facets, each with the number of torrents under it. The counts are read from the order's
// FacetCounts after a drawing and written only when they changed.

import { kStatusFacets, type StatusFacet } from '../list/torrent-filter';
import type { TorrentOrder } from '../list/torrent-order';
import type { FacetChoice } from './layout-state';

const kTextDelayMs = 150;

export class FilterBox {
  readonly element: HTMLElement;
  // the user chose a facet
  onFacetChange: (choice: FacetChoice) => void = () => undefined;
  private readonly input: HTMLInputElement;
  private readonly statusButtons = new Map<StatusFacet, HTMLButtonElement>();
  private readonly statusCounts = new Map<StatusFacet, Text>();
  private readonly categorySelect: HTMLSelectElement;
  private countsVersion = -1;
  private categoryNames = '';
  private textTimer: ReturnType<typeof setTimeout> | null = null;
  private choice: FacetChoice;

  constructor(
    private readonly model: TorrentOrder,
    private readonly categories: () => readonly string[],
    choice: FacetChoice,
  ) {
    this.choice = { ...choice };
    const element = document.createElement('div');
    element.className = 'filter-box';
    element.setAttribute('role', 'search');
    element.setAttribute('aria-label', 'Filter');

    this.input = document.createElement('input');
    this.input.type = 'search';
    this.input.className = 'filter-text';
    this.input.placeholder = 'Filter by name';
    this.input.setAttribute('aria-label', 'Filter by name');
    this.input.addEventListener('input', () => {
      if (this.textTimer !== null) {
        clearTimeout(this.textTimer);
      }
      this.textTimer = setTimeout(() => {
        this.textTimer = null;
        this.applyFilter();
      }, kTextDelayMs);
    });
    this.input.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.input.value !== '') {
        event.preventDefault();
        this.input.value = '';
        this.applyFilter();
      }
    });

    const group = document.createElement('div');
    group.className = 'status-facets';
    group.setAttribute('role', 'radiogroup');
    group.setAttribute('aria-label', 'Status');
    for (const [facet, text] of kStatusFacets) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'facet';
      button.dataset['facet'] = facet;
      button.setAttribute('role', 'radio');
      const count = document.createTextNode('0');
      const badge = document.createElement('span');
      badge.className = 'facet-count';
      badge.append(count);
      button.append(`${text} `, badge);
      button.addEventListener('click', () => this.chooseStatus(facet));
      this.statusButtons.set(facet, button);
      this.statusCounts.set(facet, count);
      group.append(button);
    }
    group.addEventListener('keydown', (event) => this.onStatusKey(event));

    this.categorySelect = document.createElement('select');
    this.categorySelect.className = 'category-facet';
    this.categorySelect.setAttribute('aria-label', 'Category');
    this.categorySelect.addEventListener('change', () => {
      const value = this.categorySelect.value;
      this.choice = { ...this.choice, category: value === '*' ? null : value.slice(1) };
      this.applyFilter();
      this.onFacetChange({ ...this.choice });
    });

    element.append(this.input, group, this.categorySelect);
    this.element = element;
    // a category chosen in the Category tab ('' there is every torrent)
    window.addEventListener('velmora:category-filter', (event) => {
      const name: unknown = (event as CustomEvent<unknown>).detail;
      const category = typeof name === 'string' && name !== '' ? name : null;
      if (category !== this.choice.category) {
        this.choice = { ...this.choice, category };
        this.categorySelect.value = category === null ? '*' : `=${category}`;
        this.applyFilter();
        this.onFacetChange({ ...this.choice });
      }
    });
    this.showStatus();
    this.applyFilter();
  }

  // After a drawing: the counts and the category list, where they changed.
  refresh(): void {
    const names = this.categories();
    const joined = JSON.stringify(names);
    if (joined !== this.categoryNames) {
      this.categoryNames = joined;
      this.buildCategories(names);
      this.countsVersion = -1;
    }
    const counts = this.model.counts;
    if (counts.version === this.countsVersion) {
      return;
    }
    this.countsVersion = counts.version;
    for (const [facet, text] of this.statusCounts) {
      const value = String(counts.status(facet));
      if (text.data !== value) {
        text.data = value;
      }
    }
    for (const option of this.categorySelect.options) {
      const value = option.value;
      const count = value === '*' ? counts.status('all') : counts.category(value.slice(1));
      const label = `${option.dataset['name'] ?? ''} (${count})`;
      if (option.text !== label) {
        option.text = label;
      }
    }
  }

  private buildCategories(names: readonly string[]): void {
    const option = (value: string, name: string): HTMLOptionElement => {
      const each = document.createElement('option');
      each.value = value;
      each.dataset['name'] = name;
      each.text = name;
      return each;
    };
    // a chosen category that is gone shows everything again
    if (this.choice.category !== null && this.choice.category !== '') {
      if (!names.includes(this.choice.category)) {
        this.choice = { ...this.choice, category: null };
        this.applyFilter();
      }
    }
    this.categorySelect.replaceChildren(
      option('*', 'All Categories'),
      option('=', 'No Category'),
      ...names.map((name) => option(`=${name}`, name)),
    );
    this.categorySelect.value = this.choice.category === null ? '*' : `=${this.choice.category}`;
  }

  private chooseStatus(facet: StatusFacet, focus = false): void {
    this.choice = { ...this.choice, status: facet };
    this.showStatus();
    if (focus) {
      this.statusButtons.get(facet)?.focus();
    }
    this.applyFilter();
    this.onFacetChange({ ...this.choice });
  }

  private showStatus(): void {
    for (const [facet, button] of this.statusButtons) {
      const on = facet === this.choice.status;
      button.setAttribute('aria-checked', String(on));
      button.tabIndex = on ? 0 : -1;
    }
  }

  private onStatusKey(event: KeyboardEvent): void {
    const facets = kStatusFacets.map(([facet]) => facet);
    const at = facets.indexOf(this.choice.status);
    const step = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 }[event.key];
    if (step === undefined) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    const next = facets[(at + step + facets.length) % facets.length];
    if (next !== undefined) {
      this.chooseStatus(next, true);
    }
  }

  private applyFilter(): void {
    this.model.setFilter({ text: this.input.value, ...this.choice });
  }
}
