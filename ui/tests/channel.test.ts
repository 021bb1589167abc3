// The page's end of the socket against a stand-in socket: batching, settling, closing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { Channel, kMostBatchedReplyChars, type SocketLike } from '../src/bridge/channel';
import type { UiValue } from '../src/bridge/ui-value';

type Listener = (event: { data: unknown }) => void;

class FakeSocket implements SocketLike {
  readyState = 0;
  readonly sent: unknown[] = [];
  private readonly listeners = new Map<string, Listener[]>();

  send(text: string): void {
    this.sent.push(JSON.parse(text));
  }

  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  fire(type: string, data?: unknown): void {
    for (const listener of this.listeners.get(type) ?? []) {
      listener({ data });
    }
  }

  open(): void {
    this.readyState = 1;
    this.fire('open');
  }

  close(): void {
    this.readyState = 3;
    this.fire('close');
  }

  receive(message: unknown): void {
    this.fire('message', typeof message === 'string' ? message : JSON.stringify(message));
  }
}

// Lets every queued microtask and timer of the channel run.
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

function openChannel(functions: Record<string, unknown> = {}) {
  const windowOps: unknown[] = [];
  const channel = new Channel({
    pageFunction: (fn) => functions[fn],
    windowOp: (op, url) => windowOps.push([op, url]),
  });
  const socket = new FakeSocket();
  channel.connect(socket);
  socket.open();
  return { channel, socket, windowOps };
}

function calls(...list: [number, string, UiValue][]) {
  return { t: 'batch', m: list.map(([id, fn, arg]) => ({ t: 'call', id, fn, arg })) };
}

describe('replies to the client', () => {
  test("answer a frame's calls in one frame, null for what cannot answer", async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic['self'] = cyclic;
    const { socket } = openChannel({
      twice: (arg: number) => arg * 2,
      nothing: () => undefined,
      throws: () => {
        throw new Error('page bug');
      },
      cycle: () => cyclic,
      notAFunction: 7,
    });
    const errors = console.error;
    const warn = console.warn;
    const warned: unknown[] = [];
    console.error = () => undefined;
    console.warn = (text: unknown) => warned.push(text);
    try {
      socket.receive(
        calls(
          [1, 'twice', 21],
          [2, 'missing', 0],
          [3, 'throws', 0],
          [4, 'nothing', 0],
          [5, 'cycle', 0],
          [6, 'notAFunction', 0],
          [7, 'missing', 1],
        ),
      );
      await settled();
    } finally {
      console.error = errors;
      console.warn = warn;
    }
    // a function the page lacks is named once, however often the client calls it
    assert.deepEqual(warned, [
      'velmora: the page has no function missing; answered null',
      'velmora: the page has no function notAFunction; answered null',
    ]);
    assert.equal(socket.sent.length, 1);
    const frame = socket.sent[0] as { t: string; m: { id: number; value: UiValue }[] };
    assert.equal(frame.t, 'batch');
    assert.deepEqual(
      frame.m.sort((a, b) => a.id - b.id),
      [
        { t: 'reply', id: 1, value: 42 },
        { t: 'reply', id: 2, value: null },
        { t: 'reply', id: 3, value: null },
        { t: 'reply', id: 4, value: null },
        { t: 'reply', id: 5, value: null },
        { t: 'reply', id: 6, value: null },
        { t: 'reply', id: 7, value: null },
      ],
    );
  });

  test('a reply that comes later goes alone, not as a batch', async () => {
    let answer: (value: UiValue) => void = () => undefined;
    const { socket } = openChannel({
      later: () => new Promise((resolve) => (answer = resolve)),
      now: () => 1,
    });
    socket.receive(calls([1, 'later', 0], [2, 'now', 0]));
    await settled();
    assert.deepEqual(socket.sent, [{ t: 'reply', id: 2, value: 1 }]);
    answer('done');
    await settled();
    assert.deepEqual(socket.sent[1], { t: 'reply', id: 1, value: 'done' });
  });

  test('calls posted with id 0 run and are never answered', async () => {
    const ran: UiValue[] = [];
    const { socket } = openChannel({
      update: (arg: UiValue) => ran.push(arg),
      later: () => Promise.resolve('x'),
      failing: () => {
        throw new Error('no');
      },
    });
    socket.receive(calls([0, 'update', 1], [0, 'later', 2], [0, 'failing', 3], [0, 'none', 4]));
    socket.receive(calls([7, 'update', 5]));
    await settled();
    assert.deepEqual(ran, [1, 5]);
    assert.deepEqual(socket.sent, [{ t: 'reply', id: 7, value: 2 }]);
  });

  test('a frame of replies stays below the bound and keeps their order', async () => {
    const big = 'x'.repeat(Math.floor(kMostBatchedReplyChars / 2.5));
    const { socket } = openChannel({ big: () => big });
    socket.receive(calls([1, 'big', 0], [2, 'big', 0], [3, 'big', 0], [4, 'big', 0]));
    await settled();
    const frames = socket.sent.map((frame) => JSON.stringify(frame));
    assert.ok(frames.every((text) => text.length <= kMostBatchedReplyChars));
    const ids = socket.sent.flatMap((frame) => {
      const { t, m, id } = frame as { t: string; m: { id: number }[]; id: number };
      return t === 'batch' ? m.map((reply) => reply.id) : [id];
    });
    assert.deepEqual(ids, [1, 2, 3, 4]);
    assert.equal(socket.sent.length, 2);
  });

  test('call listeners see each call first; a failing one stops nothing', async () => {
    const seen: unknown[] = [];
    const { channel, socket } = openChannel({ fn: () => seen.push('page function') });
    channel.onCall(() => {
      throw new Error('listener bug');
    });
    channel.onCall((fn, arg) => seen.push([fn, arg]));
    const errors = console.error;
    console.error = () => undefined;
    try {
      socket.receive({ t: 'call', id: 9, fn: 'fn', arg: [1] });
      await settled();
    } finally {
      console.error = errors;
    }
    assert.deepEqual(seen, [['fn', [1]], 'page function']);
    assert.deepEqual(socket.sent, [{ t: 'reply', id: 9, value: 2 }]);
  });
});

