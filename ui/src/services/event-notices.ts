// Which of the client's events are worth more than a note, and what a completion offers: the
// events' reports (event-reports.ts) made notices.

import type { EventName } from '../bridge/api.generated';
import type { UiValue } from '../bridge/ui-value';
import type { Report } from '../events/event-reports';
import { kPageTexts } from '../i18n/en';
import type { NoteAction } from '../events/note-stack';
import type { Notice } from './notices';

// "post_success"'s first element: what succeeded.
export const kCompleteText = 15;
export const kCreatedText = 19;

// What the user wants to hear of even while away from the window: a torrent that cannot go on,
// and a creation's result (which may take minutes). Trackers, peers and the network fix
// themselves or keep failing; they stay notes.
const kNotableEvents: ReadonlySet<EventName> = new Set<EventName>([
  'do_torrent_error_alert',
  'do_file_error_alert',
  'metadata_failed_alert',
  'do_storage_moved_failed_alert',
  'do_storage_moved_failed',
  'create_torrent_error',
  'post_no_format_error',
]);

export interface EventNoticePorts {
  // opens a folder, or shows a file in its folder ("file_folder_open")
  open: (path: string) => void;
  // where the torrent of that name, completed in that folder, is now (the client may have moved
  // it to the completed-downloads folder since)
  locate?: (name: string, savePath: string) => string;
}

function at(arg: UiValue, index: number): UiValue | undefined {
  return Array.isArray(arg) ? arg[index] : undefined;
}

function textAt(arg: UiValue, index: number): string {
  const value = at(arg, index);
  return typeof value === 'string' ? value : '';
}

export function joinPath(folder: string, name: string): string {
  if (folder === '' || name === '') {
    return '';
  }
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

function openAction(where: () => string, ports: EventNoticePorts): NoteAction {
  return {
    label: kPageTexts.openFolder,
    run: () => {
      const path = where();
      if (path !== '') {
        ports.open(path);
      }
    },
  };
}

export function noticeOfEvent(
  event: EventName,
  arg: UiValue,
  found: Report,
  ports: EventNoticePorts,
): Notice {
  const notice: Notice = { level: found.level, title: found.title, detail: found.detail };
  if (event === 'post_success') {
    // [what, name, true, where]: a torrent's data complete in its folder, or a torrent file made
    const what = at(arg, 0);
    const name = textAt(arg, 1);
    const where = textAt(arg, 3);
    if (what === kCompleteText) {
      const located = () => ports.locate?.(name, where) ?? joinPath(where, name);
      return { ...notice, notable: true, sound: true, action: openAction(located, ports) };
    }
    if (what === kCreatedText) {
      return { ...notice, notable: true, action: openAction(() => where, ports) };
    }
    return notice;
  }
  return kNotableEvents.has(event) ? { ...notice, notable: true } : notice;
}
