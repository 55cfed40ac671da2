// The live link check on a light document: painting, the typing pause,
// stale answers and the submit rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeTimers, heldFetch, lightDom, settle, type } from './page-kit.mjs';

const ui = await importTs('www/murvel-app-shared/link-check-ui.ts');
const BASE = 'http://127.0.0.1:7100';

async function rig() {
  const { document } = await lightDom('<input id="in"><p id="out"></p>');
  const input = document.getElementById('in');
  const output = document.getElementById('out');
  const timers = fakeTimers();
  const net = heldFetch();
  const changes = [];
  const checker = ui.createLinkChecker({
    input, output, timers, io: net.io, getBaseUrl: () => BASE, onChange: (r) => changes.push(r && r.status),
  });
  return { document, input, output, timers, net, changes, checker };
}

test('renderLookup paints each kind of line', async () => {
  const { document } = await lightDom('<p id="o"></p>');
  const o = document.getElementById('o');
  const link = { name: '<b>Team</b>', memberCount: 2, customDomain: true, host: 'help.acme.example' };
  const cases = [
    ['checking', null, 'Checking the link…', '.spinner'],
    [{ status: 'found', link }, 'success', 'Found <b>Team</b> · 2 members · help.acme.example', 'svg.icon path[d="m5 12 5 5 9-10"]'],
    [{ status: 'not-found', host: 'h.example', linkCode: 'abcd' }, 'danger', 'No chat link "abcd" on h.example. Check the code and try again.', 'svg.icon circle'],
    [{ status: 'inactive', link: { name: 'T' } }, 'warning', 'T is switched off by its owner right now.', 'svg.icon'],
  ];
  for (const [what, tone, text, selector] of cases) {
    ui.renderLookup(o, what);
    assert.equal(o.getAttribute('data-tone'), tone, text);
    assert.equal(o.textContent, text);
    assert.ok(o.querySelector(selector), selector);
  }
  ui.renderLookup(o, { status: 'found', link });
  assert.equal(o.querySelector('b').textContent, '<b>Team</b>', 'the name stays text');
  ui.renderLookup(o, null);
  assert.equal(o.textContent, '');
  assert.equal(o.hasAttribute('data-tone'), false);
});

test('"abcd" then "e" within 450 ms gives one look-up, for the five characters', async () => {
  const r = await rig();
  type(r.input, 'abcd');
  r.timers.advance(300);
  type(r.input, 'abcde');
  r.timers.advance(449);
  assert.equal(r.net.calls.length, 0);
  r.timers.advance(1);
  assert.equal(r.net.calls.length, 1);
  assert.equal(r.net.calls[0].url, `${BASE}/api/v1/external/chat-links/abcde/info`);
  assert.equal(r.input.getAttribute('aria-busy'), 'true');
  assert.equal(r.output.textContent, 'Checking the link…');
  r.net.calls[0].answer({ body: { name: 'Team', memberCount: 1 } });
  await settle();
  assert.equal(r.output.textContent, 'Found Team · 1 member');
  assert.equal(r.input.getAttribute('aria-invalid'), 'false');
  assert.equal(r.input.hasAttribute('aria-busy'), false);
  assert.deepEqual(r.changes, [null, null, 'found']);
});

test('text that does not resolve is worded without a request', async () => {
  const r = await rig();
  type(r.input, 'abc');
  r.timers.advance(450);
  await settle();
  assert.equal(r.net.calls.length, 0);
  assert.equal(r.output.textContent, "That doesn't look like a chat link or code.");
  assert.deepEqual(r.changes, [null, 'invalid']);
});

test('a late answer after reset is neither shown nor passed on', async () => {
  const r = await rig();
  type(r.input, 'team1');
  r.timers.advance(450);
  r.checker.reset();
  assert.equal(r.input.value, '');
  r.net.calls[0].answer({ body: { name: 'Team' } });
  await settle();
  assert.equal(r.output.textContent, '');
  assert.equal(r.input.hasAttribute('aria-busy'), false);
  assert.equal(r.input.hasAttribute('aria-invalid'), false);
  assert.deepEqual(r.changes, [null, null]);
});

test('clearing or retyping while a look-up runs voids it', async () => {
  const r = await rig();
  type(r.input, 'team1');
  r.timers.advance(450);
  type(r.input, '');
  assert.equal(r.input.hasAttribute('aria-busy'), false);
  r.net.calls[0].answer({ body: { name: 'Team' } });
  await settle();
  assert.equal(r.output.textContent, '');

  type(r.input, 'team2');
  r.timers.advance(450);
  type(r.input, 'team22');
  r.net.calls[1].answer({ body: { name: 'Old' } });
  await settle();
  assert.notEqual(r.output.textContent, 'Found Old', 'an answer for the old text is not shown');
  assert.deepEqual(r.changes, [null, null, null, null]);
});

test('submit reuses only a settled result for identical text', async () => {
  const r = await rig();
  type(r.input, 'team1');
  r.timers.advance(450);
  // still running: submit checks again
  const early = r.checker.submit();
  assert.equal(r.net.calls.length, 2);
  r.net.calls[0].answer({ status: 404 });
  r.net.calls[1].answer({ body: { name: 'Team' } });
  assert.equal((await early).status, 'found');
  // settled: the same text is answered from memory
  assert.equal((await r.checker.submit()).status, 'found');
  assert.equal(r.net.calls.length, 2);
  // further typing: checked again at once, without waiting for the pause
  type(r.input, 'team12');
  const later = r.checker.submit();
  assert.equal(r.net.calls.length, 3);
  assert.equal(r.timers.size, 0, 'the pending timer is cancelled');
  r.net.calls[2].answer({ status: 404 });
  assert.equal((await later).status, 'not-found');
  assert.equal(r.input.getAttribute('aria-invalid'), 'true');
});
