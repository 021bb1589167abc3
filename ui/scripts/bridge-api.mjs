// The pages' typed command wrappers, made from the page API the client exports
// (bridge_api.json): one function per command name with one signature per arity, and the
// event names.

/** @typedef {{ name: string, arity: number }} CommandRow */
/** @typedef {{ commands: CommandRow[], events: string[] }} BridgeApi */

const kAnyArity = -1;
const kIdentifier = /^[A-Za-z_$][\w$]*$/;

// Names a wrapper cannot have: the language's words, and the generated file's own names.
const kReserved = new Set([
  ...'arguments await break case catch class const continue debugger default delete do else enum'.split(
    ' ',
  ),
  ...'eval export extends false finally for function if implements import in instanceof interface'.split(
    ' ',
  ),
  ...'let new null package private protected public return static super switch this throw true'.split(
    ' ',
  ),
  ...'try typeof var void while with yield'.split(' '),
  'callCommand',
  'UiValue',
  'Reply',
  'kEventNames',
  'EventName',
]);

/**
 * The checked API; throws on a table that cannot become wrappers.
 * @param {unknown} value
 * @returns {BridgeApi}
 */
export function readBridgeApi(value) {
  const api = /** @type {{ commands?: unknown, events?: unknown }} */ (value ?? {});
  if (!Array.isArray(api.commands) || !Array.isArray(api.events)) {
    throw new Error('the page API needs a "commands" and an "events" array');
  }
  const seen = new Set();
  const commands = api.commands.map((row) => {
    const { name, arity } = /** @type {{ name?: unknown, arity?: unknown }} */ (row ?? {});
    if (typeof name !== 'string' || !kIdentifier.test(name) || kReserved.has(name)) {
      throw new Error(`a command cannot be called ${JSON.stringify(name)} in the pages`);
    }
    if (!Number.isInteger(arity) || /** @type {number} */ (arity) < kAnyArity) {
      throw new Error(`command ${name} has no usable arity: ${JSON.stringify(arity)}`);
    }
    const key = `${name}/${String(arity)}`;
    if (seen.has(key)) {
      throw new Error(`command ${name} with ${String(arity)} arguments is listed twice`);
    }
    seen.add(key);
    return { name, arity: /** @type {number} */ (arity) };
  });
  const events = api.events.map((name) => {
    if (typeof name !== 'string' || !kIdentifier.test(name)) {
      throw new Error(`a page function cannot be called ${JSON.stringify(name)}`);
    }
    return name;
  });
  return { commands, events };
}

/** @param {number} arity */
function parameters(arity) {
  if (arity === kAnyArity) {
    return '...args: UiValue[]';
  }
  return Array.from({ length: arity }, (_, i) => `a${String(i)}: UiValue`).join(', ');
}

/** @param {number} arity */
function argumentList(arity) {
  return Array.from({ length: arity }, (_, i) => `, a${String(i)}`).join('');
}

/**
 * The text of api.generated.ts.
 * @param {BridgeApi} api
 */
export function generate(api) {
  /** @type {Map<string, number[]>} */
  const arities = new Map();
  for (const { name, arity } of api.commands) {
    arities.set(name, [...(arities.get(name) ?? []), arity]);
  }
  const lines = [
    "// The client's commands and events, written by scripts/gen-bridge-api.mjs from the command",
    '// list the client exports; `cmake --build --preset dev --target ui_bridge_api` writes it',
    '// again. A page that calls a command by a name or with a number of arguments the client',
    '// lacks does not compile.',
    "import { callCommand } from './bridge';",
    "import type { UiValue } from './ui-value';",
    '',
    'type Reply = Promise<UiValue>;',
  ];
  for (const [name, list] of arities) {
    lines.push('');
    const only = list[0];
    if (list.length === 1 && only !== undefined && only !== kAnyArity) {
      lines.push(`export function ${name}(${parameters(only)}): Reply {`);
      lines.push(`  return callCommand('${name}'${argumentList(only)});`);
    } else if (list.length === 1) {
      lines.push(`export function ${name}(...args: UiValue[]): Reply {`);
      lines.push(`  return callCommand('${name}', ...args);`);
    } else {
      for (const arity of list) {
        lines.push(`export function ${name}(${parameters(arity)}): Reply;`);
      }
      lines.push(`export function ${name}(...args: UiValue[]): Reply {`);
      lines.push(`  return callCommand('${name}', ...args);`);
    }
    lines.push('}');
  }
  lines.push('');
  lines.push('export const kEventNames = [');
  for (const event of api.events) {
    lines.push(`  '${event}',`);
  }
  lines.push('] as const;');
  lines.push('');
  lines.push('export type EventName = (typeof kEventNames)[number];');
  return `${lines.join('\n')}\n`;
}

/**
 * Null when `text` is what `api` generates, else what differs, for a failing check.
 * @param {BridgeApi} api
 * @param {string} text
 */
export function staleness(api, text) {
  const expected = generate(api);
  if (text === expected) {
    return null;
  }
  const have = new Set(text.split('\n'));
  const want = new Set(expected.split('\n'));
  const missing = [...want].filter((line) => !have.has(line)).map((line) => `+ ${line}`);
  const extra = [...have].filter((line) => !want.has(line)).map((line) => `- ${line}`);
  return [...missing, ...extra].slice(0, 40).join('\n');
}
