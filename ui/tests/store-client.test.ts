// The store client against real SQLite: order, errors, and schema upgrades by user_version.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  httpTransport,
  migrate,
  StoreClient,
  StoreError,
  type StoreTransport,
} from '../src/stores/store-client';
import { sqliteStores } from './support/sqlite-stores';

describe('store client', () => {
  test('statements run in the order asked, whatever order their answers would come in', async () => {
    const { transport } = await sqliteStores();
    // the first request answers last
    let delayed = true;
    const slowFirst: StoreTransport = async (store, request) => {
      if (delayed) {
        delayed = false;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return transport(store, request);
    };
    const client = new StoreClient('log', slowFirst);
    const results = await Promise.all([
      client.run('CREATE TABLE t (x)'),
      client.run('INSERT INTO t VALUES (?), (?)', [1, 'two']),
      client.rows('SELECT x FROM t ORDER BY rowid'),
    ]);
    assert.equal(results[1].changes, 2);
    assert.deepEqual(results[2], [[1], ['two']]);
  });

  test('a refused statement rejects with its message and stops nothing after it', async () => {
    const { transport } = await sqliteStores();
    const client = new StoreClient('settings', transport);
    const cases: [string, unknown[], RegExp][] = [
      ['SELECT * FROM missing', [], /no such table: missing/],
      ['SELECT 1; SELECT 2', [], /one statement at a time/],
      ['SELECT ?', [[1]], /parameter 1 is not a plain value/],
    ];
    const outcomes = cases.map(([sql, params]) =>
      client.run(sql, params as never[]).then(
        () => 'answered',
        (error: unknown) => error,
      ),
    );
    const after = client.rows('SELECT 40 + ?', [2]);
    for (const [i, [, , message]] of cases.entries()) {
      const outcome = await outcomes[i];
      assert.ok(outcome instanceof StoreError, String(outcome));
      assert.equal(outcome.store, 'settings');
      assert.match(outcome.message, message);
    }
    assert.deepEqual(await after, [[42]]);
  });

  test('an answer that is not a store answer rejects', async () => {
    const answers: [unknown, RegExp][] = [
      [{ rows: 'x' }, /no rows/],
      [null, /no rows/],
      [Promise.reject(new Error('connection refused')), /connection refused/],
    ];
    for (const [answer, message] of answers) {
      const client = new StoreClient('log', () => Promise.resolve(answer));
      await assert.rejects(client.run('SELECT 1'), message);
    }
  });

  test('the HTTP transport posts the statement and reads any answer', async () => {
    const seen: [string, RequestInit | undefined][] = [];
    const respond = (status: number, body: string) => (url: string, init?: RequestInit) => {
      seen.push([url, init]);
      return Promise.resolve(new Response(body, { status }));
    };
    const addressOf = (path: string) => `/0123/${path}`;
    const ok = httpTransport(addressOf, respond(200, '{"rows":[[1]],"changes":0}') as never);
    assert.deepEqual(await new StoreClient('torrents', ok).rows('SELECT ?', [1]), [[1]]);
    assert.deepEqual(
      seen.map(([url, init]): unknown[] => [url, init?.method, JSON.parse(init?.body as string)]),
      [['/0123/api/store/torrents', 'POST', { sql: 'SELECT ?', params: [1] }]],
    );

    const refused = httpTransport(addressOf, respond(400, '{"error":"no such table: x"}') as never);
    await assert.rejects(new StoreClient('log', refused).run('SELECT * FROM x'), /no such table/);
    const tooLarge = httpTransport(addressOf, respond(413, 'Payload Too Large\n') as never);
    await assert.rejects(
      new StoreClient('log', tooLarge).run('SELECT 1'),
      /HTTP 413: Payload Too Large/,
    );
  });
});

describe('schema upgrades', () => {
  const steps = ['CREATE TABLE a (x)', 'CREATE TABLE b (y)', 'CREATE INDEX b_y ON b (y)'];

  test('a new store gets every step, then the version', async () => {
    const { transport, database } = await sqliteStores();
    await migrate(new StoreClient('log', transport), steps);
    const db = database('log');
    assert.deepEqual(db.exec('PRAGMA user_version')[0]?.values, [[3]]);
    const names = db.exec("SELECT name FROM sqlite_master WHERE name IN ('a', 'b', 'b_y')");
    assert.equal(names[0]?.values.length, 3);
  });

  test('an older store gets only the steps it lacks; a current one none', async () => {
    const { transport, database, sent } = await sqliteStores();
    const client = new StoreClient('log', transport);
    await migrate(client, steps.slice(0, 1));
    database('log').exec('INSERT INTO a VALUES (7)');
    sent.length = 0;
    await migrate(client, steps);
    assert.deepEqual(
      sent.map(({ request }) => request.sql),
      [
        'PRAGMA user_version',
        steps[1],
        'PRAGMA user_version = 2',
        steps[2],
        'PRAGMA user_version = 3',
      ],
    );
    assert.deepEqual(database('log').exec('SELECT x FROM a')[0]?.values, [[7]]);
    sent.length = 0;
    await migrate(client, steps);
    assert.equal(sent.length, 1);
  });

  test('a store newer than the page knows is refused, untouched', async () => {
    const { transport, database } = await sqliteStores();
    database('log').exec('PRAGMA user_version = 9');
    await assert.rejects(migrate(new StoreClient('log', transport), steps), /unknown schema 9/);
    assert.deepEqual(database('log').exec("SELECT name FROM sqlite_master WHERE name = 'a'"), []);
  });
});
