// Builds the nine tab views in their order. A tab without content of its own yet shows its name.

import type { UiValue } from '../bridge/ui-value';
import { infoHashHex } from '../stores/torrent-row';
import { InfoTab } from './info-tab';
import { LogTab } from './log-tab';
import { PeersTab } from './peers-tab';
import { TrackersTab } from './trackers-tab';
import { createCategoryTab } from './category-tab';
import { createFilesTab } from './files-tab';
import { createHistoryTab } from './history-tab';
import { createSearchTab } from './search-tab';
import { kTabNames, type TabContext, type TabName, type TabView } from './tab-view';
import { WebSeedsTab } from './web-seeds-tab';

export { clearLogOnExit } from './log-tab';
export { torrentDetails } from './tab-data';

function emptyTab(name: TabName): TabView {
  const element = document.createElement('section');
  element.className = 'tab-empty';
  element.setAttribute('aria-label', name);
  return { name, element, showTorrents: () => undefined, setVisible: () => undefined };
}

// Each tab with content of its own, one line each.
const kBuilt: Partial<Record<TabName, (context: TabContext) => TabView>> = {
  Category: createCategoryTab,
  Files: createFilesTab,
  History: createHistoryTab,
  Info: (context) => new InfoTab(context),
  Log: (context) => new LogTab(context),
  Peers: (context) => new PeersTab(context),
  Search: createSearchTab,
  Trackers: (context) => new TrackersTab(context),
  'Web Seeds': (context) => new WebSeedsTab(context),
};

export function createTabs(context: TabContext): Map<TabName, TabView> {
  return new Map(kTabNames.map((name) => [name, kBuilt[name]?.(context) ?? emptyTab(name)]));
}

// The "update_torrents_trackers" argument [hash, trackers] as the update the tabs take: it
// says nothing of the status or the peers, which stay as they were.
export function trackersUpdate(arg: UiValue): { hash: string; update: UiValue } | null {
  const [hash, trackers] = Array.isArray(arg) ? arg : [];
  const key = infoHashHex(hash);
  return key === null || !Array.isArray(trackers)
    ? null
    : { hash: key, update: [null, null, trackers] };
}

// The hash an "update_torrent" argument ([status map, peers, trackers]) is of, or null.
export function updateHash(update: UiValue): string | null {
  const status = Array.isArray(update) ? update[0] : undefined;
  return status !== null && typeof status === 'object' && !Array.isArray(status)
    ? infoHashHex(status['hash'])
    : null;
}
