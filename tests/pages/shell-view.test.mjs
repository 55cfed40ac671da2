// Document drawing of the pages over a real DOM (linkedom): badge, views,
// status bar timing with an injected clock, title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, parseHTML } from './bundle.mjs';

const sv = await importTs('www/murvel-app-shared/shell-view.ts');

const MARKUP = `<!doctype html><html><head><title>x</title></head><body>
  <span class="titlebar__title"></span>
  <div id="frame-back"></div>
  <div id="empty-state"></div>
  <div id="loading-state"><span id="loading-logo"></span><span id="loading-text"></span></div>
  <div id="error-state"><h2 id="error-state-title"></h2><p id="error-state-message"></p><code id="error-state-code"></code><p id="error-state-note"></p></div>
  <iframe id="chat-frame"></iframe>
  <footer class="statusbar"><span id="status-connection"></span><span id="status-text"></span></footer>
</body></html>`;

// A clock and timer queue the test moves by hand.
function fakeTime() {
  let t = 0;
  const timers = [];
  return {
    now: () => t,
    setTimeout: (fn, ms) => { timers.push({ at: t + ms, fn }); },
    advanceTo(target) {
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > target) break;
        const next = timers.shift();
        t = next.at;
        next.fn();
      }
      t = target;
    },
    pending: () => timers.length,
  };
}

async function view() {
  const { document } = await parseHTML(MARKUP);
  const time = fakeTime();
  return { document, time, v: sv.createShellView({ document, now: time.now, setTimeout: time.setTimeout }) };
}

test('paintBadge: kind over colour, logo over either, initials when the logo fails, text only', async () => {
  const { document, Event: DomEvent } = await parseHTML(MARKUP);
  const el = document.getElementById('loading-logo');
  sv.paintBadge(el, { id: '1', name: 'acme', kind: 'team', primaryColor: '#D2400B' }, true);
  assert.equal(el.getAttribute('data-kind'), 'team');
  assert.equal(el.style.backgroundColor, '');
  assert.equal(el.textContent, 'AC');
  sv.paintBadge(el, { id: '1', name: 'north star', primaryColor: '#7C7C7C' }, true);
  assert.equal(el.hasAttribute('data-kind'), false);
  assert.equal(el.getAttribute('data-on'), 'dark');
  assert.ok(el.style.backgroundColor);
  sv.paintBadge(el, { id: '1', name: 'north star', kind: 'team', primaryColor: '#7C7C7C' }, false);
  assert.equal(el.hasAttribute('data-kind'), false);
  assert.equal(el.hasAttribute('data-on'), false);
  assert.equal(el.style.backgroundColor, '');
  sv.paintBadge(el, { id: '1', name: '<img src=x onerror=alert(1)>' }, true);
  assert.equal(el.children.length, 0);
  assert.equal(el.textContent, '<S');
  sv.paintBadge(el, { id: '1', name: 'Logo Co', logo: 'https://cdn.example/l.png' }, true);
  const img = el.querySelector('img');
  assert.equal(img.getAttribute('src'), 'https://cdn.example/l.png');
  assert.equal(img.getAttribute('alt'), '');
  assert.equal(img.getAttribute('draggable'), 'false');
  img.dispatchEvent(new DomEvent('error'));
  assert.equal(el.querySelector('img'), null);
  assert.equal(el.textContent, 'LC');
});

test('setView shows one view and fills the loading and error texts', async () => {
  const { document, v } = await view();
  const hidden = (id) => document.getElementById(id).hasAttribute('hidden');
  v.setView('error');
  assert.deepEqual(['empty-state', 'loading-state', 'error-state', 'chat-frame', 'frame-back'].map(hidden), [true, true, false, true, true]);
  assert.equal(document.getElementById('error-state-title').textContent, "Can't reach this workspace");
  assert.equal(document.getElementById('error-state-message').textContent, "You're offline or the link is down. Your other workspaces still work.");
  assert.equal(hidden('error-state-code'), true);
  v.setView('error', { title: '<b>T</b>', message: 'M', code: 'HTTP 503' });
  assert.equal(document.getElementById('error-state-title').textContent, '<b>T</b>');
  assert.equal(document.getElementById('error-state-title').children.length, 0);
  assert.equal(hidden('error-state-code'), false);
  assert.equal(document.getElementById('error-state-code').textContent, 'HTTP 503');
  assert.equal(hidden('error-state-note'), true);
  v.setView('error', { message: 'M', note: 'Tried again at 14:05.' });
  assert.equal(hidden('error-state-note'), false);
  assert.equal(document.getElementById('error-state-note').textContent, 'Tried again at 14:05.');
  v.setView('error', { message: 'M' });
  assert.equal(hidden('error-state-note'), true);
  v.setView('loading', { workspace: { id: '1', name: '<i>Acme</i>', primaryColor: '#D2400B' } });
  assert.equal(hidden('loading-state'), false);
  assert.equal(document.getElementById('loading-text').textContent, 'Opening <i>Acme</i>…');
  assert.equal(document.getElementById('loading-logo').getAttribute('data-on'), 'light');
  document.getElementById('frame-back').removeAttribute('hidden');
  v.setView('frame');
  assert.equal(hidden('chat-frame'), false);
  assert.equal(hidden('frame-back'), false);
});

test('status bar: notices at 0 s and 3 s, a routine refresh at 6 s', async () => {
  const { document, time, v } = await view();
  const bar = document.querySelector('.statusbar');
  const visible = () => !bar.hasAttribute('hidden');
  v.paintStatusBar();
  assert.equal(visible(), false);
  v.setStatus('Saved');
  assert.equal(document.getElementById('status-connection').getAttribute('data-state'), 'ok');
  assert.equal(visible(), true);
  time.advanceTo(3000);
  v.setStatus('Copied', 'busy');
  time.advanceTo(6000);
  v.routineStatus(() => v.setStatus('Connected · 2 workspaces'));
  assert.equal(document.getElementById('status-text').textContent, 'Connected · 2 workspaces');
  time.advanceTo(7999);
  assert.equal(visible(), true);
  time.advanceTo(8049);
  assert.equal(visible(), true);
  time.advanceTo(8051);
  assert.equal(visible(), false);
  assert.equal(time.pending(), 0);
});

test('status bar: down or not quiet keeps it visible; a failing routine clears its mark', async () => {
  const { document, time, v } = await view();
  const bar = document.querySelector('.statusbar');
  const visible = () => !bar.hasAttribute('hidden');
  v.setStatus('Offline', 'down');
  time.advanceTo(60_000);
  assert.equal(visible(), true);
  v.routineStatus(() => v.setStatus('Ready'));
  assert.equal(visible(), false);
  v.setStatusQuiet(false);
  assert.equal(visible(), true);
  v.setStatusQuiet(true);
  assert.throws(() => v.routineStatus(() => { throw new Error('boom'); }), /boom/);
  v.setStatus('A notice');
  time.advanceTo(60_000 + 4000);
  assert.equal(visible(), true);
  const { document: bare, time: t2 } = { document: (await parseHTML('<html><body></body></html>')).document, time: fakeTime() };
  sv.createShellView({ document: bare, now: t2.now, setTimeout: t2.setTimeout }).setStatus('no bar');
});

test('setTitle writes the title element and the document title as text', async () => {
  const { document, v } = await view();
  v.setTitle('<b>Acme</b> — Tarnivelle');
  assert.equal(document.querySelector('.titlebar__title').textContent, '<b>Acme</b> — Tarnivelle');
  assert.equal(document.querySelector('.titlebar__title').children.length, 0);
  assert.equal(document.title, '<b>Acme</b> — Tarnivelle');
});
