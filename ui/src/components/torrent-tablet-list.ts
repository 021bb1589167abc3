// The torrent list of tablet mode: one tall row per torrent with its check box, its name, a
// state line and a progress bar, drawn from the same order, selection and keys as the grid.

import { percentText, rateText } from '../list/format';
import { statusOf } from '../list/torrent-columns';
import type { TorrentOrder } from '../list/torrent-order';
import { TorrentView } from './torrent-view';

const kRowHeight = 56;
const kCells = ['check', 'name', 'state', 'progress'] as const;

export class TorrentTabletList extends TorrentView {
  protected readonly firstRowIndex = 1;

  constructor(model: TorrentOrder) {
    super(model, 'torrent-list');
    this.element.setAttribute('aria-colcount', String(kCells.length));
    this.element.style.setProperty('--row-height', `${kRowHeight}px`);
    const body = document.createElement('div');
    body.className = 'list-body';
    body.setAttribute('role', 'rowgroup');
    this.element.append(body);
    this.startList(body, {
      rowHeight: kRowHeight,
      columns: kCells.length,
      firstRowIndex: 1,
      cellClass: (column) => `col-${kCells[column] ?? ''}`,
      idPrefix: 'torrent-item-',
    });
  }

  cellText(index: number, column: number): string {
    const row = this.model.rowAt(index);
    if (row === undefined) {
      return '';
    }
    const live = this.model.liveOf(row.hash);
    switch (kCells[column]) {
      case 'name':
        return row.name;
      case 'state': {
        const parts = [statusOf(row, live)];
        const down = rateText(live?.downSpeed ?? 0);
        const up = rateText(live?.upSpeed ?? 0);
        if (down !== '') {
          parts.push(`↓ ${down}`);
        }
        if (up !== '') {
          parts.push(`↑ ${up}`);
        }
        if (live?.eta) {
          parts.push(`ETA ${live.eta}`);
        }
        if (row.category !== '') {
          parts.push(row.category);
        }
        return parts.join(' · ');
      }
      case 'progress':
        return percentText(live?.pctDone ?? 0);
      default:
        return '';
    }
  }

  rowState(index: number): Readonly<Record<string, string>> {
    const row = this.model.rowAt(index);
    const status = row ? statusOf(row, this.model.liveOf(row.hash)) : '';
    return { ...this.rowFlags(index), 'data-status': status.toLowerCase().split(' ')[0] ?? '' };
  }

  // The bar's length follows the torrent's percentage.
  decorate(element: HTMLElement, index: number): void {
    const hash = this.model.hashAt(index) ?? '';
    const done = `${Math.max(0, Math.min(100, this.model.liveOf(hash)?.pctDone ?? 0))}%`;
    if (element.style.getPropertyValue('--progress') !== done) {
      element.style.setProperty('--progress', done);
    }
  }
}
