// How a control of the settings window reads and writes its value: through the client's getter
// and setter, settings.db, or both. After a change the control shows what was kept, read back
// from the client, so a value the client refuses or changes never shows as taken.

import type { UiValue } from '../bridge/ui-value';
import type { SettingKey, SettingValue } from '../stores/settings-store';
import type { CommandName, ControlSpec, ControlValue } from './settings-pages';

export interface BindingSettings {
  get<K extends SettingKey>(key: K): SettingValue<K>;
  set<K extends SettingKey>(key: K, value: SettingValue<K>): Promise<void>;
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

export interface BindingPorts {
  // one of the client's commands by name
  call(name: CommandName, ...args: UiValue[]): Promise<UiValue>;
  settings: BindingSettings;
  // tells the other windows (the main window keeps its own copy of settings.db)
  announce?(change: { key: string; value: ControlValue; layout: boolean }): void;
}

export interface Change {
  stored: ControlValue;
  // the client kept something other than what was asked
  differs: boolean;
}

// A value the client or the store handed back, as the control's kind holds it; undefined when
// it cannot be one (an error, a missing getter's undefined).
export function valueOf(spec: ControlSpec, raw: unknown): ControlValue | undefined {
  switch (spec.kind) {
    case 'check':
      if (typeof raw === 'boolean') {
        return raw;
      }
      return typeof raw === 'number' ? raw !== 0 : undefined;
    case 'integer':
      return typeof raw === 'number' && Number.isInteger(raw) ? raw : undefined;
    case 'radio':
    case 'select':
      return spec.choices?.some((choice) => choice.value === raw) === true
        ? (raw as number | string)
        : undefined;
    case 'folder':
    case 'text':
      return typeof raw === 'string' ? raw : undefined;
  }
}

// The client reads yes/no as an integer other than 0.
function forClient(value: ControlValue): UiValue {
  return typeof value === 'boolean' ? Number(value) : value;
}

async function readClient(
  spec: ControlSpec,
  ports: BindingPorts,
  name: CommandName,
): Promise<ControlValue | undefined> {
  try {
    return valueOf(spec, await ports.call(name));
  } catch {
    return undefined;
  }
}

function readStored(spec: ControlSpec, ports: BindingPorts): ControlValue | undefined {
  const { store, layout } = spec.binding;
  if (store !== undefined) {
    return valueOf(spec, ports.settings.get(store));
  }
  if (layout !== undefined) {
    // a "keep asking" box is on unless it was turned off
    const stored = ports.settings.layout(layout);
    return stored === undefined ? spec.fallback : valueOf(spec, stored);
  }
  return undefined;
}

// The value a control shows when its page opens: the client's when it has a getter (it may
// have refused what settings.db holds), else what is stored.
export async function loadValue(spec: ControlSpec, ports: BindingPorts): Promise<ControlValue> {
  const { get } = spec.binding;
  const fromClient = get === undefined ? undefined : await readClient(spec, ports, get);
  return fromClient ?? readStored(spec, ports) ?? spec.fallback;
}

// Sends `value` and stores what was kept; rejects when the client cannot be reached, and then
// nothing is stored.
export async function changeValue(
  spec: ControlSpec,
  value: ControlValue,
  ports: BindingPorts,
): Promise<Change> {
  const { get, set, readSetterAnswer, store, layout } = spec.binding;
  let stored = value;
  if (set !== undefined) {
    const answer = await ports.call(set, forClient(value));
    const read =
      get === undefined || readSetterAnswer === true
        ? valueOf(spec, answer)
        : await readClient(spec, ports, get);
    if (read !== undefined) {
      stored = read;
    }
  }
  if (store !== undefined) {
    await ports.settings.set(store, stored);
    ports.announce?.({ key: store, value: stored, layout: false });
  } else if (layout !== undefined) {
    await ports.settings.setLayout(layout, stored);
    ports.announce?.({ key: layout, value: stored, layout: true });
  }
  return { stored, differs: stored !== value };
}

export type Parsed = { value: number } | { message: string };

// A whole number typed into a field, within the control's range.
export function parseInteger(text: string, caption: string, min: number, max: number): Parsed {
  const trimmed = text.trim();
  const value = Number(trimmed);
  if (!/^-?\d+$/.test(trimmed) || value < min || value > max) {
    return { message: `${caption} must be a whole number from ${min} to ${max}.` };
  }
  return { value };
}

export const kPortMin = 0;
export const kPortMax = 65535;

// "Change Ports": both fields or a message that names the first wrong one.
export function parsePorts(
  port: string,
  sslPort: string,
): { port: number; sslPort: number } | { message: string } {
  const first = parseInteger(port, 'The port', kPortMin, kPortMax);
  if ('message' in first) {
    return first;
  }
  const second = parseInteger(sslPort, 'The SSL port', kPortMin, kPortMax);
  if ('message' in second) {
    return second;
  }
  return { port: first.value, sslPort: second.value };
}

// "get_current_port"'s answer: [listen port, SSL listen port].
export function portsOf(answer: unknown): { port: number; sslPort: number } | null {
  if (!Array.isArray(answer) || answer.length < 2) {
    return null;
  }
  const [port, sslPort] = answer as unknown[];
  return typeof port === 'number' && typeof sslPort === 'number' ? { port, sslPort } : null;
}

export interface Adapter {
  type: number;
  friendlyName: string;
  adapterName: string;
}

// "do_get_network_adapters"'s answer; entries that are not adapters are left out.
export function adaptersOf(answer: unknown): Adapter[] {
  if (!Array.isArray(answer)) {
    return [];
  }
  return answer.flatMap((entry: unknown) => {
    const item = (entry ?? {}) as Record<string, unknown>;
    const { type, friendlyname, adaptername } = item;
    return typeof type === 'number' &&
      typeof friendlyname === 'string' &&
      typeof adaptername === 'string' &&
      adaptername !== ''
      ? [{ type, friendlyName: friendlyname, adapterName: adaptername }]
      : [];
  });
}

// "do_set_network_adapters"'s argument: the listing with each adapter's "selected" member.
export function adapterSelection(
  adapters: readonly Adapter[],
  chosen: ReadonlySet<string>,
): UiValue {
  return adapters.map((adapter) => ({
    type: adapter.type,
    friendlyname: adapter.friendlyName,
    adaptername: adapter.adapterName,
    selected: chosen.has(adapter.adapterName),
  }));
}

export const kAdapterTypes: Record<number, string> = { 1: 'Tunnel', 2: 'Wireless', 3: 'Ethernet' };

// The stored list of locked adapters (JSON of system names).
export function lockedAdapters(stored: string): Set<string> {
  try {
    const list: unknown = JSON.parse(stored);
    return new Set(
      Array.isArray(list) ? list.filter((name): name is string => typeof name === 'string') : [],
    );
  } catch {
    return new Set();
  }
}

// "Reset": every control back to its value when nothing was chosen. Each goes through its
// setter, so the client and settings.db agree; the values kept are handed back by id.
export async function resetAll(
  controls: readonly ControlSpec[],
  ports: BindingPorts,
): Promise<Map<string, ControlValue>> {
  const kept = new Map<string, ControlValue>();
  for (const spec of controls) {
    try {
      kept.set(spec.id, (await changeValue(spec, spec.fallback, ports)).stored);
    } catch (error) {
      console.error(`velmora: reset of ${spec.id}`, error);
    }
  }
  return kept;
}
