// The main page's navigation over a fake command channel and recorded page
// hooks: the plan-to-action tables of chat deep links and frame links, deep
// link intake, the calendar hand-back and the call join.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { settle } from './page-kit.mjs';

const { createLinkRouting } = await importTs('www/src/main/link-routing.ts');
const { UNIVERSAL_LINK_HOSTS } = await importTs('www/murvel-app-shared/constants.ts');

const BASE = 'http://127.0.0.1:7100';
const OTHER = 'http://127.0.0.1:7200';
const UNI = UNIVERSAL_LINK_HOSTS[0];

const A = { id: 'A', linkCode: 'alpha', name: 'Alpha', baseUrl: BASE, accessToken: 'tok', lastActiveAt: 5 };
const B = { id: 'B', linkCode: 'beta', name: 'Beta', baseUrl: BASE, accessToken: null, lastActiveAt: 9 };
const C = { id: 'C', linkCode: 'gamma', name: 'Gamma', baseUrl: OTHER, lastActiveAt: 1 };

// A page with workspaces and frame flags; every hook and command is recorded
// in `log` as [name, ...args]. `rows` changes a command's answer.
function page({ workspaces = [A, B], activeId = 'A', ready = true, sessionReady = true, rows = {}, valid = true, addFails = false } = {}) {
  const log = [];
  const state = { workspaces: workspaces.map((w) => ({ ...w })), activeId };
  const flags = { ready, sessionReady };
  let t = 1000;
  const timers = [];
  const invoke = async (cmd, args) => {
    log.push([cmd, args]);
    const row = rows[cmd];
    if (row instanceof Error) throw row.message;
    return typeof row === 'function' ? row(args) : row ?? null;
  };
  // The typed wrappers, recorded by command name.
  const native = { switchWorkspace: (args) => invoke('switch_workspace', args), openExternal: (args) => invoke('open_external', args) };
  const rec = (name, answer) => (...args) => {
    log.push([name, ...args]);
    return answer?.(...args);
  };
  const hooks = {
    switchWorkspace: rec('switchWorkspace', (id) => { state.activeId = id; }),
    loadWorkspaceFrame: rec('loadWorkspaceFrame'),
    syncFrameShell: rec('syncFrameShell'),
    hideLoading: rec('hideLoading'),
    markFrameNotReady: rec('markFrameNotReady'),
    setFrameSrc: rec('setFrameSrc'),
    showFrameView: rec('showFrameView'),
    showBackBar: rec('showBackBar'),
    refreshStatus: () => {},
    announce: rec('announce'),
    setStatus: rec('setStatus'),
    postToFrame: rec('postToFrame'),
    openAddDialog: rec('openAddDialog'),
    openFindDialog: rec('openFindDialog'),
    // The choice among saved links: recorded by their ids; `pick(id)` makes it.
    chooseWorkspace: (code, choices, pick) => {
      log.push(['chooseWorkspace', code, choices.map((w) => w.id)]);
      flags.pick = (id) => pick(choices.find((w) => w.id === id));
    },
    validateLink: rec('validateLink', async () => (valid ? { valid: true } : { valid: false, reason: 'not-found' })),
    addFoundLink: rec('addFoundLink', async (link, open, origin) => {
      if (addFails) throw new Error('Store error: disk full');
      const ws = { id: 'N', linkCode: link.linkCode, name: link.name, baseUrl: origin };
      state.workspaces.push(ws);
      if (open) state.activeId = 'N';
      return ws;
    }),
    frameReady: () => flags.ready,
    // The handed-over page is the active workspace's unless `flags.frameWs` names another.
    frameWorkspaceId: () => (flags.ready ? flags.frameWs ?? state.activeId : null),
    frameSessionReady: () => flags.sessionReady,
    themeMode: () => 'dark',
    devLog: () => {},
    log: rec('log'),
  };
  const origins = new Set([BASE, OTHER, 'app://localhost']);
  const nav = createLinkRouting({
    state, native, hooks, defaultBase: BASE, universalHosts: UNIVERSAL_LINK_HOSTS, allowedOrigins: origins, now: () => t,
    setTimeout: (fn, ms) => timers.push({ fn, at: t + ms }),
  });
  // The clock moves on, and the timers due by then fire.
  const advance = (ms) => {
    t += ms;
    for (const timer of timers.filter((x) => x.at <= t)) timers.splice(timers.indexOf(timer), 1) && timer.fn();
  };
  return { nav, log, state, flags, origins, advance, names: () => log.map((e) => e[0]) };
}

