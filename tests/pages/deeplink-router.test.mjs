// Deep-link rules: parsing in rule order, trust, repeats, the calendar gate
// and the plans of the calendar hand-back and the call join.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const dl = await importTs('www/murvel-app-shared/deeplink-router.ts');

const long = (n, c = 'a') => c.repeat(n);

test('parseDeepLink: rules in order', () => {
  const calCode = long(24, 'C');
  const cases = [
    [undefined, null],
    [42, null],
    ['', null],
    // 1: calendar hand-back, code or error, at most 300 characters
    [`tarnivelle://calendar-sync/done?code=${calCode}`, { kind: 'calendarSync', code: calCode }],
    ['tarnivelle://calendar-sync/done?error=access_denied', { kind: 'calendarSync', error: 'access_denied' }],
    ['tarnivelle://calendar-sync/done?code=short', null],
    [`tarnivelle://calendar-sync/done?code=${long(200)}`, { kind: 'calendarSync', code: long(200) }],
    [`tarnivelle://calendar-sync/done?code=${long(201)}`, null],
    // 2: widget
    ['tarnivelle://widget/team1', { kind: 'chat', linkCode: 'team1', conversationId: null, fromWidget: true }],
    ['tarnivelle://widget/team1/c9/', { kind: 'chat', linkCode: 'team1', conversationId: 'c9', fromWidget: true }],
    // 3, 4: open and chat; no length limit on the code
    ['murvel://open/demo', { kind: 'chat', linkCode: 'demo', conversationId: null }],
    [`murvel://open/${long(80)}`, { kind: 'chat', linkCode: long(80), conversationId: null }],
    ['murvel://chat/team1', { kind: 'chat', linkCode: 'team1', conversationId: null }],
    ['murvel://chat/team1/c1', { kind: 'chat', linkCode: 'team1', conversationId: 'c1' }],
    // 5: account paths, up to three segments; a fourth falls through and matches nothing
    ['murvel://my', { kind: 'my', path: '/my' }],
    ['murvel://my/a/b/c', { kind: 'my', path: '/my/a/b/c' }],
    ['murvel://my/settings/', { kind: 'my', path: '/my/settings' }],
    ['murvel://my/a/b/c/d', null],
    // 6, 7
    ['murvel://chats', { kind: 'chats', linkCode: null }],
    ['murvel://chats/', { kind: 'chats', linkCode: null }],
    ['murvel://vorn/abc', { kind: 'vorn', conversationCode: 'abc' }],
    ['murvel://vorn/abc?link=team1', { kind: 'vorn', conversationCode: 'abc', linkCode: 'team1' }],
    ['murvel://vorn/abc?link=bad!code', null],
    // 8, 9: the second scheme stops after its own forms
    ['tarnivelle://in/abc/chat?conv=xyz', { kind: 'chat', linkCode: 'abc', conversationId: 'xyz' }],
    ['tarnivelle://in/abc/chat/', { kind: 'chat', linkCode: 'abc', conversationId: null }],
    ['tarnivelle://in/abc', null],
    ['TARNIVELLE://go/chats', null],
    ['tarnivelle://x/in/abc', null],
    // the first scheme falls through to the path rules, read by its path
    ['murvel://x/in/abc?conv=c2', { kind: 'chat', linkCode: 'abc', conversationId: 'c2' }],
    ['murvel://host/go/chats?chatLinkCode=team1', { kind: 'chats', linkCode: 'team1' }],
    // 10 to 13 on https links
    ['https://h.example/go/chats?chatLinkCode=team1', { kind: 'chats', linkCode: 'team1' }],
    ['https://h.example/go/chats/x?chatLinkCode=bad!', { kind: 'chats', linkCode: null }],
    ['https://h.example/go/chatsx', null],
    ['https://h.example/my/settings/', { kind: 'my', path: '/my/settings' }],
    ['https://h.example/vorn/room1?link=team1', { kind: 'vorn', conversationCode: 'room1', linkCode: 'team1' }],
    ['https://h.example/vorn/room1/', null],
    ['https://h.example/x/in/team1/app?conv=c3', { kind: 'chat', linkCode: 'team1', conversationId: 'c3' }],
    // The conversation of the generic form passes the same check as the scheme forms'.
    ['https://h.example/in/team1?conv=a%22%3E%3Cimg%20src%3Dx%3E', { kind: 'chat', linkCode: 'team1', conversationId: null }],
    [`https://h.example/in/team1?conv=${'c'.repeat(65)}`, { kind: 'chat', linkCode: 'team1', conversationId: null }],
    ['https://h.example/in/team1?conv=', { kind: 'chat', linkCode: 'team1', conversationId: null }],
    ['https://h.example/other', null],
    ['not a url', null],
  ];
  for (const [input, expected] of cases) {
    assert.deepEqual(dl.parseDeepLink(input), expected, String(input));
  }
});

