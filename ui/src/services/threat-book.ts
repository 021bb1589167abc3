// What the page knows of each file's threat check, read by the files tab and the torrent list
// as they draw; no DOM, so the lists' own tests may load it.

import { jobKey, type ThreatResult, type ThreatState, torrentVerdict } from './threat-queue';

type Listener = () => void;

// What the page knows of each file's check; the files tab and the torrent list read it.
export class ThreatBook {
  private readonly files = new Map<string, ThreatResult & { sha1: string }>();
  private readonly pending = new Set<string>();
  private readonly listeners = new Set<Listener>();
  counts = { processing: 0, queued: 0 };

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  result(hash: string, index: number): (ThreatResult & { sha1: string }) | undefined {
    return this.files.get(jobKey({ hash, index }));
  }

  isPending(hash: string, index: number): boolean {
    return this.pending.has(jobKey({ hash, index }));
  }

  torrent(hash: string): { state: ThreatState | ''; positives: number } {
    const prefix = `${hash}/`;
    const mine = [...this.files].filter(([key]) => key.startsWith(prefix)).map(([, r]) => r);
    return torrentVerdict(mine);
  }

  // The mark a threat state column shows, '' for a file never checked.
  mark(hash: string, index?: number): string {
    if (index !== undefined && this.isPending(hash, index)) {
      return '…';
    }
    const verdict =
      index === undefined ? this.torrent(hash) : (this.result(hash, index) ?? { state: '' });
    switch (verdict.state) {
      case 'suspicious':
        return `⚠${'positives' in verdict ? verdict.positives : ''}`;
      case 'clean':
        return '✓';
      case 'unknown':
        return '?';
      case 'error':
        return '!';
      default:
        return '';
    }
  }

  set(hash: string, index: number, result: ThreatResult & { sha1: string }): void {
    this.files.set(jobKey({ hash, index }), result);
    this.tell();
  }

  setPending(keys: Iterable<string>): void {
    this.pending.clear();
    for (const key of keys) {
      this.pending.add(key);
    }
    this.tell();
  }

  tell(): void {
    for (const listener of this.listeners) {
      listener();
    }
  }
}

export const threatBook = new ThreatBook();

// The checks the main page started ("Threat Check" of a torrent, or of some files of one);
// null until they run. A check answers false when no API key is set.
export interface ThreatChecker {
  check(hash: string, indexes?: readonly number[]): boolean;
}
let checker: ThreatChecker | null = null;
export function threatAnalysis(): ThreatChecker | null {
  return checker;
}
export function setThreatChecker(started: ThreatChecker): void {
  checker = started;
}