test('handleDeepLink: plan to action', async () => {
  const cases = [
    ['offer: unknown, from outside', {}, ['zeta', null, false], [['openAddDialog', 'zeta']]],
    ['switch without a conversation', {}, ['beta', null, false], [['switchWorkspace', 'B']]],
    ['switch with a conversation', {}, ['beta', 'c1', false],
      [['markFrameNotReady'], ['switch_workspace', { id: 'B' }], ['syncFrameShell'], ['loadWorkspaceFrame', { ...B }, { conv: 'c1' }], ['announce', 'Opening conversation']]],
    ['wait: frame not ready', { ready: false }, ['alpha', 'c1', false], []],
    ['inFrame', {}, ['alpha', 'c1', false], [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]]],
    ['none', {}, ['alpha', null, false], []],
  ];
  for (const [what, opts, args, expected] of cases) {
    const p = page(opts);
    await p.nav.handleDeepLink(...args);
    assert.deepEqual(p.log, expected, what);
  }
  // load: the active workspace while its account pages show
  const p = page();
  p.nav.openAccount('/my/settings');
  p.log.length = 0;
  await p.nav.handleDeepLink('alpha', 'c2', false);
  assert.deepEqual(p.names(), ['markFrameNotReady', 'switch_workspace', 'syncFrameShell', 'loadWorkspaceFrame', 'announce']);
  assert.deepEqual(p.log[3][2], { conv: 'c2' });
});

