// The release feed the update check reads (docs/update-feed.md): one JSON object naming the
// latest release. Kept apart from the requests so that it runs under node:test.

export interface UpdateFeed {
  version: string; // dotted numbers, "3.0.1"
  released: string; // the release date, "2027-01-31"
  page: string; // the release's web page (http or https), where "Download" leads
  changes: string[]; // one line each
}

const kMostChanges = 50;
const kLongestChange = 300;

// The feed, or an error naming what is wrong with it.
export function parseFeed(text: string): UpdateFeed {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error('the feed is not JSON');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('the feed is not a JSON object');
  }
  const feed = value as Record<string, unknown>;
  const version = feed['version'];
  if (typeof version !== 'string' || versionParts(version) === null) {
    throw new Error('the feed has no version');
  }
  const page = feed['page'];
  if (typeof page !== 'string' || !isWebAddress(page)) {
    throw new Error('the feed has no release page');
  }
  const released = typeof feed['released'] === 'string' ? feed['released'] : '';
  const list = Array.isArray(feed['changes']) ? (feed['changes'] as unknown[]) : [];
  const changes = list
    .filter((line): line is string => typeof line === 'string')
    // a change is one line of the dialog's list, which splits at line feeds
    .map((line) => line.replace(/\s+/g, ' ').trim().slice(0, kLongestChange))
    .filter((line) => line !== '')
    .slice(0, kMostChanges);
  return { version: version.trim(), released, page, changes };
}

function isWebAddress(text: string): boolean {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// "2.9.6.0" -> [2, 9, 6, 0]; null when it is not dotted whole numbers.
export function versionParts(text: string): number[] | null {
  const trimmed = text.trim();
  if (!/^\d{1,9}(\.\d{1,9}){0,5}$/.test(trimmed)) {
    return null;
  }
  return trimmed.split('.').map(Number);
}

// Negative, 0 or positive as a is older, the same as or newer than b; missing parts count 0.
export function compareVersions(a: string, b: string): number {
  const left = versionParts(a) ?? [];
  const right = versionParts(b) ?? [];
  for (let i = 0; i < Math.max(left.length, right.length); ++i) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) {
      return difference;
    }
  }
  return 0;
}

// The running version from "get_version"'s answer: its element 12 reads " (x64) 2.9.6.0".
export function runningVersion(answer: unknown): string | null {
  const text = Array.isArray(answer) ? (answer as unknown[])[12] : undefined;
  if (typeof text !== 'string') {
    return null;
  }
  const found = /(\d+(?:\.\d+)*)\s*$/.exec(text);
  return found?.[1] ?? null;
}

export const kDayMs = 24 * 60 * 60 * 1000;

// The automatic check runs at start when it is on and the last one is a day old (or from the
// future: a clock set back must not stop the checks for good).
export function automaticCheckDue(on: boolean, lastCheck: number, now: number): boolean {
  return on && (now - lastCheck >= kDayMs || lastCheck > now);
}
