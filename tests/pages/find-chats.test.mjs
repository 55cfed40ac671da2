// Find my chats: the identifier, the look-up over a fetch stand-in, its
// wording, and the dialog logic on a light document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { heldFetch, lightDom, settle, type } from './page-kit.mjs';

const find = await importTs('www/murvel-app-shared/chat-home.ts');
const ui = await importTs('www/murvel-app-shared/find-chats-ui.ts');
const BASE = 'http://127.0.0.1:7100';

test('normalizeIdentifier', () => {
  const emoji = '\u{1F600}';
  const cases = [
    ['  alice@example.com ', 'alice@example.com'],
    ['@alice', 'alice'],
    ['@@alice', '@alice'],
    ['al ice', ''],
    ['al\tice', ''],
    ['', ''],
    ['   ', ''],
    [7, ''],
    ['a'.repeat(254), 'a'.repeat(254)],
    ['a'.repeat(255), ''],
    ['@' + 'a'.repeat(254), ''],
    // the limit counts code points, not UTF-16 units
    [emoji.repeat(254), emoji.repeat(254)],
    [emoji.repeat(255), ''],
  ];
  for (const [input, expected] of cases) assert.equal(find.normalizeIdentifier(input), expected, String(input).slice(0, 20));
});

// Runs findMyLinks with one answer and returns the result and the request.
async function lookUp(typed, answer, base = BASE) {
  const net = heldFetch();
  const pending = find.findMyLinks(base, typed, net.io);
  await settle();
  const call = net.calls[0];
  if (call) {
    if (answer === 'fail') call.fail();
    else call.answer(answer);
  }
  return { result: await pending, call };
}

test('findMyLinks over a fetch stand-in', async () => {
  const none = (id) => ({ status: 'none', message: `No chats found for ${id}.` });
  const cases = [
    ['array of rows', '@alice', { body: [{ code: 'team1', name: ' Team One ' }, { code: 'team2' }] },
      { status: 'found', links: [{ linkCode: 'team1', name: 'Team One' }, { linkCode: 'team2', name: 'team2' }] }],
    ['data with a repeat and a bad code', 'alice', { body: { data: [{ code: 'team1', name: 'A' }, { code: 'bad!code', name: 'B' }, { code: 'team1', name: 'C' }, null] } },
      { status: 'found', links: [{ linkCode: 'team1', name: 'A' }] }],
    ['only invalid codes', 'alice', { body: [{ code: 'x'.repeat(65) }, { name: 'n' }] }, none('alice')],
    ['empty array', 'alice', { body: [] }, none('alice')],
    ['404 with a message', 'alice', { status: 404, body: { message: 'Nobody by that name.' } }, { status: 'none', message: 'Nobody by that name.' }],
    ['404 without a body', 'alice', { status: 404 }, none('alice')],
    ['400 with an empty message', 'alice', { status: 400, body: { message: '' } }, none('alice')],
    ['429', 'alice', { status: 429 }, { status: 'server-error', message: 'Too many tries. Wait a minute and try again.' }],
    ['500 with a message', 'alice', { status: 500, body: { message: 'boom' } }, { status: 'server-error' }],
    ['non-JSON 200', 'alice', { body: '<html>' }, none('alice')],
    ['network failure or time-out', 'alice', 'fail', { status: 'network' }],
  ];
  for (const [what, typed, answer, expected] of cases) {
    const { result, call } = await lookUp(typed, answer);
    assert.deepEqual(result, expected, what);
    assert.equal(call.url, `${BASE}/api/v1/chat-users/find-my-links`, what);
    assert.equal(call.init.method, 'POST');
    assert.equal(call.init.cache, 'no-store');
    assert.equal(call.init.headers['Content-Type'], 'application/json');
  }
  assert.deepEqual((await lookUp('@alice', { body: [] })).call.body, { identifier: 'alice' });
  for (const [typed, base, expected] of [['a b', BASE, 'invalid'], ['', BASE, 'invalid'], ['alice', '', 'network']]) {
    const { result, call } = await lookUp(typed, 'fail', base);
    assert.deepEqual(result, { status: expected }, typed);
    assert.equal(call, undefined, 'no request');
  }
});

test('findMyLinks time-out ends as network', async () => {
  const io = {
    timeout: () => AbortSignal.abort(),
    fetch: (url, init) => new Promise((_, reject) => {
      if (init.signal.aborted) reject(init.signal.reason);
      init.signal.addEventListener('abort', () => reject(init.signal.reason));
    }),
  };
  assert.deepEqual(await find.findMyLinks(BASE, 'alice', io), { status: 'network' });
});

