// Peers: the first selected torrent's connected peers as the client's ticks report them, and
// "Add Peer", which has the torrent connect to an address.

import type { UiValue } from '../bridge/ui-value';
import { showAddPeerDialog } from '../dialogs/add-peer-dialog';
import { rateText } from '../list/format';
import { type PeerRow, peersOf } from './tab-data';
import { openTabMenu } from './tab-menu';
import { partOf, reportError, TorrentTab } from './tab-base';
import { type TableColumn, TabTable } from './tab-table';
import type { TabContext } from './tab-view';

// The flag is the cell's image, named by the code; the cell's text stays empty so that the
// code is read once, as the image's name.
const kColumns: TableColumn<PeerRow>[] = [
  {
    id: 'flag',
    caption: '',
    label: 'Country',
    width: 36,
    text: () => '',
    key: (peer) => peer.country,
  },
  { id: 'ip', caption: 'IP Address', width: 150, text: (peer) => peer.ip },
  { id: 'client', caption: 'Client', width: 150, text: (peer) => peer.client },
  {
    id: 'done',
    caption: '% Done',
    width: 70,
    numeric: true,
    text: (peer) => `${peer.done}%`,
    key: (peer) => peer.done,
  },
  {
    id: 'uploaded',
    caption: 'Uploaded',
    width: 90,
    numeric: true,
    text: (peer) => peer.uploaded,
    key: (peer) => peer.uploadedBytes,
  },
  {
    id: 'up-rate',
    caption: 'Upload Rate',
    width: 110,
    numeric: true,
    text: (peer) => rateText(peer.upSpeed),
    key: (peer) => peer.upSpeed,
  },
  {
    id: 'downloaded',
    caption: 'Downloaded',
    width: 110,
    numeric: true,
    text: (peer) => peer.downloaded,
    key: (peer) => peer.downloadedBytes,
  },
  {
    id: 'down-rate',
    caption: 'Download Rate',
    width: 125,
    numeric: true,
    text: (peer) => rateText(peer.downSpeed),
    key: (peer) => peer.downSpeed,
  },
];

// The flag image of a two-letter code ('xx' for an unknown country) in the pages' archive.
export function flagSource(country: string): string {
  return `flags/${/^[a-z]{2}$/.test(country) ? country : 'xx'}.svg`;
}

// The peers' list draws each shown row's flag after its texts and attributes (the row's
// data-country is already written); a pooled row keeps its image and only changes its source
// when the row it draws comes from another country.
class PeerTable extends TabTable<PeerRow> {
  decorate(element: HTMLElement): void {
    const country = element.dataset['country'] ?? 'xx';
    const cell = element.firstElementChild;
    if (cell === null) {
      return;
    }
    let image = cell.querySelector('img');
    if (image === null) {
      image = document.createElement('img');
      image.className = 'flag';
      image.width = 24;
      image.height = 16;
      cell.append(image);
    }
    const source = flagSource(country);
    if (image.getAttribute('src') !== source) {
      image.src = source;
      image.alt = country.toUpperCase();
      image.title = country.toUpperCase();
    }
  }
}

export class PeersTab extends TorrentTab {
  readonly table: TabTable<PeerRow>;

  constructor(context: TabContext) {
    super('Peers', context);
    this.table = new PeerTable({
      label: 'Peers',
      columns: kColumns,
      keyOf: (peer) => peer.key,
      state: (peer) => ({ 'data-country': peer.country }),
      onMenu: (x, y) =>
        openTabMenu(
          [{ text: 'Add Peer', enabled: this.hash !== null, run: () => void this.addPeer() }],
          x,
          y,
          'Peers',
        ),
      idPrefix: 'peer-row-',
    });
    this.element.append(this.table.element);
  }

  protected override torrentChanged(): void {
    this.table.setRows([]);
  }

  protected override applyUpdate(update: UiValue): void {
    const peers = peersOf(partOf(update, 1));
    if (peers !== null) {
      this.table.setRows(peers);
    }
  }

  protected refresh(): void {
    this.table.redraw();
  }

  async addPeer(): Promise<void> {
    const hash = this.hash;
    const peer = await showAddPeerDialog();
    if (peer !== null && hash !== null) {
      await this.context.commands
        .do_add_peer_to_torrent(peer.address, 0, peer.port, hash)
        .catch(reportError('do_add_peer_to_torrent'));
    }
  }
}
