// Texts by index in the chosen language, falling back to English.

import { kEnglish } from './en';

export type TextTable = ReadonlyMap<number, string>;

// The text at `index`, or undefined when no table has one (an SSL error's code, which the
// client passes on as it is): the caller shows the message that came with it instead.
export function textOf(index: number, language: TextTable = kEnglish): string | undefined {
  return language.get(index) ?? kEnglish.get(index);
}
