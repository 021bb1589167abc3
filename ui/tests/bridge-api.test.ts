// The generated command wrappers: what compiles, what they send, and what the check reports.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import type * as TypeScript from 'typescript';
import { generate, readBridgeApi, staleness } from '../scripts/bridge-api.mjs';

// loaded at run time from ui/node_modules (scripts/run-unit-tests.mjs names the folder)
const ts = createRequire(path.join(process.env['VELMORA_UI_DIR'] ?? '.', 'package.json'))(
  'typescript',
) as typeof TypeScript;

const api = readBridgeApi({
  commands: [
    { name: 'get_version', arity: 0 },
    { name: 'title', arity: 0 },
    { name: 'title', arity: 1 },
    { name: 'log', arity: -1 },
    { name: 'do_start_torrent', arity: 5 },
  ],
  events: ['do_exit', 'IndexFromHash'],
});

const dir = mkdtempSync(path.join(tmpdir(), 'velmora-bridge-api-'));
after(() => rmSync(dir, { recursive: true, force: true }));

test('pages compile only with the names and arities of the list', () => {
  writeFileSync(path.join(dir, 'api.generated.ts'), generate(api));
  writeFileSync(
    path.join(dir, 'ui-value.ts'),
    'export type UiValue = null | boolean | number | string | UiValue[];\n',
  );
  writeFileSync(
    path.join(dir, 'bridge.ts'),
    "import type { UiValue } from './ui-value';\n" +
      'export declare function callCommand(name: string, ...args: UiValue[]): Promise<UiValue>;\n',
  );
  const cases: [string, boolean][] = [
    ['commands.get_version()', true],
    ['commands.get_version(1)', false],
    ['commands.title()', true],
    ["commands.title('x')", true],
    ["commands.title('x', 1)", false],
    ['commands.log()', true],
    ["commands.log(1, 'a', null, [])", true],
    ['commands.do_start_torrent(1, 2, 3, 4, 5)', true],
    ['commands.do_start_torrent(1, 2, 3, 4)', false],
    ['commands.no_such_command()', false],
    ["const e: EventName = 'IndexFromHash'", true],
    ["const e: EventName = 'do_nothing'", false],
  ];
  const files = cases.map(([code], i) => {
    const file = path.join(dir, `page${String(i)}.ts`);
    writeFileSync(
      file,
      "import * as commands from './api.generated';\n" +
        "import type { EventName } from './api.generated';\n" +
        `export async function use(): Promise<unknown> { ${code}; return commands; }\n`,
    );
    return file;
  });
  const program = ts.createProgram(files, {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2022.d.ts'],
    types: [],
  });
  cases.forEach(([code, compiles], i) => {
    const diagnostics = ts.getPreEmitDiagnostics(program, program.getSourceFile(files[i] ?? ''));
    const messages = diagnostics.map((d) => ts.flattenDiagnosticMessageText(d.messageText, ' '));
    assert.equal(messages.length === 0, compiles, `${code}: ${messages.join('; ')}`);
  });
});

test('a wrapper sends its name and the arguments given', async () => {
  const module = ts.transpileModule(generate(api), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  writeFileSync(
    path.join(dir, 'api.mjs'),
    module.outputText.replace("'./bridge'", "'./bridge.mjs'"),
  );
  writeFileSync(
    path.join(dir, 'bridge.mjs'),
    'export const sent = [];\n' +
      'export function callCommand(name, ...args) { sent.push([name, args]); return name; }\n',
  );
  const commands = (await import(pathToFileURL(path.join(dir, 'api.mjs')).href)) as Record<
    string,
    (...args: unknown[]) => unknown
  > & { kEventNames: readonly string[] };
  const { sent } = (await import(pathToFileURL(path.join(dir, 'bridge.mjs')).href)) as {
    sent: unknown[];
  };
  commands['get_version']?.();
  commands['title']?.('x');
  commands['log']?.(1, 2, 3);
  commands['do_start_torrent']?.(1, 'b', null, [], false);
  assert.deepEqual(sent, [
    ['get_version', []],
    ['title', ['x']],
    ['log', [1, 2, 3]],
    ['do_start_torrent', [1, 'b', null, [], false]],
  ]);
  assert.deepEqual(commands.kEventNames, ['do_exit', 'IndexFromHash']);
});

test('a list that cannot become wrappers is refused', () => {
  const cases: [unknown, RegExp][] = [
    [{ commands: [] }, /"commands" and an "events" array/],
    [{ commands: [{ name: 'delete', arity: 1 }], events: [] }, /cannot be called "delete"/],
    [{ commands: [{ name: 'callCommand', arity: 1 }], events: [] }, /cannot be called/],
    [{ commands: [{ name: 'a-b', arity: 0 }], events: [] }, /cannot be called "a-b"/],
    [{ commands: [{ name: 'a', arity: 1.5 }], events: [] }, /no usable arity/],
    [{ commands: [{ name: 'a', arity: -2 }], events: [] }, /no usable arity/],
    [
      {
        commands: [
          { name: 'a', arity: 1 },
          { name: 'a', arity: 1 },
        ],
        events: [],
      },
      /listed twice/,
    ],
    [{ commands: [], events: ['a b'] }, /page function cannot be called "a b"/],
  ];
  for (const [table, message] of cases) {
    assert.throws(() => readBridgeApi(table), message, JSON.stringify(table));
  }
});

test('the check passes the current file and names what changed', () => {
  assert.equal(staleness(api, generate(api)), null);
  const changed = readBridgeApi({
    commands: [
      { name: 'get_version', arity: 0 },
      { name: 'title', arity: 0 },
      { name: 'log', arity: -1 },
      { name: 'do_start_torrent', arity: 5 },
      { name: 'new_command', arity: 2 },
    ],
    events: ['do_exit', 'IndexFromHash', 'new_event'],
  });
  const difference = staleness(changed, generate(api)) ?? '';
  assert.match(
    difference,
    /^\+ export function new_command\(a0: UiValue, a1: UiValue\): Reply \{$/m,
  );
  assert.match(difference, /^\+ {3}'new_event',$/m);
  assert.match(difference, /^- export function title\(a0: UiValue\): Reply;$/m);
});
