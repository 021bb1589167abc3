// Bundles each tests/*.test.ts for node (which cannot strip types here) and runs them with
// node:test.
//   node scripts/run-unit-tests.mjs --outdir DIR [node --test options...]
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { kUiDir, outdirOfReadyInstall, runBuildScript } from './installed.mjs';

const kTestsDir = path.join(kUiDir, 'tests');

/** @param {string[]} argv */
async function main(argv) {
  const ready = outdirOfReadyInstall(
    argv,
    'run-unit-tests.mjs --outdir DIR [node --test options...]',
  );
  if ('exitCode' in ready) {
    return ready.exitCode;
  }
  const { outdir } = ready;
  const tests = readdirSync(kTestsDir)
    .filter((name) => name.endsWith('.test.ts'))
    .sort();
  rmSync(outdir, { recursive: true, force: true });
  mkdirSync(outdir, { recursive: true });
  await esbuild.build({
    entryPoints: tests.map((name) => path.join(kTestsDir, name)),
    bundle: true,
    platform: 'node',
    format: 'esm',
    target: 'node20',
    outdir,
    outExtension: { '.js': '.mjs' },
    // large, and loaded from ui/node_modules at run time by the tests that use them
    external: ['typescript', 'eslint', 'typescript-eslint'],
    sourcemap: 'inline',
    logLevel: 'warning',
  });
  const files = tests.map((name) => path.join(outdir, name.replace(/\.ts$/, '.mjs')));
  const at = argv.indexOf('--outdir');
  const rest = argv.filter((_, i) => i !== at && i !== at + 1);
  const run = spawnSync(process.execPath, ['--enable-source-maps', '--test', ...rest, ...files], {
    stdio: 'inherit',
    env: { ...process.env, VELMORA_UI_DIR: kUiDir },
  });
  return run.status ?? 1;
}

await runBuildScript(main);
