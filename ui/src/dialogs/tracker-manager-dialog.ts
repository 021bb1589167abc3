// The tracker manager: the trackers the user saved (which "Add Tracker" offers) and the
// client's tracker options, each read from the client when the dialog opens and, on "Save",
// sent back through its own setter when it changed.

import type * as api from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { SettingsStore } from '../stores/settings-store';
import { trackerUrls } from './add-tracker-dialog';
import { fillFromListButton } from './fill-from-list';
import { showModal } from './modal-dialog';

const kSave = 1;
const kCancel = 0;

type Commands = typeof api;
type CommandName = keyof Commands;

export interface TrackerOption {
  caption: string;
  kind: 'flag' | 'number';
  get: CommandName;
  set: CommandName;
  unit?: string;
}

// In the order the options are listed, the switches before the numbers.
export const kTrackerOptions: readonly TrackerOption[] = [
  {
    caption: 'Add trackers from duplicate torrents',
    kind: 'flag',
    get: 'get_add_trackers_duplicate',
    set: 'set_add_trackers_duplicate',
  },
  {
    caption: 'Apply IP filter to trackers',
    kind: 'flag',
    get: 'get_tracker_ip_filter',
    set: 'set_tracker_ip_filter',
  },
  {
    caption: 'Prefer UDP trackers',
    kind: 'flag',
    get: 'get_tracker_prefer_udp',
    set: 'set_tracker_prefer_udp',
  },
  {
    caption: 'Proxy tracker connections',
    kind: 'flag',
    get: 'get_tracker_proxy_connect',
    set: 'set_tracker_proxy_connect',
  },
  {
    caption: 'Report redundant bytes',
    kind: 'flag',
    get: 'get_tracker_report_redundant',
    set: 'set_tracker_report_redundant',
  },
  {
    caption: 'Active tracker limit',
    kind: 'number',
    get: 'get_tracker_active_limit',
    set: 'set_tracker_active_limit',
  },
  {
    caption: 'Minimum announce interval',
    kind: 'number',
    get: 'get_tracker_min_anounce',
    set: 'set_tracker_min_anounce',
    unit: 'seconds',
  },
  {
    caption: 'Number of peers wanted',
    kind: 'number',
    get: 'get_tracker_num_want',
    set: 'set_tracker_num_want',
  },
  {
    caption: 'Stop tracker timeout',
    kind: 'number',
    get: 'get_tracker_stop_timeout',
    set: 'set_tracker_stop_timeout',
    unit: 'seconds',
  },
  {
    caption: 'Torrent connection boost',
    kind: 'number',
    get: 'get_tracker_connect_boost',
    set: 'set_tracker_connect_boost',
    unit: 'peers',
  },
  {
    caption: 'Tracker backoff',
    kind: 'number',
    get: 'get_tracker_backoff',
    set: 'set_tracker_backoff',
    unit: '%',
  },
  {
    caption: 'Tracker completion timeout',
    kind: 'number',
    get: 'get_tracker_completion_timeout',
    set: 'set_tracker_completion_timeout',
    unit: 'seconds',
  },
  {
    caption: 'Tracker maximum response length',
    kind: 'number',
    get: 'get_tracker_response_length',
    set: 'set_tracker_response_length',
    unit: 'bytes',
  },
  {
    caption: 'Tracker receive timeout',
    kind: 'number',
    get: 'get_tracker_receive_timeout',
    set: 'set_tracker_receive_timeout',
    unit: 'seconds',
  },
  {
    caption: 'UDP tracker token expiry',
    kind: 'number',
    get: 'get_tracker_udp_token',
    set: 'set_tracker_udp_token',
    unit: 'seconds',
  },
];

const kLargest = 2 ** 31 - 1;

// A number field's text as the client's setting: a whole number from 0 the client can hold.
export function optionNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) {
    return null;
  }
  const value = Number(trimmed);
  return value <= kLargest ? value : null;
}

