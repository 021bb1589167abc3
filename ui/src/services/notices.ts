// Where a notice goes: a note over the window, a balloon at the tray icon, a sound. Kept apart
// from the DOM so that its decisions run under node:test.
//
// The rules:
// - "Show me notifications" off: no note and no balloon, except for the answer to something the
//   user just asked for (a "Check Now" that finds nothing, a drop that holds nothing to add),
//   which would otherwise look like a button that does nothing.
// - A notable notice (a torrent complete, a torrent's error, a creation or edit result, an update)
//   while the user does not look at the window (hidden, minimised or another window focused)
//   goes to the tray as a balloon *instead of* a note: a note would time out unseen, and one
//   notice in two places is one too many. Without the tray icon there is no balloon, so the note
//   stays. Everything else is a note, whatever the window's state.
// - The same balloon again while the first may still be on screen is left out: an error that
//   repeats counts up on its note, not in a row of balloons.
// - "Audio Notifications" plays the sound for notices that ask for one (a completion), whether
//   or not notes are shown: it is a switch of its own.

import { type NoteAction, type NoteInput, NoteStack } from '../events/note-stack';

export interface Notice extends NoteInput {
  // worth a balloon while the user is away from the window
  notable?: boolean;
  // the answer to the user's own request: shown even with notifications off, never a balloon
  asked?: boolean;
  // plays the sound with "Audio Notifications"
  sound?: boolean;
  // the page shows it in a dialog of its own: only the balloon is for it
  noteless?: boolean;
  action?: NoteAction;
}

// The settings the rules read, as settings.db holds them.
export interface NoticeSettings {
  show_notifications: boolean;
  notification_time: number; // ms
  audio_notifications: boolean;
  show_tray: boolean;
}

export const kNoticeDefaults: NoticeSettings = {
  show_notifications: true,
  notification_time: 10_000,
  audio_notifications: true,
  show_tray: true,
};

export interface Routing {
  note: boolean;
  balloon: boolean;
  sound: boolean;
}

// The balloon's limits at the tray: fewer than 64 characters of title, 256 of text.
export const kBalloonTitleMost = 63;
export const kBalloonTextMost = 255;
// A note stays at least this long, whatever the setting says (ms).
const kLeastNoteMs = 1000;

export function route(notice: Notice, settings: NoticeSettings, attended: boolean): Routing {
  const shown = settings.show_notifications || notice.asked === true;
  const away = notice.notable === true && notice.asked !== true && !attended && settings.show_tray;
  return {
    note: shown && notice.noteless !== true && !away,
    balloon: shown && away,
    sound: notice.sound === true && settings.audio_notifications,
  };
}

function clipped(text: string, most: number): string {
  const chars = Array.from(text); // code points, as the tray counts them
  return chars.length <= most ? text : `${chars.slice(0, most - 1).join('')}…`;
}

// The balloon's title and text within the tray's limits; a notice without a detail has its
// title as the text, which the desktop's notifications require.
export function balloonOf(notice: NoteInput): { title: string; text: string } {
  const title = notice.title.replace(/\s+/g, ' ').trim();
  const text = notice.detail.trim() === '' ? title : notice.detail.trim();
  return { title: clipped(title, kBalloonTitleMost), text: clipped(text, kBalloonTextMost) };
}

export interface NoticePorts {
  settings: () => NoticeSettings;
  // the window is shown and has the focus
  attended: () => boolean;
  balloon: (title: string, text: string) => void;
  sound: () => void;
  // the notes changed (the view draws them again)
  changed?: () => void;
  now?: () => number;
}

export class NoticeCenter {
  readonly stack: NoteStack;
  private lastBalloon = { key: '', at: -Infinity };
  private readonly now: () => number;

  constructor(private readonly ports: NoticePorts) {
    this.now = ports.now ?? Date.now;
    this.stack = new NoteStack(() => this.lifeMs(), this.now);
  }

  // How long a note stays: "Seconds to show notifications".
  lifeMs(): number {
    const ms = this.ports.settings().notification_time;
    return Number.isFinite(ms) ? Math.max(kLeastNoteMs, ms) : kNoticeDefaults.notification_time;
  }

  notify(notice: Notice): Routing {
    const settings = this.ports.settings();
    const routing = route(notice, settings, this.ports.attended());
    if (routing.note) {
      const { level, title, detail, action } = notice;
      this.stack.add(
        action === undefined ? { level, title, detail } : { level, title, detail, action },
      );
      this.ports.changed?.();
    }
    if (routing.balloon) {
      const { title, text } = balloonOf(notice);
      const key = `${title}\n${text}`;
      const now = this.now();
      if (key === this.lastBalloon.key && now - this.lastBalloon.at < this.lifeMs()) {
        routing.balloon = false;
      } else {
        this.lastBalloon = { key, at: now };
        this.ports.balloon(title, text);
      }
    }
    if (routing.sound) {
      this.ports.sound();
    }
    return routing;
  }

  dismiss(id: number): void {
    this.stack.dismiss(id);
    this.ports.changed?.();
  }

  dismissAll(): void {
    for (const note of this.stack.notes) {
      this.stack.dismiss(note.id);
    }
    this.ports.changed?.();
  }
}
