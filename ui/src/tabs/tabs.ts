// Builds the nine tab views in their order. A tab without content of its own yet shows its name.

import { kTabNames, type TabContext, type TabName, type TabView } from './tab-view';

function emptyTab(name: TabName): TabView {
  const element = document.createElement('section');
  element.className = 'tab-empty';
  element.setAttribute('aria-label', name);
  return { name, element, showTorrents: () => undefined, setVisible: () => undefined };
}

// eslint-disable-next-line @typescript-eslint/no-unused-vars -- the tabs' contents take it
export function createTabs(context: TabContext): Map<TabName, TabView> {
  return new Map(kTabNames.map((name) => [name, emptyTab(name)]));
}
