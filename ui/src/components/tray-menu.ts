// The notification area's menu: its six choices in order, each reported to the client by its
// number with tray_menu_result. In the desktop shell the main page opens it as a small window
// of its own (tray.htm) whose lower right corner the shell puts at the mouse pointer; in a
// browser the tray's exported menu offers the same choices.

import { inDesktopShell } from '../bridge/desktop-shell';
import { handleMenuKeys } from './menu-keys';

export const kTrayChoices = [
  [1, 'Show'],
  [2, 'Pause All Torrents'],
  [3, 'Resume All Torrents'],
  [4, 'Stop All Torrents'],
  [5, 'Add Torrent'],
  [6, 'Exit'],
] as const;

export type TrayChoice = (typeof kTrayChoices)[number][0];

// One window at most: a second open of this name would reuse it.
export const kTrayWindowName = 'velmora-tray-menu';

// The menu's element with its entries; `choose` gets the number of the entry clicked (or taken
// with Enter or Space), `close` is called for Escape and Tab.
export function buildTrayMenu(
  choose: (choice: TrayChoice) => void,
  close: () => void,
): HTMLElement {
  const menu = document.createElement('div');
  menu.className = 'menu tray-menu';
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', 'Velmora');
  const entries = kTrayChoices.map(([choice, text]) => {
    const entry = document.createElement('div');
    entry.className = 'menu-item';
    entry.tabIndex = -1;
    entry.textContent = text;
    entry.dataset['choice'] = String(choice);
    entry.setAttribute('role', 'menuitem');
    entry.addEventListener('click', () => choose(choice));
    entry.addEventListener('mouseenter', () => entry.focus());
    return entry;
  });
  menu.append(...entries);
  handleMenuKeys(menu, entries, close);
  return menu;
}

// window.open's features for a menu of `size` (CSS pixels) whose lower right corner is at the
// screen position the tray host reported (device pixels). The shell moves it to the pointer
// where it can read the pointer, and keeps it on the screen.
export function trayWindowFeatures(
  at: readonly [number, number],
  size: { width: number; height: number },
  scale: number,
): string {
  const width = Math.ceil(size.width);
  const height = Math.ceil(size.height);
  const ratio = scale > 0 ? scale : 1;
  const left = Math.max(0, Math.round(at[0] / ratio) - width);
  const top = Math.max(0, Math.round(at[1] / ratio) - height);
  return `popup,width=${width},height=${height},left=${left},top=${top}`;
}

// [x, y] of the "tray_menu" event, or null for anything else.
export function trayMenuPosition(arg: unknown): [number, number] | null {
  if (!Array.isArray(arg) || arg.length < 2) {
    return null;
  }
  const [x, y] = arg as unknown[];
  return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y)
    ? [x, y]
    : null;
}

// The menu's size as tray.htm shows it (the same style sheet): measured on a hidden copy.
function measureTrayMenu(): { width: number; height: number } {
  const probe = buildTrayMenu(
    () => undefined,
    () => undefined,
  );
  probe.style.position = 'fixed';
  probe.style.left = '0';
  probe.style.top = '0';
  probe.style.visibility = 'hidden';
  document.body.append(probe);
  const box = probe.getBoundingClientRect();
  probe.remove();
  return { width: box.width, height: box.height };
}

let trayWindow: Window | null = null;

// The main page's answer to "tray_menu" [x, y] (told as "velmora:tray_menu" on window): in the
// shell, the menu's window; a right click while it is open closes it. In a browser, nothing.
export function openTrayMenuOnRequest(): void {
  window.addEventListener('velmora:tray_menu', (event) => {
    const at = trayMenuPosition((event as CustomEvent<unknown>).detail);
    if (at === null || !inDesktopShell()) {
      return;
    }
    if (trayWindow !== null && !trayWindow.closed) {
      trayWindow.close();
      trayWindow = null;
      return;
    }
    const theme = document.documentElement.dataset['theme'] ?? 'system';
    trayWindow = window.open(
      `tray.htm?theme=${encodeURIComponent(theme)}`,
      kTrayWindowName,
      trayWindowFeatures(at, measureTrayMenu(), window.devicePixelRatio),
    );
  });
}
