// The pages' own texts by name (kPageTexts), read in the chosen language: they are put
// together into lines ("<torrent>: <text>") that no caption lookup could take apart later.

type Lookup = (english: string) => string | undefined;

let lookup: Lookup = () => undefined;

// i18n/language.ts: the chosen language's text of an English one, if it has one.
export function setPageTextLookup(chosen: Lookup): void {
  lookup = chosen;
}

export function translatable<T extends Record<string, string>>(texts: T): T {
  return new Proxy(texts, {
    get(target, key, receiver) {
      const english: unknown = Reflect.get(target, key, receiver);
      return typeof english === 'string' ? (lookup(english) ?? english) : english;
    },
  });
}
