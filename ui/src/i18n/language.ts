// The chosen language of the pages: kept in settings.db as "language", applied at once to
// every caption of the page (DomTranslator) and to the texts the pages look up by index
// (textOf), and passed on to the client's other open pages.
//
// For the settings window and the first-run wizard: listLanguages() and setLanguage(code).

import { velmora } from '../bridge/bridge';
import type { NoteInput } from '../events/note-stack';
import type { SettingsStore } from '../stores/settings-store';
import { DomTranslator } from './dom-translator';
import {
  availableLanguages,
  indexByEnglish,
  isLanguageCode,
  type LanguageChoice,
  type LanguageSources,
  loadLanguage,
} from './language-loader';
import { setPageTextLookup } from './page-texts';
import { kEnglishTable, setChosenTexts } from './texts';

export type { LanguageChoice } from './language-loader';

async function textAt(path: string): Promise<string | null> {
  const response = await fetch(velmora.address(path));
  return response.ok ? response.text() : null;
}

const kSources: LanguageSources = {
  shipped: (code) => textAt(`app/languages/${code}.lng`),
  user: (code) => textAt(`api/lng/${code}.lng`),
  async userCodes() {
    const response = await fetch(velmora.address('api/lng/'));
    const body = (await response.json()) as { codes?: unknown };
    return Array.isArray(body.codes) ? body.codes.filter(isLanguageCode) : [];
  },
};

const kChannel = 'velmora-language';

// shown, and shown or on its way (the last choice wins when loads overlap)
let current = 'en';
let wanted = 'en';
let settings: SettingsStore | null = null;
let unwatch: (() => void) | null = null;
let translator: DomTranslator | null = null;
let channel: BroadcastChannel | null = null;
let englishIndex: Map<string, number> | null = null;
const listeners = new Set<(code: string) => void>();

export function currentLanguage(): string {
  return current;
}

// Called with the new code after each switch; returns the unsubscribe.
export function onLanguageChange(listener: (code: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The languages the user can choose: English, the shipped ones and those of the language
// folder, each by its own name.
export function listLanguages(): Promise<LanguageChoice[]> {
  return availableLanguages(kSources);
}

function notify(note: NoteInput): void {
  const notes = document.querySelector('velmora-notifications') as {
    show?: (note: NoteInput) => void;
  } | null;
  notes?.show?.(note);
}

// Shows `code` without storing it.
async function apply(code: string): Promise<void> {
  wanted = code;
  const loaded = await loadLanguage(code, kEnglishTable, kSources);
  if (wanted !== code) {
    return;
  }
  for (const problem of loaded.problems) {
    console.warn(`velmora: ${problem}`);
  }
  if (!loaded.found) {
    console.warn(`velmora: ${code}.lng not found`);
    notify({ level: 'warning', title: `${code}.lng not found`, detail: '' });
  }
  current = code;
  setChosenTexts(loaded.texts);
  englishIndex ??= indexByEnglish(kEnglishTable);
  const byEnglish = englishIndex;
  translator ??= new DomTranslator(document.documentElement);
  const lookup = (english: string): string | undefined => {
    const index = byEnglish.get(english);
    return index === undefined ? undefined : loaded.texts.get(index);
  };
  setPageTextLookup(lookup);
  translator.use(loaded.texts.size === 0 ? null : lookup);
  document.documentElement.lang = code;
  listeners.forEach((listener) => listener(code));
}

// A choice made in this page: shown here and told to the client's other open pages.
async function choose(code: string): Promise<void> {
  await apply(code);
  if (wanted === code) {
    channel?.postMessage(code);
  }
}

// Switches every open page to `code` and keeps the choice for the next start. Storing
// "language" in a page's settings (a settings control, the wizard) does the same once the page
// follows them with followLanguage.
export async function setLanguage(code: string): Promise<void> {
  if (!isLanguageCode(code)) {
    throw new Error(`not a language code: ${String(code)}`);
  }
  const shown = choose(code);
  await settings?.set('language', code);
  await shown;
}

// Each page once its settings.db is open: shows the stored language, follows what is stored
// as "language" later (here or adopted from another window) and the choices of other pages.
export async function followLanguage(store: SettingsStore): Promise<void> {
  settings = store;
  unwatch?.();
  unwatch = store.watch((key) => {
    const code = store.get('language');
    if (key === 'language' && isLanguageCode(code) && code !== wanted) {
      void choose(code);
    }
  });
  if (channel === null && typeof BroadcastChannel === 'function') {
    channel = new BroadcastChannel(kChannel);
    channel.onmessage = (message: MessageEvent<unknown>) => {
      const code = message.data;
      if (isLanguageCode(code) && code !== wanted) {
        const shown = apply(code);
        settings?.adopt('language', code);
        void shown;
      }
    };
  }
  const stored = store.get('language');
  if (isLanguageCode(stored) && stored !== wanted) {
    await apply(stored);
  }
}