test('isTrustedDeepLink', () => {
  const ctx = { hosts: ['go.first.example'], origins: new Set(['http://127.0.0.1:7100', 'https://own.example:8443']) };
  const cases = [
    ['murvel://chat/x', true],
    ['MURVEL://chat/x', true],
    ['tarnivelle://in/a/chat', true],
    ['https://go.first.example/go/chats', true],
    ['https://own.example:8443/in/a', true],
    ['https://own.example/in/a', false],
    ['https://elsewhere.example/in/a', false],
    ['http://go.first.example/in/a', false],
    ['http://127.0.0.1:7100/in/a', false],
    ['ftp://go.first.example/', false],
    ['javascript:alert(1)', false],
    ['no url', false],
    [null, false],
  ];
  for (const [url, expected] of cases) assert.equal(dl.isTrustedDeepLink(url, ctx), expected, String(url));
});

test('de-duplicator on an injected clock: 0 fresh, 3000 not, 4000 fresh', () => {
  let t = 0;
  const fresh = dl.createDeepLinkDeduper(undefined, () => t);
  const steps = [
    [0, 'murvel://chat/a', true],
    [0, 'murvel://chat/b', true],
    [3000, 'murvel://chat/a', false],
    [4000, 'murvel://chat/a', true],
    [4000, 'murvel://chat/a', false],
    [7001, 'murvel://chat/a', true],
    [7001, 'murvel://chat/A', true],
  ];
  for (const [at, url, expected] of steps) {
    t = at;
    assert.equal(fresh(url), expected, `${url} at ${at}`);
  }
});

test('calendar connect gate: window and hand-back limit', () => {
  let t = 1000;
  const gate = dl.createCalendarConnectGate(undefined, undefined, () => t);
  assert.equal(gate.isRecent(), false, 'not started');
  assert.equal(gate.take(), false);
  gate.markStarted();
  t = 1000 + 600000;
  assert.equal(gate.isRecent(), true, 'open at exactly 10 minutes');
  t = 1000 + 600001;
  assert.equal(gate.isRecent(), false, 'closed at 600001 ms');
  assert.equal(gate.take(), false);

  gate.markStarted();
  assert.deepEqual([gate.take(), gate.take(), gate.take(), gate.take()], [true, true, true, false]);
  assert.equal(gate.isRecent(), false, 'closed after three takes');
  gate.markStarted();
  assert.equal(gate.take(), true, 'a new start resets the count');
  gate.close();
  assert.equal(gate.isRecent(), false);
});

test('isCalendarConnectUrl', () => {
  const ctx = { hosts: ['go.first.example'], origins: new Set(['http://127.0.0.1:7100']) };
  const cases = [
    ['https://go.first.example/api/v1/calendar-sync/start', true],
    ['https://go.first.example/api/v1/calendar-sync/start?x=1', true],
    ['https://go.first.example/api/v1/calendar-sync/start/', false],
    ['https://elsewhere.example/api/v1/calendar-sync/start', false],
    ['http://127.0.0.1:7100/api/v1/calendar-sync/start', false],
    ['murvel://x/api/v1/calendar-sync/start', false],
  ];
  for (const [url, expected] of cases) assert.equal(dl.isCalendarConnectUrl(url, ctx), expected, url);
});

