// Writes src/bridge/api.generated.ts from the page API the client exports, or checks it.
//   node scripts/gen-bridge-api.mjs --native bridge_api.json --out src/bridge/api.generated.ts
//   node scripts/gen-bridge-api.mjs --native bridge_api.json --check src/bridge/api.generated.ts
import { readFileSync, writeFileSync } from 'node:fs';
import { generate, readBridgeApi, staleness } from './bridge-api.mjs';

/** @param {string[]} argv */
function main(argv) {
  /** @type {Record<string, string>} */
  const options = {};
  for (let i = 0; i + 1 < argv.length; i += 2) {
    options[String(argv[i]).replace(/^--/, '')] = String(argv[i + 1]);
  }
  const nativePath = options['native'];
  if (
    nativePath === undefined ||
    (options['out'] === undefined) === (options['check'] === undefined)
  ) {
    console.error('usage: gen-bridge-api.mjs --native bridge_api.json (--out FILE | --check FILE)');
    return 2;
  }
  const api = readBridgeApi(JSON.parse(readFileSync(nativePath, 'utf8')));
  if (options['out'] !== undefined) {
    writeFileSync(options['out'], generate(api));
    return 0;
  }
  const checked = String(options['check']);
  const difference = staleness(api, readFileSync(checked, 'utf8'));
  if (difference !== null) {
    console.error(`${checked} does not match the client's command list:\n${difference}`);
    console.error('Write it again with: cmake --build --preset dev --target ui_bridge_api');
    return 1;
  }
  console.log(
    `${checked} matches the client: ${String(api.commands.length)} commands, ` +
      `${String(api.events.length)} events`,
  );
  return 0;
}

process.exitCode = main(process.argv.slice(2));
