// Whether ui/node_modules holds exactly what package-lock.json pins.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const kUiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/**
 * Null when every locked package is installed at its version, else what is wrong.
 * @param {string} uiDir
 */
export function installMismatch(uiDir = kUiDir) {
  /** @type {{ packages?: Record<string, { version?: string, optional?: boolean }> }} */
  const lock = JSON.parse(readFileSync(path.join(uiDir, 'package-lock.json'), 'utf8'));
  for (const [where, entry] of Object.entries(lock.packages ?? {})) {
    if (where === '') {
      continue;
    }
    let version;
    try {
      /** @type {{ version?: string }} */
      const manifest = JSON.parse(readFileSync(path.join(uiDir, where, 'package.json'), 'utf8'));
      version = manifest.version;
    } catch {
      // optional packages are other platforms' binaries
      if (entry.optional) {
        continue;
      }
      return `${where} is not installed`;
    }
    if (version !== entry.version) {
      return `${where} is ${String(version)}, the lock file wants ${String(entry.version)}`;
    }
  }
  return null;
}

/**
 * The --outdir a build script was given and whether the install fits the lock; tells the user
 * what to do and gives the exit code when either is wrong.
 * @param {string[]} argv
 * @param {string} usage
 * @returns {{ outdir: string } | { exitCode: number }}
 */
export function outdirOfReadyInstall(argv, usage) {
  const at = argv.indexOf('--outdir');
  const outdir = at >= 0 ? argv[at + 1] : undefined;
  if (outdir === undefined) {
    console.error(`usage: ${usage}`);
    return { exitCode: 2 };
  }
  const mismatch = installMismatch();
  if (mismatch !== null) {
    console.error(`ui/node_modules does not match ui/package-lock.json (${mismatch}).`);
    console.error('Run: bash tools/install-deps.sh (or npm ci in ui/)');
    return { exitCode: 1 };
  }
  return { outdir };
}

/**
 * Runs a build script's main with the process's arguments and sets its exit code; a failure of
 * esbuild was printed by esbuild already.
 * @param {(argv: string[]) => Promise<number>} main
 */
export async function runBuildScript(main) {
  try {
    process.exitCode = await main(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof Error && 'errors' in error)) {
      console.error(error);
    }
    process.exitCode = 1;
  }
}
