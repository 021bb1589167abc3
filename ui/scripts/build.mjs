// Bundles the pages into one folder that the packer turns into the client's page archive:
// each src/pages/*.ts with what it imports, each styles/*.css, the pages' documents, the
// peers' country flags and the shipped languages.
//   node scripts/build.mjs --outdir DIR [--sourcemap]
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';
import { kUiDir, outdirOfReadyInstall, runBuildScript } from './installed.mjs';

const kPagesDir = path.join(kUiDir, 'src', 'pages');
const kStylesDir = path.join(kUiDir, 'styles');
const kFlagsDir = path.join(kUiDir, 'node_modules', 'country-flag-icons');
const kOwnFlagsDir = path.join(kUiDir, 'src', 'flags');
const kLanguagesDir = path.join(kUiDir, 'languages');

/** @param {string} dir @param {string} extension */
function filesIn(dir, extension) {
  return readdirSync(dir)
    .filter((name) => name.endsWith(extension))
    .sort()
    .map((name) => path.join(dir, name));
}

/**
 * One flag per two-letter country code, named as the client reports the code in lower case
 * (the set's regional flags such as GB-SCT have no code of their own), the unknown country's
 * flag of our own, and the set's licence beside them.
 * @param {string} outdir
 */
function copyFlags(outdir) {
  const flags = path.join(outdir, 'flags');
  mkdirSync(flags);
  const set = path.join(kFlagsDir, '3x2');
  for (const name of readdirSync(set)) {
    if (/^[A-Z]{2}\.svg$/.test(name)) {
      copyFileSync(path.join(set, name), path.join(flags, name.toLowerCase()));
    }
  }
  for (const name of readdirSync(kOwnFlagsDir)) {
    copyFileSync(path.join(kOwnFlagsDir, name), path.join(flags, name));
  }
  copyFileSync(path.join(kFlagsDir, 'LICENSE'), path.join(flags, 'LICENSE'));
}

/** @param {string} dir @returns {number} */
function bytesUnder(dir) {
  const stat = statSync(dir);
  if (!stat.isDirectory()) {
    return stat.size;
  }
  return readdirSync(dir).reduce((sum, name) => sum + bytesUnder(path.join(dir, name)), 0);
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
  copyFlags(outdir);
  // the shipped translations, read by the pages as languages/<code>.lng
  mkdirSync(path.join(outdir, 'languages'));
  for (const file of filesIn(kLanguagesDir, '.lng')) {
    copyFileSync(file, path.join(outdir, 'languages', path.basename(file)));
  }

  let total = 0;
  for (const name of readdirSync(outdir).sort()) {
    const bytes = bytesUnder(path.join(outdir, name));
    total += bytes;
    console.log(`  ${name.padEnd(24)} ${String(bytes).padStart(9)} B`);
  }
  console.log(`  ${'pages'.padEnd(24)} ${String(total).padStart(9)} B`);
  return 0;
}

await runBuildScript(main);
