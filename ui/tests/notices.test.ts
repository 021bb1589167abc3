// Where the page's notices go: notes, balloons at the tray and the sound, as the user's settings
// and the window's state decide, and what the client's events make of them.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { EventName } from '../src/bridge/api.generated';
import type { UiValue } from '../src/bridge/ui-value';
import { kEventReports } from '../src/events/event-reports';
import { noticeOfEvent } from '../src/services/event-notices';
import {
  balloonOf,
  kNoticeDefaults,
  type Notice,
  NoticeCenter,
  type NoticeSettings,
  route,
} from '../src/services/notices';

const kHash = 'ab'.repeat(20);

function center(settings: Partial<NoticeSettings> = {}, attended = true) {
  const state = { now: 1_000_000, attended, settings: { ...kNoticeDefaults, ...settings } };
  const balloons: [string, string][] = [];
  let sounds = 0;
  const made = new NoticeCenter({
    settings: () => state.settings,
    attended: () => state.attended,
    balloon: (title, text) => balloons.push([title, text]),
    sound: () => (sounds += 1),
    now: () => state.now,
  });
  return {
    made,
    state,
    balloons,
    sounds: () => sounds,
    titles: () => made.stack.notes.map((note) => note.title),
  };
}

const complete: Notice = {
  level: 'success',
  title: 'Torrent Complete',
  detail: 'ubuntu.iso',
  notable: true,
  sound: true,
};

describe('the routing rules', () => {
  test('settings, the window and the kind of notice decide note, balloon and sound', () => {
    const on = kNoticeDefaults;
    const off = { ...on, show_notifications: false };
    const quiet = { ...on, audio_notifications: false };
    const noTray = { ...on, show_tray: false };
    const plain: Notice = { level: 'error', title: 'Tracker Error', detail: '' };
    const asked: Notice = { level: 'info', title: 'No Update Available', detail: '', asked: true };
    const update: Notice = { ...plain, notable: true, noteless: true };
    // [what, notice, settings, attended, note, balloon, sound]
    const cases: [string, Notice, NoticeSettings, boolean, boolean, boolean, boolean][] = [
      ['completion, looking', complete, on, true, true, false, true],
      ['completion, away: the tray instead of a note', complete, on, false, false, true, true],
      [
        'completion, away, no tray icon: the note stays',
        complete,
        noTray,
        false,
        true,
        false,
        true,
      ],
      ['completion, notifications off: only the sound', complete, off, false, false, false, true],
      ['completion, sound off', complete, quiet, true, true, false, false],
      ['a minor note stays a note while away', plain, on, false, true, false, false],
      ['a minor note, notifications off', plain, off, true, false, false, false],
      ['an answer the user asked for, notifications off', asked, off, true, true, false, false],
      [
        'an asked answer never goes to the tray',
        { ...asked, notable: true },
        on,
        false,
        true,
        false,
        false,
      ],
      ['a dialog of its own: the tray while away', update, on, false, false, true, false],
      ['a dialog of its own: nothing more while looking', update, on, true, false, false, false],
    ];
    for (const [what, notice, settings, attended, note, balloon, sound] of cases) {
      assert.deepEqual(route(notice, settings, attended), { note, balloon, sound }, what);
    }
  });

  test('a balloon keeps within the tray limits and always has a text', () => {
    const long = balloonOf({ level: 'error', title: 'T'.repeat(80), detail: 'ü'.repeat(300) });
    assert.equal(Array.from(long.title).length, 63);
    assert.ok(long.title.endsWith('…'));
    assert.equal(Array.from(long.text).length, 255);
    assert.deepEqual(balloonOf({ level: 'info', title: ' Update\n Available ', detail: '' }), {
      title: 'Update Available',
      text: 'Update Available',
    });
  });
});

