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

const kColumns: TableColumn<PeerRow>[] = [
  { id: 'flag', caption: '', label: 'Country', width: 36, text: (peer) => peer.country },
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

export class PeersTab extends TorrentTab {
  readonly table: TabTable<PeerRow>;

  constructor(context: TabContext) {
    super('Peers', context);
    this.table = new TabTable<PeerRow>({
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
