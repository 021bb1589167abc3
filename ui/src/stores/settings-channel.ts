// What the pages' windows tell each other about settings: the settings window asks the main
// window for the first-run wizard, and a week schedule saved anywhere reaches the main window's
// scheduler at once (each window reads settings.db only when it opens).

import type { UiValue } from '../bridge/ui-value';
import { scheduleFromValue, scheduleToValue, type WeekSchedule } from './week-schedule';

export const kSettingsChannel = 'velmora-settings';

export type SettingsMessage =
  { type: 'first-run-wizard' } | { type: 'scheduler'; schedule: UiValue };

export function postSettingsMessage(message: SettingsMessage): void {
  const channel = new BroadcastChannel(kSettingsChannel);
  channel.postMessage(message);
  channel.close();
}

// The listener hears the other windows' messages (never the window's own); returns the
// function that stops listening.
export function onSettingsMessage(listener: (message: SettingsMessage) => void): () => void {
  const channel = new BroadcastChannel(kSettingsChannel);
  channel.onmessage = (event: MessageEvent<unknown>) => {
    const data = event.data as { type?: unknown; schedule?: unknown } | null;
    if (data?.type === 'first-run-wizard') {
      listener({ type: 'first-run-wizard' });
    } else if (data?.type === 'scheduler') {
      listener({ type: 'scheduler', schedule: (data.schedule ?? null) as UiValue });
    }
  };
  return () => channel.close();
}

// The week lives in settings.db's layout table under this key.
export const kScheduleKey = 'scheduler.week';

export interface ScheduleSettings {
  layout(key: string): UiValue | undefined;
  setLayout(key: string, value: UiValue): Promise<void>;
}

export function loadSchedule(settings: ScheduleSettings): WeekSchedule {
  return scheduleFromValue(settings.layout(kScheduleKey));
}

// Stores the week and tells the main window's scheduler.
export async function saveSchedule(
  settings: ScheduleSettings,
  schedule: WeekSchedule,
): Promise<void> {
  const value = scheduleToValue(schedule);
  await settings.setLayout(kScheduleKey, value);
  postSettingsMessage({ type: 'scheduler', schedule: value });
}
