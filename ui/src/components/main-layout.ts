// The main window's layout under the control strip: the filter box with the view and theme
// switches, the torrent views, the splitter and the tab strip; each choice the user makes
// there (columns, sort, view, theme, splitter, tab, facet) stored in settings.db and restored
// from it at the next start.

import { dataPathOf } from '../actions/actions';
import type * as commands from '../bridge/api.generated';
import { kTorrentColumns } from '../list/torrent-columns';
import { TorrentOrder } from '../list/torrent-order';
import type { SettingsStore } from '../stores/settings-store';
import type { TorrentLive } from '../stores/torrent-live';
import type { TorrentStore } from '../stores/torrent-store';
import type { TabName, TabView } from '../tabs/tab-view';
import { FilterBox } from './filter-box';
import { facetOf, kLayoutKeys, LayoutWriter, sortOf, splitOf, tabOf } from './layout-state';
import { Splitter } from './splitter';
import { TabStrip } from './tab-strip';
import { applyTheme, themeOf } from './theme';
import { TorrentViews } from './torrent-views';
import { ViewControls } from './view-controls';

export interface MainLayout {
  views: TorrentViews;
  tabs: TabStrip;
  writer: LayoutWriter;
  // the view chosen elsewhere (the first-run wizard): shown, the switch following
  showDesktop(desktop: boolean): void;
}

interface LayoutParts {
  area: HTMLElement; // the torrent area: the control strip is in it already
  statusBar: HTMLElement; // the splitter and the tabs go before it
  torrents: TorrentStore;
  settings: SettingsStore;
  live: TorrentLive;
  tabViews: ReadonlyMap<TabName, TabView>;
  commands: Pick<typeof commands, 'file_folder_open'>;
}

export function buildMainLayout(parts: LayoutParts): MainLayout {
  const { area, settings, torrents } = parts;
  const theme = themeOf(settings.get('theme'));
  applyTheme(theme);
  const writer = new LayoutWriter(settings);
  const report = (error: unknown): void => console.error('velmora: settings.db', error);

  const model = new TorrentOrder(torrents.list, parts.live);
  const columnIds = kTorrentColumns.map((column) => column.id);
  model.setSort(sortOf(settings.layout(kLayoutKeys.sort), columnIds));
  const views = new TorrentViews(
    model,
    settings.layout(kLayoutKeys.columns),
    settings.get('use_desktop_mode'),
  );
  views.grid.onLayoutChange = () => {
    writer.save(kLayoutKeys.columns, { ...views.grid.columns.toJSON() });
    writer.save(kLayoutKeys.sort, model.sort === null ? null : { ...model.sort });
  };

  const filter = new FilterBox(
    model,
    () => torrents.categories,
    facetOf(settings.layout(kLayoutKeys.filter)),
  );
  filter.onFacetChange = (choice) => writer.save(kLayoutKeys.filter, { ...choice });
  const controls = new ViewControls(
    views.desktop,
    theme,
    (desktop) => {
      views.setDesktop(desktop);
      settings.set('use_desktop_mode', desktop).catch(report);
    },
    (chosen) => {
      applyTheme(chosen);
      settings.set('theme', chosen).catch(report);
    },
  );
  const bar = document.createElement('div');
  bar.className = 'filter-bar';
  bar.append(filter.element, controls.element);
  area.append(bar, views.element);

  const tabs = new TabStrip(parts.tabViews);
  tabs.select(tabOf(settings.layout(kLayoutKeys.tab)));
  tabs.onChange = (name) => writer.save(kLayoutKeys.tab, name);
  const splitter = new Splitter(
    area,
    tabs.element,
    splitOf(settings.layout(kLayoutKeys.splitter)),
    (share) => document.body.style.setProperty('--list-share', String(share)),
    (share) => writer.save(kLayoutKeys.splitter, share),
  );
  parts.statusBar.before(splitter.element, tabs.element);

  // after each drawing: the facet counts, and the tabs told of a new selection
  let selectionVersion = -1;
  views.onDrawn(() => {
    filter.refresh();
    if (model.selectionVersion !== selectionVersion) {
      selectionVersion = model.selectionVersion;
      tabs.showTorrents(model.selectedHashes());
    }
  });
  // Enter or a double click: the torrent's data in its folder, or its details
  views.onActivate = (hash) => {
    const row = torrents.list.get(hash);
    if (row === undefined) {
      return;
    }
    const where = dataPathOf(row);
    if (settings.get('double_click_opens_location') && where !== '') {
      parts.commands
        .file_folder_open(where)
        .catch((error: unknown) => console.error('velmora: file_folder_open', error));
    } else if (tabs.current !== 'Info') {
      tabs.select('Info');
      writer.save(kLayoutKeys.tab, 'Info');
    }
  };
  const showDesktop = (desktop: boolean): void => {
    views.setDesktop(desktop);
    controls.showView(desktop);
  };
  return { views, tabs, writer, showDesktop };
}