describe('commands to the client', () => {
  test('wait for the socket, go in order and settle by their answers', async () => {
    const channel = new Channel({ pageFunction: () => undefined, windowOp: () => undefined });
    const socket = new FakeSocket();
    channel.connect(socket);
    const statuses: string[] = [];
    channel.onStatus((status) => statuses.push(status));
    const answered = channel.call('get_version', []);
    const refused = channel.call('no_such', [1, 'a']);
    const failed = channel.call('set_x', [true]);
    assert.deepEqual(socket.sent, []);
    socket.open();
    assert.deepEqual(statuses, ['connecting', 'open']);
    assert.deepEqual(socket.sent, [
      { t: 'cmd', id: 1, name: 'get_version', args: [] },
      { t: 'cmd', id: 2, name: 'no_such', args: [1, 'a'] },
      { t: 'cmd', id: 3, name: 'set_x', args: [true] },
    ]);
    socket.receive({
      t: 'batch',
      m: [
        { t: 'ret', id: 2, handled: false, value: null },
        { t: 'ret', id: 77, handled: true, value: 'nobody waits for this' },
        { t: 'error', id: 3, message: 'too many commands in one frame' },
        { t: 'ret', id: 1, handled: true, value: [2, 9] },
      ],
    });
    assert.deepEqual(await answered, [2, 9]);
    await assert.rejects(refused, { message: 'command not handled: no_such' });
    await assert.rejects(failed, { message: 'too many commands in one frame' });
  });

  test('a closed socket fails the waiting and every later command', async () => {
    const { channel, socket } = openChannel();
    const waiting = channel.call('get_version', []);
    socket.close();
    await assert.rejects(waiting, { message: 'the client is gone' });
    await assert.rejects(channel.call('get_version', []), { message: 'the client is gone' });
    assert.equal(channel.status, 'closed');
  });
});

test('window requests reach the page; a frame that is not JSON is dropped', async () => {
  const { socket, windowOps } = openChannel();
  const errors = console.error;
  const logged: unknown[] = [];
  console.error = (...args: unknown[]) => logged.push(args[0]);
  try {
    socket.receive('{not json');
    socket.receive({ t: 'window', op: 'open', url: '/app/x.htm' });
    socket.receive({ t: 'error', message: 'bad shape' });
    await settled();
  } finally {
    console.error = errors;
  }
  assert.deepEqual(windowOps, [['open', '/app/x.htm']]);
  assert.deepEqual(logged, [
    'velmora: the client sent a message that is not JSON',
    'velmora: the client refused a message:',
  ]);
  assert.deepEqual(socket.sent, []);
});
