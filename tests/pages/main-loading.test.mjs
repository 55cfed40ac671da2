// Loading the main page's chat: the link check, the signed address, the
// switch guard, the error and time-out views, the removal of a workspace
// whose link is gone, and a failed switch putting the frame's flags back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const L = await importTs('www/src/main/loading.ts');

// A hand-driven clock for timers and `now`.
function clock() {
  let now = 1_000_000;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = ++seq;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const ws = (id, extra = {}) => ({ id, linkCode: id, name: id.toUpperCase(), baseUrl: 'http://svc.test', ...extra });

// A loader over fakes; `checks` maps link codes to check results (or a
// promise), `switchFails` lists ids whose switch_workspace rejects.
function rig({ list = [ws('a'), ws('b')], activeId = 'a', checks = {}, switchFails = [], removeFails = false, switchGate = null, listGate = null, kept, signUrl } = {}) {
  const c = clock();
  const log = [];
  const state = { workspaces: list.map((w) => ({ ...w })), activeId };
  const frame = {
    src: '',
    flags: { frameReady: true, frameSessionReady: true, frameAdmits: true },
    // The bridge's frameNotReady: the flags down, and a way to put them back.
    notReady() {
      const before = { ...this.flags };
      Object.assign(this.flags, { frameReady: false, frameSessionReady: false, frameAdmits: false });
      return () => Object.assign(this.flags, before);
    },
    setSrc(url, given) {
      this.src = url;
      this.flags.frameSessionReady = false;
      this.flags.frameAdmits = false;
      log.push(given ? ['src', url, given.id] : ['src', url]);
    },
  };
  let themeReady = true;
  let shown = 'frame';
  const loader = L.createLoader({
    state,
    native: {
      getWorkspaces: async () => {
        log.push(['list']);
        if (listGate) await listGate;
        return { workspaces: state.workspaces, activeId };
      },
      switchWorkspace: async ({ id }) => {
        log.push(['switch', id]);
        if (switchGate) await switchGate;
        if (switchFails.includes(id)) throw 'Refused: no such workspace';
        return { ...state.workspaces.find((w) => w.id === id), lastActiveAt: c.now() };
      },
    },
    view: {
      setView(view, options) {
        shown = view;
        log.push(['view', view, options ?? null]);
      },
      isShowing: (view) => view === shown,
      hideView(view) {
        if (shown === view) shown = null;
      },
    },
    frame,
    themeQueue: { markReady: () => (themeReady = true), markNotReady: () => (themeReady = false), isReady: () => themeReady },
    timers: c,
    now: c.now,
    timeText: (ms) => `t${ms}`,
    defaultOrigin: 'http://svc.test',
    frameBase: (w) => new URL(w.baseUrl).origin,
    checkLink: async (_origin, code) => (log.push(['check', code]), checks[code] ?? { valid: true }),
    signUrl: signUrl ?? ((origin, path) => (log.push(['sign', path]), async () => `${origin}${path}?theme=system&app=1`)),
    ...(kept === undefined ? {} : {
      lastChat: {
        read: () => kept.value,
        write: (chat) => {
          kept.value = chat;
          log.push(['kept', chat]);
        },
      },
    }),
    hooks: {
      trustOrigins: () => log.push(['trust']),
      broadcastActive: () => log.push(['broadcast', state.activeId]),
      syncFrameShell: () => {},
      refreshStatus: () => {},
      setStatus: (text, s) => log.push(['status', text, s]),
      announce: (text) => log.push(['announce', text]),
      displayName: (w) => w.name,
      leaveAccountMode: () => {},
      keychainAnswers: () => {},
      focused: () => 'focus',
      chatShown: (since) => log.push(['shown', since]),
      removeWorkspaceSilent: async (w) => {
        if (removeFails) throw 'Store error: disk full';
        state.workspaces.splice(state.workspaces.findIndex((x) => x.id === w.id), 1);
        log.push(['removed', w.id]);
      },
    },
  });
  return { c, log, state, frame, loader, themeReady: () => themeReady, shown: () => shown };
}

const pick = (log, kind) => log.filter((e) => e[0] === kind).map((e) => e.slice(1));

test('the link check reads only the status, and gives up after 8 s', async () => {
  for (const [status, expected] of [
    [200, { valid: true }],
    [204, { valid: true }],
    [404, { valid: false, reason: 'not-found' }],
    [503, { valid: false, reason: 'server-error' }],
    [302, { valid: false, reason: 'server-error' }],
  ]) {
    const c = clock();
    const calls = [];
    const got = await L.validateLink(async (url, init) => (calls.push([url, init.cache]), { status }), c, 'http://h:1', 'a b');
    assert.deepEqual(got, expected, `status ${status}`);
    assert.deepEqual(calls, [['http://h:1/in/a%20b', 'no-store']]);
  }
  const c = clock();
  assert.deepEqual(await L.validateLink(async () => { throw new TypeError('offline'); }, c, 'http://h:1', 'a'), { valid: false, reason: 'network' });
  const pending = L.validateLink(() => new Promise(() => {}), c, 'http://h:1', 'a');
  await c.advance(7_999);
  let done = null;
  pending.then((v) => (done = v));
  await settle();
  assert.equal(done, null);
  await c.advance(1);
  assert.deepEqual(await pending, { valid: false, reason: 'network' });
});

test('the chat address: theme and app, then conv, then the signature; none without a secret', async () => {
  const calls = [];
  let theme = 'light';
  const deps = (secret, header) => ({
    themeMode: () => theme,
    secret,
    version: '1.2.0',
    platform: 'desktop-linux',
    buildAppHeader: async (args) => (calls.push(args), header()),
    onSignFailed: () => calls.push('failed'),
  });
  const path = '/in/acme/app/embed/chat';
  theme = 'dark';
  assert.equal(await L.startSignedUrl(deps('', () => 'x'), 'http://h:1', path)({ conv: 'c1' }), 'http://h:1/in/acme/app/embed/chat?theme=dark&app=1&conv=c1');
  assert.deepEqual(calls, []);

  // The signature is asked for at once; the address takes the theme of the
  // moment it is built.
  theme = 'light';
  const finish = L.startSignedUrl(deps('s'.repeat(31), () => 'MURVEL-APP:desktop-linux:1.2.0:ab'), 'http://h:1', path);
  assert.deepEqual(calls, [{ linkCode: 'acme', platform: 'desktop-linux', version: '1.2.0', secret: 's'.repeat(31) }]);
  theme = 'dark';
  assert.equal(await finish(null), 'http://h:1/in/acme/app/embed/chat?theme=dark&app=1&_app_sig=MURVEL-APP%3Adesktop-linux%3A1.2.0%3Aab');

  // A failed signature is reported when the address is built, not before:
  // a load that stops at its link check reports nothing.
  calls.length = 0;
  const failing = L.startSignedUrl(deps('s'.repeat(31), () => { throw 'bad secret'; }), 'http://h:1', path);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls.filter((c) => c === 'failed'), []);
  assert.equal(await failing(null), 'http://h:1/in/acme/app/embed/chat?theme=dark&app=1');
  assert.equal(calls.at(-1), 'failed');
});

