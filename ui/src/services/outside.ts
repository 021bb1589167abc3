// Requests to the outside world go through the client: the page names an address by its key
// ("update_feed_url", "tracker_list_url") and the client fetches it on a worker, then calls this
// page's "http_response" with the answer. The page never talks to another host itself.

import * as commands from '../bridge/api.generated';
import { definePageFunctions } from '../bridge/bridge';
import type { UiValue } from '../bridge/ui-value';
import { kMostListBytes, setTrackerListSource } from './tracker-list';

export type OutsideKey = 'update_feed_url' | 'tracker_list_url' | 'threat_report';

export interface OutsideOptions {
  // the client's own bounds apply above these
  maxBytes?: number;
  timeLimitMs?: number;
  // appended to the configured address as query parameters, encoded by the client
  query?: Record<string, string>;
}

const kDefaultTimeLimitMs = 15_000;
// the client answers by then even when the far end does not: its own limit has passed
const kGraceMs = 5_000;

interface Waiting {
  resolve: (body: string) => void;
  reject: (error: Error) => void;
  timer: ReturnType<typeof setTimeout>;
}

// The client took no request: no address is configured for the key, or too many are running.
export class OutsideUnavailable extends Error {}

const waiting = new Map<number, Waiting>();
let nextId = 1;

// The page function "http_response": {id, status, body} or {id, status, error}.
export function takeHttpResponse(arg: UiValue): null {
  if (arg === null || typeof arg !== 'object' || Array.isArray(arg)) {
    return null;
  }
  const answer = arg as Record<string, UiValue>;
  const id = typeof answer['id'] === 'number' ? answer['id'] : NaN;
  const entry = waiting.get(id);
  if (entry === undefined) {
    return null;
  }
  waiting.delete(id);
  clearTimeout(entry.timer);
  if (typeof answer['body'] === 'string') {
    entry.resolve(answer['body']);
  } else {
    const error = typeof answer['error'] === 'string' ? answer['error'] : 'no answer';
    entry.reject(new Error(error));
  }
  return null;
}

// The body of a 2xx answer; rejects with the client's reason otherwise (no address configured,
// a refused address, an HTTP error, a limit reached).
export async function fetchOutside(key: OutsideKey, options: OutsideOptions = {}): Promise<string> {
  const id = nextId++;
  const timeLimitMs = options.timeLimitMs ?? kDefaultTimeLimitMs;
  const answer = new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      reject(new Error('no answer from the client'));
    }, timeLimitMs + kGraceMs);
    waiting.set(id, { resolve, reject, timer });
  });
  const request: Record<string, UiValue> = { time_limit_ms: timeLimitMs };
  if (options.query !== undefined) {
    request['query'] = options.query;
  }
  if (options.maxBytes !== undefined) {
    request['max_bytes'] = options.maxBytes;
  }
  const started = await commands.http_request(id, key, request).catch(() => false);
  if (started !== true) {
    const entry = waiting.get(id);
    waiting.delete(id);
    if (entry !== undefined) {
      clearTimeout(entry.timer);
      entry.reject(new OutsideUnavailable(`no address for ${key}, or too many requests`));
    }
  }
  return answer;
}

// Every page that asks gets its own answers; the client calls the page that asked.
definePageFunctions({ http_response: takeHttpResponse });
setTrackerListSource(() => fetchOutside('tracker_list_url', { maxBytes: kMostListBytes }));