// What "Save" sends: each changed option's setter with its new value, or the first field that
// holds no setting.
export function changedOptions(
  before: ReadonlyMap<TrackerOption, UiValue>,
  fields: ReadonlyMap<TrackerOption, string | boolean>,
): { send: [TrackerOption, number | boolean][] } | { error: string } {
  const send: [TrackerOption, number | boolean][] = [];
  for (const option of kTrackerOptions) {
    const field = fields.get(option);
    if (field === undefined) {
      continue;
    }
    const value = typeof field === 'boolean' ? field : optionNumber(field);
    if (value === null) {
      return { error: `${option.caption}: a whole number from 0 to ${kLargest}` };
    }
    const old = before.get(option);
    const same =
      typeof value === 'boolean' ? value === (old === true || old === 1) : value === Number(old);
    if (!same) {
      send.push([option, value]);
    }
  }
  return { send };
}

function savedList(text: string): string[] {
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list)
      ? list.filter((item): item is string => typeof item === 'string')
      : [];
  } catch {
    return [];
  }
}

// The saved trackers' text as a list; an error when a line is no tracker address.
export function savedTrackersOf(text: string): string[] | { error: string } {
  const lines = text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const urls = trackerUrls(lines.join('\n'));
  const bad = lines.find((line) => line.split(/\s+/).some((word) => !urls.includes(word)));
  return bad === undefined ? urls : { error: `Not a tracker address: ${bad}` };
}

// True when saved.
export async function showTrackerManagerDialog(
  commands: Commands,
  settings: SettingsStore,
): Promise<boolean> {
  const call = (name: CommandName, ...args: UiValue[]): Promise<UiValue> =>
    (commands[name] as (...a: UiValue[]) => Promise<UiValue>)(...args);
  const before = new Map<TrackerOption, UiValue>();
  await Promise.all(
    kTrackerOptions.map(async (option) => {
      before.set(option, await call(option.get).catch(() => null));
    }),
  );

  const saved = document.createElement('textarea');
  saved.name = 'saved-trackers';
  saved.rows = 4;
  saved.spellcheck = false;
  const savedNow = savedList(settings.get('saved_trackers'));
  saved.value = savedNow.join('\n') + (savedNow.length > 0 ? '\n' : '');
  const inputs = new Map<TrackerOption, HTMLInputElement>();
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;

  const value = await showModal({
    caption: 'Tracker Manager',
    cancelValue: kCancel,
    buttons: [
      { text: 'Save', value: kSave },
      { text: 'Cancel', value: kCancel },
    ],
    body: (parent) => {
      parent.classList.add('tracker-manager');
      const savedLabel = document.createElement('label');
      savedLabel.className = 'dialog-field';
      savedLabel.append('Saved Trackers', saved);
      const savedRow = document.createElement('div');
      savedRow.className = 'saved-trackers-row';
      savedRow.append(savedLabel, fillFromListButton(saved, message));
      const box = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = 'Tracker Options';
      box.append(legend);
      for (const option of kTrackerOptions) {
        const input = document.createElement('input');
        const label = document.createElement('label');
        const old = before.get(option);
        if (option.kind === 'flag') {
          input.type = 'checkbox';
          input.checked = old === true || old === 1;
          label.className = 'option-flag';
          label.append(input, ` ${option.caption}`);
        } else {
          input.type = 'number';
          input.min = '0';
          input.step = '1';
          input.value = typeof old === 'number' ? String(old) : '';
          label.className = 'option-number';
          const unit = document.createElement('span');
          unit.className = 'option-unit';
          unit.textContent = option.unit ?? '';
          label.append(option.caption, input, unit);
        }
        inputs.set(option, input);
        box.append(label);
      }
      parent.append(savedRow, box, message);
    },
    accept: async (button) => {
      if (button !== kSave) {
        return true;
      }
      const trackers = savedTrackersOf(saved.value);
      const fields = new Map<TrackerOption, string | boolean>();
      for (const [option, input] of inputs) {
        fields.set(option, option.kind === 'flag' ? input.checked : input.value);
      }
      const changes = changedOptions(before, fields);
      const error =
        'error' in trackers ? trackers.error : 'error' in changes ? changes.error : null;
      if (error !== null || 'error' in trackers || 'error' in changes) {
        message.textContent = error;
        message.hidden = false;
        return false;
      }
      await Promise.all([
        settings.set('saved_trackers', JSON.stringify(trackers)),
        ...changes.send.map(([option, next]) => call(option.set, next)),
      ]);
      return true;
    },
  });
  return value === kSave;
}