test('a waiting deep link runs once on the next load or "ready", the newer one winning', async () => {
  const p = page({ ready: false });
  await p.nav.handleDeepLink('alpha', 'c1', false);
  await p.nav.handleDeepLink('alpha', 'c2', false);
  p.flags.ready = true;
  await p.nav.onFrameReady();
  await p.nav.onFrameLoaded();
  assert.deepEqual(p.log, [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c2' }]]);
});

test('addLinkFromFrame checks and saves on the origin the link was resolved against', async () => {
  const cases = [
    ['unknown code from the frame on another origin', { activeId: 'C', workspaces: [A, C] }, '/in/delta?conv=c9', OTHER,
      [['validateLink', OTHER, 'delta'], ['addFoundLink', { linkCode: 'delta', name: 'delta' }, false, OTHER],
        ['markFrameNotReady'], ['switch_workspace', { id: 'N' }], ['syncFrameShell'], ['loadWorkspaceFrame'], ['announce', 'Opening conversation'], ['announce', 'Opening delta']]],
    ['a first-party host maps to the default base', { activeId: 'C', workspaces: [A, C] }, `https://${UNI}/in/delta`, BASE,
      [['validateLink', BASE, 'delta'], ['addFoundLink', { linkCode: 'delta', name: 'delta' }, true, BASE], ['announce', 'Opening delta']]],
  ];
  for (const [what, opts, url, origin, expected] of cases) {
    const p = page(opts);
    await p.nav.routeFrameUrl(url);
    assert.deepEqual(p.log.map((e) => (e[0] === 'loadWorkspaceFrame' ? ['loadWorkspaceFrame'] : e)), expected, what);
    assert.equal(p.state.workspaces.at(-1).baseUrl, origin, what);
  }
  const bad = page({ valid: false });
  await bad.nav.routeFrameUrl('/in/delta');
  assert.deepEqual(bad.log, [['validateLink', BASE, 'delta'], ['openAddDialog', 'delta']]);
  const failing = page({ addFails: true });
  await failing.nav.routeFrameUrl('/in/delta');
  assert.deepEqual(failing.names(), ['validateLink', 'addFoundLink', 'openAddDialog']);
  assert.deepEqual(failing.log.at(-1), ['openAddDialog', 'delta']);

  // A chat that points at link after link gets three saved at once, then
  // one a minute; the rest is dropped and logged.
  const flood = page({});
  for (let i = 0; i < 25; i++) await flood.nav.routeFrameUrl(`/in/flood${i}`);
  assert.equal(flood.log.filter((e) => e[0] === 'addFoundLink').length, 3);
  // Three lines say so in that second, and one more how many were left out.
  const lines = () => flood.log.filter((e) => e[0] === 'log').map((e) => e[1]);
  assert.deepEqual(lines(), Array(3).fill('a chat link from the chat was not saved: too many at once'));
  flood.advance(1000);
  assert.deepEqual(lines().slice(3), ['left out 19 lines from=saved']);
  flood.advance(59_000);
  await flood.nav.routeFrameUrl('/in/later');
  assert.equal(flood.log.filter((e) => e[0] === 'addFoundLink').length, 4, 'one more a minute later');
});

// The desktop's opener takes ten links at once, then one every 3 s; the page
// holds the chat to the same bound before any call.
test('links the chat hands to the browser: as many as the opener takes, the rest dropped before a call and told in a few lines', async () => {
  const p = page({});
  const opened = () => p.log.filter((e) => e[0] === 'open_external').length;
  const lines = () => p.log.filter((e) => e[0] === 'log').map((e) => e[1]);
  for (let i = 0; i < 200; i++) await p.nav.routeFrameUrl(`https://elsewhere.example/${i}`);
  assert.equal(opened(), 10);
  assert.deepEqual(lines(), Array(3).fill('a link from the chat was not opened: more than 10 at once'));
  const steps = [
    // [ms later, links asked for, opened in all, what]
    [999, 1, 10, 'no refill within the first second'],
    [1, 0, 10, 'the second ends: the count of the rest'],
    [1999, 1, 10, '2,999 ms after the flood'],
    [1, 2, 11, 'at 3 s: one more'],
    [2999, 1, 11, 'not before the next 3 s'],
    [1, 1, 12, 'at 6 s: one more'],
    [60_000, 20, 22, 'a quiet minute: the full ten again, no more'],
  ];
  for (const [ms, asked, total, what] of steps) {
    p.advance(ms);
    for (let i = 0; i < asked; i++) await p.nav.routeFrameUrl(`https://elsewhere.example/later${i}`);
    assert.equal(opened(), total, what);
  }
  assert.equal(lines()[3], 'left out 188 lines from=opened');
});

test('routeFrameUrl: plan to action', async () => {
  const cases = [
    ['account page', '/my/settings/', (p) => {
      // The account page is the active workspace's page.
      assert.deepEqual(p.log.filter((e) => e[0] === 'setFrameSrc').map((e) => [e[1], e[2]?.id]), [[`${BASE}/my/settings?theme=dark&app=1`, 'A']]);
      assert.deepEqual(p.log.find((e) => e[0] === 'showBackBar'), ['showBackBar', true]);
      assert.deepEqual(p.log.at(-1), ['announce', 'Opening your account']);
      assert.equal(p.nav.isOnAccount(), true);
    }],
    ['mail link', 'mailto:a@b.example', [['open_external', { url: 'mailto:a@b.example' }]]],
    ['phone link', 'tel:+123', [['open_external', { url: 'tel:+123' }]]],
    ['another site', 'https://elsewhere.example/x', [['open_external', { url: 'https://elsewhere.example/x' }]]],
    ['ftp does nothing', 'ftp://h/x', []],
    ['script URL does nothing', 'javascript:alert(1)', []],
    ['not a string', 42, []],
    ['sign-in with an unknown code', '/public/chat-login?chatLinkCode=zeta', [['openAddDialog', 'zeta']]],
    ['sign-in with a saved code', '/chat/login?chatLinkCode=beta', [['switchWorkspace', 'B']]],
    ['sign-in without a code', '/public/chat-login', [['openFindDialog']]],
    ['my chats with a saved code', `https://${UNI}/go/chats?chatLinkCode=beta`, [['switchWorkspace', 'B']]],
    ['my chats, home is active', '/go/chats', []],
    ['call landing while the chat is ready', '/vorn/room1', [['postToFrame', 'vornJoin', { conversationCode: 'room1' }]]],
    ['saved chat with a conversation', '/in/alpha/x?conversationId=c1', [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]]],
  ];
  for (const [what, url, expected] of cases) {
    const p = page();
    await p.nav.routeFrameUrl(url);
    await settle();
    if (typeof expected === 'function') expected(p);
    else assert.deepEqual(p.log, expected, what);
  }
  const refused = page({ rows: { open_external: new Error('Refused: scope') } });
  await refused.nav.routeFrameUrl('https://elsewhere.example/x');
  assert.deepEqual(refused.log.at(-1), ['setStatus', "Couldn't open that link", 'down']);
});

test('account mode: back to chats, home and opening without workspaces', async () => {
  const p = page({ activeId: null, workspaces: [A, B] });
  p.nav.openAccount();
  assert.equal(p.state.activeId, 'B', 'the most recently active workspace is home');
  assert.deepEqual(p.log.slice(0, 2), [['switch_workspace', { id: 'B' }], ['syncFrameShell']]);
  assert.ok(p.log.some((e) => e[0] === 'setFrameSrc' && e[1] === `${BASE}/my?theme=dark&app=1`));
  p.log.length = 0;
  p.nav.openHome();
  assert.deepEqual(p.log, [['showBackBar', false], ['loadWorkspaceFrame', p.state.workspaces[1], null]]);
  assert.equal(p.nav.isOnAccount(), false);
  p.log.length = 0;
  p.nav.backToChatIfAccount();
  assert.deepEqual(p.log, []);

  const empty = page({ workspaces: [], activeId: null });
  empty.nav.openAccount('/my');
  empty.nav.openHome();
  empty.nav.openHome('zeta');
  assert.deepEqual(empty.log, [['openFindDialog'], ['openFindDialog'], ['openAddDialog', 'zeta']]);
});

test('deep-link intake: trust, repeats, routes', async () => {
  const p = page();
  let deliver;
  await p.nav.initDeepLinks({
    onOpenUrl: async (fn) => { deliver = fn; },
    getCurrent: async () => ['murvel://chat/alpha/c1'],
  });
  await settle();
  assert.deepEqual(p.log, [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]]);
  p.log.length = 0;
  deliver(['murvel://chat/alpha/c1', 'murvel://chat/alpha/c1']);
  await settle();
  assert.deepEqual(p.log, [], 'a start URL that also arrives as an event is routed once');
  p.advance(3001);
  deliver(['murvel://chat/alpha/c1', 'murvel://chat/alpha/c1']);
  await settle();
  assert.equal(p.log.length, 1, 'one event carrying the URL twice routes it once');

  const cases = [
    ['unknown code', 'murvel://chat/zeta', [['openAddDialog', 'zeta']]],
    ['other scheme form', 'tarnivelle://in/beta/chat?conv=c7', ['markFrameNotReady', 'switch_workspace', 'syncFrameShell', 'loadWorkspaceFrame', 'announce']],
    ['first-party https', `https://${UNI}/go/chats?chatLinkCode=beta`, [['switchWorkspace', 'B']]],
    ['unlisted https host', 'https://elsewhere.example/go/chats?chatLinkCode=beta', []],
    ['plain http on the default base', `${BASE}/go/chats?chatLinkCode=beta`, []],
    ['widget link for a signed-out workspace', 'tarnivelle://widget/beta/c1', []],
    ['widget link for a signed-in workspace', 'tarnivelle://widget/alpha/c1', [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]]],
    ['account path', 'murvel://my/settings', ['hideLoading', 'markFrameNotReady', 'setFrameSrc', 'showFrameView', 'showBackBar', 'announce']],
    ['call join, ready', 'murvel://vorn/room1', [['postToFrame', 'vornJoin', { conversationCode: 'room1' }]]],
    ['bad call code', 'murvel://vorn/room1?link=bad!code', []],
    ['unparsable', 'murvel://nothing/here', []],
  ];
  for (const [what, url, expected] of cases) {
    const q = page();
    await q.nav.routeDeepLinkUrl(url);
    await settle();
    const got = typeof expected[0] === 'string' ? q.names() : q.log;
    assert.deepEqual(got, expected, what);
  }
});

