// The update check: "Automatically check for updates" at start (at most once a day) and the
// settings' "Check Now" read the release feed through the client. A newer release opens the
// update dialog, whose "Download" opens the release's page in the user's browser; a failure
// shows "Update Check Error"; "no update" is told only to a user who asked.
//
//   import { checkForUpdates } from '../services/update-check';
//   await checkForUpdates({ manual: true });

import * as commands from '../bridge/api.generated';
import { kDownload, showUpdateAvailableDialog } from '../dialogs/update-available-dialog';
import { kPageTexts } from '../i18n/en';
import { notify } from './notify';
import type { SettingsStore } from '../stores/settings-store';
import { fetchOutside, OutsideUnavailable } from './outside';
import {
  automaticCheckDue,
  compareVersions,
  parseFeed,
  runningVersion,
  type UpdateFeed,
} from './update-feed';

export type UpdateOutcome = 'newer' | 'current' | 'failed';

export interface UpdateCheckOptions {
  // asked by the user ("Check Now"): "no update" is told, and the dialog has no check box
  manual: boolean;
  // where "Always check for updates" and the last check's time are kept
  settings?: SettingsStore;
}

// the feed is a few lines; a larger answer is no feed
const kMostFeedBytes = 64 * 1024;

function headingOf(feed: UpdateFeed): string {
  const released = feed.released === '' ? '' : ` (released ${feed.released})`;
  return `Velmora ${feed.version} is available${released}`;
}

async function check({ manual, settings }: UpdateCheckOptions): Promise<UpdateOutcome> {
  let feed: UpdateFeed;
  let running: string;
  try {
    const [body, version] = await Promise.all([
      fetchOutside('update_feed_url', { maxBytes: kMostFeedBytes }),
      commands.get_version(),
    ]);
    feed = parseFeed(body);
    running = runningVersion(version) ?? '';
    if (running === '') {
      throw new Error('the running version is unknown');
    }
  } catch (error) {
    // without a feed address the automatic check has nothing to say; the user who asked does
    if (manual || !(error instanceof OutsideUnavailable)) {
      notify({
        level: 'error',
        title: 'Update Check Error',
        detail: (error as Error).message,
        asked: manual,
      });
    }
    return 'failed';
  }
  if (compareVersions(feed.version, running) <= 0) {
    if (manual) {
      notify({
        level: 'info',
        title: 'No Update Available',
        detail: `Velmora ${running} is the latest version`,
        asked: true,
      });
    }
    return 'current';
  }
  // the dialog is the page's own notice; a user away from the window hears of it at the tray
  notify({
    level: 'info',
    title: kPageTexts.updateAvailable,
    detail: headingOf(feed),
    notable: true,
    noteless: true,
  });
  const choice = await showUpdateAvailableDialog({
    version: headingOf(feed),
    meta: feed.changes.join('\n'),
    alwaysCheck:
      manual || settings === undefined
        ? undefined
        : {
            checked: settings.get('auto_check_updates'),
            changed: (on) => void settings.set('auto_check_updates', on).catch(() => undefined),
          },
  });
  if (choice === kDownload) {
    await commands.file_open(true, feed.page);
  }
  return 'newer';
}

let checking: Promise<UpdateOutcome> | null = null;

// One check at a time: a second request while one runs gets the running one's outcome.
export function checkForUpdates(options: UpdateCheckOptions): Promise<UpdateOutcome> {
  checking ??= check(options).finally(() => {
    checking = null;
  });
  return checking;
}

// At start: the automatic check when it is on and due. The attempt counts, so a failing feed
// is asked again a day later, not at every start.
export function checkForUpdatesAtStart(settings: SettingsStore, now = Date.now()): void {
  if (
    !automaticCheckDue(settings.get('auto_check_updates'), settings.get('last_update_check'), now)
  ) {
    return;
  }
  void settings.set('last_update_check', now).catch(() => undefined);
  void checkForUpdates({ manual: false, settings });
}
