// The page's end of the client's socket: commands out, calls in, both possibly batched.
//
// Nothing here touches the DOM, so the protocol runs under node:test with a stand-in socket.

import type { UiValue } from './ui-value';

// The id of a call the client wants no reply to.
const kNoReplyWanted = 0;

export type ConnectionStatus = 'connecting' | 'open' | 'closed';

// The part of a WebSocket the channel uses.
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  addEventListener(type: 'open' | 'close', listener: () => void): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export type CallListener = (fn: unknown, arg: unknown) => void;
export type StatusListener = (status: ConnectionStatus) => void;

export interface ChannelHooks {
  // The page function the client calls by name (the page's global of that name).
  pageFunction(fn: string): unknown;
  // A window request of the client ({"t":"window"}).
  windowOp(op: unknown, url: unknown): void;
}

interface PendingCommand {
  name: string;
  resolve: (value: UiValue) => void;
  reject: (error: Error) => void;
}

// Any message the client sends, before its shape is checked.
interface Incoming {
  t?: unknown;
  id?: unknown;
  m?: unknown;
  fn?: unknown;
  arg?: unknown;
  handled?: unknown;
  value?: unknown;
  op?: unknown;
  url?: unknown;
  message?: unknown;
}

const kSocketOpen = 1; // WebSocket.OPEN, which node has no global for

// Replies wait for the end of the frame they answer and go out together, as the client's calls
// come in: a tick's thousands of events are answered in a few frames, not one frame each. A
// batch stops growing past this many characters, far below the client's limit on a frame.
export const kMostBatchedReplyChars = 1 << 20;

export class Channel {
  private readonly pending = new Map<unknown, PendingCommand>();
  private readonly outbox: string[] = [];
  private readonly callListeners = new Set<CallListener>();
  private readonly statusListeners = new Set<StatusListener>();
  private nextId = 1;
  private socket: SocketLike | null = null;
  private currentStatus: ConnectionStatus = 'connecting';
  private replies: string[] = [];
  private replyChars = 0;
  private flushQueued = false;
  private readingFrame = false;
  private readonly unknownCalls = new Set<string>();

  constructor(private readonly hooks: ChannelHooks) {}

  get status(): ConnectionStatus {
    return this.currentStatus;
  }

  connect(socket: SocketLike): void {
    this.socket = socket;
    socket.addEventListener('open', () => {
      while (this.outbox.length > 0) {
        socket.send(this.outbox.shift() as string);
      }
      this.setStatus('open');
    });
    socket.addEventListener('message', (event) => this.onMessage(event.data));
    socket.addEventListener('close', () => {
      for (const { reject } of this.pending.values()) {
        reject(new Error('the client is gone'));
      }
      this.pending.clear();
      this.outbox.length = 0;
      this.setStatus('closed');
    });
  }

  // Runs a client command; resolves with its value, rejects when nothing handles it.
  call(name: string, args: UiValue[]): Promise<UiValue> {
    if (this.currentStatus === 'closed') {
      return Promise.reject(new Error('the client is gone'));
    }
    return new Promise((resolve, reject) => {
      const id = this.nextId++;
      this.pending.set(id, { name, resolve, reject });
      this.send({ t: 'cmd', id, name, args });
    });
  }

  // Sent as soon as the socket is open; before that, kept in order until it opens.
  send(message: Record<string, UiValue>): void {
    const text = JSON.stringify(message);
    if (this.socket && this.socket.readyState === kSocketOpen) {
      this.socket.send(text);
    } else {
      this.outbox.push(text);
    }
  }

  // listener(fn, arg) sees every call from the client before the page function runs.
  onCall(listener: CallListener): () => boolean {
    this.callListeners.add(listener);
    return () => this.callListeners.delete(listener);
  }

  // listener('open' | 'closed') follows the connection; it is told the current state at once.
  onStatus(listener: StatusListener): () => boolean {
    this.statusListeners.add(listener);
    listener(this.currentStatus);
    return () => this.statusListeners.delete(listener);
  }

  private setStatus(next: ConnectionStatus): void {
    this.currentStatus = next;
    for (const listener of this.statusListeners) {
      listener(next);
    }
  }

  private flushReplies(): void {
    this.flushQueued = false;
    if (this.replies.length === 0) {
      return;
    }
    const texts = this.replies;
    this.replies = [];
    this.replyChars = 0;
    if (this.socket && this.socket.readyState === kSocketOpen) {
      const single = texts.length === 1 ? texts[0] : undefined;
      this.socket.send(single ?? `{"t":"batch","m":[${texts.join(',')}]}`);
    }
  }

