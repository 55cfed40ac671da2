// Session rules: expiry, when a token is due, the refresh request and its
// tries, renewal outcomes against the live record, single flight, and the
// main page's bindings with injected fetch, clock and timers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const tm = await importTs('www/murvel-app-shared/token-manager.ts');
const ps = await importTs('www/src/main/page-sessions.ts');

const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
const jwt = (claims) => `${b64url({ alg: 'none' })}.${b64url(claims)}.sig`;
const HOUR = 3_600_000;

// Timers that fire when the test says so, with a record of every delay asked for.
function fakeTimers() {
  const pending = [];
  return {
    pending,
    delays: [],
    setTimeout(fn, ms) { const t = { fn, ms }; pending.push(t); return t; },
    clearTimeout(t) { const i = pending.indexOf(t); if (i >= 0) pending.splice(i, 1); },
    fire(ms) { for (const t of pending.filter((x) => x.ms === ms)) { this.clearTimeout(t); t.fn(); } },
  };
}

// A service stand-in: answers in order from `answers` ([status, body] or 'network').
function fakeNet(answers, { autoPause = true } = {}) {
  const timers = fakeTimers();
  const requests = [];
  const net = {
    requests,
    timers,
    setTimeout: (fn, ms) => {
      if (autoPause && ms !== tm.REFRESH_TIMEOUT_MS) { timers.delays.push(ms); queueMicrotask(fn); return null; }
      return timers.setTimeout(fn, ms);
    },
    clearTimeout: (t) => timers.clearTimeout(t),
    fetch: async (url, init) => {
      requests.push({ url, init, body: init.body ? JSON.parse(init.body) : undefined });
      const next = answers.length > 1 ? answers.shift() : answers[0];
      if (next === 'network') throw new TypeError('network down');
      if (next === 'hang') return new Promise((_, reject) => init.signal.addEventListener('abort', () => reject(new Error('aborted'))));
      const [status, body] = next;
      return { ok: status >= 200 && status < 300, status, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)) };
    },
  };
  return net;
}

test('expiry: from the stored time, else the token, else none', () => {
  assert.equal(tm.jwtExpiresAt(jwt({ exp: 1000 })), 1_000_000);
  for (const bad of [jwt({}), jwt({ exp: 0 }), jwt({ exp: '5' }), 'a.%%%.c', 'nodots', '', null, 42]) {
    assert.equal(tm.jwtExpiresAt(bad), null, String(bad));
  }
  assert.equal(tm.sessionExpiresAt({ id: 'a', tokenExpiresAt: 5, accessToken: jwt({ exp: 1 }) }), 5);
  assert.equal(tm.sessionExpiresAt({ id: 'a', tokenExpiresAt: 0, accessToken: jwt({ exp: 1 }) }), 1000);
  assert.equal(tm.sessionExpiresAt({ id: 'a', accessToken: 'opaque' }), null);
});

test('due for renewal at 80% of the lifetime', () => {
  const t10 = Date.UTC(2026, 0, 1, 10);
  const ws = { id: 'a', refreshToken: 'r', tokenIssuedAt: t10, tokenExpiresAt: t10 + HOUR };
  const cases = [
    // [workspace, now, due]
    [ws, t10 + 47 * 60_000, false],
    [ws, t10 + 48 * 60_000, true],
    [{ ...ws, tokenIssuedAt: null }, t10 + HOUR - 12 * 60_000 - 1, false],
    [{ ...ws, tokenIssuedAt: null }, t10 + HOUR - 12 * 60_000, true],
    [{ ...ws, tokenExpiresAt: t10 - 1 }, t10, true],
    [{ ...ws, refreshToken: null }, t10 + HOUR, false],
    [{ id: 'a', refreshToken: 'r', accessToken: 'opaque' }, t10, false],
    [null, t10, false],
  ];
  for (const [w, now, due] of cases) assert.equal(tm.shouldRefresh(w, now), due, JSON.stringify([w, now - t10]));
  assert.equal(tm.secondsLeft({ id: 'a', tokenExpiresAt: 10_999 }, 1000), 9);
  assert.equal(tm.secondsLeft({ id: 'a', tokenExpiresAt: 500 }, 1000), 0);
  assert.equal(tm.secondsLeft({ id: 'a', accessToken: 'x' }, 1000), null);
});

