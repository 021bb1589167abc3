// The page side of the bridge: one WebSocket to the client, commands out, calls in.
//
//   import * as commands from '../bridge/api.generated';
//   const version = await commands.get_version();
//
// The client calls the page's global functions (window[fn]) with one argument and waits for
// the value; definePageFunctions() sets them by event name.
//
// On the main page the bridge also forwards the window's input to the client: F1..F12 that the
// page did not handle itself (event.preventDefault() keeps a key for the page), files dropped
// on the document (uploaded first: a page never learns a file's path) and velmora.requestClose().

import type { EventName } from './api.generated';
import { addressIn, baseOf } from './address';
import { Channel, type CallListener, type ConnectionStatus, type StatusListener } from './channel';
import type { UiValue } from './ui-value';
import { dropFiles, forwardWindowInput } from './window-input';

const role = document.documentElement.dataset['velmoraRole'] === 'other' ? 'other' : 'main';
const base = baseOf(location.pathname);

// A browser page cannot maximise its window; full screen is the nearest it gets, and the
// browser may refuse it (it wants a recent user gesture).
function runWindowOp(op: unknown, url: unknown): void {
  if (op === 'open' && typeof url === 'string' && url.startsWith('/app/')) {
    window.open(base + url.slice(1), '_blank', 'popup');
    return;
  }
  if (op !== 'toggle_maximized') {
    return;
  }
  // an engine without full screen has no requestFullscreen, an old one returns no promise
  const root: { requestFullscreen?: () => unknown } = document.documentElement;
  const change = (
    document.fullscreenElement ? document.exitFullscreen() : root.requestFullscreen?.()
  ) as Partial<Promise<void>> | undefined;
  change?.catch?.((error: unknown) =>
    console.warn('velmora: full screen refused:', (error as Error | undefined)?.message),
  );
}

const channel = new Channel({
  pageFunction: (fn) => (window as unknown as Record<string, unknown>)[fn],
  windowOp: runWindowOp,
});

export const velmora = {
  // The address of one of the client's resources ("api/store/log", "app/x.htm"), for fetch.
  address(path: string): string {
    return addressIn(base, path);
  },
  // Runs a client command by a name known only at run time (the developer's console); pages
  // call the generated wrappers instead. Rejects when nothing handles it.
  call(name: string, ...args: UiValue[]): Promise<UiValue> {
    return channel.call(name, args);
  },
  // listener(fn, arg) sees every call from the client before the page function runs.
  onCall(listener: CallListener): () => boolean {
    return channel.onCall(listener);
  },
  // listener('open' | 'closed') follows the connection; it is told the current state at once.
  onStatus(listener: StatusListener): () => boolean {
    return channel.onStatus(listener);
  },
  get status(): ConnectionStatus {
    return channel.status;
  },
  // The user asks to close the window (a close button, a menu item): the client decides and
  // asks the page to confirm. Not sent on unload, which a reload fires as well.
  requestClose(): void {
    if (role === 'main' && channel.status !== 'closed') {
      channel.send({ t: 'close' });
    }
  },
  // Hands files to the client as if they were dropped on the window (a page's own drop zone
  // or file input); resolves with the names the client stored them by, in order.
  dropFiles(files: Iterable<File> | ArrayLike<File>): Promise<string[]> {
    return role === 'main' ? dropFiles(channel, base, Array.from(files)) : Promise.resolve([]);
  },
};

// What the generated command wrappers call.
export function callCommand(name: string, ...args: UiValue[]): Promise<UiValue> {
  return channel.call(name, args);
}

// A page function answers one call of the client; its value (or its promise's) is the answer.
export type PageFunction = (arg: UiValue) => unknown;

// Sets the page functions the client calls, by event name.
export function definePageFunctions(functions: Partial<Record<EventName, PageFunction>>): void {
  Object.assign(window, functions);
}

declare global {
  interface Window {
    velmora: typeof velmora;
  }
}

window.velmora = velmora;
if (role === 'main') {
  forwardWindowInput(channel, base);
}
channel.connect(new WebSocket(`ws://${location.host}${base}ws?role=${role}&batch=1`));