describe('the notice center', () => {
  test('a note stays for "Seconds to show notifications", read when it comes', () => {
    const { made, state, titles } = center({ notification_time: 20_000 });
    made.notify({ level: 'info', title: 'A', detail: '' });
    state.now += 19_999;
    assert.equal(made.stack.expire(), 1);
    assert.deepEqual(titles(), ['A']);
    state.now += 1;
    made.stack.expire();
    assert.deepEqual(titles(), []);
    // a changed setting counts from the next note on
    state.settings.notification_time = 30_000;
    made.notify({ level: 'info', title: 'B', detail: '' });
    assert.equal(made.stack.expire(), 30_000);
  });

  test('with notifications off nothing is shown or sent, and the sound is its own switch', () => {
    const { made, balloons, sounds, titles } = center({ show_notifications: false }, false);
    made.notify(complete);
    made.notify({ level: 'error', title: 'Torrent Error', detail: 'x', notable: true });
    assert.deepEqual(titles(), []);
    assert.deepEqual(balloons, []);
    assert.equal(sounds(), 1);
    const silent = center({ audio_notifications: false });
    silent.made.notify(complete);
    assert.equal(silent.sounds(), 0);
    assert.deepEqual(silent.titles(), ['Torrent Complete']);
  });

  test('away from the window a notable notice is one balloon, not a note as well', () => {
    const { made, state, balloons, titles } = center({ notification_time: 10_000 }, false);
    made.notify(complete);
    assert.deepEqual(balloons, [['Torrent Complete', 'ubuntu.iso']]);
    assert.deepEqual(titles(), []);
    // the same again while the first may be on screen: no second balloon
    state.now += 5_000;
    made.notify(complete);
    assert.equal(balloons.length, 1);
    state.now += 5_000;
    made.notify(complete);
    assert.equal(balloons.length, 2);
    // back at the window: a note, no balloon
    state.attended = true;
    made.notify({ ...complete, detail: 'debian.iso' });
    assert.equal(balloons.length, 2);
    assert.deepEqual(titles(), ['Torrent Complete']);
  });
});

describe("the client's events as notices", () => {
  const noticeOf = (event: EventName, arg: UiValue, locate?: (n: string, p: string) => string) => {
    const found = kEventReports[event]?.(arg, (hash) => (hash === kHash ? 'ubuntu' : hash));
    assert.ok(found, event);
    const opened: string[] = [];
    const notice = noticeOfEvent(event, arg, found, {
      open: (path) => opened.push(path),
      ...(locate === undefined ? {} : { locate }),
    });
    return { notice, opened };
  };

  test('a completion sounds and opens its data where it is now', () => {
    const { notice, opened } = noticeOf('post_success', [15, 'ubuntu', true, '/data/dl/']);
    assert.equal(notice.title, 'Torrent Complete');
    assert.equal(notice.notable, true);
    assert.equal(notice.sound, true);
    notice.action?.run();
    assert.deepEqual(opened, ['/data/dl/ubuntu']);
    // moved to the completed-downloads folder since: the list knows
    const moved = noticeOf(
      'post_success',
      [15, 'ubuntu', true, '/data/dl'],
      (name) => `/done/${name}`,
    );
    moved.notice.action?.run();
    assert.deepEqual(moved.opened, ['/done/ubuntu']);
  });

  test('a created torrent shows its file; errors that stop a torrent are notable', () => {
    const created = noticeOf('post_success', [19, 'made.torrent', true, '/out/made.torrent']);
    assert.equal(created.notice.notable, true);
    assert.equal(created.notice.sound, undefined);
    created.notice.action?.run();
    assert.deepEqual(created.opened, ['/out/made.torrent']);

    const cases: [EventName, UiValue, boolean][] = [
      ['do_torrent_error_alert', ['/data/x', 'disk full', kHash, -1, 193], true],
      ['do_file_error_alert', ['disk full', kHash, '/data/x', -1, 193], true],
      ['create_torrent_error', ['no such file', 'made.torrent', -1, 193], true],
      ['tracker_error_alert', [1, 'http://127.0.0.1:1/announce', kHash], false],
      ['do_dupe_torrent', kHash, false],
    ];
    for (const [event, arg, notable] of cases) {
      const { notice } = noticeOf(event, arg);
      assert.equal(notice.notable === true, notable, event);
      assert.equal(notice.action, undefined, event);
    }
  });
});