test('the code line names the host only for a workspace off the default base', () => {
  for (const [baseUrl, expected] of [
    ['http://svc.test', 'x'],
    ['http://svc.test/', 'x'],
    ['http://127.0.0.1:7311', '127.0.0.1:7311 · x'],
    ['https://chat.acme.example', 'chat.acme.example · x'],
    [null, 'x'],
    ['not a url', 'x'],
  ]) {
    assert.equal(L.errorCodeLine({ linkCode: 'x', baseUrl }, 'http://svc.test'), expected, String(baseUrl));
  }
});

test('the most recently active workspace; missing times count 0 and ties keep the saved order', () => {
  const list = [ws('a'), ws('b', { lastActiveAt: 5 }), ws('c', { lastActiveAt: 5 }), ws('d', { lastActiveAt: 'x' })];
  assert.equal(L.mostRecentlyActive(list).id, 'b');
  assert.equal(L.mostRecentlyActive([ws('a'), ws('b')]).id, 'a');
  assert.equal(L.mostRecentlyActive([]), null);
  assert.equal(L.pickHome(list, 'd').id, 'd');
  assert.equal(L.pickHome(list, 'gone').id, 'b');
});

test('a switch asked for within 200 ms waits out the rest, the last of those waiting in place of the others; the active one does nothing', async () => {
  const r = rig({ list: [ws('a'), ws('b'), ws('c'), ws('d')] });
  assert.equal(await r.loader.switchWorkspace('a'), false);
  assert.deepEqual(pick(r.log, 'switch'), []);
  const first = r.loader.switchWorkspace('b');
  await r.c.advance(100);
  const dropped = r.loader.switchWorkspace('c');
  const last = r.loader.switchWorkspace('d');
  assert.equal(await first, true);
  assert.equal(await dropped, false, 'a waiting switch gives way to the one asked for after it');
  assert.deepEqual(pick(r.log, 'switch'), [['b']], 'nothing more within the guard');
  assert.equal(r.state.activeId, 'b');
  await r.c.advance(99);
  assert.deepEqual(pick(r.log, 'switch'), [['b']]);
  await r.c.advance(1);
  assert.equal(await last, true);
  assert.deepEqual(pick(r.log, 'switch'), [['b'], ['d']], 'the last one asked for, once the guard is over');
  assert.equal(r.state.activeId, 'd');
  assert.deepEqual(pick(r.log, 'announce'), [['Switched to B'], ['Switched to D']]);
  await r.c.advance(250);
  assert.equal(await r.loader.switchWorkspace('d'), false);
  await r.loader.switchWorkspace('c');
  assert.deepEqual(pick(r.log, 'switch'), [['b'], ['d'], ['c']]);
});