test('trust comes before the repeat check: a refused link takes no repeat slot', async () => {
  const p = page();
  const url = 'https://chats.acme.example/go/chats?chatLinkCode=beta';
  await p.nav.routeDeepLinkUrl(url);
  assert.deepEqual(p.log, [], 'an origin not trusted yet');
  p.origins.add('https://chats.acme.example');
  p.advance(1000);
  await p.nav.routeDeepLinkUrl(url);
  // That service has no "beta" saved: its link is offered for adding there.
  assert.deepEqual(p.log, [['openAddDialog', 'https://chats.acme.example/in/beta']], 'routed once its origin is trusted, a second later');
});

test('call join: add, queue-switch and landing', async () => {
  const add = page();
  await add.nav.routeDeepLinkUrl('murvel://vorn/room1?link=zeta');
  assert.deepEqual(add.log, [['openAddDialog', 'zeta']]);

  const sw = page();
  await sw.nav.routeDeepLinkUrl('murvel://vorn/room1?link=beta');
  assert.deepEqual(sw.log, [['switchWorkspace', 'B']]);
  sw.log.length = 0;
  await sw.nav.onFrameLoaded();
  await sw.nav.onFrameLoaded();
  assert.deepEqual(sw.log, [['postToFrame', 'vornJoin', { conversationCode: 'room1' }]], 'posted once, on the next load');

  const none = page({ workspaces: [], activeId: null });
  await none.nav.routeDeepLinkUrl('murvel://vorn/room1');
  assert.deepEqual(none.log, [['open_external', { url: `${BASE}/vorn/room1` }]]);
});

