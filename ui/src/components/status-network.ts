// The network state of the status bar and the session statistics its popup lists, from the
// client's status bar map, its ports and its external address.

import type { UiValue } from '../bridge/ui-value';

export type NetworkState = 'not-listening' | 'firewalled' | 'connected';

// What the map does not carry: the listen ports ("get_current_port", "set_port_variable") and
// the external address ("ip_changed"); null and '' while unknown.
export interface NetworkFacts {
  port: number | null;
  sslPort: number | null;
  address: string;
  // files of the threat checks being looked up and waiting
  threats?: { processing: number; queued: number };
}

function field(map: UiValue, key: string): UiValue | undefined {
  return map !== null && typeof map === 'object' && !Array.isArray(map) ? map[key] : undefined;
}

function count(map: UiValue, key: string): number {
  const found = field(map, key);
  return typeof found === 'number' ? found : 0;
}

// The map's "img": 0 not listening, 1 listening but no peer has come in yet (most often a
// router or firewall that lets none through), 2 incoming connections seen.
export function networkStateOf(map: UiValue): NetworkState {
  const img = count(map, 'img');
  return img >= 2 ? 'connected' : img === 1 ? 'firewalled' : 'not-listening';
}

export const kNetworkStateText: Record<NetworkState, string> = {
  connected: 'Connected',
  firewalled: 'Firewalled: no incoming connections',
  'not-listening': 'Not listening',
};

// [listen port, SSL listen port] of "get_current_port" and "set_port_variable".
export function portsOf(value: unknown): Pick<NetworkFacts, 'port' | 'sslPort'> | null {
  if (!Array.isArray(value) || typeof value[0] !== 'number' || typeof value[1] !== 'number') {
    return null;
  }
  return { port: value[0], sslPort: value[1] };
}

// The address of an "ip_changed" record, '' for anything else.
export function addressOf(value: unknown): string {
  const ip =
    value !== null && typeof value === 'object'
      ? (value as Record<string, unknown>)['ip']
      : undefined;
  return typeof ip === 'string' ? ip : '';
}

function text(map: UiValue, key: string): string {
  const found = field(map, key);
  return typeof found === 'string' && found !== '' ? found : '0 bytes';
}

// The popup's rows, label and value, in the order it shows them.
export function networkRows(map: UiValue, facts: NetworkFacts): [string, string][] {
  const number = (key: string): string => String(count(map, key));
  const port = (value: number | null): string => (value === null ? '-' : String(value));
  return [
    ['Port', port(facts.port)],
    ['SSL Port', port(facts.sslPort)],
    ['Checking', number('num_checking_torrents')],
    ['Downloading', number('num_downloading_torrents')],
    ['Error', number('num_error_torrents')],
    ['Stopped', number('num_stopped_torrents')],
    [
      'Queued',
      String(
        count(map, 'num_queued_download_torrents') + count(map, 'num_queued_seeding_torrents'),
      ),
    ],
    ['Seeding', number('num_seeding_torrents')],
    ['Upload Only', number('num_upload_only_torrents')],
    ['Moving', number('num_storage_moving')],
    ['Peers', number('peers')],
    ['DHT Peers', number('dht_peers')],
    ['DHT Nodes', number('nodes')],
    ['Downloaded', text(map, 'downloaded')],
    ['Uploaded', text(map, 'uploaded')],
    ['Threat Checks Processing', String(facts.threats?.processing ?? 0)],
    ['Threat Checks Queued', String(facts.threats?.queued ?? 0)],
    ['Queued For Creation', number('create_queued')],
    ['External Address', facts.address === '' ? '-' : facts.address],
  ];
}