test('refresh request: body, tries, pauses and which failures stop at once', async () => {
  const cases = [
    // [answers, requests, pauses, outcome (object or status)]
    [[[200, { accessToken: 'n' }]], 1, [], { accessToken: 'n' }],
    [[[500, ''], [200, { accessToken: 'n' }]], 2, [1000], { accessToken: 'n' }],
    [['network', [200, { accessToken: 'n' }]], 2, [1000], { accessToken: 'n' }],
    [[[500, ''], [502, '']], 2, [1000], 502],
    [[[401, '']], 1, [], 401],
    [[[400, '']], 1, [], 400],
    [[[200, 'not json']], 1, [], 'not json'],
  ];
  for (const [answers, count, pauses, outcome] of cases) {
    const net = fakeNet([...answers]);
    const what = JSON.stringify(answers);
    const result = await tm.refreshToken('https://a.example/', 'r1', undefined, net).then((v) => v, (e) => e);
    assert.equal(net.requests.length, count, what);
    assert.deepEqual(net.timers.delays, pauses, what);
    assert.equal(net.requests[0].url, 'https://a.example/api/v1/chat-users/refresh-token');
    assert.equal(net.requests[0].init.method, 'POST');
    assert.deepEqual(net.requests[0].init.headers, { 'Content-Type': 'application/json' });
    assert.deepEqual(net.requests[0].body, { refreshToken: 'r1' });
    if (typeof outcome === 'object') assert.deepEqual(result, outcome, what);
    else if (typeof outcome === 'number') {
      assert.equal(result.status, outcome, what);
      assert.equal(result.message, `Token refresh failed: ${outcome}`);
    } else assert.equal(result.status, undefined, what);
  }
});

test('refresh request: aborted after 10 s, then one more try', async () => {
  const net = fakeNet(['hang', [200, { accessToken: 'n' }]]);
  const p = tm.refreshToken('https://a.example', 'r1', undefined, net);
  await new Promise((r) => setImmediate(r));
  assert.equal(net.timers.pending[0].ms, 10_000);
  net.timers.fire(10_000);
  assert.deepEqual(await p, { accessToken: 'n' });
  assert.equal(net.requests.length, 2);
});

// The main page's bindings over a fake native side.
function mainPage(workspaces, answers, { now = 1_000_000, refuse = false, background } = {}) {
  const calls = [];
  const hooks = { handOvers: 0, statuses: [], logs: [] };
  const net = fakeNet(answers);
  const state = { workspaces, activeId: workspaces[0]?.id ?? null };
  const intervals = [];
  const sessions = ps.createPageSessions({
    state,
    updateWorkspaceTokens: async (args) => {
      calls.push(['update_workspace_tokens', args]);
      if (refuse) throw 'invalid args `expireInSeconds`';
      return null;
    },
    defaultBase: 'https://default.example',
    now: () => now,
    random: () => 0.5,
    net,
    setInterval: (fn, ms) => { intervals.push({ fn, ms }); return intervals.length; },
    clearInterval: (h) => { intervals[h - 1].cleared = true; },
    hooks: {
      handOver: () => hooks.handOvers++,
      setStatus: (text, s) => hooks.statuses.push([text, s]),
      displayName: (ws) => ws.name,
      devLog: (...a) => hooks.logs.push(a),
    },
    background,
  });
  return { sessions, state, calls, hooks, net, intervals };
}

const signedIn = (over = {}) => ({
  id: 'w1', linkCode: 'abc', name: 'Alpha', baseUrl: 'https://a.example/path', accessToken: 'a0', refreshToken: 'r0',
  tokenIssuedAt: 0, tokenExpiresAt: 1_000, userId: 'u', username: 'ann', ...over,
});