test('a failed switch keeps the chat: status down, frame flags and theme queue as before', async () => {
  const r = rig({ switchFails: ['b'] });
  assert.equal(await r.loader.switchWorkspace('b'), false);
  assert.equal(r.state.activeId, 'a');
  assert.deepEqual(r.frame.flags, { frameReady: true, frameSessionReady: true, frameAdmits: true });
  assert.equal(r.themeReady(), true);
  assert.deepEqual(pick(r.log, 'status'), [['Failed to switch workspace', 'down']]);
  assert.deepEqual(pick(r.log, 'src'), []);
});

test('a link that answers 404 is removed and the most recent other workspace loads at once, guard or not', async () => {
  const r = rig({
    list: [ws('a', { lastActiveAt: 1 }), ws('b', { lastActiveAt: 2 }), ws('c', { lastActiveAt: 9 })],
    checks: { b: { valid: false, reason: 'not-found' } },
  });
  await r.loader.switchWorkspace('b');
  await settle();
  await settle();
  assert.deepEqual(pick(r.log, 'removed'), [['b']]);
  assert.deepEqual(pick(r.log, 'announce'), [['Switched to B'], ['B was removed — the link no longer exists'], ['Switched to C']]);
  assert.deepEqual(pick(r.log, 'switch'), [['b'], ['c']]);
  assert.equal(r.state.activeId, 'c');
  assert.ok(!pick(r.log, 'view').some(([v]) => v === 'error'));
  assert.deepEqual(pick(r.log, 'src').at(-1), ['http://svc.test/in/c/app/embed/chat?theme=system&app=1', 'c'],
    'the address names the workspace whose page it is');
});

