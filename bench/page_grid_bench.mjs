// The main page's torrent grid against the real client: the client restores N small seeding
// torrents (bench/page_grid_setup.py lays them out) and reports every one of them each tick;
// Debian's Chromium shows the page. Measured per N:
//   - main-thread time per tick: the renderer's main-thread tasks (a trace's RunTask events)
//     from the tick's first update to the next tick's first, median and p95 over the ticks
//     that carried N updates (counted in the page); as the thread's processor time, which
//     other processes on a busy machine do not inflate, and as wall time;
//   - first paint of the restored list: from the moment the page holds the last rows of
//     torrents.db to the end of the first frame that draws them;
//   - click latency: from a click's input time to the end of the frame that shows the row
//     selected, clicks falling anywhere in the ticks;
//   - the grid's DOM nodes, and the page's JS heap after a collection.
// A short table goes to stdout, the figures as JSON to --json FILE (default
// $VELMORA_BENCH_DIR/page-grid.json); with --profile the heaviest functions of a few ticks go
// to stderr.
//
// Usage: node bench/page_grid_bench.mjs [--sizes 10000,50000] [--ticks 12] [--clicks 10]
//          [--json FILE] [--profile] [--trace PREFIX] [--rows]
// --trace keeps each size's trace as PREFIX-N.json (for chrome://tracing or Perfetto).
// With --rows it also prints the rows bench/run-benchmarks.sh tabulates.
// Environment: VELMORA_BIN (the client), VELMORA_BENCH_DIR, VELMORA_SCALE_SETUP, as
// bench/scale_bench.py. Run it under tools/netns-run: the client and Chromium reach loopback only.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { isLoopback, kChromiumArgs, killClient, startClient } from '../tests/browser/support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(path.join(here, '../tests/browser/package.json'))(
  'playwright-core',
);
const { values: options } = parseArgs({
  options: {
    sizes: { type: 'string', default: '10000,50000' },
    ticks: { type: 'string', default: '12' },
    clicks: { type: 'string', default: '10' },
    json: { type: 'string' },
    profile: { type: 'boolean', default: false },
    trace: { type: 'string' },
    rows: { type: 'boolean', default: false },
  },
});
const benchDir = process.env.VELMORA_BENCH_DIR ?? '/tmp/velmora-bench';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (...parts) => console.error('page-grid:', ...parts);

// In the page before its own scripts: the tick's updates counted, the tick's start and end
// stamped into the trace, the time the last rows of torrents.db were read, the first frame
// drawing the list, and clicks timed to the frame that shows them.
function instrument(n) {
  const bench = {
    seq: 0,
    frames: 0,
    sends: 0,
    updates: 0,
    tickStart: 0,
    lastUpdate: 0,
    ticks: [],
    lastRead: 0,
    firstRows: null,
    clicks: [],
    events: [],
  };
  window.__bench = bench;
  // after the frame drawn now: a task queued from the frame's callbacks runs once it is painted
  const afterFrame = (then) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then(performance.now());
    channel.port2.postMessage(0);
  };
  // A tick reports each torrent once: the update after the N-th, or the first after a pause,
  // begins the next tick. (The status bar's call, which ends a tick, may come a tick late.)
  // An update costs a count: the pause is watched from a timer.
  let total = 0;
  let seen = 0;
  let paused = false;
  setInterval(() => {
    const now = performance.now();
    if (total !== seen) {
      seen = total;
      bench.lastUpdate = now;
    } else if (now - bench.lastUpdate > 250) {
      paused = true;
    }
  }, 40);
  const wrap = (fn) => (arg) => {
    if (bench.updates >= n || paused) {
      paused = false;
      if (bench.updates > 0) {
        bench.ticks.push({
          seq: bench.seq,
          updates: bench.updates,
          start: bench.tickStart,
          end: bench.lastUpdate,
          frames: bench.frames,
          sends: bench.sends,
        });
      }
      bench.frames = 0;
      bench.sends = 0;
      bench.updates = 0;
      bench.seq += 1;
      bench.tickStart = performance.now();
      console.timeStamp(`velmora-tick ${bench.seq}`);
    }
    bench.updates += 1;
    total += 1;
    return fn(arg);
  };
  // the frames the client's socket brings and the page's sends, per tick
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => (bench.frames += 1));
    }

    send(data) {
      bench.sends += 1;
      super.send(data);
    }
  };
  // the page sets its functions on window: the wrapper takes the place of the first one set
  Object.defineProperty(window, 'update_torrent', {
    configurable: true,
    set: (fn) =>
      Object.defineProperty(window, 'update_torrent', {
        value: wrap(fn),
        writable: true,
        configurable: true,
        enumerable: true,
      }),
  });
  const fetchBefore = window.fetch;
  window.fetch = async (input, init) => {
    const response = await fetchBefore(input, init);
    const body = typeof init?.body === 'string' ? init.body : '';
    if (String(input).includes('api/store/torrents') && body.includes('FROM torrents')) {
      const text = response.text.bind(response);
      response.text = async () => {
        const read = await text();
        bench.lastRead = performance.now();
        return read;
      };
    }
    return response;
  };
  const watch = new MutationObserver(() => {
    const cell = document.querySelector('.grid-body .vrow:not([hidden]) .col-name');
    if (bench.firstRows === null && cell?.textContent) {
      watch.disconnect();
      const grid = document.querySelector('[role=grid]');
      const drawn = performance.now();
      const dataAt = bench.lastRead;
      const rowcount = Number(grid?.getAttribute('aria-rowcount') ?? 0) - 1;
      bench.firstRows = { drawn, dataAt, rowcount };
      afterFrame((painted) => Object.assign(bench.firstRows, { painted }));
    }
  });
  document.addEventListener('DOMContentLoaded', () =>
    watch.observe(document.body, { subtree: true, childList: true, characterData: true }),
  );
  // Event Timing's view of the same clicks (only those of 16 ms and more are reported)
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.interactionId > 0) {
        bench.events.push({ id: entry.interactionId, name: entry.name, duration: entry.duration });
      }
    }
  }).observe({ type: 'event', durationThreshold: 16, buffered: true });
  // Arms the next click on the row element `row` (a grid row index): resolves with its times.
  bench.armClick = (row) => {
    const element = document.querySelector(`.grid-body .vrow[aria-rowindex="${row + 2}"]`);
    const click = { row, down: 0, drawn: 0, painted: 0, inTick: false };
    bench.pending = new Promise((resolve) => {
      window.addEventListener(
        'pointerdown',
        (event) => {
          click.down = event.timeStamp;
          click.inTick = performance.now() - bench.lastUpdate < 90;
        },
        { capture: true, once: true },
      );
      const seen = new MutationObserver(() => {
        if (element.getAttribute('aria-selected') === 'true') {
          seen.disconnect();
          click.drawn = performance.now();
          afterFrame((painted) => {
            click.painted = painted;
            bench.clicks.push(click);
            resolve(click);
          });
        }
      });
      seen.observe(element, { attributes: true, attributeFilter: ['aria-selected'] });
    });
    return element?.getBoundingClientRect().toJSON();
  };
}

