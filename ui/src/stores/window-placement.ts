// The main window's placement, kept in settings.db at the end of a run: the client hands it to
// the window at the next start (through "set_resumed_settings").

import type { UiValue } from '../bridge/ui-value';
import type { SettingsStore } from './settings-store';

// "get_window_placement": [left, top, width, height, maximised (0 or 1)].
export async function keepWindowPlacement(
  settings: SettingsStore,
  read: () => Promise<UiValue>,
): Promise<void> {
  const placement = await read();
  if (!Array.isArray(placement) || placement.length < 4) {
    return;
  }
  const [left, top, width, height, maximized] = placement;
  if (![left, top, width, height].every(Number.isInteger)) {
    return;
  }
  await Promise.all([
    settings.set('window_left', left as number),
    settings.set('window_top', top as number),
    settings.set('window_width', width as number),
    settings.set('window_height', height as number),
    settings.set('window_maximized', maximized === 1 || maximized === true),
  ]);
}
