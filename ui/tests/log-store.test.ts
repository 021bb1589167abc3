// log.db against real SQLite: lines in order, never more than the limit.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LogStore } from '../src/stores/log-store';
import { sqliteStores } from './support/sqlite-stores';

function countLines(database: { exec(sql: string): { values: unknown[][] }[] }): number {
  return Number(database.exec('SELECT count(*) FROM log')[0]?.values[0]?.[0]);
}

test('a burst of lines is written in few statements and cut to the limit', async () => {
  const { transport, database, sent } = await sqliteStores();
  const log = await LogStore.open(transport);
  log.setLimit(1000);
  sent.length = 0;
  for (let n = 1; n <= 2600; ++n) {
    log.append(n % 2 === 0 ? 'error' : 'info', `line ${n}`, 1_700_000_000_000 + n);
  }
  await log.written();
  assert.ok(sent.length <= 7, `${sent.length} statements`);
  assert.equal(countLines(database('log')), 1000);
  const lines = await log.recent(3);
  assert.deepEqual(
    lines.map(({ timeMs, kind, text }) => [timeMs, kind, text]),
    [
      [1_700_000_002_598, 'error', 'line 2598'],
      [1_700_000_002_599, 'info', 'line 2599'],
      [1_700_000_002_600, 'error', 'line 2600'],
    ],
  );
});

test('a lower limit, a removal and clearing take effect on disk', async () => {
  const { transport, database } = await sqliteStores();
  const log = await LogStore.open(transport);
  for (let n = 1; n <= 10; ++n) {
    log.append('info', `line ${n}`);
  }
  log.setLimit(4);
  const kept = await log.recent();
  assert.deepEqual(
    kept.map((line) => line.text),
    ['line 7', 'line 8', 'line 9', 'line 10'],
  );
  await log.remove([kept[1]?.id ?? 0, kept[2]?.id ?? 0]);
  assert.deepEqual(
    (await (await LogStore.open(transport)).recent()).map((line) => line.text),
    ['line 7', 'line 10'],
  );
  log.append('info', 'never written');
  await log.clear();
  assert.equal(countLines(database('log')), 0);
});
