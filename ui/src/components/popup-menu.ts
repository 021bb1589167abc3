// A one-level popup menu of plain choices and check items (the grid's column menu): the arrows,
// Home and End move through it, Enter and Space choose, Escape or a click outside closes it and
// the focus goes back where it was.

import { handleMenuKeys } from './menu-keys';

export type PopupItem =
  | 'separator'
  | {
      text: string;
      checked?: boolean;
      disabled?: boolean;
      // a check item that stays open, so several columns are shown or hidden in one go
      keepOpen?: boolean;
      // answers the item's new check state, if it has one
      run: () => unknown;
    };

let openMenu: { element: HTMLElement; close: (refocus: boolean) => void } | null = null;

export function openPopupMenu(items: PopupItem[], x: number, y: number, label: string): void {
  openMenu?.close(false);
  const returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const menu = document.createElement('div');
  menu.className = 'menu context-menu choice-list popup-menu';
  menu.setAttribute('role', 'menu');
  menu.setAttribute('aria-label', label);
  const entries: HTMLElement[] = [];
  for (const item of items) {
    if (item === 'separator') {
      const line = document.createElement('div');
      line.className = 'menu-separator';
      line.setAttribute('role', 'separator');
      menu.append(line);
      continue;
    }
    const entry = document.createElement('div');
    entry.className = 'menu-item';
    entry.tabIndex = -1;
    entry.textContent = item.text;
    entry.setAttribute('role', item.checked === undefined ? 'menuitem' : 'menuitemcheckbox');
    if (item.checked !== undefined) {
      entry.setAttribute('aria-checked', String(item.checked));
    }
    if (item.disabled === true) {
      entry.setAttribute('aria-disabled', 'true');
    }
    entry.addEventListener('click', (event) => {
      event.stopPropagation();
      if (item.disabled === true) {
        return;
      }
      if (item.keepOpen === true) {
        const checked = item.run();
        if (typeof checked === 'boolean') {
          entry.setAttribute('aria-checked', String(checked));
        }
        entry.focus();
      } else {
        close(true);
        item.run();
      }
    });
    entry.addEventListener('mouseenter', () => entry.focus());
    entries.push(entry);
    menu.append(entry);
  }
  const onOutside = (event: MouseEvent): void => {
    if (!menu.contains(event.target as Node | null)) {
      close(false);
    }
  };
  const close = (refocus: boolean): void => {
    document.removeEventListener('mousedown', onOutside, true);
    menu.remove();
    if (openMenu?.element === menu) {
      openMenu = null;
    }
    if (refocus && returnFocus?.isConnected === true) {
      returnFocus.focus();
    }
  };
  handleMenuKeys(menu, entries, close);
  document.body.append(menu);
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - menu.offsetWidth))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - menu.offsetHeight))}px`;
  document.addEventListener('mousedown', onOutside, true);
  openMenu = { element: menu, close };
  entries[0]?.focus();
}
