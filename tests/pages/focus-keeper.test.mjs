// The focus keeper over a real DOM (linkedom, with the page kit's focus and
// dialogs): which controls Tab reaches, where it wraps, the sentinels at the
// page's ends and the trap of an open dialog. Real Tab keys in the engine
// are in tests/e2e/appearance.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, parseHTML } from './bundle.mjs';
import { addDialogsAndFocus } from './page-kit.mjs';

const fk = await importTs('www/murvel-app-shared/focus-keeper.ts');

const MARKUP = `<!doctype html><html><body>
  <a class="skip" href="#main">Skip</a>
  <button id="one">One</button>
  <button id="off" disabled>Off</button>
  <div hidden><button id="hidden">Hidden</button></div>
  <input id="field">
  <span id="plain" tabindex="-1">plain</span>
  <iframe id="frame"></iframe>
  <footer id="bar" tabindex="0">status</footer>
  <dialog id="dlg"><input id="d1"><button id="d2">Cancel</button><button id="d3" disabled>Save</button><button id="d4">Close</button></dialog>
</body></html>`;

async function page() {
  const { document, window } = await parseHTML(MARKUP);
  addDialogsAndFocus(document);
  fk.installFocusKeeper(document);
  const id = (x) => document.getElementById(x);
  const tab = (shiftKey = false, target = document.activeElement) => {
    const e = new window.Event('keydown', { cancelable: true, bubbles: true });
    // Shift+Tab as the engine reports it on this desktop.
    Object.assign(e, { key: shiftKey ? 'Unidentified' : 'Tab', code: 'Tab', shiftKey, altKey: false, ctrlKey: false, metaKey: false });
    target.dispatchEvent(e);
    return e;
  };
  const enter = (el) => el.dispatchEvent(new window.Event('focus'));
  const [first, last] = document.querySelectorAll('.focus-wrap');
  return { document, id, tab, enter, first, last };
}

test('the controls Tab reaches: shown, enabled, not taken out of the order', async () => {
  const { document } = await page();
  const ids = fk.focusables(document.body).map((el) => el.id || el.className);
  assert.deepEqual(ids, ['skip', 'one', 'field', 'frame', 'bar']);
  const dialog = document.getElementById('dlg');
  dialog.showModal();
  assert.deepEqual(fk.focusables(dialog).map((el) => el.id), ['d1', 'd2', 'd4']);
});

test('wrapTarget: past either end, or from outside the list', () => {
  const list = ['a', 'b', 'c'];
  const cases = [
    // [active, backwards, target]
    ['c', false, 'a'],
    ['a', true, 'c'],
    ['b', false, null],
    ['b', true, null],
    [null, false, 'a'],
    [null, true, 'c'],
    ['x', true, 'c'],
  ];
  for (const [active, backwards, want] of cases) assert.equal(fk.wrapTarget(list, active, backwards), want, `${active} ${backwards}`);
  assert.equal(fk.wrapTarget([], 'a', false), null);
});

test('the sentinels at both ends send Tab round: forwards to the first control, backwards to the last', async () => {
  const { document, id, tab, enter, first, last } = await page();
  assert.equal(document.body.firstElementChild, first);
  assert.equal(document.body.lastElementChild, last);
  // Tab from the last control (or out of the chat frame) reaches the end.
  id('bar').focus();
  tab();
  enter(last);
  assert.equal(document.activeElement.className, 'skip');
  // Shift+Tab from the first control reaches the start.
  tab(true);
  enter(first);
  assert.equal(document.activeElement.id, 'bar');
  // Tab into a page that had no focus reaches the start going forwards.
  document.activeElement.blur?.();
  tab(false, document.body);
  enter(first);
  assert.equal(document.activeElement.className, 'skip');
});

test('a Shift+Tab the desktop hands back later still goes backwards, and a move that landed ends it', async () => {
  const { document, id, tab, enter, first, last } = await page();
  const turn = () => new Promise((resolve) => setTimeout(resolve, 20));
  // Shift+Tab from the first control leaves the page; the focus comes back
  // on the sentinel at its end a few turns later.
  document.querySelector('.skip').focus();
  tab(true);
  await turn();
  enter(last);
  assert.equal(document.activeElement.id, 'bar');
  // A Shift+Tab whose move landed on a control says nothing about the next
  // arrival: Tab out of the chat frame's last control goes forwards.
  id('field').focus();
  tab(true);
  id('one').dispatchEvent(new document.defaultView.Event('focusin', { bubbles: true }));
  enter(last);
  assert.equal(document.activeElement.className, 'skip');
  // Nor does one that left the page.
  tab(true);
  document.defaultView.dispatchEvent(new document.defaultView.Event('blur'));
  enter(first);
  assert.equal(document.activeElement.className, 'skip');
});

test('an open dialog keeps Tab and Shift+Tab among its own controls', async () => {
  const { document, id, tab } = await page();
  const dialog = id('dlg');
  dialog.showModal();
  id('d4').focus();
  assert.equal(tab().defaultPrevented, true);
  assert.equal(document.activeElement.id, 'd1');
  assert.equal(tab(true).defaultPrevented, true);
  assert.equal(document.activeElement.id, 'd4');
  // Inside the list the engine moves the focus itself.
  id('d2').focus();
  assert.equal(tab().defaultPrevented, false);
  // Focus outside the open dialog comes into it.
  id('one').focus();
  assert.equal(tab().defaultPrevented, true);
  assert.equal(document.activeElement.id, 'd1');
  // Closed, it holds nothing.
  dialog.close();
  id('bar').focus();
  assert.equal(tab().defaultPrevented, false);
});
