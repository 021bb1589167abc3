// The live-tracker list: a text service of tracker addresses, one a line (blank lines and
// "#" comments ignored). Only http, https and udp trackers are taken, each once, at most
// kMostListedTrackers of them; the rest of the text is ignored.

import { kTrackerSchemes, urlsOf } from '../tabs/tab-data';

export const kMostListedTrackers = 200;
const kLongestLine = 2048;
// a list of 200 trackers is some 10 KB; this leaves room without taking anything
export const kMostListBytes = 256 * 1024;

export function trackersFromList(text: string): string[] {
  const lines = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#') && line.length <= kLongestLine)
    // one address a line: a line with more in it is not an address
    .filter((line) => !/\s/.test(line));
  return urlsOf(lines.join('\n'), kTrackerSchemes).slice(0, kMostListedTrackers);
}

// The text of a saved-trackers box with the listed trackers after its own lines, each once.
export function withListedTrackers(current: string, listed: readonly string[]): string {
  const lines = current
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const have = new Set(lines);
  const added = listed.filter((url) => !have.has(url));
  const all = [...lines, ...added];
  return all.join('\n') + (all.length > 0 ? '\n' : '');
}

// Where the list is read from: the client's request for "tracker_list_url", once a page has
// loaded the requests (services/outside.ts); kept apart so that the dialogs run under node:test.
type ListSource = () => Promise<string>;
let source: ListSource | null = null;

export function setTrackerListSource(next: ListSource): void {
  source = next;
}

// The trackers of the live list now; rejects with the reason it cannot be read.
export async function liveTrackers(): Promise<string[]> {
  if (source === null) {
    throw new Error('the list cannot be read from this window');
  }
  const listed = trackersFromList(await source());
  if (listed.length === 0) {
    throw new Error('the list holds no tracker address');
  }
  return listed;
}
