// The main page's torrent grid in the shell's own WebKitGTK, against the real client: the same
// scenario as bench/page_grid_bench.mjs (the client restores N small seeding torrents and
// reports every one of them each tick), the page shown by velmora-shell --automation under
// Xvfb and driven through WebKitWebDriver. Measured per N, over the ticks that carried N
// updates, median and p95:
//   - the page's main-thread time per tick, measured in the page (WebKit has no trace to read):
//     from each socket frame's arrival, and from each animation frame's start, to the first
//     task after it (what the frame's handling, its microtasks and its rendering held the
//     thread for), overlaps merged, within the tick's window (its first update to the next
//     tick's first);
//   - the web process's main thread's processor time in the same windows, from the kernel's
//     count (/proc/<pid>/task/<pid>/schedstat, sampled every few ms and interpolated), which
//     other processes on a busy machine do not inflate.
// A short table goes to stdout, the figures as JSON to --json FILE (default
// $VELMORA_BENCH_DIR/page-grid-webkit.json).
//
// Usage: node bench/page_grid_webkit_bench.mjs [--sizes 10000] [--ticks 12] [--json FILE]
//          [--rows]
// With --rows it also prints the rows bench/run-benchmarks.sh tabulates.
// Environment: VELMORA_BIN (the client; velmora-shell beside it), VELMORA_BENCH_DIR,
// VELMORA_SCALE_SETUP, as bench/page_grid_bench.mjs. Run it under tools/netns-run. Needs Xvfb,
// xfwm4, wmctrl, dbus-run-session and WebKitWebDriver (exit 77 without them).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { killClient, startClient } from '../tests/browser/support.mjs';
import {
  ShellSession,
  inPrivateBus,
  kSkip,
  missingTools,
  startDisplay,
  stopAll,
  until,
} from '../tests/shell/webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const { values: options } = parseArgs({
  options: {
    sizes: { type: 'string', default: '10000' },
    ticks: { type: 'string', default: '12' },
    json: { type: 'string' },
    rows: { type: 'boolean', default: false },
  },
});
const benchDir = process.env.VELMORA_BENCH_DIR ?? '/tmp/velmora-bench';
const log = (...parts) => console.error('page-grid-webkit:', ...parts);

const missing = missingTools();
if (missing.length > 0) {
  log(`needs ${missing.join(', ')}`);
  process.exit(kSkip);
}
inPrivateBus();

// In the page before its own scripts (the shell's automation script): ticks found as
// page_grid_bench.mjs finds them, and the spans the page's work held the main thread for.
function instrument(n) {
  const bench = {
    seq: 0,
    updates: 0,
    tickStart: 0,
    lastUpdate: 0,
    ticks: [],
    firstRows: null,
    measuring: false,
    spans: [],
  };
  window.__bench = bench;
  // A task posted now runs once the current one, its microtasks and whatever rendering the
  // engine does before its next task are over: the span from `from` to then went to the page.
  const kTag = 'velmora-bench-after';
  const waiting = [];
  window.addEventListener('message', (event) => {
    if (event.data === kTag && event.source === window) {
      const from = waiting.shift();
      if (from !== undefined && bench.measuring) {
        bench.spans.push([from, performance.now()]);
      }
    }
  });
  const afterTask = (from) => {
    waiting.push(from);
    window.postMessage(kTag, '*');
  };
  const frame = () => {
    if (bench.measuring) {
      afterTask(performance.now());
      requestAnimationFrame(frame);
    }
  };
  bench.start = () => {
    bench.measuring = true;
    requestAnimationFrame(frame);
  };
  bench.stop = () => {
    bench.measuring = false;
  };
  // A tick reports each torrent once: the update after the N-th, or the first after a pause,
  // begins the next tick.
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
        });
      }
      bench.updates = 0;
      bench.seq += 1;
      bench.tickStart = performance.now();
    }
    bench.updates += 1;
    total += 1;
    return fn(arg);
  };
  // each frame of the client's socket: its handling is the page's work (this listener is the
  // socket's first)
  const Socket = window.WebSocket;
  window.WebSocket = class extends Socket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', () => afterTask(performance.now()));
    }
  };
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
  const watch = new MutationObserver(() => {
    const cell = document.querySelector('.grid-body .vrow:not([hidden]) .col-name');
    if (bench.firstRows === null && cell?.textContent) {
      watch.disconnect();
      const grid = document.querySelector('[role=grid]');
      bench.firstRows = {
        rowcount: Number(grid?.getAttribute('aria-rowcount') ?? 0) - 1,
      };
    }
  });
  document.addEventListener('DOMContentLoaded', () =>
    watch.observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    }),
  );
}

