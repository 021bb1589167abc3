// Lint for the pages: the recommended rules with types, plus the pages' own (eslint-rules.js).
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import { kPageRules } from './eslint-rules.js';

export default defineConfig(
  { ignores: ['node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.strictTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    rules: {
      ...kPageRules,
      '@typescript-eslint/restrict-template-expressions': ['error', { allowNumber: true }],
      // `() => listener(x)` reads better than braces, and nothing uses such an arrow's value
      '@typescript-eslint/no-confusing-void-expression': 'off',
      '@typescript-eslint/no-floating-promises': [
        'error',
        {
          allowForKnownSafeCalls: [
            { from: 'package', name: ['test', 'describe', 'suite', 'it'], package: 'node:test' },
          ],
        },
      ],
    },
  },
  {
    files: ['src/**'],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['scripts/**', 'tests/**', '*.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // these rules do not see JSDoc casts, so every JSON.parse in plain JavaScript trips them
    files: ['**/*.mjs'],
    rules: { '@typescript-eslint/no-unsafe-assignment': 'off' },
  },
  {
    // the one place that names commands to callCommand, one overload per arity as the client
    // lists them
    files: ['src/bridge/api.generated.ts'],
    rules: { 'no-restricted-syntax': 'off', '@typescript-eslint/unified-signatures': 'off' },
  },
);