  // After the calls' own awaits: a frame's replies are all queued by the time it runs.
  private queueFlush(): void {
    if (!this.flushQueued) {
      this.flushQueued = true;
      queueMicrotask(() => this.flushReplies());
    }
  }

  // A value that JSON cannot carry (a cycle, a BigInt) answers null rather than nothing. A
  // tick's thousands of events are answered null each: that answer is written as it is.
  private sendReply(id: unknown, value: unknown): void {
    if (id === kNoReplyWanted) {
      return; // the client reads no answer to it (a tick's updates)
    }
    let text: string;
    if ((value === null || value === undefined) && Number.isSafeInteger(id)) {
      text = `{"t":"reply","id":${id as number},"value":null}`;
    } else {
      try {
        text = JSON.stringify({ t: 'reply', id, value: value === undefined ? null : value });
      } catch {
        text = JSON.stringify({ t: 'reply', id, value: null });
      }
    }
    if (this.replyChars + text.length > kMostBatchedReplyChars) {
      this.flushReplies();
    }
    this.replies.push(text);
    this.replyChars += text.length;
    if (!this.readingFrame) {
      this.queueFlush();
    }
  }

  // The client waits for every call's answer: a missing function or one that throws answers
  // null, so the client never hangs. A function that answers at once is answered at once: a
  // tick brings one call per torrent, and a promise each was much of the tick's cost.
  private answerCall({ id, fn, arg }: Incoming): void {
    for (const listener of this.callListeners) {
      try {
        listener(fn, arg);
      } catch (error) {
        console.error('velmora: call listener failed', error);
      }
    }
    const target = typeof fn === 'string' ? this.hooks.pageFunction(fn) : undefined;
    if (typeof target !== 'function') {
      this.sendReply(id, null);
      const name = String(fn);
      if (!this.unknownCalls.has(name)) {
        this.unknownCalls.add(name); // once: a tick may bring thousands
        console.warn(`velmora: the page has no function ${name}; answered null`);
      }
      return;
    }
    let value: unknown;
    try {
      value = (target as (arg: unknown) => unknown)(arg);
    } catch (error) {
      this.failed(id, fn, error);
      return;
    }
    if (typeof (value as PromiseLike<unknown> | null)?.then === 'function') {
      Promise.resolve(value).then(
        (answer) => this.sendReply(id, answer),
        (error: unknown) => this.failed(id, fn, error),
      );
    } else {
      this.sendReply(id, value);
    }
  }

  private failed(id: unknown, fn: unknown, error: unknown): void {
    console.error(`velmora: page function ${String(fn)} failed`, error);
    this.sendReply(id, null);
  }

  private settle(id: unknown, settleWith: (entry: PendingCommand) => void): void {
    const entry = this.pending.get(id);
    if (entry) {
      this.pending.delete(id);
      settleWith(entry);
    }
  }

  // The client sends what queued up behind a frame as one batch, in order.
  private onMessage(data: unknown): void {
    let message: unknown;
    try {
      message = JSON.parse(data as string);
    } catch {
      console.error('velmora: the client sent a message that is not JSON');
      return;
    }
    this.readingFrame = true;
    try {
      const frame = message as Incoming | null;
      if (frame?.t === 'batch' && Array.isArray(frame.m)) {
        for (const each of frame.m) {
          this.take(each);
        }
      } else {
        this.take(message);
      }
    } finally {
      this.readingFrame = false;
      this.queueFlush();
    }
  }

  private take(value: unknown): void {
    if (value === null || typeof value !== 'object') {
      return;
    }
    const message = value as Incoming;
    if (message.t === 'call') {
      this.answerCall(message);
    } else if (message.t === 'ret') {
      this.settle(message.id, ({ name, resolve, reject }) =>
        message.handled
          ? resolve(message.value as UiValue)
          : reject(new Error(`command not handled: ${name}`)),
      );
    } else if (message.t === 'window') {
      this.hooks.windowOp(message.op, message.url);
    } else if (message.t === 'error') {
      if (message.id !== undefined) {
        this.settle(message.id, ({ reject }) => reject(new Error(message.message as string)));
      } else {
        console.error('velmora: the client refused a message:', message.message);
      }
    }
  }
}
