// The language files: the shipped translations against the English table, the file format,
// and how a language is put together from the user's file, the shipped one and English.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { kActions } from '../src/actions/actions';
import { kCaptions } from '../src/i18n/captions';
import { composed } from '../src/i18n/dom-translator';
import { kEnglish, kPageTexts } from '../src/i18n/en';
import {
  availableLanguages,
  kShippedLanguages,
  type LanguageSources,
  loadLanguage,
} from '../src/i18n/language-loader';
import { kTextCount, parseLanguageFile, placeholdersOf } from '../src/i18n/lng-format';
import { setPageTextLookup, translatable } from '../src/i18n/page-texts';
import { kEnglishTable } from '../src/i18n/texts';
import { kTabNames } from '../src/tabs/tab-view';

const kLanguagesDir = path.join(process.env['VELMORA_UI_DIR'] ?? '.', 'languages');
const kKnown = new Set(kEnglishTable.keys());

test('captions and client texts share one table of indices below the text count', () => {
  const clashes = [...kCaptions.keys()].filter((index) => kEnglish.has(index));
  assert.deepEqual(clashes, []);
  assert.equal(kEnglishTable.size, kEnglish.size + kCaptions.size);
  assert.deepEqual(
    [...kEnglishTable.keys()].filter((i) => !Number.isInteger(i) || i < 0 || i >= kTextCount),
    [],
  );
  // the captions the main window shows are in it, or no language could change them
  const english = new Set(kEnglishTable.values());
  const shown = [
    ...Object.values(kPageTexts),
    ...kTabNames,
    ...Object.values(kActions).map((action) => action.text),
  ];
  assert.deepEqual(
    shown.filter((text) => !english.has(text)),
    [],
  );
});

test('every shipped translation has exactly the English indices and their placeholders', () => {
  const files = readdirSync(kLanguagesDir).filter((name) => name.endsWith('.lng'));
  assert.deepEqual(files.map((name) => name.slice(0, -4)).sort(), [...kShippedLanguages].sort());
  for (const name of files) {
    const parsed = parseLanguageFile(readFileSync(path.join(kLanguagesDir, name), 'utf8'), kKnown);
    assert.deepEqual(parsed.problems, [], name);
    assert.deepEqual([...parsed.texts.keys()].sort(), [...kKnown].sort(), name);
    for (const [index, text] of parsed.texts) {
      const english = kEnglishTable.get(index) as string;
      assert.deepEqual(placeholdersOf(text), placeholdersOf(english), `${name} ${index}`);
    }
  }
});

test('a language file gives its good lines and reports each bad one by number', () => {
  const source = [
    '\uFEFF# a comment',
    '  # an indented comment',
    '',
    '15\tTorrent abgeschlossen',
    '19\tZwei\\nZeilen mit \\t und \\\\ und \\x',
    '20 no tab',
    'x\tnot an index',
    '99999\ttoo long an index',
    '16\tno English text here',
    '15\tgiven twice',
    '30\t   ',
    '58\tmit Windows-Zeilenende\r',
  ].join('\n');
  const parsed = parseLanguageFile(source, new Set([15, 19, 20, 30, 58]));
  assert.deepEqual(
    [...parsed.texts],
    [
      [15, 'Torrent abgeschlossen'],
      [19, 'Zwei\nZeilen mit \t und \\ und \\x'],
      [58, 'mit Windows-Zeilenende'],
    ],
  );
  assert.deepEqual(
    parsed.problems.map((problem) => problem.split(':')[0]),
    ['line 6', 'line 7', 'line 8', 'line 9', 'line 10', 'line 11'],
  );
  assert.deepEqual(placeholdersOf('{name} of %s and %1'), ['%1', '%s', '{name}']);
});