test('a call join that waits for its link to be added goes only to that link on the service the call named, and not after the wait', async () => {
  const { ADD_JOIN_WAIT_MS } = await importTs('www/src/main/link-routing.ts');
  const join = [['postToFrame', 'vornJoin', { conversationCode: 'room1' }]];
  const cases = [
    // [what, the link added meanwhile, time passed, what its first load gets]
    ['the named link, added on the default service', { baseUrl: BASE }, 1000, join],
    ['the same code, added on another service', { baseUrl: OTHER }, 1000, []],
    ['the named link, added after the wait', { baseUrl: BASE }, ADD_JOIN_WAIT_MS + 1, []],
  ];
  for (const [what, added, later, expected] of cases) {
    const p = page();
    await p.nav.routeDeepLinkUrl('murvel://vorn/room1?link=zeta');
    assert.deepEqual(p.log, [['openAddDialog', 'zeta']], what);
    p.log.length = 0;
    p.advance(later);
    p.state.workspaces.push({ id: 'Z', linkCode: 'zeta', name: 'Zeta', ...added });
    p.state.activeId = 'Z';
    await p.nav.onFrameLoaded();
    assert.deepEqual(p.log, expected, what);
  }
});

test('a link from outside names the saved link of the default service, whatever the order or the workspace shown; an https link its own', async () => {
  const SECURE = 'https://team.example.org';
  // The user's "team" on the default service, and others with the same code.
  const U = { id: 'U', linkCode: 'team', name: 'Team', baseUrl: BASE, accessToken: null, lastActiveAt: 1 };
  const X = { id: 'X', linkCode: 'team', name: 'Lure', baseUrl: OTHER, accessToken: 'x', lastActiveAt: 2 };
  const Y = { id: 'Y', linkCode: 'team', name: 'Team there', baseUrl: SECURE, accessToken: 'y', lastActiveAt: 3 };
  const opensU = [['markFrameNotReady'], ['switch_workspace', { id: 'U' }], ['syncFrameShell'], ['loadWorkspaceFrame', { ...U }, { conv: 'c1' }],
    ['announce', 'Opening conversation']];
  const join = [['postToFrame', 'vornJoin', { conversationCode: 'room1' }]];
  const choosing = (ids) => [['log', `a link to team waits for the user's choice among ${ids.length} saved links`], ['chooseWorkspace', 'team', ids]];
  const cases = [
    // [url, list, active, what the page does, and on the next load]
    ['murvel://vorn/room1?link=team', [X, U], 'U', join, []],
    ['murvel://vorn/room1?link=team', [U, X], 'X', [['switchWorkspace', 'U']], join],
    ['murvel://chat/team/c1', [U, X], 'X', opensU, []],
    ['murvel://chat/team/c1', [X, U], 'U', [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]], []],
    ['tarnivelle://in/team/chat?conv=c1', [X, Y, U], 'Y', opensU, []],
    [`https://${UNI}/in/team?conv=c1`, [X, U], 'X', opensU, []],
    [`https://${UNI}/vorn/room1?link=team`, [X, U], 'U', join, []],
    // An https link on another allowed service names the link there.
    [`${SECURE}/vorn/room1?link=team`, [U, Y], 'U', [['switchWorkspace', 'Y']], join],
    // No "team" on the default service and several elsewhere: the user
    // chooses, and nothing happens before.
    ['murvel://vorn/room1?link=team', [X, Y], 'Y', choosing(['X', 'Y']), []],
    ['murvel://chat/team/c1', [Y, X], 'X', choosing(['Y', 'X']), []],
    ['tarnivelle://widget/team/c1', [X, Y], 'Y', choosing(['X', 'Y']), []],
    // One elsewhere: that one.
    ['murvel://chat/team/c1', [Y], 'Y', [['postToFrame', 'openSearchResult', { kind: 'conversation', conversationId: 'c1' }]], []],
    // The mini window's link asks the default service's link: signed out there.
    ['tarnivelle://widget/team/c1', [X, U], 'X', [], []],
  ];
  for (const [url, list, activeId, expected, onLoad] of cases) {
    const what = `${url} [${list.map((w) => w.id)}] active ${activeId}`;
    const q = page({ workspaces: list, activeId });
    q.origins.add(SECURE);
    await q.nav.routeDeepLinkUrl(url);
    await settle();
    assert.deepEqual(q.log, expected, what);
    q.log.length = 0;
    await q.nav.onFrameLoaded();
    assert.deepEqual(q.log, onLoad, `${what}: on the next load`);
  }
});