function quantile(values, q) {
  if (values.length === 0) {
    return NaN;
  }
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

// The milliseconds of `spans` ([from, to], page time) within [from, to), overlaps merged.
function busyWithin(spans, from, to) {
  const inside = spans
    .map(([a, b]) => [Math.max(a, from), Math.min(b, to)])
    .filter(([a, b]) => b > a)
    .sort((x, y) => x[0] - y[0]);
  let busy = 0;
  let end = -Infinity;
  for (const [a, b] of inside) {
    if (b > end) {
      busy += b - Math.max(a, end);
      end = b;
    }
  }
  return busy;
}

/** Every process below `pid`, by /proc. */
function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (/^\d+$/.test(entry)) {
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        parents.set(ppid, [...(parents.get(ppid) ?? []), Number(entry)]);
      } catch {
        // gone meanwhile
      }
    }
  }
  const found = [];
  const todo = [pid];
  while (todo.length > 0) {
    for (const child of parents.get(todo.pop()) ?? []) {
      found.push(child);
      todo.push(child);
    }
  }
  return found;
}

const commOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

/**
 * Samples the processor time of the main thread of `pid` every few ms: [epoch ms, cpu ms].
 * @returns {{ samples: Array<[number, number]>, stop: () => void }}
 */
function sampleCpu(pid) {
  const samples = [];
  const file = `/proc/${pid}/task/${pid}/schedstat`;
  const take = () => {
    const ns = Number(readFileSync(file, 'utf8').split(' ')[0]);
    samples.push([performance.timeOrigin + performance.now(), ns / 1e6]);
  };
  take();
  const timer = setInterval(take, 4);
  return {
    samples,
    stop: () => {
      clearInterval(timer);
      take();
    },
  };
}

