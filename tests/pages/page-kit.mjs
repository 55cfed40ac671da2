// Helpers of the page tests that draw: a light document, hand-driven timers
// and a fetch stand-in whose answers the test releases one by one.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseHTML, www } from './bundle.mjs';

export async function lightDom(html) {
  const { document, window } = await parseHTML(`<!doctype html><html><body>${html}</body></html>`);
  return { document, window };
}

// Types `text` into an input as the user's last keystroke would: sets the
// value and fires "input".
export function type(input, text) {
  input.value = text;
  input.dispatchEvent(new input.ownerDocument.defaultView.Event('input'));
}

// Timers that run only when the test advances the clock.
export function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      pending.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    get size() {
      return pending.size;
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at <= now && pending.delete(id)) t.fn();
      }
    },
  };
}

// A fetch whose calls wait until the test answers them: `calls[i].answer(r)`
// with {status, body} (an object body goes as JSON) or `calls[i].fail()`.
export function heldFetch() {
  const calls = [];
  const fetch = (url, init) =>
    new Promise((resolve, reject) => {
      calls.push({
        url,
        init,
        body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
        answer: ({ status = 200, body = '' } = {}) =>
          resolve(new Response(typeof body === 'string' ? body : JSON.stringify(body), { status })),
        fail: () => reject(new TypeError('network')),
      });
    });
  return { calls, io: { fetch, timeout: () => undefined } };
}

// Lets every settled promise run its continuations.
export const settle = () => new Promise((r) => setImmediate(r));

// The light document has no modal dialogs and no focus: give every dialog
// element `showModal`, `close` and `open`, and make `focus()` set the
// document's active element, as an engine does: not on an element that is
// not drawn.
export function addDialogsAndFocus(document) {
  let focused = document.body;
  Object.defineProperty(document, 'activeElement', { get: () => focused, configurable: true });
  const proto = Object.getPrototypeOf(document.body);
  const elementProto = Object.getPrototypeOf(proto);
  const drawn = (el) => {
    for (let at = el; at; at = at.parentElement) if (at.hidden === true || at.style?.display === 'none') return false;
    return true;
  };
  for (const p of [proto, elementProto]) {
    p.focus = function focus() { if (drawn(this)) focused = this; };
  }
  for (const d of document.querySelectorAll('dialog')) {
    d.open = false;
    d.showModal = () => { d.open = true; };
    d.close = () => { d.open = false; };
  }
}

// The main page's document as shipped.
export async function indexDocument() {
  const html = readFileSync(join(www, 'index.html'), 'utf8');
  const { document, window } = await parseHTML(html);
  addDialogsAndFocus(document);
  return { document, window };
}
