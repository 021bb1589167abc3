// The quick switches beside the filter box: the torrent view (the grid of desktop mode or the
// list of tablet mode) and the colour theme. Each writes the same setting as the settings
// window does.

import { kThemes, type Theme } from './theme';

export class ViewControls {
  readonly element: HTMLElement;
  private readonly gridButton: HTMLButtonElement;
  private readonly listButton: HTMLButtonElement;
  private readonly themeSelect: HTMLSelectElement;

  constructor(
    desktop: boolean,
    theme: Theme,
    onView: (desktop: boolean) => void,
    onTheme: (theme: Theme) => void,
  ) {
    const element = document.createElement('div');
    element.className = 'view-controls';
    const views = document.createElement('div');
    views.className = 'view-switch';
    views.setAttribute('role', 'group');
    views.setAttribute('aria-label', 'View');
    const button = (text: string, isDesktop: boolean): HTMLButtonElement => {
      const each = document.createElement('button');
      each.type = 'button';
      each.textContent = text;
      each.dataset['view'] = isDesktop ? 'grid' : 'list';
      each.addEventListener('click', () => {
        this.showView(isDesktop);
        onView(isDesktop);
      });
      return each;
    };
    this.gridButton = button('Grid', true);
    this.listButton = button('List', false);
    views.append(this.gridButton, this.listButton);

    this.themeSelect = document.createElement('select');
    this.themeSelect.className = 'theme-switch';
    this.themeSelect.setAttribute('aria-label', 'Theme');
    for (const [value, text] of kThemes) {
      const option = document.createElement('option');
      option.value = value;
      option.text = text;
      this.themeSelect.append(option);
    }
    this.themeSelect.value = theme;
    this.themeSelect.addEventListener('change', () =>
      onTheme(kThemes.find(([value]) => value === this.themeSelect.value)?.[0] ?? 'system'),
    );
    element.append(views, this.themeSelect);
    this.element = element;
    this.showView(desktop);
  }

  showView(desktop: boolean): void {
    this.gridButton.setAttribute('aria-pressed', String(desktop));
    this.listButton.setAttribute('aria-pressed', String(!desktop));
  }
}