test('planCalendarSync', () => {
  const signedIn = { accessToken: 't' };
  const cases = [
    [{ activeWorkspace: null, started: true, sessionReady: true, frameOnAccount: false }, { action: 'ignore' }],
    [{ activeWorkspace: { accessToken: null }, started: true, sessionReady: true, frameOnAccount: false }, { action: 'ignore' }],
    [{ activeWorkspace: signedIn, started: false, sessionReady: true, frameOnAccount: false }, { action: 'drop' }],
    [{ activeWorkspace: signedIn, started: true, sessionReady: true, frameOnAccount: true }, { action: 'queue', backToChat: true }],
    [{ activeWorkspace: signedIn, started: true, sessionReady: true, frameOnAccount: false }, { action: 'forward', backToChat: false }],
    [{ activeWorkspace: signedIn, started: true, sessionReady: false, frameOnAccount: false }, { action: 'queue', backToChat: false }],
  ];
  for (const [ctx, expected] of cases) assert.deepEqual(dl.planCalendarSync(ctx), expected, JSON.stringify(ctx));
});

test('calendarSyncPayload and freshness', () => {
  assert.deepEqual(dl.calendarSyncPayload({ kind: 'calendarSync', code: 'c'.repeat(24) }), { code: 'c'.repeat(24) });
  assert.deepEqual(dl.calendarSyncPayload({ kind: 'calendarSync', error: 'denied' }), { error: 'denied' });
  assert.deepEqual(dl.calendarSyncPayload({ kind: 'calendarSync', error: '' }), { error: 'failed' });
  assert.equal(dl.isCalendarSyncFresh({ at: 0 }, 300000), true);
  assert.equal(dl.isCalendarSyncFresh({ at: 0 }, 300001), false);
  assert.equal(dl.isCalendarSyncFresh(null, 0), false);
});

test('planVornRouting', () => {
  const a = { id: 'A', linkCode: 'alpha' };
  const b = { id: 'B', linkCode: 'beta' };
  const cases = [
    ['no code', undefined, { workspaces: [a], activeWorkspace: a, iframeReady: true }, { action: 'ignore', reason: 'no-code' }],
    ['not a string', 7, { workspaces: [a], activeWorkspace: a, iframeReady: true }, { action: 'ignore', reason: 'no-code' }],
    ['bad code', 'bad!', { workspaces: [a], activeWorkspace: a, iframeReady: true }, { action: 'ignore', reason: 'bad-code' }],
    ['65 characters', long(65), { workspaces: [], activeWorkspace: null, iframeReady: false }, { action: 'ignore', reason: 'bad-code' }],
    ['link not saved', 'r1', { workspaces: [a], activeWorkspace: a, iframeReady: true, linkCode: 'gamma' }, { action: 'add', conversationCode: 'r1', linkCode: 'gamma' }],
    ['link saved, not active', 'r1', { workspaces: [a, b], activeWorkspace: a, iframeReady: true, linkCode: 'beta' }, { action: 'queue-switch', conversationCode: 'r1', switchToId: 'B' }],
    ['link saved, none active', 'r1', { workspaces: [a, b], activeWorkspace: null, iframeReady: false, linkCode: 'alpha' }, { action: 'queue-switch', conversationCode: 'r1', switchToId: 'A' }],
    ['link active, ready', 'r1', { workspaces: [a, b], activeWorkspace: b, iframeReady: true, linkCode: 'beta' }, { action: 'forward', conversationCode: 'r1' }],
    ['link active, loading', 'r1', { workspaces: [a, b], activeWorkspace: b, iframeReady: false, linkCode: 'beta' }, { action: 'queue', conversationCode: 'r1' }],
    ['nothing saved', 'r1', { workspaces: [], activeWorkspace: null, iframeReady: false }, { action: 'landing', conversationCode: 'r1' }],
    ['saved, none active', 'r1', { workspaces: [b, a], activeWorkspace: null, iframeReady: false }, { action: 'queue-switch', conversationCode: 'r1', switchToId: 'B' }],
    ['active, ready', 'r1', { workspaces: [a], activeWorkspace: a, iframeReady: true }, { action: 'forward', conversationCode: 'r1' }],
    ['active, loading', 'r1', { workspaces: [a], activeWorkspace: a, iframeReady: false }, { action: 'queue', conversationCode: 'r1' }],
  ];
  for (const [what, code, ctx, expected] of cases) assert.deepEqual(dl.planVornRouting(code, ctx), expected, what);
});

