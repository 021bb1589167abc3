// Reading a language: the user's file in the language folder over the one shipped in the page
// archive over English, text by text, so a user's file may translate only what it changes
// and a text a file lacks stays English.

import { endonymOf } from './endonyms';
import { parseLanguageFile } from './lng-format';
import type { TextTable } from './texts';

// The languages shipped in the page archive as languages/<code>.lng.
export const kShippedLanguages: readonly string[] = ['de'];

export interface LanguageSources {
  // A file's text, or null when there is none.
  shipped(code: string): Promise<string | null>;
  user(code: string): Promise<string | null>;
  // The codes of the user's files.
  userCodes(): Promise<string[]>;
}

export interface LoadedLanguage {
  readonly code: string;
  // only the texts the files give; English fills the rest
  readonly texts: TextTable;
  // false: neither the user nor the archive has "<code>.lng"
  readonly found: boolean;
  // "de.lng line 3: ..." for each line left out
  readonly problems: string[];
}

export interface LanguageChoice {
  code: string;
  name: string;
}

export function isLanguageCode(code: unknown): code is string {
  return typeof code === 'string' && /^[a-z]{2}$/.test(code);
}

export async function loadLanguage(
  code: string,
  english: TextTable,
  sources: LanguageSources,
): Promise<LoadedLanguage> {
  if (code === 'en') {
    return { code, texts: new Map(), found: true, problems: [] };
  }
  const known = new Set(english.keys());
  const [shipped, user] = await Promise.all([
    kShippedLanguages.includes(code) ? sources.shipped(code).catch(() => null) : null,
    sources.user(code).catch(() => null),
  ]);
  const texts = new Map<number, string>();
  const problems: string[] = [];
  for (const source of [shipped, user]) {
    if (source !== null) {
      const parsed = parseLanguageFile(source, known);
      parsed.texts.forEach((text, index) => texts.set(index, text));
      problems.push(...parsed.problems.map((problem) => `${code}.lng ${problem}`));
    }
  }
  return { code, texts, found: shipped !== null || user !== null, problems };
}

// English, then the other languages by their own names.
export async function availableLanguages(sources: LanguageSources): Promise<LanguageChoice[]> {
  const user = await sources.userCodes().catch(() => []);
  const codes = new Set([...kShippedLanguages, ...user.filter(isLanguageCode)]);
  codes.delete('en');
  const others = [...codes]
    .map((code) => ({ code, name: endonymOf(code) }))
    .sort((a, b) => a.name.localeCompare(b.name));
  return [{ code: 'en', name: endonymOf('en') }, ...others];
}

// The first index of each English text: a caption on the page is found by its English.
export function indexByEnglish(english: TextTable): Map<string, number> {
  const out = new Map<string, number>();
  english.forEach((text, index) => {
    if (!out.has(text)) {
      out.set(text, index);
    }
  });
  return out;
}