test('renewal outcomes on the main page, with what is stored and what the copy holds', async () => {
  const cases = [
    // [what, answers, refuse, outcome, update_workspace_tokens args or null, copy fields]
    ['rotation', [[200, { accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 3600 }]], false, 'ok',
      { id: 'w1', accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 3600 },
      { accessToken: 'a1', refreshToken: 'r1', tokenIssuedAt: 1_000_000, tokenExpiresAt: 4_600_000, failureCount: 0 }],
    ['fractional lifetime is floored', [[200, { accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 3600.5 }]], false, 'ok',
      { id: 'w1', accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 3600 }, { refreshToken: 'r1' }],
    ['quoted lifetime', [[200, { accessToken: 'a1', refreshToken: 'r1', expireInSeconds: '3600' }]], false, 'ok',
      { id: 'w1', accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 3600 }, { refreshToken: 'r1' }],
    ['numeric refresh token goes as null', [[200, { accessToken: 'a1', refreshToken: 99, expireInSeconds: -5 }]], false, 'ok',
      { id: 'w1', accessToken: 'a1', refreshToken: null, expireInSeconds: null },
      { accessToken: 'a1', refreshToken: 'r0', tokenIssuedAt: 0, tokenExpiresAt: 1_000 }],
    ['no access token in the answer', [[200, { refreshToken: 'r1' }]], false, 'later', null, { accessToken: 'a0', refreshToken: 'r0' }],
    ['numeric access token', [[200, { accessToken: 5 }]], false, 'later', null, { accessToken: 'a0' }],
    ['refused by the native side', [[200, { accessToken: 'a1', refreshToken: 'r1' }]], true, 'later',
      { id: 'w1', accessToken: 'a1', refreshToken: 'r1', expireInSeconds: null }, { accessToken: 'a0', refreshToken: 'r0' }],
    ['server error twice', [[500, '']], false, 'later', null, { accessToken: 'a0', refreshToken: 'r0' }],
    ['network', ['network'], false, 'later', null, { accessToken: 'a0' }],
    ['401 drops the session', [[401, '']], false, 'dead',
      { id: 'w1', accessToken: null, refreshToken: null, expireInSeconds: null },
      { accessToken: null, refreshToken: null, tokenExpiresAt: null, tokenIssuedAt: null, userId: null, username: null }],
    ['400 drops the session', [[400, '']], false, 'dead',
      { id: 'w1', accessToken: null, refreshToken: null, expireInSeconds: null }, { refreshToken: null }],
  ];
  for (const [what, answers, refuse, outcome, stored, copy] of cases) {
    const page = mainPage([signedIn()], answers, { refuse });
    assert.equal(await page.sessions.renew(page.state.workspaces[0]), outcome, what);
    assert.deepEqual(page.calls.map(([, a]) => a), stored ? [stored] : [], what);
    for (const [k, v] of Object.entries(copy)) assert.equal(page.state.workspaces[0][k], v, `${what}: ${k}`);
    assert.equal(page.net.requests[0].url, 'https://a.example/api/v1/chat-users/refresh-token', 'the workspace origin');
  }
});

test('a 401 after another window rotated the token, or after a log-out, gives "later" and clears nothing', async () => {
  for (const change of [{ refreshToken: 'rotated-elsewhere' }, { refreshToken: null }]) {
    let release;
    const page = mainPage([signedIn()], [[401, '']]);
    const gate = new Promise((r) => (release = r));
    const fetch = page.net.fetch;
    page.net.fetch = async (...a) => { await gate; return fetch(...a); };
    const pending = page.sessions.renew(page.state.workspaces[0]);
    Object.assign(page.state.workspaces[0], change);
    release();
    assert.equal(await pending, 'later');
    assert.deepEqual(page.calls, []);
    assert.equal(page.state.workspaces[0].accessToken, 'a0');
  }
  // The workspace went away meanwhile.
  const page = mainPage([signedIn()], [[200, { accessToken: 'a1' }]]);
  const pending = page.sessions.renew(page.state.workspaces[0]);
  page.state.workspaces.length = 0;
  assert.equal(await pending, 'later');
  assert.deepEqual(page.calls, []);
});

test('single flight: callers for one workspace share one request; the entry goes when it settles', async () => {
  const page = mainPage([signedIn(), signedIn({ id: 'w2', refreshToken: 'q0' })], [[200, { accessToken: 'a1', refreshToken: 'r1' }]]);
  const [a, b, c] = [page.sessions.renew(page.state.workspaces[0]), page.sessions.renew(page.state.workspaces[0]),
    page.sessions.renew(page.state.workspaces[1])];
  assert.equal(a, b, 'the same promise');
  assert.deepEqual(await Promise.all([a, b, c]), ['ok', 'ok', 'ok']);
  assert.equal(page.net.requests.length, 2, 'one per workspace');
  await page.sessions.renew(page.state.workspaces[0]);
  assert.equal(page.net.requests.length, 3, 'a later call renews again');
  const map = new Map();
  const failing = tm.singleFlight(map, 'k', async () => { throw new Error('x'); });
  await assert.rejects(failing);
  assert.equal(map.size, 0);
});

test('requestTokenRefresh answers', async () => {
  const cases = [
    // [workspaces, answers, result]
    [[signedIn()], [[200, { accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 60 }]],
      { ok: true, accessToken: 'a1', refreshToken: 'r1', expireInSeconds: 60, userId: 'u', username: 'ann' }],
    [[signedIn()], [[401, '']], { ok: false, dead: true }],
    [[signedIn()], [[503, '']], { ok: false, dead: false }],
    [[signedIn({ refreshToken: null })], [[200, {}]], { ok: false, dead: true }],
    [[], [[200, {}]], { ok: false, dead: true }],
  ];
  for (const [list, answers, result] of cases) {
    const page = mainPage(list, answers);
    assert.deepEqual(await page.sessions.requestTokenRefresh(), result, JSON.stringify(answers));
  }
  const page = mainPage([signedIn(), signedIn({ id: 'w2' })], [[200, { accessToken: 'a1' }]]);
  const pending = page.sessions.requestTokenRefresh();
  page.state.activeId = 'w2';
  assert.deepEqual(await pending, { ok: false, dead: false }, 'the active workspace changed meanwhile');
});

