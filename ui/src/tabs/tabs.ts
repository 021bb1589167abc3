// Builds the nine tab views in their order. A tab without content of its own yet shows its name.

import { createCategoryTab } from './category-tab';
import { createFilesTab } from './files-tab';
import { createHistoryTab } from './history-tab';
import { createSearchTab } from './search-tab';
import { kTabNames, type TabContext, type TabName, type TabView } from './tab-view';

function emptyTab(name: TabName): TabView {
  const element = document.createElement('section');
  element.className = 'tab-empty';
  element.setAttribute('aria-label', name);
  return { name, element, showTorrents: () => undefined, setVisible: () => undefined };
}

// Each tab with content of its own, one line each.
const kTabMakers: Partial<Record<TabName, (context: TabContext) => TabView>> = {
  Category: createCategoryTab,
  Files: createFilesTab,
  History: createHistoryTab,
  Search: createSearchTab,
};

export function createTabs(context: TabContext): Map<TabName, TabView> {
  return new Map(kTabNames.map((name) => [name, kTabMakers[name]?.(context) ?? emptyTab(name)]));
}
