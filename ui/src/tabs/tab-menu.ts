// The tabs' context menus: a flat list of entries, each run on a click or Enter, a disabled
// one shown but inert. The arrows move, Escape closes and hands the focus back.

import { handleMenuKeys } from '../components/menu-keys';

export interface TabMenuEntry {
  text: string;
  enabled: boolean;
  run: () => void;
}

let open: { root: HTMLElement; close: (restore: boolean) => void } | null = null;

export function closeTabMenu(): void {
  open?.close(false);
}

export function openTabMenu(
  entries: readonly TabMenuEntry[],
  x: number,
  y: number,
  label: string,
): void {
  closeTabMenu();
  const returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const root = document.createElement('div');
  root.className = 'menu context-menu choice-list tab-menu';
  root.setAttribute('role', 'menu');
  root.setAttribute('aria-label', label);
  const items = entries.map((entry) => {
    const item = document.createElement('div');
    item.className = 'menu-item';
    item.tabIndex = -1;
    item.setAttribute('role', 'menuitem');
    item.setAttribute('aria-disabled', String(!entry.enabled));
    item.textContent = entry.text;
    item.addEventListener('click', (event) => {
      event.stopPropagation();
      if (entry.enabled) {
        close(true);
        entry.run();
      }
    });
    return item;
  });
  root.append(...items);
  const onOutside = (event: MouseEvent): void => {
    if (!root.contains(event.target as Node | null)) {
      close(false);
    }
  };
  const close = (restore: boolean): void => {
    document.removeEventListener('mousedown', onOutside, true);
    root.remove();
    if (open?.root === root) {
      open = null;
    }
    if (restore) {
      returnFocus?.focus();
    }
  };
  handleMenuKeys(root, items, close);
  document.body.append(root);
  root.style.left = `${Math.max(0, Math.min(x, window.innerWidth - root.offsetWidth))}px`;
  root.style.top = `${Math.max(0, Math.min(y, window.innerHeight - root.offsetHeight))}px`;
  document.addEventListener('mousedown', onOutside, true);
  open = { root, close };
  items[0]?.focus();
}
