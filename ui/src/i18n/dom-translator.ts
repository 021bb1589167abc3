// Shows the pages' English captions in the chosen language by replacing them where they land:
// in text nodes and in the attributes people read (title, aria-label, placeholder, alt, a
// button's value). The pages keep rendering English; whatever Lit (or any code) writes is
// translated as it arrives, before the next paint, so no component has to know the language
// and captions cached in menus, columns or dialogs follow a switch like the rest.
//
// What the user owns (torrent, file and category names) is not a caption, but a name may
// happen to read like one: the lists' name cells and any element marked translate="no" keep
// their text as it is.

export type Lookup = (english: string) => string | undefined;

interface Shown {
  en: string;
  shown: string;
}

const kAttributes = ['title', 'aria-label', 'placeholder', 'alt'];
const kButtonTypes = new Set(['button', 'submit', 'reset']);
// the lists' cells of names the user or a torrent gave (not their headers)
const kNamed = '[role=gridcell]:is(.col-name, .col-category, .col-file, .col-path, .col-client)';
const kSkipped = `[translate="no"], script, style, textarea, [contenteditable="true"], ${kNamed}`;

function attributesOf(element: Element): string[] {
  const names = kAttributes.filter((name) => element.hasAttribute(name));
  if (
    element.localName === 'input' &&
    kButtonTypes.has(element.getAttribute('type') ?? '') &&
    element.hasAttribute('value')
  ) {
    names.push('value');
  }
  return names;
}

export class DomTranslator {
  private lookup: Lookup | null = null;
  private readonly texts = new WeakMap<Text, Shown>();
  private readonly attributes = new WeakMap<Element, Map<string, Shown>>();
  private readonly observer: MutationObserver;

  constructor(private readonly root: Element) {
    this.observer = new MutationObserver((records) => this.take(records));
  }

  // null: English again. Translates (or restores) everything there is, then follows changes.
  use(lookup: Lookup | null): void {
    this.observer.disconnect();
    this.lookup = lookup;
    this.walk(this.root);
    if (lookup !== null) {
      this.observer.observe(this.root, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
        attributeFilter: [...kAttributes, 'value'],
      });
    }
  }

  private take(records: MutationRecord[]): void {
    for (const record of records) {
      if (record.type === 'childList') {
        record.addedNodes.forEach((node) => this.walk(node));
      } else if (record.type === 'characterData') {
        this.text(record.target as Text);
      } else if (record.attributeName !== null && record.target instanceof Element) {
        this.attribute(record.target, record.attributeName);
      }
    }
    // what this pass wrote itself needs no second look
    this.observer.takeRecords();
  }

  private walk(top: Node): void {
    if (top.nodeType === Node.TEXT_NODE) {
      this.text(top as Text);
      return;
    }
    if (!(top instanceof Element)) {
      return;
    }
    if (top.closest(kSkipped) !== null) {
      return;
    }
    const walker = document.createTreeWalker(top, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (node) =>
        node instanceof Element && node.matches(kSkipped)
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_ACCEPT,
    });
    for (let node: Node | null = walker.currentNode; node !== null; node = walker.nextNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        this.show(node as Text);
      } else {
        for (const name of attributesOf(node as Element)) {
          this.attribute(node as Element, name);
        }
      }
    }
  }

  private text(node: Text): void {
    const parent = node.parentElement;
    if (parent !== null && parent.closest(kSkipped) === null) {
      this.show(node);
    }
  }

  private show(node: Text): void {
    const next = this.resolve(this.texts.get(node), node.data);
    if (next.shown !== next.en) {
      this.texts.set(node, next);
    } else {
      this.texts.delete(node);
    }
    if (node.data !== next.shown) {
      node.data = next.shown;
    }
  }

  private attribute(element: Element, name: string): void {
    if (name === 'value' && !attributesOf(element).includes('value')) {
      return;
    }
    const current = element.getAttribute(name);
    if (current === null || element.closest(kSkipped) !== null) {
      return;
    }
    const kept = this.attributes.get(element) ?? new Map<string, Shown>();
    const next = this.resolve(kept.get(name), current);
    if (next.shown !== next.en) {
      kept.set(name, next);
      this.attributes.set(element, kept);
    } else {
      kept.delete(name);
    }
    if (current !== next.shown) {
      element.setAttribute(name, next.shown);
    }
  }

  // The English behind `current` and what to show for it. Anything other than what was shown
  // last is new English the page wrote.
  private resolve(before: Shown | undefined, current: string): Shown {
    const en = before !== undefined && current === before.shown ? before.en : current;
    return { en, shown: this.translated(en) };
  }

  private translated(en: string): string {
    const lookup = this.lookup;
    const key = en.trim();
    if (lookup === null || key === '') {
      return en;
    }
    // a template's text may run over lines: the page shows its spaces as one
    const text = composed(key, lookup) ?? lookup(key.replace(/\s+/g, ' '));
    if (text === undefined) {
      return en;
    }
    const at = en.indexOf(key);
    return en.slice(0, at) + text + en.slice(at + key.length);
  }
}

// A caption, or a caption the page put together with numbers: "All Categories (3)", and
// "Downloading: 2 · Seeding: 1" whose parts are captions or "caption: value". Undefined when
// no part is a caption.
export function composed(text: string, lookup: Lookup): string | undefined {
  const whole = lookup(text) ?? counted(text, lookup);
  if (whole !== undefined || !text.includes(' · ')) {
    return whole;
  }
  const parts = text.split(' · ');
  const shown = parts.map((part) => {
    const label = /^([^:]+): (.*)$/.exec(part);
    return (
      lookup(part) ??
      (label === null
        ? undefined
        : mapDefined(lookup(label[1] as string), (l) => `${l}: ${label[2] as string}`))
    );
  });
  return shown.some((part) => part !== undefined)
    ? shown.map((part, i) => part ?? parts[i]).join(' · ')
    : undefined;
}

function counted(text: string, lookup: Lookup): string | undefined {
  const count = /^(.*\S) (\(\d+\))$/.exec(text);
  return count === null
    ? undefined
    : mapDefined(lookup(count[1] as string), (t) => `${t} ${count[2]}`);
}

function mapDefined<T>(value: string | undefined, map: (value: string) => T): T | undefined {
  return value === undefined ? undefined : map(value);
}
