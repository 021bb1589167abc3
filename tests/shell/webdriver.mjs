// The shell's own window driven through WebKitWebDriver: a virtual display with a window
// manager, the driver on loopback, and a small W3C WebDriver client over plain fetch.
// tests/shell/shell_webdriver.test.mjs and bench/page_grid_webkit_bench.mjs share it.
import { spawn, spawnSync } from 'node:child_process';
import { openSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const kSkip = 77;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The programs this needs that are not on PATH. */
export function missingTools(
  tools = ['Xvfb', 'xfwm4', 'wmctrl', 'WebKitWebDriver', 'dbus-run-session'],
) {
  return tools.filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
}

/** Runs this script again under a private session bus (xfwm4 keeps its settings there). */
export function inPrivateBus() {
  if (process.env.VELMORA_WEBDRIVER_BUS) {
    return false;
  }
  const again = spawnSync(
    'dbus-run-session',
    ['--', process.execPath, ...process.execArgv, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, VELMORA_WEBDRIVER_BUS: '1' } },
  );
  process.exit(again.status ?? 1);
}

// the W3C element reference's key
const idOf = (element) => element['element-6066-11e4-a52e-4f735466cecf'];

/** A port nobody listens on now, on loopback. */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function until(what, probe, timeoutMs, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await sleep(intervalMs);
  }
}

/**
 * Xvfb and xfwm4 on a display of their own. `started` collects the processes to end.
 * @returns {Promise<string>} the DISPLAY value
 */
export async function startDisplay(work, started) {
  const xvfb = spawn(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    {
      stdio: ['ignore', 'ignore', openSync(path.join(work, 'xvfb.log'), 'w'), 'pipe'],
    },
  );
  started.push(xvfb);
  // the display's number, written once the server listens
  let number = '';
  xvfb.stdio[3].on('data', (chunk) => (number += chunk));
  await until('Xvfb', () => number.endsWith('\n'), 20_000);
  const display = `:${number.trim()}`;
  const wm = spawn('xfwm4', ['--compositor=off'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'ignore', openSync(path.join(work, 'wm.log'), 'w')],
  });
  started.push(wm);
  await until(
    'the window manager',
    () => spawnSync('wmctrl', ['-m'], { env: { ...process.env, DISPLAY: display } }).status === 0,
    20_000,
  );
  return display;
}

/** Ends what `started` holds, the last first, each by its own process. */
export async function stopAll(started) {
  for (const child of [...started].reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await gone;
      clearTimeout(timer);
    }
  }
}

/**
 * A W3C WebDriver session on the shell: WebKitWebDriver starts velmora-shell --automation on
 * `display`, and its window shows nothing until `navigate`.
 */
export class ShellSession {
  static async start({ shell, display, work, started, env = {} }) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
      env: { ...process.env, ...env, DISPLAY: display, NO_AT_BRIDGE: '1' },
      stdio: ['ignore', openSync(path.join(work, 'driver.log'), 'w'), 'pipe'],
    });
    started.push(driver);
    const session = new ShellSession(`http://127.0.0.1:${port}`, driver);
    driver.stderr.on('data', (chunk) => (session.log += chunk));
    await until(
      'WebKitWebDriver',
      () =>
        fetch(`${session.base}/status`).then(
          (r) => r.ok,
          () => false,
        ),
      20_000,
    );
    const created = await session.command('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: shell, args: ['--automation'] },
          timeouts: { script: 120_000 },
        },
      },
    });
    session.id = created.sessionId;
    return session;
  }

  constructor(base, driver) {
    this.base = base;
    this.driver = driver;
    this.id = null;
    this.log = '';
  }

  async command(method, route, body) {
    const url =
      this.id === null ? `${this.base}${route}` : `${this.base}/session/${this.id}${route}`;
    const response = await fetch(url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      const { error, message } = answer.value ?? {};
      throw new Error(`${method} ${route}: ${error}: ${message}`);
    }
    return answer.value;
  }

  navigate(url) {
    return this.command('POST', '/url', { url });
  }

  /** Runs `fn` (a function, or its source) in the page with `args`; its promise is awaited. */
  run(fn, ...args) {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1)))
          .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`,
      args,
    }).then((answer) => {
      if (answer?.error) {
        throw new Error(answer.error);
      }
      return answer?.value;
    });
  }

  /**
   * The first element `selector` finds (XPath when it starts with "/" or "./", CSS else), below
   * `from` if given, once it is there.
   */
  async find(selector, { from, timeoutMs = 20_000 } = {}) {
    const xpath = selector.startsWith('/') || selector.startsWith('./');
    const route = from === undefined ? '/elements' : `/element/${idOf(from)}/elements`;
    return until(
      selector,
      async () => {
        const found = await this.command('POST', route, {
          using: xpath ? 'xpath' : 'css selector',
          value: selector,
        });
        return found.length > 0 ? found[0] : undefined;
      },
      timeoutMs,
    );
  }

  click(element) {
    return this.command('POST', `/element/${idOf(element)}/click`, {});
  }

  type(element, text) {
    return this.command('POST', `/element/${idOf(element)}/value`, { text });
  }

  clear(element) {
    return this.command('POST', `/element/${idOf(element)}/clear`, {});
  }

  text(element) {
    return this.command('GET', `/element/${idOf(element)}/text`);
  }

  screenshot() {
    return this.command('GET', '/screenshot').then((png) => Buffer.from(png, 'base64'));
  }

  async close() {
    if (this.id !== null) {
      await this.command('DELETE', '').catch(() => {});
      this.id = null;
    }
  }
}

export { sleep, until };