test('the service a deep link names, and the saved link it names there', () => {
  const D = 'http://127.0.0.1:7100';
  const hosts = ['tarnivelle.example'];
  const services = [
    ['murvel://vorn/r1?link=team', D],
    ['tarnivelle://in/team/chat', D],
    ['https://tarnivelle.example/in/team', D],
    ['https://team.example.org/vorn/r1?link=team', 'https://team.example.org'],
    ['not a url', D],
  ];
  for (const [url, service] of services) assert.equal(dl.deepLinkService(url, hosts, D), service, url);
  const mine = { id: 'U', linkCode: 'team', baseUrl: D };
  const custom = { id: 'C', linkCode: 'team', baseUrl: 'http://127.0.0.1:7201' };
  const theirs = { id: 'X', linkCode: 'team', baseUrl: 'http://127.0.0.1:7200' };
  const serviceOf = (w) => w.baseUrl;
  const match = (m) => (m.kind === 'saved' ? m.ws.id : m.kind === 'choose' ? m.choices.map((w) => w.id) : null);
  const picks = [
    // [list, service, exact, what it means]
    [[theirs, mine], D, false, 'U'],
    [[mine, theirs], 'http://127.0.0.1:7200', true, 'X'],
    [[theirs, null, mine], D, false, 'U'],
    [[theirs], D, false, 'X'],
    [[custom], D, false, 'C'],
    [[theirs, custom], D, false, ['X', 'C']],
    [[custom, theirs, { id: 'Z', linkCode: 'club', baseUrl: D }], D, false, ['C', 'X']],
    [[theirs], D, true, null],
    [[theirs, custom], D, true, null],
    [[{ id: 'Z', linkCode: 'club', baseUrl: D }], D, false, null],
  ];
  for (const [list, service, exact, id] of picks) {
    assert.deepEqual(match(dl.matchLinkWorkspace(list, 'team', service, serviceOf, exact)), id, `${service} ${exact} ${list.map((w) => w?.id)}`);
  }
  // A call link of the default service: its saved link there, wherever it is in the list.
  const ctx = { workspaces: [theirs, mine], iframeReady: true, linkCode: 'team', service: D, serviceOf };
  assert.deepEqual(dl.planVornRouting('r1', { ...ctx, activeWorkspace: mine }), { action: 'forward', conversationCode: 'r1' });
  assert.deepEqual(dl.planVornRouting('r1', { ...ctx, activeWorkspace: theirs }), { action: 'queue-switch', conversationCode: 'r1', switchToId: 'U' });
  // Several elsewhere, none on the default service: the user chooses.
  assert.deepEqual(dl.planVornRouting('r1', { ...ctx, workspaces: [theirs, custom], activeWorkspace: custom }),
    { action: 'choose', conversationCode: 'r1', linkCode: 'team', choices: ['X', 'C'] });
});

test('vornLandingUrl', () => {
  const cases = [
    ['https://svc.example/some/path?q=1', 'room1', 'https://svc.example/vorn/room1'],
    ['http://127.0.0.1:7100', 'room1', 'http://127.0.0.1:7100/vorn/room1'],
    ['http://localhost:9000/', 'room1', 'http://localhost:9000/vorn/room1'],
    ['http://svc.example', 'room1', null],
    ['ftp://svc.example', 'room1', null],
    ['https://svc.example', 'bad!', null],
    ['https://svc.example', long(65), null],
    ['not a url', 'room1', null],
    [null, 'room1', null],
  ];
  for (const [base, code, expected] of cases) assert.equal(dl.vornLandingUrl(base, code), expected, `${base} ${code}`);
});