// The frame's "link not found" is the frame's word only: the shell's own
// link check decides whether anything is removed.
test('a link the frame calls missing is removed only when the shell\'s check says so', async () => {
  const cases = [
    // [what, the shell's check, removed, last address, view]
    ['the link answers: its chat loads again', { valid: true }, [], 'http://svc.test/in/a/app/embed/chat?theme=system&app=1', 'loading'],
    ['the link is gone', { valid: false, reason: 'not-found' }, [['a']], 'http://svc.test/in/b/app/embed/chat?theme=system&app=1', 'loading'],
    ['the check cannot tell', { valid: false, reason: 'network' }, [], 'about:blank', 'error'],
  ];
  for (const [what, check, removed, address, view] of cases) {
    const r = rig({ checks: { a: check } });
    await r.loader.confirmMissing(r.state.workspaces[0]);
    await settle();
    assert.deepEqual(pick(r.log, 'removed'), removed, what);
    assert.equal(r.frame.src, address, what);
    // A chat on its way shows the loading view or, until that appears, the
    // chat that was there.
    if (view === 'error') assert.equal(r.shown(), 'error', what);
    else assert.notEqual(r.shown(), 'error', what);
  }
  // A switch while the check runs: the answer changes nothing.
  let answer;
  const r = rig({ checks: { a: new Promise((resolve) => (answer = resolve)) } });
  const pending = r.loader.confirmMissing(r.state.workspaces[0]);
  await r.loader.switchWorkspace('b');
  answer({ valid: false, reason: 'not-found' });
  await pending;
  assert.deepEqual(pick(r.log, 'removed'), []);
  assert.equal(r.state.workspaces.length, 2);
});

test('with the last workspace gone the first-run view shows "Workspace removed — link not found"', async () => {
  const r = rig({ list: [ws('a')], checks: { a: { valid: false, reason: 'not-found' } } });
  await r.loader.loadWorkspaceFrame(r.state.workspaces[0], null);
  assert.equal(r.state.activeId, null);
  assert.equal(r.shown(), 'empty');
  assert.deepEqual(pick(r.log, 'status').at(-1), ['Workspace removed — link not found', 'idle']);
});

test('503 and the frame error give the error view; the 20 s time-out names the active workspace', async () => {
  const other = ws('x', { baseUrl: 'http://127.0.0.1:7311', name: 'X' });
  const r = rig({ list: [ws('a'), other], activeId: 'x', checks: { x: { valid: false, reason: 'server-error' } } });
  await r.loader.loadWorkspaceFrame(r.state.workspaces[1], null);
  assert.deepEqual(pick(r.log, 'view').at(-1), ['error', {
    title: "Can't reach X",
    message: 'The server returned an error. Your other workspaces still work.',
    code: '127.0.0.1:7311 · x',
  }]);
  assert.deepEqual(pick(r.log, 'status').at(-1), ['Unreachable · X', 'down']);
  assert.equal(r.frame.src, 'about:blank');

  const slow = rig();
  await slow.loader.loadWorkspaceFrame(slow.state.workspaces[0], null);
  // The chat view shows the new chat at its load; the loading view waits
  // a moment, so a chat that comes at once shows with no flash before it.
  assert.equal(slow.shown(), null, 'no view while the chat may still come at once');
  await slow.c.advance(249);
  assert.equal(slow.shown(), null, 'for a quarter of a second');
  await slow.c.advance(1);
  assert.equal(slow.shown(), 'loading');
  await slow.c.advance(19_999 - 250);
  assert.equal(slow.shown(), 'loading');
  await slow.c.advance(1);
  assert.equal(slow.shown(), 'error');
  assert.equal(pick(slow.log, 'view').at(-1)[1].message, L.TIMEOUT_MESSAGE);
  assert.equal(slow.frame.src, 'about:blank');

  // A load that ends in time stops the time-out.
  const quick = rig();
  await quick.loader.loadWorkspaceFrame(quick.state.workspaces[0], null);
  quick.loader.onFrameLoaded();
  await quick.c.advance(30_000);
  assert.equal(quick.shown(), 'frame');

  quick.loader.onFrameError();
  assert.equal(quick.shown(), 'error');
  assert.deepEqual(quick.frame.flags, { frameReady: false, frameSessionReady: false, frameAdmits: false });
  assert.equal(pick(quick.log, 'view').at(-1)[1].message, L.getErrorMessage('network'));
});

