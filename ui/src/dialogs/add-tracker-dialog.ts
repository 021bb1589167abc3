// "Add Tracker": the torrent's trackers as an editable list, one a line, beside the trackers
// the user saved before; a saved tracker is put into the torrent's list by a click. "Apply"
// gives the whole list, which replaces the torrent's and joins the saved ones.

import { kTrackerSchemes, urlsOf } from '../tabs/tab-data';
import { showModal } from './modal-dialog';

export interface TrackerChoice {
  // the torrent's new tracker list, in order
  trackers: string[];
  // the saved trackers with the new ones after them
  saved: string[];
}

// The tracker URLs of a text: one a line (spaces separate too), each once, http, https or udp.
export function trackerUrls(list: string): string[] {
  return urlsOf(list, kTrackerSchemes);
}

// What "Apply" makes of the text; an error when a line is no tracker address.
export function applyTrackers(
  text: string,
  saved: readonly string[],
): TrackerChoice | { error: string } {
  const lines = text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  const trackers = trackerUrls(lines.join('\n'));
  const bad = lines.find((line) => line.split(/\s+/).some((word) => !trackers.includes(word)));
  if (bad !== undefined) {
    return { error: `Not a tracker address: ${bad}` };
  }
  return { trackers, saved: [...saved, ...trackers.filter((url) => !saved.includes(url))] };
}

export async function showAddTrackerDialog(
  current: readonly string[],
  saved: readonly string[],
): Promise<TrackerChoice | null> {
  let chosen: TrackerChoice | null = null;
  const list = document.createElement('textarea');
  list.name = 'torrent-trackers';
  list.rows = 8;
  list.spellcheck = false;
  list.value = current.join('\n') + (current.length > 0 ? '\n' : '');
  const message = document.createElement('p');
  message.className = 'modal-message';
  message.setAttribute('role', 'alert');
  message.hidden = true;
  const value = await showModal({
    caption: 'Add Tracker',
    cancelValue: 0,
    buttons: [
      { text: 'Apply', value: 1 },
      { text: 'Cancel', value: 0 },
    ],
    body: (parent) => {
      parent.classList.add('tracker-dialog');
      const savedBox = document.createElement('fieldset');
      const legend = document.createElement('legend');
      legend.textContent = 'Saved Trackers';
      savedBox.append(legend);
      if (saved.length === 0) {
        const none = document.createElement('p');
        none.className = 'dialog-note';
        none.textContent = 'None yet: the trackers applied here are saved.';
        savedBox.append(none);
      }
      const savedList = document.createElement('ul');
      savedList.className = 'saved-trackers';
      for (const url of saved) {
        const item = document.createElement('li');
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = url;
        button.title = 'Put into the torrent\u2019s trackers';
        button.addEventListener('click', () => {
          if (!trackerUrls(list.value).includes(url)) {
            list.value = `${list.value.replace(/\s*$/, '')}${list.value.trim() === '' ? '' : '\n'}${url}\n`;
          }
        });
        item.append(button);
        savedList.append(item);
      }
      savedBox.append(savedList);
      const label = document.createElement('label');
      label.className = 'dialog-field';
      label.append('Torrent Trackers', list);
      parent.append(savedBox, label, message);
    },
    accept: (button) => {
      if (button !== 1) {
        return true;
      }
      const result = applyTrackers(list.value, saved);
      if ('error' in result) {
        message.textContent = result.error;
        message.hidden = false;
        return false;
      }
      chosen = result;
      return true;
    },
  });
  return value === 1 ? chosen : null;
}
