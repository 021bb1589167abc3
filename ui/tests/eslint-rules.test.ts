// The pages' own lint rules flag what they are meant to, and nothing else.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import type * as ESLint from 'eslint';
import { kPageRules } from '../eslint-rules.js';

// loaded at run time from ui/node_modules (scripts/run-unit-tests.mjs names the folder)
const load = createRequire(path.join(process.env['VELMORA_UI_DIR'] ?? '.', 'package.json'));
const { Linter } = load('eslint') as typeof ESLint;
const { parser } = load('typescript-eslint') as { parser: ESLint.Linter.Parser };

test('forbidden text, storage and command names are flagged', () => {
  const cases: [string, RegExp | null][] = [
    ['element.innerHTML = name;', /^innerHTML: untrusted text/],
    ["element['innerHTML'] = name;", /^innerHTML: untrusted text/],
    ['element.outerHTML = name;', /^outerHTML: untrusted text/],
    ["element.insertAdjacentHTML('beforeend', name);", /^untrusted text/],
    ['html`${unsafeHTML(name)}`;', /^untrusted text/],
    ["localStorage.setItem('a', name);", /settings store/],
    ["window.localStorage.setItem('a', name);", /^localStorage: .*settings store/],
    ['sessionStorage.clear();', /settings store/],
    ['document.cookie = name;', /^cookie: /],
    ["void velmora.call('get_version');", /through its wrapper/],
    ["void callCommand('get_version');", /through its wrapper/],
    ['element.textContent = name;', null],
    ['void velmora.call(name);', null],
    ['void commands.get_version();', null],
    ['render.call(this, name);', null],
  ];
  const linter = new Linter({ configType: 'flat' });
  for (const [code, expected] of cases) {
    const messages = linter.verify(
      code,
      [{ files: ['**/*.ts'], languageOptions: { parser }, rules: kPageRules }],
      'page.ts',
    );
    if (expected === null) {
      assert.deepEqual(messages, [], code);
    } else {
      assert.equal(messages.length, 1, `${code}: ${JSON.stringify(messages)}`);
      assert.match(messages[0]?.message ?? '', expected, code);
    }
  }
});