test('Try again is seen to try: the loading view stays a moment, then the error view says when it tried', async () => {
  // A check that fails at once: the loading view still shows for 800 ms.
  const r = rig({ checks: { a: { valid: false, reason: 'network' } } });
  const t0 = r.c.now();
  r.loader.retry();
  await settle();
  assert.equal(r.shown(), 'loading');
  await r.c.advance(799);
  assert.equal(r.shown(), 'loading');
  await r.c.advance(1);
  assert.equal(r.shown(), 'error');
  assert.deepEqual(pick(r.log, 'view').at(-1)[1], {
    title: "Can't reach A", message: L.getErrorMessage('network'), code: 'a', note: `Tried again at t${t0 + 800}.`,
  });

  // A slower check shows its result when it comes; a first load has no note.
  let answer;
  const slow = rig({ checks: { a: new Promise((resolve) => (answer = resolve)) } });
  slow.loader.retry();
  await slow.c.advance(2_000);
  answer({ valid: false, reason: 'server-error' });
  await settle();
  assert.equal(slow.shown(), 'error');
  const plain = rig({ checks: { a: { valid: false, reason: 'network' } } });
  await plain.loader.loadWorkspaceFrame(plain.state.workspaces[0], null);
  assert.equal(plain.shown(), 'error');
  assert.equal('note' in pick(plain.log, 'view').at(-1)[1], false);

  // A retry that succeeds loads the chat; one overtaken meanwhile shows nothing.
  const ok = rig();
  ok.loader.retry();
  await settle();
  assert.match(ok.frame.src, /\/in\/a\/app\/embed\/chat/);
  const overtaken = rig({ checks: { a: { valid: false, reason: 'network' } } });
  overtaken.loader.retry();
  await settle();
  overtaken.state.activeId = 'b';
  await overtaken.c.advance(800);
  assert.equal(overtaken.shown(), 'loading');
});

test('a link check overtaken by a switch changes nothing on screen', async () => {
  let answer;
  const r = rig({ checks: { a: new Promise((resolve) => (answer = resolve)) } });
  const pending = r.loader.loadWorkspaceFrame(r.state.workspaces[0], null);
  r.state.activeId = 'b';
  answer({ valid: false, reason: 'server-error' });
  await pending;
  assert.deepEqual(pick(r.log, 'status'), []);
  assert.deepEqual(pick(r.log, 'src'), []);
});

test('loading the list picks the home workspace and tells the native side when it differs', async () => {
  const r = rig({ list: [ws('a', { lastActiveAt: 1 }), ws('b', { lastActiveAt: 3 })], activeId: 'gone' });
  await r.loader.loadWorkspaces();
  assert.equal(r.state.activeId, 'b');
  assert.deepEqual(pick(r.log, 'switch'), [['b']]);
  assert.deepEqual(pick(r.log, 'trust'), [[]]);
});

test('work held for the first chat runs when the chat shows, the error view shows, or at once with nothing loading', async () => {
  const ran = [];
  const idle = rig({ list: [], activeId: null });
  idle.loader.renderSidebar();
  idle.loader.whenNotLoading(() => ran.push('empty'));
  assert.deepEqual(ran, ['empty']);

  const shown = rig();
  const pending = shown.loader.loadWorkspaceFrame(shown.state.workspaces[0], null);
  shown.loader.whenNotLoading(() => { throw new Error('broken'); });
  shown.loader.whenNotLoading(() => ran.push('frame'));
  await pending;
  assert.deepEqual(ran, ['empty'], 'the address is set, but the chat has not loaded yet');
  shown.loader.onFrameLoaded();
  assert.deepEqual(ran, ['empty'], 'loaded, but the chat has not said it has its session');
  shown.loader.chatSettled();
  shown.loader.chatSettled();
  assert.deepEqual(ran, ['empty', 'frame'], 'once, and past a held piece that throws');
  assert.equal(shown.shown(), 'frame');

  const slow = rig();
  await slow.loader.loadWorkspaceFrame(slow.state.workspaces[0], null);
  slow.loader.whenNotLoading(() => ran.push('timed out'));
  await slow.c.advance(20_000);
  assert.deepEqual(ran, ['empty', 'frame', 'timed out']);
});

