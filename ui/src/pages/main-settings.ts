// The settings window (main-settings.htm), opened by the main window's "Client Settings". It
// talks to the client over a socket of its own and shares settings.db with the main window,
// which it tells of every value it stores. ?page=<id> opens on that page ("client-options" ...).

import { velmora } from '../bridge/bridge';
import { applyTheme, themeOf } from '../components/theme';
import { httpFolderLister } from '../dialogs/folder-chooser';
import { postToPages } from '../settings/page-messages';
import { SettingsWindow } from '../settings/settings-window';
import { kPages, offerLanguages } from '../settings/settings-pages';
import { followLanguage, listLanguages } from '../i18n/language';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';

// The main window's "First Run Wizard": a call on the window that opened this one where it can
// be reached, else a message to every page of the client.
function openFirstRunWizard(): void {
  const opener = window.opener as { openFirstRunWizard?: unknown } | null;
  try {
    if (typeof opener?.openFirstRunWizard === 'function') {
      (opener.openFirstRunWizard as () => void)();
      return;
    }
  } catch {
    // an opener of another origin cannot be read
  }
  postToPages({ kind: 'open-first-run-wizard' });
}

async function showSettingsWindow(): Promise<void> {
  document.body.className = 'settings-body-page';
  applyTheme('system');
  const settings = await SettingsStore.open(httpTransport((path) => velmora.address(path))).catch(
    (error: unknown) => {
      console.error('velmora: settings.db cannot be used', error);
      return SettingsStore.defaults();
    },
  );
  applyTheme(themeOf(settings.get('theme')));
  await followLanguage(settings);
  offerLanguages(await listLanguages().catch(() => []));
  const view = new SettingsWindow({
    call: (name, ...args) => velmora.call(name, ...args),
    settings,
    announce: (change) => postToPages({ kind: 'setting', ...change }),
    listFolder: httpFolderLister((path) => velmora.address(path)),
    openFirstRunWizard,
  });
  document.body.append(view.element);
  const asked = new URLSearchParams(location.search).get('page');
  await view.showPage(kPages.some((page) => page.id === asked) ? (asked ?? 'about') : 'about');
  document.body.dataset['ready'] = 'true';
}

void showSettingsWindow();
