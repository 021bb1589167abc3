// The "Shutdown" menu's power actions and the watch that says when the downloads are complete,
// so that the chosen action runs once and only after something was actually downloaded.

import type { Choice } from '../actions/choices';
import type { UiValue } from '../bridge/ui-value';

// The values "auto_power_options" takes; 0 is the page's own "nothing".
export const kPowerChoices: readonly Choice<number>[] = [
  { text: 'Do Nothing', value: 0 },
  { text: 'Close when complete', value: 1 },
  { text: 'Hibernate when complete', value: 2 },
  { text: 'Reboot when complete', value: 3 },
  { text: 'Shutdown when complete', value: 4 },
  { text: 'Standby when complete', value: 5 },
];

export function isPowerChoice(value: unknown): value is number {
  return typeof value === 'number' && value > 0 && kPowerChoices.some((c) => c.value === value);
}

// "update_torrent"'s status_title of a torrent that still fetches data (metadata or pieces).
const kFetching = new Set([2, 3]);
// finished or seeding
const kDone = 5;

function count(map: UiValue, key: string): number {
  const found =
    map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
  return typeof found === 'number' ? found : 0;
}

// Torrents that keep the session from being done: downloading, checking (a recheck may find
// pieces missing) or waiting in the download queue.
export function pendingDownloads(map: UiValue): number {
  return (
    count(map, 'num_downloading_torrents') +
    count(map, 'num_checking_torrents') +
    count(map, 'num_queued_download_torrents')
  );
}

// Follows the session from the moment an action is chosen. Complete means: a torrent was seen
// downloading since then, the session has none downloading, checking or queued to download,
// and every torrent seen downloading has finished or left the list. A torrent the user paused
// or stopped half way is not complete, so it holds the action back.
export class CompletionWatch {
  private readonly fetched = new Set<string>();
  private sawPending = false;

  // A torrent's latest status (status_title), for each one the tick changed.
  noteTorrent(hash: string, statusTitle: number): void {
    if (kFetching.has(statusTitle)) {
      this.fetched.add(hash);
    }
  }

  // One status bar map; `statusOf` gives a torrent's latest status, undefined once it is gone.
  // True once, at the tick the downloads are complete; the watch starts over after it.
  tick(map: UiValue, statusOf: (hash: string) => number | undefined): boolean {
    const pending = pendingDownloads(map);
    if (count(map, 'num_downloading_torrents') > 0) {
      this.sawPending = true;
    }
    if (!this.sawPending && this.fetched.size === 0) {
      return false;
    }
    if (pending > 0) {
      return false;
    }
    for (const hash of this.fetched) {
      const status = statusOf(hash);
      if (status !== undefined && status !== kDone) {
        return false;
      }
    }
    this.reset();
    return true;
  }

  reset(): void {
    this.fetched.clear();
    this.sawPending = false;
  }
}
