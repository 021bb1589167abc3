// "Scheduler": the week grid in a dialog of the main window, opened from the status bar's
// scheduler state. "Save" stores the week and hands it to the driver; "Cancel" forgets it.

import { WeekGrid } from '../components/week-grid';
import { type ScheduleSettings, saveSchedule } from '../stores/settings-channel';
import type { WeekSchedule } from '../stores/week-schedule';
import { kNo, kYes } from './dialog-values';
import { showModal } from './modal-dialog';

let open: Promise<WeekSchedule | null> | null = null;

// Resolves with the saved week, or null when the user cancelled.
export function showSchedulerDialog(
  settings: ScheduleSettings,
  week: WeekSchedule,
): Promise<WeekSchedule | null> {
  open ??= (async () => {
    const grid = new WeekGrid();
    grid.schedule = week;
    const value = await showModal({
      caption: 'Scheduler',
      cancelValue: kNo,
      buttons: [
        { text: 'Save', value: kYes },
        { text: 'Cancel', value: kNo },
      ],
      focusButton: 0,
      body: (parent) => {
        parent.classList.add('scheduler-dialog');
        const note = document.createElement('p');
        note.className = 'scheduler-note';
        note.textContent =
          'Paint the hours of the week: a paused hour stops every transfer, a limited hour ' +
          'holds the session to its rates. Hours left blank keep your own limits.';
        parent.append(note, grid);
      },
    });
    if (value !== kYes) {
      return null;
    }
    await saveSchedule(settings, grid.schedule);
    return grid.schedule;
  })().finally(() => {
    open = null;
  });
  return open;
}
