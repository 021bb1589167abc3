// tray.htm: the notification area's menu in the shell's small window. A choice goes to the
// client as tray_menu_result and the window closes; Escape closes it unchosen, and the shell
// closes it when it loses the focus.

import { tray_menu_result } from '../bridge/api.generated';
import { velmora } from '../bridge/bridge';
import { applyTheme, themeOf } from '../components/theme';
import { buildTrayMenu, type TrayChoice } from '../components/tray-menu';
import { followLanguage } from '../i18n/language';
import { SettingsStore } from '../stores/settings-store';
import { httpTransport } from '../stores/store-client';

// The choice waits in the page's socket until the client has it; a choice that keeps the
// client busy (the add dialog) does not keep the menu up meanwhile.
const kMostWaitMs = 1000;

// the main window's theme in effect, as it opened the menu
applyTheme(themeOf(new URLSearchParams(location.search).get('theme')));

let chosen = false;
function choose(choice: TrayChoice): void {
  if (chosen) {
    return;
  }
  chosen = true;
  const answered = tray_menu_result(choice).catch((error: unknown) =>
    console.error('velmora: tray_menu_result', error),
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise((resolve) => (timer = setTimeout(resolve, kMostWaitMs)));
  void Promise.race([answered, late]).finally(() => {
    clearTimeout(timer);
    window.close();
  });
}

const menu = buildTrayMenu(choose, () => window.close());
document.body.append(menu);
menu.querySelector<HTMLElement>('[role=menuitem]')?.focus();

// the menu in the language the user chose
SettingsStore.open(httpTransport((path) => velmora.address(path)))
  .then(followLanguage)
  .catch((error: unknown) => console.error('velmora: language', error));