function sources(files: { shipped?: Record<string, string>; user?: Record<string, string> }) {
  const read = (set: Record<string, string> | undefined) => (code: string) =>
    Promise.resolve(set?.[code] ?? null);
  return {
    shipped: read(files.shipped),
    user: read(files.user),
    userCodes: () => Promise.resolve(Object.keys(files.user ?? {})),
  } satisfies LanguageSources;
}

test('a language is the user file over the shipped one over English, and missing is told', async () => {
  const table = new Map([
    [1, 'One'],
    [2, 'Two'],
    [3, 'Three'],
  ]);
  const both = sources({
    shipped: { de: '1\tEins\n2\tZwei\n' },
    user: { de: '2\tZWEI\nbad line\n', fr: '3\tTrois\n' },
  });
  const de = await loadLanguage('de', table, both);
  assert.equal(de.found, true);
  assert.deepEqual([...de.texts].sort(), [
    [1, 'Eins'],
    [2, 'ZWEI'],
  ]);
  assert.deepEqual(de.problems, ['de.lng line 2: not "index<TAB>text"']);
  // only the user has French: it is found in the folder alone
  assert.deepEqual([...(await loadLanguage('fr', table, both)).texts], [[3, 'Trois']]);

  const missing = await loadLanguage('it', table, both);
  assert.equal(missing.found, false);
  assert.equal(missing.texts.size, 0);
  const failing: LanguageSources = {
    shipped: () => Promise.reject(new Error('gone')),
    user: () => Promise.reject(new Error('gone')),
    userCodes: () => Promise.reject(new Error('gone')),
  };
  assert.equal((await loadLanguage('de', table, failing)).found, false);
  assert.equal((await loadLanguage('en', table, failing)).found, true);
});

test('the languages on offer are English first, then the others by their own names', async () => {
  const offered = await availableLanguages(
    sources({ user: { fr: '', de: '', en: '', xq: '', 'x.': '' } }),
  );
  assert.deepEqual(offered, [
    { code: 'en', name: 'English' },
    { code: 'de', name: 'Deutsch' },
    { code: 'fr', name: 'Français' },
    { code: 'xq', name: 'xq' },
  ]);
  const failing = { ...sources({}), userCodes: () => Promise.reject(new Error('gone')) };
  assert.deepEqual(
    (await availableLanguages(failing)).map((language) => language.code),
    ['en', ...kShippedLanguages],
  );
});

test('captions the page put together from a caption and numbers are translated in parts', () => {
  const german = new Map([
    ['All Categories', 'Alle Kategorien'],
    ['Downloading', 'Lädt herunter'],
    ['Peers', 'Peers'],
    ['Seeding', 'Verteilt'],
  ]);
  const lookup = (english: string) => german.get(english);
  const cases: [string, string | undefined][] = [
    ['All Categories', 'Alle Kategorien'],
    ['All Categories (12)', 'Alle Kategorien (12)'],
    ['Downloading: 2 · Seeding: 1 · Errors: 3', 'Lädt herunter: 2 · Verteilt: 1 · Errors: 3'],
    ['Seeding · ↓ 5 KB/s · My Category', 'Verteilt · ↓ 5 KB/s · My Category'],
    // what holds no caption is left alone
    ['My Torrent (2)', undefined],
    ['All Categories (two)', undefined],
    ['Uploading: 1 · Other', undefined],
    ['Downloading: 2', undefined],
  ];
  for (const [text, shown] of cases) {
    assert.equal(composed(text, lookup), shown, text);
  }
});

test("the pages' own texts by name read in the chosen language, else English", () => {
  const texts = translatable({ dismiss: 'Dismiss', other: 'Other' });
  setPageTextLookup((english) => (english === 'Dismiss' ? 'Schließen' : undefined));
  try {
    assert.deepEqual({ ...texts }, { dismiss: 'Schließen', other: 'Other' });
    assert.equal(`${texts.dismiss}: x`, 'Schließen: x');
  } finally {
    setPageTextLookup(() => undefined);
  }
  assert.equal(texts.dismiss, 'Dismiss');
});