test('a switch checks the link and asks for the signature while the native side records it', async () => {
  let answer;
  const r = rig({ list: [ws('a'), ws('b'), ws('c')], switchGate: new Promise((resolve) => (answer = resolve)) });
  const held = [];
  const switching = r.loader.switchWorkspace('b');
  r.loader.whenNotLoading(() => held.push('background'));
  await settle();
  assert.deepEqual(r.log.map((e) => e[0]), ['sign', 'check', 'switch'], 'check and signature before the switch is recorded');
  assert.deepEqual(held, [], 'background work waits while the switch is recorded');
  answer();
  await switching;
  await settle();
  // The load uses them: one check and one signature, then the address.
  assert.deepEqual(pick(r.log, 'check'), [['b']]);
  assert.deepEqual(pick(r.log, 'sign'), [['/in/b/app/embed/chat']]);
  assert.equal(r.frame.src, 'http://svc.test/in/b/app/embed/chat?theme=system&app=1');
  assert.deepEqual(held, [], 'and while its chat loads');
  r.loader.onFrameLoaded();
  r.loader.chatSettled();
  assert.deepEqual(held, ['background']);

  // A failed switch loads nothing and lets the held work go.
  const failed = rig({ switchFails: ['b'] });
  const later = [];
  const pending = failed.loader.switchWorkspace('b');
  failed.loader.whenNotLoading(() => later.push('background'));
  assert.equal(await pending, false);
  assert.deepEqual(later, ['background']);
  assert.deepEqual(pick(failed.log, 'src'), []);

  // A check started for a switch is used only by the load that follows at
  // once: a later load of the same workspace checks again.
  const again = rig();
  await again.loader.switchWorkspace('b');
  await settle();
  await again.c.advance(L.AHEAD_MS + 1);
  again.loader.reloadWorkspace('b');
  await settle();
  assert.deepEqual(pick(again.log, 'check'), [['b'], ['b']]);
});

test('each link code is signed once; a failed signature is asked for again', async () => {
  const asked = [];
  let fail = true;
  const sign = L.createSigner({
    themeMode: () => 'light',
    secret: 's'.repeat(31),
    version: '1.2.0',
    platform: 'desktop-linux',
    buildAppHeader: async (args) => {
      asked.push(args.linkCode);
      if (args.linkCode === 'bad' && fail) throw 'no';
      return `H-${args.linkCode}`;
    },
    onSignFailed: () => asked.push('failed'),
  });
  const url = (code) => sign('http://h:1', `/in/${code}/app/embed/chat`);
  assert.equal(await url('a')(null), 'http://h:1/in/a/app/embed/chat?theme=light&app=1&_app_sig=H-a');
  assert.equal(await url('a')({ conv: 'c1' }), 'http://h:1/in/a/app/embed/chat?theme=light&app=1&conv=c1&_app_sig=H-a');
  assert.equal(await url('bad')(null), 'http://h:1/in/bad/app/embed/chat?theme=light&app=1');
  fail = false;
  assert.equal(await url('bad')(null), 'http://h:1/in/bad/app/embed/chat?theme=light&app=1&_app_sig=H-bad');
  assert.deepEqual(asked, ['a', 'bad', 'failed', 'bad']);
});

