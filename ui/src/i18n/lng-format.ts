// Language files: UTF-8 text, one "index<TAB>text" a line, "#" comments and blank lines
// between (docs/language-files.md). A bad line costs only itself: the texts it would have
// given stay English and the line is reported, so a half-finished translation still shows.

export const kTextCount = 1246;

export interface ParsedLanguage {
  readonly texts: Map<number, string>;
  // "line 12: ..." for each line that was left out
  readonly problems: string[];
}

const kLine = /^(\d{1,4})\t(.*)$/;

// "\n", "\t" and "\\" in a text; any other backslash stays as it is.
function unescape(text: string): string {
  return text.replace(/\\([nt\\])/g, (_all, c: string) =>
    c === 'n' ? '\n' : c === 't' ? '\t' : '\\',
  );
}

export function escapeText(text: string): string {
  return text.replace(/\\/g, '\\\\').replace(/\n/g, '\\n').replace(/\t/g, '\\t');
}

// `known`: the indices that have an English text; others are reported and left out.
export function parseLanguageFile(source: string, known: ReadonlySet<number>): ParsedLanguage {
  const texts = new Map<number, string>();
  const problems: string[] = [];
  const lines = source.replace(/^\uFEFF/, '').split(/\r?\n/);
  lines.forEach((raw, i) => {
    const line = raw.replace(/\r$/, '');
    if (line.trim() === '' || line.trimStart().startsWith('#')) {
      return;
    }
    const at = `line ${i + 1}`;
    const match = kLine.exec(line);
    if (!match) {
      problems.push(`${at}: not "index<TAB>text"`);
      return;
    }
    const index = Number(match[1]);
    const text = unescape(match[2] as string);
    if (!known.has(index)) {
      problems.push(`${at}: no English text has index ${index}`);
    } else if (texts.has(index)) {
      problems.push(`${at}: index ${index} was given before`);
    } else if (text.trim() === '') {
      problems.push(`${at}: the text of ${index} is empty`);
    } else {
      texts.set(index, text);
    }
  });
  return { texts, problems };
}

// The placeholders of a text: "{name}" and "%s"/"%d"/"%1", which a translation keeps.
export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{\w+\}|%(?:[sd]|\d)/g)].map((m) => m[0]).sort();
}
