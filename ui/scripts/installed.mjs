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
