// The pages' colour theme: light, dark, or the desktop's choice (prefers-color-scheme). The
// root element carries the theme in effect (data-theme) and its colour scheme; every colour of
// the style sheets is a custom property that follows it.

export const kThemes = [
  ['system', 'Desktop'],
  ['light', 'Light'],
  ['dark', 'Dark'],
] as const;

export type Theme = (typeof kThemes)[number][0];

export function themeOf(value: unknown): Theme {
  return kThemes.find(([theme]) => theme === value)?.[0] ?? 'system';
}

// The theme in effect: 'system' follows the desktop's preference.
export function resolveTheme(theme: Theme, desktopIsDark: boolean): 'light' | 'dark' {
  return theme === 'system' ? (desktopIsDark ? 'dark' : 'light') : theme;
}

let chosen: Theme = 'system';
let watching: MediaQueryList | null = null;

function show(): void {
  const dark = watching?.matches ?? false;
  const effective = resolveTheme(chosen, dark);
  const root = document.documentElement;
  root.dataset['theme'] = effective;
  root.dataset['themeChoice'] = chosen;
  root.style.colorScheme = effective;
}

export function applyTheme(theme: Theme): void {
  chosen = theme;
  if (watching === null) {
    watching = window.matchMedia('(prefers-color-scheme: dark)');
    watching.addEventListener('change', show);
  }
  show();
}