test('describeFind', () => {
  const cases = [
    [{ status: 'found', links: [{}] }, 'success', 'Found 1 chat link'],
    [{ status: 'found', links: [{}, {}, {}] }, 'success', 'Found 3 chat links'],
    [{ status: 'none', message: 'No chats found for al.' }, 'warning', 'No chats found for al.'],
    [{ status: 'none' }, 'warning', 'No chats found.'],
    [{ status: 'invalid' }, 'danger', 'Type the email or handle you joined with.'],
    [{ status: 'network' }, 'danger', "Can't reach Tarnivelle. Check your connection and try again."],
    [{ status: 'server-error', message: 'Too many tries. Wait a minute and try again.' }, 'danger', 'Too many tries. Wait a minute and try again.'],
    [{ status: 'server-error' }, 'danger', 'Something went wrong. Try again in a moment.'],
  ];
  for (const [result, tone, text] of cases) assert.deepEqual(find.describeFind(result), { tone, text }, text);
});

async function dialog() {
  const { document, window } = await lightDom('<form id="f"><input id="i"><p id="o"></p><ul id="l"></ul></form>');
  const net = heldFetch();
  const picks = [];
  const results = [];
  const el = (id) => document.getElementById(id);
  const logic = ui.createFindChats({
    form: el('f'), input: el('i'), output: el('o'), list: el('l'), io: net.io,
    getBaseUrl: () => BASE, getKnownCodes: () => ['team2'],
    onPick: (link) => picks.push(link), onResult: (r) => results.push(r && r.status),
  });
  return { document, window, net, picks, results, logic, input: el('i'), output: el('o'), list: el('l'), form: el('f') };
}

test('find dialog: submit, rows, picks', async () => {
  const d = await dialog();
  type(d.input, '@me');
  const ev = new d.window.Event('submit', { cancelable: true });
  d.form.dispatchEvent(ev);
  assert.equal(ev.defaultPrevented, true, 'the form does not submit itself');
  assert.equal(d.output.textContent, 'Looking for your chats…');
  assert.ok(d.output.querySelector('.spinner[aria-hidden="true"]'));
  assert.equal(d.input.getAttribute('aria-busy'), 'true');
  d.net.calls[0].answer({ body: [{ code: 'team1', name: '<i>North</i> Star' }, { code: 'team2', name: 'Beta' }] });
  await settle();
  assert.equal(d.output.getAttribute('data-tone'), 'success');
  assert.equal(d.output.textContent, 'Found 2 chat links');
  assert.equal(d.input.getAttribute('aria-invalid'), 'false');
  assert.equal(d.input.hasAttribute('aria-busy'), false);
  const rows = [...d.list.querySelectorAll('li > button.findrow')];
  assert.deepEqual(rows.map((b) => b.getAttribute('aria-label')), ['Open <i>North</i> Star', 'Open Beta, already on this device']);
  assert.deepEqual(rows.map((b) => b.querySelector('.findrow__go').textContent), ['Add', 'Open']);
  assert.deepEqual(rows.map((b) => b.querySelector('.meta').textContent), ['/in/team1', '/in/team2 · on this device']);
  assert.deepEqual(rows.map((b) => b.querySelector('.tile.tile--sm').textContent), ['<S', 'BE']);
  assert.equal(rows[0].querySelector('b').textContent, '<i>North</i> Star', 'the name stays text');
  assert.equal(rows[0].querySelector('i'), null);
  rows[1].click();
  assert.deepEqual(d.picks, [{ linkCode: 'team2', name: 'Beta' }]);
  assert.deepEqual(d.logic.last(), { status: 'found', links: [{ linkCode: 'team1', name: '<i>North</i> Star' }, { linkCode: 'team2', name: 'Beta' }] });
  assert.deepEqual(d.results, ['found']);
});

test('find dialog: an older run and a run before reset go stale', async () => {
  const d = await dialog();
  type(d.input, 'first');
  const first = d.logic.run();
  type(d.input, 'second');
  const second = d.logic.run();
  d.net.calls[1].answer({ status: 404 });
  await second;
  d.net.calls[0].answer({ body: [{ code: 'team1' }] });
  assert.equal((await first).status, 'found');
  assert.equal(d.output.textContent, 'No chats found for second.');
  assert.equal(d.list.children.length, 0);
  assert.equal(d.input.getAttribute('aria-invalid'), 'true');

  const third = d.logic.run();
  d.logic.reset();
  d.net.calls[2].answer({ body: [{ code: 'team1' }] });
  await third;
  assert.equal(d.output.textContent, '');
  assert.equal(d.logic.last(), null);
  assert.equal(d.input.hasAttribute('aria-busy'), false);
  assert.deepEqual(d.results, ['none', null]);
});
