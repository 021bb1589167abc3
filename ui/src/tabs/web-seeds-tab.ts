// Web Seeds: the addresses the first selected torrent also downloads from, as the pages keep
// them with the torrent; added one at a time, from a pasted list, and deleted.

import { showAddWebSeedDialog } from '../dialogs/add-web-seed-dialog';
import { confirmItemDelete } from '../dialogs/delete-item-dialog';
import { kYes } from '../dialogs/dialog-values';
import { showModal } from '../dialogs/modal-dialog';
import { kWebSeedSchemes, urlsOf } from './tab-data';
import { openTabMenu } from './tab-menu';
import { reportError, TorrentTab } from './tab-base';
import { TabTable } from './tab-table';
import type { TabContext } from './tab-view';

interface SeedRow {
  url: string;
}

// The text to take the list from: the clipboard, or what the user pastes when the browser
// keeps the clipboard to itself.
async function pastedText(): Promise<string | null> {
  try {
    return await navigator.clipboard.readText();
  } catch {
    const area = document.createElement('textarea');
    area.name = 'web-seed-list';
    area.rows = 8;
    area.spellcheck = false;
    const value = await showModal({
      caption: 'Paste List',
      cancelValue: 0,
      buttons: [
        { text: 'Save', value: 1 },
        { text: 'Cancel', value: 0 },
      ],
      body: (parent) => {
        const label = document.createElement('label');
        label.className = 'dialog-field';
        label.append('Web Seeds, one a line', area);
        parent.append(label);
      },
    });
    return value === 1 ? area.value : null;
  }
}

export class WebSeedsTab extends TorrentTab {
  readonly table: TabTable<SeedRow>;

  constructor(context: TabContext) {
    super('Web Seeds', context);
    this.table = new TabTable<SeedRow>({
      label: 'Web Seeds',
      columns: [{ id: 'url', caption: 'Web Seed', width: 520, text: (seed) => seed.url }],
      keyOf: (seed) => seed.url,
      onMenu: (x, y) => {
        const one = this.hash !== null;
        openTabMenu(
          [
            { text: 'Add Web Seed', enabled: one, run: () => void this.addWebSeed() },
            {
              text: 'Delete Web Seed',
              enabled: this.table.selectedRows().length > 0,
              run: () => void this.deleteWebSeeds(),
            },
            { text: 'Paste List', enabled: one, run: () => void this.pasteList() },
          ],
          x,
          y,
          'Web Seeds',
        );
      },
      onDelete: () => void this.deleteWebSeeds(),
      idPrefix: 'web-seed-row-',
    });
    this.element.append(this.table.element);
    context.torrents.list.subscribe(() => this.invalidate());
  }

  private urls(): string[] {
    return (
      (this.hash === null ? undefined : this.context.torrents.list.get(this.hash))?.webSeeds ?? []
    );
  }

  protected refresh(): void {
    this.table.setRows(this.urls().map((url) => ({ url })));
  }

  async add(urls: readonly string[]): Promise<void> {
    const hash = this.hash;
    if (hash === null) {
      return;
    }
    const known = this.urls();
    const fresh = urls.filter((url) => !known.includes(url));
    for (const url of fresh) {
      await this.context.commands.do_add_web_seed(hash, url).catch(reportError('do_add_web_seed'));
    }
    if (fresh.length > 0) {
      this.context.torrents.update(hash, { webSeeds: [...known, ...fresh] });
    }
  }

  async addWebSeed(): Promise<void> {
    const url = await showAddWebSeedDialog();
    if (url !== null) {
      await this.add([url]);
    }
  }

  async pasteList(): Promise<void> {
    const text = await pastedText();
    if (text !== null) {
      await this.add(urlsOf(text, kWebSeedSchemes));
    }
  }

  async deleteWebSeeds(): Promise<void> {
    const hash = this.hash;
    const chosen = this.table.selectedRows().map((seed) => seed.url);
    if (hash === null || chosen.length === 0) {
      return;
    }
    if ((await confirmItemDelete('web-seed', chosen.length, this.context.settings)) !== kYes) {
      return;
    }
    for (const url of chosen) {
      await this.context.commands
        .do_delete_web_seed(hash, url)
        .catch(reportError('do_delete_web_seed'));
    }
    this.context.torrents.update(hash, {
      webSeeds: this.urls().filter((url) => !chosen.includes(url)),
    });
  }
}
