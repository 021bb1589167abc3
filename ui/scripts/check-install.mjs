// Exit status 0 when ui/node_modules holds exactly what package-lock.json pins, else 1 (run
// npm ci).
import { installMismatch } from './installed.mjs';

const mismatch = installMismatch();
if (mismatch !== null) {
  console.log(`ui/node_modules does not match ui/package-lock.json: ${mismatch}`);
}
process.exitCode = mismatch === null ? 0 : 1;
