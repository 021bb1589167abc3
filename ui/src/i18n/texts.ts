// Texts by index in the chosen language, falling back to English.

import { kCaptions } from './captions';
import { kEnglish } from './en';

export type TextTable = ReadonlyMap<number, string>;

// Every English text by index: the client's texts and the pages' captions.
export const kEnglishTable: TextTable = new Map([...kEnglish, ...kCaptions]);

let chosen: TextTable = kEnglishTable;

// The chosen language's texts (only those it has); i18n/language.ts sets it.
export function setChosenTexts(texts: TextTable): void {
  chosen = texts;
}

// The text at `index`, or undefined when no table has one (an SSL error's code, which the
// client passes on as it is): the caller shows the message that came with it instead.
export function textOf(index: number, language: TextTable = chosen): string | undefined {
  return language.get(index) ?? kEnglishTable.get(index);
}