test('session payload and the hand-over guard', () => {
  const page = mainPage([signedIn({ tokenExpiresAt: 1_004_999 })], [[200, {}]]);
  const ws = page.state.workspaces[0];
  assert.deepEqual(page.sessions.sessionPayload(ws),
    { accessToken: 'a0', refreshToken: 'r0', expireInSeconds: 4, userId: 'u', username: 'ann' });
  assert.equal(page.sessions.isTokenExpired(ws), true, 'within 5 s of the expiry');
  assert.equal(page.sessions.isTokenExpired({ ...ws, tokenExpiresAt: 1_005_001 }), false);
  assert.equal(page.sessions.isTokenExpired({ ...ws, tokenExpiresAt: null, accessToken: 'opaque' }), false);
  assert.deepEqual(page.sessions.sessionPayload({ ...ws, tokenExpiresAt: null, accessToken: 'opaque', userId: '' }),
    { accessToken: 'opaque', refreshToken: 'r0', expireInSeconds: null, userId: null, username: 'ann' });
  assert.deepEqual(page.sessions.sessionPayload({ ...ws, accessToken: '' }), { accessToken: null });
});

test('refresh loop: period, due workspaces only, hand-over and the reconnecting notice', async () => {
  const page = mainPage(
    [signedIn(), signedIn({ id: 'w2', refreshToken: 'q0' }), signedIn({ id: 'w3', tokenExpiresAt: 10 * HOUR + 1_000_000 })],
    [[503, '']],
  );
  page.sessions.startTokenRefreshLoop();
  page.sessions.startTokenRefreshLoop();
  assert.equal(page.intervals.length, 2);
  assert.equal(page.intervals[0].cleared, true, 'starting again replaces the loop');
  assert.equal(page.intervals[1].ms, 67_500);
  for (let i = 1; i <= 3; i++) {
    await page.sessions.tick();
    assert.equal(page.state.workspaces[0].failureCount, i);
  }
  assert.equal(page.net.requests.length, 12, 'two due workspaces, two tries each, three ticks');
  assert.deepEqual(page.hooks.statuses, [['Alpha — reconnecting…', 'busy']], 'only the active workspace raises it');
  assert.deepEqual(page.hooks.logs[0], ['[TokenRefresh]', 'abc', 'failures:', 1]);
  page.net.fetch = async () => ({ ok: true, status: 200, text: async () => '{"accessToken":"a9","expireInSeconds":3600}' });
  await page.sessions.tick();
  assert.equal(page.state.workspaces[0].failureCount, 0);
  assert.equal(page.hooks.handOvers, 1, 'a renewal of the active workspace hands over again');
});

test('refresh loop: the active workspace renews at once, the others in the background queue, if still due in their turn', async () => {
  const turns = [];
  const background = { run: (task) => new Promise((resolve, reject) => turns.push(() => task().then(resolve, reject))) };
  const page = mainPage(
    [signedIn(), signedIn({ id: 'w2', refreshToken: 'q0' }), signedIn({ id: 'w3', refreshToken: 's0' })],
    [[200, { accessToken: 'n', expireInSeconds: 3600 }]],
    { background },
  );
  const ticked = page.sessions.tick();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(page.net.requests.map((r) => r.body.refreshToken), ['r0'], 'only the active one goes out at once');
  assert.equal(turns.length, 2);
  // Renewed elsewhere meanwhile (a sign-in in its pop-out, say): not due any more.
  page.state.workspaces[2].tokenIssuedAt = 1_000_000;
  page.state.workspaces[2].tokenExpiresAt = 1_000_000 + HOUR;
  await turns[0]();
  await turns[1]();
  await ticked;
  assert.deepEqual(page.net.requests.map((r) => r.body.refreshToken), ['r0', 'q0']);
  assert.equal(page.state.workspaces[1].accessToken, 'n');
  assert.equal(page.hooks.handOvers, 1);
});

test('revocation: keep-alive logout with the Bearer token, never reports', async () => {
  const seen = [];
  tm.revokeChatUserToken('https://a.example', 'tok', async (url, init) => { seen.push([url, init]); throw new Error('x'); });
  tm.revokeChatUserToken('', 'tok', async () => seen.push('no'));
  tm.revokeChatUserToken('https://a.example', null, async () => seen.push('no'));
  assert.doesNotThrow(() => tm.revokeChatUserToken('https://a.example', 't', () => { throw new Error('sync'); }));
  await new Promise((r) => setImmediate(r));
  assert.equal(seen.length, 1);
  assert.equal(seen[0][0], 'https://a.example/api/v1/chat-users/logout');
  assert.deepEqual(seen[0][1], { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok' }, keepalive: true });
});
