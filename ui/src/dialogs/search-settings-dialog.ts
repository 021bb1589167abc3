// The search settings: the catalogue file ("Search .csv"), adaptive matching, the result limit
// and the trackers a result is added with. Saved into the settings and handed to the client.

import type { UiValue } from '../bridge/ui-value';
import type { SettingsStore } from '../stores/settings-store';
import { fillFromListButton } from './fill-from-list';
import { showModal } from './modal-dialog';

const kSave = 1;
const kCancel = 0;
export const kSearchTrackersKey = 'search.trackers';

export function searchTrackers(settings: SettingsStore): string[] {
  const stored = settings.layout(kSearchTrackersKey);
  return Array.isArray(stored)
    ? stored.filter((url): url is string => typeof url === 'string')
    : [];
}

function field(parent: HTMLElement, caption: string, control: HTMLElement): void {
  const label = document.createElement('label');
  label.append(caption, control);
  parent.append(label);
}

// True when saved.
export async function showSearchSettingsDialog(
  settings: SettingsStore,
  setSearch: (values: UiValue) => Promise<UiValue>,
): Promise<boolean> {
  const path = document.createElement('input');
  path.type = 'text';
  path.name = 'search-path';
  path.value = settings.get('search_path_1');
  const adaptive = document.createElement('input');
  adaptive.type = 'checkbox';
  adaptive.name = 'search-adaptive';
  adaptive.checked = settings.get('search_auto');
  const limit = document.createElement('input');
  limit.type = 'number';
  limit.name = 'search-limit';
  limit.min = '0';
  limit.value = String(settings.get('search_limit'));
  const trackers = document.createElement('textarea');
  trackers.name = 'search-trackers';
  trackers.rows = 4;
  trackers.value = searchTrackers(settings).join('\n');
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  const value = await showModal({
    caption: 'Search Settings',
    cancelValue: kCancel,
    buttons: [
      { text: 'Save', value: kSave },
      { text: 'Cancel', value: kCancel },
    ],
    body: (parent) => {
      field(parent, 'Search .csv', path);
      const check = document.createElement('label');
      check.append(adaptive, ' Adaptive search');
      parent.append(check);
      field(parent, 'Limit search results to', limit);
      field(parent, 'Trackers', trackers);
      parent.append(fillFromListButton(trackers, message), message);
    },
  });
  if (value !== kSave) {
    return false;
  }
  const count = Math.max(0, Math.trunc(Number(limit.value) || 0));
  const urls = trackers.value
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  await Promise.all([
    settings.set('search_path_1', path.value.trim()),
    settings.set('search_auto', adaptive.checked),
    settings.set('search_limit', count),
    settings.setLayout(kSearchTrackersKey, urls),
  ]);
  await setSearch(settings.searchSettings());
  return true;
}