// The processor time at epoch ms `at`, interpolated between the samples around it.
function cpuAt(samples, at) {
  let i = samples.findIndex(([t]) => t >= at);
  if (i <= 0) {
    return i === 0 ? samples[0][1] : NaN;
  }
  const [t0, c0] = samples[i - 1];
  const [t1, c1] = samples[i];
  return c0 + ((c1 - c0) * (at - t0)) / Math.max(t1 - t0, 1e-6);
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
  const work = mkdtempSync(path.join(tmpdir(), 'velmora-webkit-bench-'));
  const script = path.join(work, 'instrument.js');
  // the first-run wizard of a new home would sit over the grid
  writeFileSync(script, `window.velmoraSkipFirstRun = true;\n(${instrument})(${n});\n`);
  const started = [];
  let run;
  let session;
  try {
    const display = await startDisplay(work, started);
    run = await startClient(home);
    session = await ShellSession.start({
      shell: path.join(path.dirname(process.env.VELMORA_BIN), 'velmora-shell'),
      display,
      work,
      started,
      env: { VELMORA_SHELL_AUTOMATION_SCRIPT: script },
    });
    const shell = descendants(session.driver.pid).find((p) => commOf(p) === 'velmora-shell');
    const web = descendants(shell).filter((p) => commOf(p).startsWith('WebKitWebProces'));
    if (web.length !== 1) {
      throw new Error(`expected one web process, found ${web.length}`);
    }
    const started_ = Date.now();
    await session.navigate(run.url);
    await until('the first rows', () => session.run(() => window.__bench.firstRows), 120_000);
    log(`${n}: list drawn ${((Date.now() - started_) / 1000).toFixed(1)} s after the page's load`);
    await session.run(() => window.velmoraDev.commands.set_update_only_changed_torrents(false));
    await until(
      'a tick with every torrent',
      () => session.run((count) => window.__bench.ticks.some((t) => t.updates >= count), n),
      180_000,
    );
    log(`${n}: every torrent ticks, ${((Date.now() - started_) / 1000).toFixed(1)} s after load`);

    const ticks = Number(options.ticks);
    const cpu = sampleCpu(web[0]);
    const { fromSeq, origin } = await session.run(() => {
      window.__bench.start();
      return { fromSeq: window.__bench.seq, origin: performance.timeOrigin };
    });
    // the tick running now is only partly seen: the next ones count
    await until(
      `${ticks} ticks`,
      () =>
        session.run((last) => window.__bench.ticks.some((t) => t.seq >= last), fromSeq + ticks + 1),
      60_000 + ticks * 10_000,
      1000, // each look runs a script in the page: seldom, while it is measured
    );
    cpu.stop();
    const page = await session.run(() => {
      window.__bench.stop();
      const b = window.__bench;
      const grid = document.querySelector('[role=grid]');
      return {
        ticks: b.ticks,
        spans: b.spans,
        gridElements: grid.querySelectorAll('*').length + 1,
        rowcount: Number(grid.getAttribute('aria-rowcount')) - 1,
      };
    });
    const bySeq = new Map(page.ticks.map((t) => [t.seq, t]));
    const windows = [];
    for (const tick of page.ticks) {
      const next = bySeq.get(tick.seq + 1);
      if (tick.seq > fromSeq && next !== undefined && tick.updates === n) {
        windows.push({ from: tick.start, to: next.start });
      }
    }
    const pageMs = windows.map((w) => busyWithin(page.spans, w.from, w.to));
    const cpuMs = windows.map(
      (w) => cpuAt(cpu.samples, origin + w.to) - cpuAt(cpu.samples, origin + w.from),
    );
    const result = {
      n,
      engine: 'WebKitGTK (velmora-shell)',
      ticksMeasured: windows.length,
      ticksWithOtherCounts: page.ticks
        .filter((t) => t.seq > fromSeq && t.updates !== n)
        .map((t) => t.updates),
      tickMs: pageMs,
      medianTickMs: quantile(pageMs, 0.5),
      p95TickMs: quantile(pageMs, 0.95),
      tickCpuMs: cpuMs,
      medianTickCpuMs: quantile(cpuMs, 0.5),
      p95TickCpuMs: quantile(cpuMs, 0.95),
      tickSpanMs: windows.map((w) => w.to - w.from),
      gridElements: page.gridElements,
      rowcount: page.rowcount,
    };
    log(`${n}: ${JSON.stringify(result)}`);
    return result;
  } finally {
    await session?.close().catch(() => {});
    await killClient(run);
    await stopAll(started);
    rmSync(work, { recursive: true, force: true });
  }
}

const results = [];
for (const n of options.sizes.split(',').map(Number)) {
  results.push(await measure(n));
}
const file = options.json ?? path.join(benchDir, 'page-grid-webkit.json');
writeFileSync(file, JSON.stringify(results, null, 2));

const f = (v, digits = 0) => (Number.isFinite(v) ? v.toFixed(digits) : '-');
console.log(
  `${'N'.padEnd(7)}${'tick in page med/p95 ms'.padStart(26)}${'tick cpu med/p95 ms'.padStart(22)}`,
);
for (const r of results) {
  console.log(
    `${String(r.n).padEnd(7)}${`${f(r.medianTickMs)}/${f(r.p95TickMs)}`.padStart(26)}` +
      `${`${f(r.medianTickCpuMs)}/${f(r.p95TickCpuMs)}`.padStart(22)}`,
  );
}
console.log(`JSON: ${file}`);
if (options.rows) {
  const row = (name, value, target) => console.log(`ROW\t${name}\t${value}\t-\t${target}\t-`);
  for (const r of results) {
    const target = r.n <= 10000 ? '<= 100' : '-';
    row(`WebKit grid, ${r.n} torrents, tick main-thread median (ms)`, f(r.medianTickMs, 1), target);
    row(`WebKit grid, ${r.n} torrents, tick main-thread p95 (ms)`, f(r.p95TickMs, 1), '-');
    row(
      `WebKit grid, ${r.n} torrents, tick thread CPU median (ms)`,
      f(r.medianTickCpuMs, 1),
      target,
    );
  }
}