test('once the chat shows, the most recently active other workspaces are signed ahead', async () => {
  const list = [ws('a', { lastActiveAt: 9 }), ws('b', { lastActiveAt: 1 }), ws('c', { lastActiveAt: 5 }), ws('d', { lastActiveAt: 7 }), ws('e', { lastActiveAt: 3 })];
  const r = rig({ list });
  await r.loader.loadWorkspaceFrame(r.state.workspaces[0], null);
  assert.deepEqual(pick(r.log, 'sign'), [['/in/a/app/embed/chat']]);
  r.loader.onFrameLoaded();
  r.loader.chatSettled();
  assert.deepEqual(pick(r.log, 'sign').slice(1), [['/in/d/app/embed/chat'], ['/in/c/app/embed/chat'], ['/in/e/app/embed/chat']]);
});

// The chat left goes off the screen the moment a switch starts; whatever
// the native side and the link check take, the loading view follows within
// its delay, and the next chat is shown only once it has its session (or
// knows it has none), else at the bound.
test('from the switch on, nothing but the loading view after its delay until the next chat has its session', async () => {
  const cases = [
    // [what, after the load, ms until the chat shows]
    ['the chat says it has its session', (r) => r.loader.chatSettled(), 0],
    ['the chat never says so', () => {}, L.CHAT_SETTLE_MS],
  ];
  for (const [what, settled, bound] of cases) {
    let answer;
    const r = rig({ list: [ws('a'), ws('b')], switchGate: new Promise((resolve) => (answer = resolve)) });
    const views = () => pick(r.log, 'view').map(([v, o]) => (v === 'loading' ? `loading ${o?.workspace?.id ?? '-'}` : v));
    const switching = r.loader.switchWorkspace('b');
    await settle();
    assert.equal(r.shown(), null, `${what}: the chat left is off the screen at once`);
    await r.c.advance(L.LOADING_VIEW_DELAY_MS - 1);
    assert.deepEqual(views(), [], `${what}: blank within the delay`);
    await r.c.advance(1);
    assert.deepEqual(views(), ['loading b'], `${what}: the loading view, while the native side still records the switch`);
    answer();
    await switching;
    await settle();
    assert.match(r.frame.src, /\/in\/b\/app\/embed\/chat/);
    assert.deepEqual(views(), ['loading b', 'loading b'], `${what}: the same view, naming the same workspace`);
    r.loader.onFrameLoaded();
    assert.equal(r.shown(), 'loading', `${what}: loaded, not yet shown`);
    settled(r);
    await r.c.advance(bound);
    assert.equal(r.shown(), 'frame', what);
    assert.deepEqual(pick(r.log, 'shown'), [['focus']], `${what}: shown once, with what had the focus when the switch began`);
    await r.c.advance(L.LOADING_TIMEOUT_MS);
    assert.equal(r.shown(), 'frame', `${what}: no time-out after`);
  }

  // A removal of the chat on screen: the loading view names no workspace
  // until the next one is known.
  const removal = rig({ list: [ws('a'), ws('b')] });
  removal.loader.chatLeaving();
  await removal.c.advance(L.LOADING_VIEW_DELAY_MS);
  assert.deepEqual(pick(removal.log, 'view'), [['loading', {}]]);
  // A removal from the error view leaves it up.
  const errored = rig();
  errored.loader.showError({ ws: errored.state.workspaces[0], message: 'm' });
  errored.loader.chatLeaving();
  await errored.c.advance(L.LOADING_VIEW_DELAY_MS);
  assert.equal(errored.shown(), 'error');
});

test('a start checks and signs the chat shown last before the list is read, and shows it with them', async () => {
  let answer;
  const kept = { value: { id: 'a', origin: 'http://svc.test', code: 'a' } };
  const r = rig({ kept, listGate: new Promise((resolve) => (answer = resolve)) });
  const loading = r.loader.loadWorkspaces();
  await settle();
  assert.deepEqual(r.log.filter((e) => e[0] !== 'view'), [['sign', '/in/a/app/embed/chat'], ['check', 'a'], ['list']]);
  answer();
  await loading;
  r.loader.renderSidebar();
  await settle();
  // One check and one signature: the ones asked for before the list.
  assert.deepEqual(pick(r.log, 'check'), [['a']]);
  assert.deepEqual(pick(r.log, 'sign'), [['/in/a/app/embed/chat']]);
  assert.deepEqual(pick(r.log, 'src'), [['http://svc.test/in/a/app/embed/chat?theme=system&app=1', 'a']]);
  assert.deepEqual(kept.value, { id: 'a', origin: 'http://svc.test', code: 'a' });
});

