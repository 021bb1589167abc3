// The pages' own lint rules, kept apart from eslint.config.js so that a test can run them.
//
// Untrusted text (torrent names, paths, tracker messages) goes in through textContent or Lit's
// escaping; layout and settings live in the client's settings store, never in the browser's.

const kUntrustedText = 'untrusted text goes in with textContent or a Lit template';
const kPageState = "page state lives in the client's settings store";

const kForbiddenProperties = [
  ['innerHTML', kUntrustedText],
  ['outerHTML', kUntrustedText],
  ['localStorage', kPageState],
  ['sessionStorage', kPageState],
  ['cookie', 'the client keeps no cookie; its token lives in the path'],
];

/** @type {import('eslint').Linter.RulesRecord} */
export const kPageRules = {
  'no-restricted-syntax': [
    'error',
    ...kForbiddenProperties.map(([name, message]) => ({
      selector: `MemberExpression[property.name='${name}'], MemberExpression[property.value='${name}']`,
      message: `${name}: ${message}`,
    })),
    {
      selector: "CallExpression[callee.property.name='insertAdjacentHTML']",
      message: kUntrustedText,
    },
    { selector: "CallExpression[callee.name='unsafeHTML']", message: kUntrustedText },
    // A command named in the page's code goes through its generated wrapper, so that tsc checks
    // the name and the number of arguments against the client's list.
    {
      selector:
        "CallExpression[callee.object.name='velmora'][callee.property.name='call'][arguments.0.type='Literal']," +
        "CallExpression[callee.name='callCommand'][arguments.0.type='Literal']",
      message: 'call a command through its wrapper in bridge/api.generated.ts',
    },
  ],
  'no-restricted-globals': [
    'error',
    { name: 'localStorage', message: kPageState },
    { name: 'sessionStorage', message: kPageState },
  ],
};
