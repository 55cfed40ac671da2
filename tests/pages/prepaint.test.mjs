// The pre-paint theme scripts of the three pages, run as they stand in the
// built HTML against a stand-in document, storage and colour-scheme query.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { pageDist } from './bundle.mjs';

function inlineScript(page) {
  const html = readFileSync(join(pageDist, page), 'utf8');
  return html.match(/<script>([\s\S]*?)<\/script>/)[1];
}

// Runs `source` with the stored value (undefined: no entry; an Error: storage
// throws), the desktop's dark preference (null: no media queries) and a user
// agent; answers the root element's marks.
function run(source, { stored, prefersDark = false, userAgent = 'Mozilla/5.0 (X11; Linux x86_64)' }) {
  const attributes = {};
  const classes = [];
  const root = {
    setAttribute: (k, v) => { attributes[k] = String(v); },
    style: {},
    classList: { add: (c) => classes.push(c) },
  };
  const localStorage = {
    getItem(key) {
      if (stored instanceof Error) throw stored;
      return key === 'murvel-shell-theme' && stored !== undefined ? stored : null;
    },
  };
  const context = {
    document: { documentElement: root },
    navigator: { userAgent },
    localStorage,
  };
  context.window = context;
  if (prefersDark !== null) {
    context.matchMedia = (q) => ({ matches: q === '(prefers-color-scheme: dark)' && prefersDark });
  }
  vm.runInNewContext(source, context);
  return { theme: attributes['data-theme'], colorScheme: root.style.colorScheme, classes };
}

const cases = [
  // [what, stored, prefersDark, expected theme]
  ['JSON "dark"', '"dark"', false, 'dark'],
  ['raw dark (not JSON)', 'dark', false, 'dark'],
  ['JSON "light" on a dark desktop', '"light"', true, 'light'],
  ['JSON "system" on a dark desktop', '"system"', true, 'dark'],
  ['JSON "system" on a light desktop', '"system"', false, 'light'],
  ['unknown mode follows the desktop (dark)', '"sepia"', true, 'dark'],
  ['unknown mode follows the desktop (light)', '42', false, 'light'],
  ['nothing stored, dark desktop', undefined, true, 'dark'],
  ['storage throws, dark desktop', new Error('SecurityError'), true, 'dark'],
  ['no media queries counts as light', '"system"', null, 'light'],
];

for (const page of ['index.html', 'popout.html', 'widget.html']) {
  test(`${page}: theme before the first paint`, () => {
    const source = inlineScript(page);
    for (const [what, stored, prefersDark, expected] of cases) {
      const marks = run(source, { stored, prefersDark });
      assert.equal(marks.theme, expected, what);
      assert.equal(marks.colorScheme, expected, what);
    }
  });
}

test('platform class by user agent', () => {
  const agents = [
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'platform-mac', 'platform-mac'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'platform-win', 'platform-other'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'platform-linux', 'platform-other'],
  ];
  for (const [userAgent, main, small] of agents) {
    assert.deepEqual(run(inlineScript('index.html'), { userAgent }).classes, [main], userAgent);
    assert.deepEqual(run(inlineScript('popout.html'), { userAgent }).classes, [small], userAgent);
    assert.deepEqual(run(inlineScript('widget.html'), { userAgent }).classes, [small], userAgent);
  }
});

test('a broken document does not throw out of the script', () => {
  const source = inlineScript('index.html');
  assert.doesNotThrow(() => vm.runInNewContext(source, { localStorage: { getItem: () => '"dark"' } }));
});
