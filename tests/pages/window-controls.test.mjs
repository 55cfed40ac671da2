// The main page's maximize button against the window's answers and state
// changes arriving in every order: the look always ends on the window's
// latest state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, parseHTML } from './bundle.mjs';

const wc = await importTs('www/src/main/window-controls.ts');

const MARKUP = `<!doctype html><html><body>
  <button id="btn-maximize" aria-label="Maximize window"><svg><path d=""></path></svg></button>
  <button id="btn-minimize"></button><button id="btn-close"></button>
</body></html>`;

// A window whose answers the test releases one at a time.
async function controls() {
  const { document } = await parseHTML(MARKUP);
  const asked = [];
  let changed = () => {};
  const native = {
    minimize: async () => {},
    close: async () => {},
    maximize: async () => {},
    isMaximized: () => new Promise((resolve) => asked.push(resolve)),
    onMaximizedChanged: async (fn) => { changed = fn; },
  };
  wc.setupWindowControls({ doc: document, isMac: false, native });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  await settle();
  return {
    label: () => document.getElementById('btn-maximize').getAttribute('aria-label'),
    click: async () => { document.getElementById('btn-maximize').click(); await settle(); },
    answer: async (i, state) => { asked[i](state); await settle(); },
    change: async (state) => { changed(state); await settle(); },
    asked,
  };
}

test('maximize button: the latest of answers and changes wins, whatever order they come in', async () => {
  const cases = [
    // [what happens, in order; the label at the end]
    ['start: the first answer paints', [['answer', 0, true]], 'Restore window'],
    ['start: a change outruns the first answer', [['change', true], ['answer', 0, false]], 'Restore window'],
    ['a click with no change reported: its answer paints', [['answer', 0, false], ['click'], ['answer', 1, true]], 'Restore window'],
    ['a click, its change, then a restore made elsewhere, then the click\'s late answer',
      [['answer', 0, false], ['click'], ['change', true], ['change', false], ['answer', 1, true]], 'Maximize window'],
    ['a change, then a click asked after it', [['answer', 0, false], ['change', true], ['click'], ['answer', 1, false]], 'Maximize window'],
  ];
  for (const [name, steps, label] of cases) {
    const c = await controls();
    for (const [kind, a, b] of steps) {
      if (kind === 'answer') await c.answer(a, b);
      else if (kind === 'change') await c.change(a);
      else await c.click();
    }
    assert.equal(c.label(), label, name);
  }
});
