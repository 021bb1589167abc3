// The main window's side of the settings window: opening it, following what it stores, its
// "First Run Wizard", and the folders it chooses that the main window acts on.

import type { SettingsStore } from '../stores/settings-store';
import { onPageMessage } from './page-messages';

// A window of the desktop shell, or the browser's popup (opened from the click, so the browser
// allows it). A second click brings the open one forward.
let settingsWindow: Window | null = null;
export function openSettingsWindow(): void {
  if (settingsWindow !== null && !settingsWindow.closed) {
    settingsWindow.focus();
    return;
  }
  settingsWindow = window.open(
    'main-settings.htm',
    'velmora-settings',
    'popup,width=880,height=660',
  );
}

export interface MainWindowSide {
  // the main window's copy of settings.db, once it is open
  settings(): SettingsStore | null;
  // "do_auto_load_folder"
  scanFolder(folder: string): Promise<unknown>;
}

// How often the auto-load folder is scanned.
const kAutoLoadEveryMs = 60_000;

export function followSettingsWindow(side: MainWindowSide): void {
  // What the settings window stored reaches this window's copy; "First Run Wizard" opens the
  // wizard here through window.openFirstRunWizard, which the wizard sets.
  onPageMessage((message) => {
    if (message.kind === 'open-first-run-wizard') {
      (window as { openFirstRunWizard?: () => void }).openFirstRunWizard?.();
      return;
    }
    const settings = side.settings();
    if (message.layout) {
      settings?.adoptLayout(message.key, message.value);
    } else {
      settings?.adopt(message.key, message.value);
    }
    if (message.key === 'use_desktop_mode' && typeof message.value === 'boolean') {
      // the view switch beside the filter box shows the view, as if clicked
      const view = message.value ? 'grid' : 'list';
      document.querySelector<HTMLButtonElement>(`.view-switch [data-view=${view}]`)?.click();
    }
  });
  // "Automatically Load Torrents From", scanned now and then
  setInterval(() => {
    const folder = side.settings()?.get('auto_load_folder') ?? '';
    if (folder !== '') {
      side.scanFolder(folder).catch(() => undefined);
    }
  }, kAutoLoadEveryMs);
}

// The answer to "get_geoip": the folder chosen in the settings window, else `otherwise`.
export async function geoipFolder(
  settings: Promise<SettingsStore>,
  otherwise: () => unknown,
): Promise<unknown> {
  const chosen = await settings.then(
    (opened) => opened.get('geoip_folder'),
    () => '',
  );
  return chosen !== '' ? chosen : otherwise();
}