function quantile(values, q) {
  if (values.length === 0) {
    return NaN;
  }
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

// The main thread's time in each tick's window, from the trace: the RunTask events of the
// thread that stamped the ticks, from a tick's first update to the next tick's first. `busyMs`
// is wall time (overlaps merged, clipped to the window); `cpuMs` the thread's own processor
// time in the tasks that began in the window, which other processes on a busy machine do not
// inflate.
function tickBusy(trace) {
  const events = JSON.parse(trace.toString('utf8')).traceEvents ?? [];
  const stamps = events.filter(
    (e) => e.name === 'TimeStamp' && /^velmora-tick /.test(e.args?.data?.message ?? ''),
  );
  if (stamps.length === 0) {
    return [];
  }
  const { pid, tid } = stamps[0];
  const tasks = events
    .filter(
      (e) =>
        e.pid === pid &&
        e.tid === tid &&
        e.ph === 'X' &&
        (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask'),
    )
    .map((e) => ({ from: e.ts, to: e.ts + (e.dur ?? 0), cpu: e.tdur ?? e.dur ?? 0 }))
    .sort((a, b) => a.from - b.from);
  // nested tasks are part of the task around them
  const outer = [];
  for (const task of tasks) {
    const last = outer.at(-1);
    if (last && task.from < last.to) {
      last.to = Math.max(last.to, task.to);
    } else {
      outer.push({ ...task });
    }
  }
  const starts = stamps
    .map((e) => ({ seq: Number(e.args.data.message.split(' ')[1]), ts: e.ts }))
    .sort((a, b) => a.ts - b.ts);
  const out = [];
  for (let i = 0; i + 1 < starts.length; i += 1) {
    const from = starts[i].ts;
    const to = starts[i + 1].ts;
    let busy = 0;
    let cpu = 0;
    let longest = 0;
    for (const task of outer) {
      if (task.to > from && task.from < to) {
        const part = Math.min(task.to, to) - Math.max(task.from, from);
        busy += part;
        longest = Math.max(longest, part);
      }
      if (task.from >= from && task.from < to) {
        cpu += task.cpu;
      }
    }
    out.push({
      seq: starts[i].seq,
      busyMs: busy / 1000,
      cpuMs: cpu / 1000,
      longestTaskMs: longest / 1000,
    });
  }
  return out;
}

// The functions that took the most time of their own over `ms` of ticks.
async function profile(cdp, ms) {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await sleep(ms);
  const { profile: p } = await cdp.send('Profiler.stop');
  const self = new Map();
  const byId = new Map(p.nodes.map((node) => [node.id, node]));
  const gaps = p.timeDeltas ?? [];
  p.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${path.basename(f.url)}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (gaps[i + 1] ?? 0) / 1000);
  });
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 20);
  log(`profile over ${ms} ms, self time:`);
  for (const [key, spent] of top) {
    log(`  ${spent.toFixed(1).padStart(8)} ms  ${key}`);
  }
  return top;
}

