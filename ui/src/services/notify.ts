// The page's one way to tell the user something: every note, balloon and notification sound
// goes through notify(), which applies the user's settings (notices.ts has the rules).
//
//   import { notify } from '../services/notify';
//   notify({ level: 'warning', title: 'Suspicious Torrent', detail: name, notable: true });
//
// A notice that comes before the page has read settings.db waits for it (a user who turned
// notifications off sees none at start either), but not for long: a page whose settings never
// open uses the defaults.

import * as commands from '../bridge/api.generated';
import '../components/notifications';
import { kNoticeDefaults, NoticeCenter, type Notice, type NoticeSettings } from './notices';

export type { Notice } from './notices';

// What notify() reads of the settings store.
export interface NoticeSettingsSource {
  get(key: keyof NoticeSettings): unknown;
}

const kWaitForSettingsMs = 3000;

let source: NoticeSettingsSource | null = null;
// notices held until the settings are known; null once they are (or nobody waits for them)
let waiting: Notice[] | null = null;
let center: NoticeCenter | null = null;

function typed<T extends boolean | number>(value: unknown, otherwise: T): T {
  return typeof value === typeof otherwise ? (value as T) : otherwise;
}

function currentSettings(): NoticeSettings {
  if (source === null) {
    return kNoticeDefaults;
  }
  const from = source;
  return {
    show_notifications: typed(from.get('show_notifications'), kNoticeDefaults.show_notifications),
    notification_time: typed(from.get('notification_time'), kNoticeDefaults.notification_time),
    audio_notifications: typed(
      from.get('audio_notifications'),
      kNoticeDefaults.audio_notifications,
    ),
    show_tray: typed(from.get('show_tray'), kNoticeDefaults.show_tray),
  };
}

// Whether the user looks at the window: shown (not hidden to the tray or minimised) and focused.
export function windowAttended(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

function failed(command: string): (error: unknown) => void {
  return (error) => console.error(`velmora: ${command}`, error);
}

function noticeCenter(): NoticeCenter {
  if (center !== null) {
    return center;
  }
  let view = document.querySelector('velmora-notifications');
  if (view === null) {
    view = document.createElement('velmora-notifications');
    document.body.append(view);
  }
  const shown = view;
  center = new NoticeCenter({
    settings: currentSettings,
    attended: windowAttended,
    // the command takes the text first, then the title
    balloon: (title, text) =>
      void commands.show_tray_icon_balloon(text, title).catch(failed('show_tray_icon_balloon')),
    sound: () => void commands.play_sound().catch(failed('play_sound')),
    changed: () => shown.refresh(),
  });
  shown.center = center;
  return center;
}

export function notify(notice: Notice): void {
  if (waiting !== null) {
    waiting.push(notice);
    return;
  }
  noticeCenter().notify(notice);
}

function release(): void {
  const held = waiting ?? [];
  waiting = null;
  for (const notice of held) {
    noticeCenter().notify(notice);
  }
}

// The page's settings store, as it opens; its changes (from the settings window too) count
// from the next notice on.
export function useNoticeSettings(settings: Promise<NoticeSettingsSource>): void {
  waiting ??= [];
  const timer = setTimeout(release, kWaitForSettingsMs);
  settings.then(
    (opened) => {
      source = opened;
      clearTimeout(timer);
      release();
    },
    () => {
      clearTimeout(timer);
      release();
    },
  );
}