test('a check and signature answered before the list give the chat its address in the turn of the start-up\'s steps', async () => {
  const signer = L.createSigner({
    themeMode: () => 'system', secret: 's'.repeat(31), version: '1.2.0', platform: 'desktop-linux',
    buildAppHeader: async () => 'SIG', onSignFailed: () => {},
  });
  const address = 'http://svc.test/in/a/app/embed/chat?theme=system&app=1&_app_sig=SIG';
  const kept = { value: { id: 'a', origin: 'http://svc.test', code: 'a' } };
  const r = rig({ kept, signUrl: signer });
  await r.loader.loadWorkspaces();
  await settle();
  r.loader.renderSidebar();
  assert.deepEqual(pick(r.log, 'src'), [[address, 'a']], 'given before the start-up\'s later steps run');

  // Still out when the list is in: the address waits for them.
  let answer;
  const late = rig({ kept: { value: kept.value }, signUrl: signer, checks: { a: new Promise((resolve) => (answer = resolve)) } });
  await late.loader.loadWorkspaces();
  late.loader.renderSidebar();
  await settle();
  assert.deepEqual(pick(late.log, 'src'), []);
  answer({ valid: true });
  await settle();
  assert.deepEqual(pick(late.log, 'src'), [[address, 'a']]);
});

test('a chat kept from before that is not the one the list shows is checked for nothing; the list\'s chat is checked afresh', async () => {
  for (const [what, value, early] of [
    ['another workspace', { id: 'b', origin: 'http://svc.test', code: 'b' }, ['b']],
    ['the workspace, on another service', { id: 'a', origin: 'http://old.test', code: 'a' }, ['a']],
    ['the workspace, with another link', { id: 'a', origin: 'http://svc.test', code: 'old' }, ['old']],
  ]) {
    const kept = { value };
    const r = rig({ kept });
    await r.loader.loadWorkspaces();
    r.loader.renderSidebar();
    await settle();
    assert.deepEqual(pick(r.log, 'check'), [early, ['a']], what);
    assert.deepEqual(pick(r.log, 'src'), [['http://svc.test/in/a/app/embed/chat?theme=system&app=1', 'a']], what);
    assert.deepEqual(kept.value, { id: 'a', origin: 'http://svc.test', code: 'a' }, what);
  }
});

test('nothing is asked ahead for a kept value that is no chat, and the empty list keeps none', async () => {
  for (const value of [null, 'a', [], { id: 'a', code: 'a' }, { id: '', origin: 'http://svc.test', code: 'a' },
    { id: 'a', origin: 'http://svc.test', code: '' }, { id: 'a', origin: 'javascript:alert(1)', code: 'a' },
    { id: 'a', origin: 'http://svc.test/in/x', code: 'a' }, { id: 'a', origin: 'file:///etc', code: 'a' }, { id: 1, origin: 'http://svc.test', code: 'a' }]) {
    const r = rig({ kept: { value } });
    await r.loader.loadWorkspaces();
    assert.deepEqual(pick(r.log, 'check'), [], JSON.stringify(value));
    assert.equal(L.readLastChat(value), null, JSON.stringify(value));
  }
  const kept = { value: { id: 'a', origin: 'http://svc.test', code: 'a' } };
  const empty = rig({ list: [], activeId: null, kept });
  await empty.loader.loadWorkspaces();
  empty.loader.renderSidebar();
  assert.equal(kept.value, null);
});
