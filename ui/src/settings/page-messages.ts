// Messages between the client's windows of one browser (the main window, the settings window):
// a BroadcastChannel reaches every page of the same origin, whichever window opened which, and
// works in the desktop shell and in a browser alike.
//
//   postToPages({ kind: 'open-first-run-wizard' });       // the settings window's button
//   onPageMessage((message) => { ... });                   // the main window listens

export type PageMessage =
  // "First Run Wizard" on the Client Options page: the main window shows its wizard
  | { kind: 'open-first-run-wizard' }
  // a value the settings window stored in settings.db (a setting, or a layout key)
  | { kind: 'setting'; key: string; value: boolean | number | string; layout: boolean };

const kChannelName = 'velmora-pages';

let channel: BroadcastChannel | null = null;

function open(): BroadcastChannel | null {
  if (channel === null && typeof BroadcastChannel === 'function') {
    channel = new BroadcastChannel(kChannelName);
  }
  return channel;
}

export function postToPages(message: PageMessage): void {
  open()?.postMessage(message);
}

function isPageMessage(data: unknown): data is PageMessage {
  const kind = (data as { kind?: unknown } | null)?.kind;
  return kind === 'open-first-run-wizard' || kind === 'setting';
}

// Returns the function that stops listening.
export function onPageMessage(listener: (message: PageMessage) => void): () => void {
  const opened = open();
  if (opened === null) {
    return () => undefined;
  }
  const take = (event: MessageEvent): void => {
    if (isPageMessage(event.data)) {
      listener(event.data);
    }
  };
  opened.addEventListener('message', take);
  return () => opened.removeEventListener('message', take);
}