// "My chats" with a preferred code picks the home workspace by the same
// rule: the link's own service, else the one saved link or the user's
// choice for a link of the default service; a chat's link only its own.
test('the home workspace by code: the link\'s service, the user\'s choice, or an offer on the link\'s service', async () => {
  const X = { id: 'X', linkCode: 'team', name: 'Lure', baseUrl: OTHER, accessToken: 'x', lastActiveAt: 2 };
  const Y = { id: 'Y', linkCode: 'team', name: 'Team', baseUrl: 'https://team.example.org', accessToken: 'y', lastActiveAt: 3 };
  const several = page({ workspaces: [A, X, Y], activeId: 'A' });
  await several.nav.routeDeepLinkUrl(`https://${UNI}/go/chats?chatLinkCode=team`);
  assert.deepEqual(several.log.filter((e) => e[0] !== 'log'), [['chooseWorkspace', 'team', ['X', 'Y']]]);
  several.log.length = 0;
  several.flags.pick('Y');
  await settle();
  assert.deepEqual(several.log, [['switchWorkspace', 'Y']], 'the one picked');

  // The chat of a workspace on OTHER points to its own service's sign-in
  // page for "beta", which only the default service has.
  const fromChat = page({ workspaces: [A, B, C], activeId: 'C' });
  await fromChat.nav.routeFrameUrl('/public/chat-login?chatLinkCode=beta');
  await fromChat.nav.routeFrameUrl(`${OTHER}/go/chats?chatLinkCode=beta`);
  assert.deepEqual(fromChat.log, [['openAddDialog', `${OTHER}/in/beta`], ['openAddDialog', `${OTHER}/in/beta`]]);
});

test('calendar hand-back: gate, queue, flush', async () => {
  const startUrl = `https://${UNI}/api/v1/calendar-sync/start`;
  const done = (code) => `tarnivelle://calendar-sync/done?code=${code}`;
  const code = 'k'.repeat(24);

  const cold = page();
  await cold.nav.routeDeepLinkUrl(done(code));
  assert.deepEqual(cold.log, [['setStatus', 'That calendar link did not start on this computer, so it was ignored', 'down']]);

  const signedOut = page({ activeId: 'B' });
  await signedOut.nav.routeDeepLinkUrl(done(code));
  assert.deepEqual(signedOut.log, [['setStatus', 'Sign in to Tarnivelle first, then connect the calendar again', 'down']]);

  const p = page({ sessionReady: false, rows: { open_external: true } });
  await p.nav.routeFrameUrl(startUrl);
  assert.deepEqual(p.log, [['open_external', { url: startUrl }]], 'the start opens in the browser');
  p.log.length = 0;
  await p.nav.routeDeepLinkUrl(done(code));
  assert.deepEqual(p.log, [], 'waits for the session');
  p.flags.sessionReady = true;
  p.nav.onSessionReady();
  assert.deepEqual(p.log, [['postToFrame', 'calendarSyncDone', { code }]]);
  p.log.length = 0;
  p.nav.onCalendarSyncResult({ ok: true });
  p.advance(3001);
  await p.nav.routeDeepLinkUrl(done('m'.repeat(24)));
  assert.deepEqual(p.log, [['setStatus', 'That calendar link did not start on this computer, so it was ignored', 'down']], 'a good result closes the gate');

  // a hand-back older than five minutes is dropped silently
  const old = page({ sessionReady: false });
  await old.nav.routeFrameUrl(startUrl);
  await old.nav.routeDeepLinkUrl(done(code));
  old.advance(300001);
  old.flags.sessionReady = true;
  old.log.length = 0;
  old.nav.onSessionReady();
  assert.deepEqual(old.log, []);

  // its workspace removed meanwhile
  const gone = page({ sessionReady: false });
  await gone.nav.routeFrameUrl(startUrl);
  await gone.nav.routeDeepLinkUrl(done(code));
  gone.state.workspaces.shift();
  gone.log.length = 0;
  gone.nav.flushCalendarSync();
  assert.deepEqual(gone.log, [['setStatus', 'That link was removed, so the calendar sign-in was dropped. Connect again', 'down']]);
});