async function measure(n) {
  const setup = path.join(here, 'page_grid_setup.py');
  const home = execFileSync('/usr/bin/python3', [setup, String(n)], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
    .toString()
    .trim()
    .split('\n')
    .at(-1);
  const blocked = [];
  let run;
  let browser;
  try {
    run = await startClient(home);
    // Sockets are not routed: Playwright's routing wraps every socket of the page, and its
    // frames would pass through that wrapper. Whatever is not loopback goes to a proxy that
    // is not there instead (the browser never proxies loopback).
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [...kChromiumArgs, '--proxy-server=127.0.0.1:9'],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route('**/*', (route) => {
      if (isLoopback(route.request().url())) {
        return route.continue();
      }
      blocked.push(route.request().url());
      return route.abort();
    });
    await context.addInitScript(() => {
      // the first-run wizard of a new home would sit over the grid
      window.velmoraSkipFirstRun = true;
    });
    await context.addInitScript(instrument, n);
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    const started = Date.now();
    await page.goto(run.url);
    await page.waitForFunction(() => window.__bench.firstRows?.painted, null, {
      timeout: 120_000,
      polling: 100,
    });
    const first = await page.evaluate(() => window.__bench.firstRows);
    log(`${n}: list drawn ${((Date.now() - started) / 1000).toFixed(1)} s after the page's load`);
    await page.evaluate(() => window.velmoraDev.commands.set_update_only_changed_torrents(false));
    // the restore is over once a tick carries every torrent
    await page.waitForFunction((count) => window.__bench.ticks.some((t) => t.updates >= count), n, {
      timeout: 180_000,
      polling: 250,
    });
    log(`${n}: every torrent ticks, ${((Date.now() - started) / 1000).toFixed(1)} s after load`);

    const ticks = Number(options.ticks);
    const clicks = Number(options.clicks);
    const fromSeq = await page.evaluate(() => window.__bench.seq);
    await browser.startTracing(page, { categories: ['toplevel', 'devtools.timeline'] });
    // clicks at random moments of the ticks, on two rows in turn
    for (let i = 0; i < clicks; i += 1) {
      await sleep(150 + Math.random() * 900);
      const box = await page.evaluate((row) => window.__bench.armClick(row), i % 2);
      if (box) {
        await page.mouse.click(box.x + 60, box.y + box.height / 2);
        await page.evaluate(() => window.__bench.pending);
      }
    }
    await page.waitForFunction(
      (last) => window.__bench.ticks.some((t) => t.seq >= last),
      fromSeq + ticks + 1,
      { timeout: 60_000 + ticks * 10_000, polling: 200 },
    );
    const trace = await browser.stopTracing();
    if (options.trace) {
      writeFileSync(`${options.trace}-${n}.json`, trace);
    }
    const busy = tickBusy(trace);
    const page_ = await page.evaluate(() => {
      const b = window.__bench;
      const grid = document.querySelector('[role=grid]');
      const walker = document.createTreeWalker(grid, NodeFilter.SHOW_ALL);
      let gridNodes = 1;
      while (walker.nextNode()) {
        gridNodes += 1;
      }
      return {
        ticks: b.ticks,
        clicks: b.clicks,
        events: b.events,
        gridNodes,
        gridElements: grid.querySelectorAll('*').length + 1,
        pageElements: document.querySelectorAll('*').length,
        rowcount: Number(grid.getAttribute('aria-rowcount')) - 1,
      };
    });
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const { nodes: documentNodes } = await cdp.send('Memory.getDOMCounters');
    let top;
    if (options.profile) {
      top = await profile(cdp, 4000);
    }

    const updatesOf = new Map(page_.ticks.map((t) => [t.seq, t]));
    const full = busy.filter((t) => t.seq > fromSeq && updatesOf.get(t.seq)?.updates === n);
    const partial = busy.filter((t) => t.seq > fromSeq && updatesOf.get(t.seq)?.updates !== n);
    const ms = full.map((t) => t.cpuMs);
    const wall = full.map((t) => t.busyMs);
    const latencies = page_.clicks.map((c) => c.painted - c.down);
    const byInteraction = new Map();
    for (const e of page_.events) {
      byInteraction.set(e.id, Math.max(byInteraction.get(e.id) ?? 0, e.duration));
    }
    const result = {
      n,
      ticksMeasured: full.length,
      ticksWithOtherCounts: partial.map((t) => updatesOf.get(t.seq)?.updates ?? null),
      updatesPerTick: [...new Set(full.map((t) => updatesOf.get(t.seq).updates))],
      tickMs: ms,
      medianTickMs: quantile(ms, 0.5),
      p95TickMs: quantile(ms, 0.95),
      tickWallMs: wall,
      medianTickWallMs: quantile(wall, 0.5),
      p95TickWallMs: quantile(wall, 0.95),
      longestTaskMs: Math.max(0, ...full.map((t) => t.longestTaskMs)),
      tickSpanMs: full.map((t) => updatesOf.get(t.seq).end - updatesOf.get(t.seq).start),
      framesPerTick: quantile(
        full.map((t) => updatesOf.get(t.seq).frames),
        0.5,
      ),
      sendsPerTick: quantile(
        full.map((t) => updatesOf.get(t.seq).sends),
        0.5,
      ),
      firstPaint: {
        rows: first.rowcount,
        afterDataMs: first.painted - first.dataAt,
        drawnAfterDataMs: first.drawn - first.dataAt,
      },
      clickMs: latencies,
      clickMedianMs: quantile(latencies, 0.5),
      clickMaxMs: Math.max(...latencies),
      clicksInTick: page_.clicks.filter((c) => c.inTick).length,
      eventTimingMaxMs: Math.max(0, ...byInteraction.values()),
      gridNodes: page_.gridNodes,
      gridElements: page_.gridElements,
      pageElements: page_.pageElements,
      documentNodes,
      rowcount: page_.rowcount,
      heapUsedMB: heap.usedSize / 2 ** 20,
      blocked,
      ...(top ? { profile: top } : {}),
    };
    log(`${n}: ${JSON.stringify({ ...result, tickMs: undefined, profile: undefined })}`);
    await browser.close();
    browser = undefined;
    return result;
  } finally {
    await browser?.close();
    // the home is made afresh each run: what the client would save at exit is not wanted
    await killClient(run);
  }
}

const results = [];
for (const n of options.sizes.split(',').map(Number)) {
  results.push(await measure(n));
}
const file = options.json ?? path.join(benchDir, 'page-grid.json');
writeFileSync(file, JSON.stringify(results, null, 2));

const f = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
const columns = [
  ['N', (r) => String(r.n)],
  ['tick cpu med/p95 ms', (r) => `${f(r.medianTickMs)}/${f(r.p95TickMs)}`],
  ['tick wall med/p95 ms', (r) => `${f(r.medianTickWallMs)}/${f(r.p95TickWallMs)}`],
  ['first paint ms', (r) => f(r.firstPaint.afterDataMs)],
  ['grid nodes/elements', (r) => `${r.gridNodes}/${r.gridElements}`],
  ['heap MB', (r) => f(r.heapUsedMB, 1)],
  ['click med/max ms', (r) => `${f(r.clickMedianMs)}/${f(r.clickMaxMs)}`],
];
console.log(columns.map(([head], i) => (i === 0 ? head.padEnd(7) : head.padStart(22))).join(''));
for (const r of results) {
  console.log(
    columns.map(([, cell], i) => (i === 0 ? cell(r).padEnd(7) : cell(r).padStart(22))).join(''),
  );
}
console.log(`JSON: ${file}`);
if (options.rows) {
  const row = (name, value, target) => console.log(`ROW\t${name}\t${value}\t-\t${target}\t-`);
  for (const r of results) {
    const big = r.n >= 50000;
    row(
      `page grid, ${r.n} torrents, tick main-thread CPU median (ms)`,
      f(r.medianTickMs, 1),
      big ? '<= 150' : '<= 40',
    );
    if (!big) {
      row(`page grid, ${r.n} torrents, tick main-thread CPU p95 (ms)`, f(r.p95TickMs, 1), '<= 150');
      row(
        `page grid, ${r.n} torrents, first paint after data (ms)`,
        f(r.firstPaint.afterDataMs, 1),
        '<= 300',
      );
    }
    row(
      `page grid, ${r.n} torrents, click to painted, max (ms)`,
      f(r.clickMaxMs),
      big ? '<= 100' : '-',
    );
    row(`page grid, ${r.n} torrents, grid DOM elements`, r.gridElements, '<= 2000');
    row(`page grid, ${r.n} torrents, grid DOM nodes, text too`, r.gridNodes, '-');
    if (big) {
      row(`page grid, ${r.n} torrents, JS heap after GC (MB)`, f(r.heapUsedMB, 1), '-');
    }
  }
}
