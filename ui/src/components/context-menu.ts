// A popup menu of actions (the torrent context menus and the strip's choice lists): a tree of
// role=menu elements whose items name an action and its choice. The arrows move through a
// menu, Right and Enter open a submenu, Left and Escape close it, and Escape closes the menu
// and hands the focus back.

import {
  actionText,
  type ActionName,
  isActionName,
  type MenuEntry,
  type SelectionSummary,
} from '../actions/actions';

type Run<N extends string> = (name: N, argument?: number | boolean | string) => void;

// What a menu asks of the actions its items name: the window's action table, or the few
// choices of a bar of its own.
export interface MenuActions<N extends string> {
  summary(): SelectionSummary;
  enabled(name: N, summary: SelectionSummary): boolean;
}

function itemsOf(menu: Element): HTMLElement[] {
  return [...menu.children].filter(
    (child): child is HTMLElement =>
      child instanceof HTMLElement && child.role?.startsWith('menuitem') === true,
  );
}

export class ContextMenu<N extends string = ActionName> {
  private root: HTMLElement | null = null;
  private returnFocus: HTMLElement | null = null;
  private readonly onOutside = (event: MouseEvent): void => {
    if (this.root !== null && !this.root.contains(event.target as Node | null)) {
      this.close(false);
    }
  };

  constructor(
    private readonly actions: MenuActions<N>,
    private readonly run: Run<N>,
  ) {}

  get isOpen(): boolean {
    return this.root !== null;
  }

  // Shows `entries` with its top left corner at (x, y), kept inside the window.
  open(entries: MenuEntry<N>[], x: number, y: number, label: string): void {
    this.close(false);
    this.returnFocus =
      document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const summary = this.actions.summary();
    const root = this.build(entries, summary, label);
    root.classList.add('context-menu');
    // a plain list (the rates) scrolls; one with submenus must not clip them
    if (entries.every((entry) => !('entries' in entry))) {
      root.classList.add('choice-list');
    }
    root.addEventListener('keydown', (event) => this.onKey(event));
    document.body.append(root);
    const left = Math.max(0, Math.min(x, window.innerWidth - root.offsetWidth));
    const top = Math.max(0, Math.min(y, window.innerHeight - root.offsetHeight));
    root.style.left = `${left}px`;
    root.style.top = `${top}px`;
    this.root = root;
    document.addEventListener('mousedown', this.onOutside, true);
    itemsOf(root)[0]?.focus();
  }

  close(restoreFocus = true): void {
    document.removeEventListener('mousedown', this.onOutside, true);
    this.root?.remove();
    this.root = null;
    if (restoreFocus) {
      this.returnFocus?.focus();
    }
    this.returnFocus = null;
  }

  private build(entries: MenuEntry<N>[], summary: SelectionSummary, label: string): HTMLElement {
    const menu = document.createElement('div');
    menu.className = 'menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', label);
    for (const entry of entries) {
      const item = document.createElement('div');
      item.className = 'menu-item';
      item.tabIndex = -1;
      item.textContent =
        entry.text ??
        ('action' in entry && isActionName(entry.action) ? actionText(entry.action) : '');
      if ('entries' in entry) {
        item.setAttribute('role', 'menuitem');
        item.setAttribute('aria-haspopup', 'menu');
        item.setAttribute('aria-expanded', 'false');
        item.classList.add('has-submenu');
        item.addEventListener('click', () => this.openSubmenu(item, entry, summary, true));
        item.addEventListener('mouseenter', () => this.openSubmenu(item, entry, summary, false));
      } else {
        item.setAttribute(
          'role',
          entry.checked === undefined
            ? 'menuitem'
            : (entry.radio ?? typeof entry.argument === 'number')
              ? 'menuitemradio'
              : 'menuitemcheckbox',
        );
        if (entry.checked !== undefined) {
          item.setAttribute('aria-checked', String(entry.checked));
        }
        item.dataset['action'] = entry.action;
        const enabled = this.actions.enabled(entry.action, summary);
        item.setAttribute('aria-disabled', String(!enabled));
        item.addEventListener('click', (event) => {
          event.stopPropagation();
          if (enabled) {
            this.close();
            this.run(entry.action, entry.argument);
          }
        });
        item.addEventListener('mouseenter', () => this.closeSubmenus(menu));
      }
      menu.append(item);
    }
    return menu;
  }

  private closeSubmenus(menu: Element): void {
    for (const item of itemsOf(menu)) {
      item.querySelector(':scope > [role=menu]')?.remove();
      if (item.hasAttribute('aria-expanded')) {
        item.setAttribute('aria-expanded', 'false');
      }
    }
  }

  private openSubmenu(
    item: HTMLElement,
    entry: { text: string; entries: MenuEntry<N>[] },
    summary: SelectionSummary,
    focus: boolean,
  ): void {
    let submenu = item.querySelector<HTMLElement>(':scope > [role=menu]');
    if (submenu === null) {
      const parent = item.parentElement;
      if (parent !== null) {
        this.closeSubmenus(parent);
      }
      submenu = this.build(entry.entries, summary, entry.text);
      submenu.classList.add('submenu');
      item.append(submenu);
      item.setAttribute('aria-expanded', 'true');
      // kept inside the window: to the left of the parent when there is no room on the right
      const box = submenu.getBoundingClientRect();
      if (box.right > window.innerWidth) {
        submenu.classList.add('to-left');
      }
      const below = box.bottom - window.innerHeight;
      if (below > 0) {
        submenu.style.top = `${-Math.min(below, item.getBoundingClientRect().top)}px`;
      }
    }
    if (focus) {
      itemsOf(submenu)[0]?.focus();
    }
  }

  private onKey(event: KeyboardEvent): void {
    const item = (event.target as Element | null)?.closest<HTMLElement>('[role^=menuitem]');
    const menu = item?.parentElement;
    if (!item || !menu) {
      return;
    }
    const items = itemsOf(menu);
    const at = items.indexOf(item);
    const isSubmenu = menu !== this.root;
    const move = (to: number): void => items[(to + items.length) % items.length]?.focus();
    switch (event.key) {
      case 'ArrowDown':
        move(at + 1);
        break;
      case 'ArrowUp':
        move(at - 1);
        break;
      case 'Home':
        move(0);
        break;
      case 'End':
        move(items.length - 1);
        break;
      case 'ArrowRight':
      case 'Enter':
      case ' ':
        if (item.getAttribute('aria-haspopup') === 'menu') {
          item.click();
        } else if (event.key !== 'ArrowRight') {
          item.click();
        }
        break;
      case 'ArrowLeft':
      case 'Escape':
        if (isSubmenu) {
          const owner = menu.parentElement;
          menu.remove();
          owner?.setAttribute('aria-expanded', 'false');
          owner?.focus();
        } else if (event.key === 'Escape') {
          this.close();
        }
        break;
      case 'Tab':
        this.close();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  }
}
