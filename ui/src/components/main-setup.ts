// The main window's share of two things the settings window also reaches: the first-run wizard
// (shown at the first start, and whenever the settings window asks for it) and the scheduler's
// driver (fed the week from settings.db, and each week the settings window saves), whose state
// the status bar shows.

import type * as Api from '../bridge/api.generated';
import {
  showFirstRunWizard,
  type WizardCommands,
  type WizardHost,
} from '../dialogs/first-run-wizard';
import {
  type Clock,
  type Limits,
  SchedulerDriver,
  type SchedulerState,
} from '../stores/scheduler-driver';
import { kScheduleKey, loadSchedule, onSettingsMessage } from '../stores/settings-channel';
import { showSchedulerDialog } from '../dialogs/scheduler-dialog';
import type { SettingsStore } from '../stores/settings-store';
import { scheduleFromValue } from '../stores/week-schedule';
import type { StatusBar } from './status-bar';

export interface SchedulerLink {
  commands: Pick<
    typeof Api,
    'pause_schedule' | 'pause_schedule_end' | 'set_global_download' | 'set_global_upload'
  >;
  settings: SettingsStore;
  statusBar: StatusBar;
  clock?: Clock;
}

export function startScheduler(link: SchedulerLink): SchedulerDriver {
  const { settings, statusBar } = link;
  let shown: Limits | null = null;
  const driver = new SchedulerDriver(
    {
      commands: link.commands,
      // the limits the user chose in the status bar
      userLimits: () => ({
        download: settings.get('global_download_limit'),
        upload: settings.get('global_upload_limit'),
      }),
      ...(link.clock === undefined ? {} : { clock: link.clock }),
      onState: (state: SchedulerState) => {
        statusBar.showScheduler(state.on, state.pausing);
        // only a change: a limit the user picks within the hour stays shown
        if (shown?.download !== state.limits.download || shown.upload !== state.limits.upload) {
          shown = state.limits;
          statusBar.showGlobalLimit('download', state.limits.download);
          statusBar.showGlobalLimit('upload', state.limits.upload);
        }
      },
    },
    loadSchedule(settings),
  );
  onSettingsMessage((message) => {
    if (message.type === 'scheduler') {
      // this window's copy of settings.db follows, so that a later read here sees the new week
      settings
        .setLayout(kScheduleKey, message.schedule)
        .catch((error: unknown) => console.error('velmora: settings.db', error));
      void driver.setSchedule(scheduleFromValue(message.schedule));
    }
  });
  void driver.start();
  openFromStatusBar(link.statusBar, () => {
    void showSchedulerDialog(settings, driver.week).then((week) => {
      if (week !== null) {
        void driver.setSchedule(week);
      }
    });
  });
  return driver;
}

// The status bar's scheduler state opens the week, by mouse or keyboard.
function openFromStatusBar(statusBar: StatusBar, open: () => void): void {
  const isState = (event: Event): boolean =>
    event.target instanceof Element && event.target.closest('.status-scheduler') !== null;
  statusBar.addEventListener('click', (event) => {
    if (isState(event)) {
      open();
    }
  });
  statusBar.addEventListener('keydown', (event) => {
    if (isState(event) && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      open();
    }
  });
  void statusBar.updateComplete.then(() => {
    const state = statusBar.querySelector('.status-scheduler');
    state?.setAttribute('role', 'button');
    state?.setAttribute('tabindex', '0');
    state?.setAttribute('title', 'Open the scheduler');
  });
}

export interface FirstRunLink extends Omit<WizardHost, 'commands'> {
  commands: WizardCommands;
  settings: SettingsStore;
  // the wizard is not shown by itself (a test session that is not about it)
  skip: boolean;
}

// Shows the wizard at the first start and whenever another window asks; the promise says
// whether it opened at this start.
export function startFirstRun(link: FirstRunLink): {
  open: () => Promise<void>;
  shownAtStart: boolean;
} {
  const open = (): Promise<void> => showFirstRunWizard(link);
  onSettingsMessage((message) => {
    if (message.type === 'first-run-wizard') {
      void open();
    }
  });
  const shownAtStart = !link.skip && !link.settings.get('first_run_done');
  if (shownAtStart) {
    void open();
  }
  return { open, shownAtStart };
}
