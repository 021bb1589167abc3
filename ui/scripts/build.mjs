// Bundles the pages into one folder that the packer turns into the client's page archive:
// each src/pages/*.ts with what it imports, each styles/*.css, and the pages' documents.
//   node scripts/build.mjs --outdir DIR [--sourcemap]
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { kUiDir, outdirOfReadyInstall, runBuildScript } from './installed.mjs';

const kPagesDir = path.join(kUiDir, 'src', 'pages');
const kStylesDir = path.join(kUiDir, 'styles');

/** @param {string} dir @param {string} extension */
function filesIn(dir, extension) {
  return readdirSync(dir)
    .filter((name) => name.endsWith(extension))
    .sort()
    .map((name) => path.join(dir, name));
}

/** @param {string[]} argv */
async function main(argv) {
  const ready = outdirOfReadyInstall(argv, 'build.mjs --outdir DIR [--sourcemap]');
  if ('exitCode' in ready) {
    return ready.exitCode;
  }
  const { outdir } = ready;
  // a page removed from the sources leaves the archive too
  rmSync(outdir, { recursive: true, force: true });
  mkdirSync(outdir, { recursive: true });

  const shared = {
    bundle: true,
    minify: true,
    outdir,
    logLevel: /** @type {const} */ ('warning'),
    sourcemap: argv.includes('--sourcemap'),
    target: 'es2022',
  };
  await esbuild.build({
    ...shared,
    entryPoints: filesIn(kPagesDir, '.ts'),
    format: 'esm',
    splitting: true,
    chunkNames: 'chunk-[hash]',
  });
  await esbuild.build({ ...shared, entryPoints: filesIn(kStylesDir, '.css') });
  for (const page of filesIn(kPagesDir, '.htm')) {
    copyFileSync(page, path.join(outdir, path.basename(page)));
  }

  let total = 0;
  for (const name of readdirSync(outdir).sort()) {
    const bytes = statSync(path.join(outdir, name)).size;
    total += bytes;
    console.log(`  ${name.padEnd(24)} ${String(bytes).padStart(9)} B`);
  }
  console.log(`  ${'pages'.padEnd(24)} ${String(total).padStart(9)} B`);
  return 0;
}

await runBuildScript(main);
