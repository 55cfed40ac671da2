// The link-click handling: which clicks go to the desktop's handler, and the
// bundled copy that the opener plugin injects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { importTs, pageDist, stubFetch } from './bundle.mjs';

const { shouldOpenExternally, installOpenerClicks } = await importTs('framework/js/opener-clicks.ts');

const plain = { defaultPrevented: false, button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false };
const blank = (href) => ({ href, target: '_blank' });
const self = (href) => ({ href, target: '' });

test('click decision table', () => {
  const cases = [
    // [what, click, anchor, expected]
    ['target _blank https', {}, blank('https://example.com/a'), true],
    ['target _blank http', {}, blank('http://example.com/'), true],
    ['target _blank mailto', {}, blank('mailto:someone@example.com'), true],
    ['target _blank tel', {}, blank('tel:+123'), true],
    ['ctrl-click same-window https', { ctrlKey: true }, self('https://example.com/'), true],
    ['shift-click same-window https', { shiftKey: true }, self('https://example.com/'), true],
    ['plain click same-window https', {}, self('https://example.com/'), false],
    ['target _blank javascript:', {}, blank('javascript:alert(1)'), false],
    ['target _blank file:', {}, blank('file:///etc/passwd'), false],
    ['target _blank ftp:', {}, blank('ftp://example.com/'), false],
    ['target _blank app page', {}, blank('app://localhost/index.html'), false],
    ['ctrl-click data:', { ctrlKey: true }, self('data:text/html,x'), false],
    ['target _blank unparsable', {}, blank('not a url'), false],
    ['target _blank empty href', {}, blank(''), false],
    ['no anchor', {}, null, false],
    ['middle button', { button: 1 }, blank('https://example.com/'), false],
    ['secondary button', { button: 2 }, blank('https://example.com/'), false],
    ['meta held', { metaKey: true }, blank('https://example.com/'), false],
    ['alt held', { altKey: true }, blank('https://example.com/'), false],
    ['ctrl with meta', { ctrlKey: true, metaKey: true }, self('https://example.com/'), false],
    ['already handled', { defaultPrevented: true }, blank('https://example.com/'), false],
    ['other named target', {}, { href: 'https://example.com/', target: 'frame1' }, false],
  ];
  for (const [what, click, anchor, expected] of cases) {
    assert.equal(shouldOpenExternally({ ...plain, ...click }, anchor), expected, what);
  }
});

// A click as the window's listener sees it: the path from the clicked node
// outwards, and whether the default was prevented.
function clickEvent(path, extra = {}) {
  const e = { ...plain, ...extra, composedPath: () => path };
  e.preventDefault = () => { e.defaultPrevented = true; };
  return e;
}

function fakeWindow() {
  const handlers = [];
  return {
    handlers,
    addEventListener: (type, fn) => { if (type === 'click') handlers.push(fn); },
  };
}

const span = { tagName: 'SPAN' };
const link = (href, target = '') => ({ tagName: 'A', href, target });

test('installed listener prevents the default and hands the address to the opener', async () => {
  const calls = stubFetch({ status: 200, body: 'null' });
  const win = fakeWindow();
  installOpenerClicks(win);
  installOpenerClicks(win);  // a second install adds nothing
  assert.equal(win.handlers.length, 1);

  const taken = clickEvent([span, link('https://example.com/x', '_blank'), { tagName: 'BODY' }]);
  win.handlers[0](taken);
  assert.equal(taken.defaultPrevented, true);

  const left = clickEvent([link('https://example.com/y')]);
  win.handlers[0](left);
  assert.equal(left.defaultPrevented, false);

  await new Promise((r) => setImmediate(r));
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'ipc://localhost/plugin%3Aopener%7Copen_url');
  assert.equal(calls[0].init.method, 'POST');
  assert.deepEqual(calls[0].init.headers, { 'Content-Type': 'application/json' });
  assert.deepEqual(calls[0].body, { url: 'https://example.com/x' });
});

test('a failing channel does not surface as an unhandled rejection', async () => {
  globalThis.fetch = async () => { throw new TypeError('Load failed'); };
  const win = fakeWindow();
  installOpenerClicks(win);
  win.handlers[0](clickEvent([link('mailto:a@example.com')], { ctrlKey: true }));
  await new Promise((r) => setImmediate(r));
});

test('the bundled standalone script installs itself and opens links', async () => {
  const source = readFileSync(join(pageDist, '..', 'opener-clicks.js'), 'utf8');
  const calls = [];
  const win = fakeWindow();
  win.top = win;
  const context = {
    window: win,
    URL,
    JSON,
    Symbol,
    fetch: async (url, init) => { calls.push({ url, init }); return { ok: true }; },
  };
  vm.runInNewContext(source, context);
  assert.equal(win.handlers.length, 1);
  const e = clickEvent([link('tel:+4912345', '_blank')]);
  win.handlers[0](e);
  assert.equal(e.defaultPrevented, true);
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'ipc://localhost/plugin%3Aopener%7Copen_url');
  assert.equal(calls[0].init.body, JSON.stringify({ url: 'tel:+4912345' }));
});

test('the bundled script leaves frames alone', () => {
  const source = readFileSync(join(pageDist, '..', 'opener-clicks.js'), 'utf8');
  const win = fakeWindow();
  win.top = fakeWindow();
  vm.runInNewContext(source, { window: win, URL, JSON, Symbol, fetch: async () => ({}) });
  assert.equal(win.handlers.length, 0);
});
