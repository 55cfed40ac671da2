// The main page's bridge handlers, hand-over, shell-state push, diagnostic
// log, and the sessions that other windows change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeLinkCheck, fakeNative, memoryStorage, pageRig, settle } from './frame-pages-rig.mjs';

const fb = await importTs('www/src/main/frame-bridge.ts');
const ps = await importTs('www/src/main/page-sessions.ts');
const sc = await importTs('www/src/main/session-changes.ts');
const sb = await importTs('www/src/main/start-bridge.ts');
const widget = await importTs('www/src/widget-page.ts', { MURVEL_APP_SECRET: 'x'.repeat(31) });

const A_ORIGIN = 'http://127.0.0.1:7301';
const B_ORIGIN = 'http://127.0.0.1:7302';
const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
const jwt = (claims) => `${b64url({ alg: 'none' })}.${b64url(claims)}.s`;
const wsA = (over = {}) => ({ id: 'a', linkCode: 'alpha', name: 'Alpha', baseUrl: A_ORIGIN, accessToken: 'ta', refreshToken: 'ra',
  tokenIssuedAt: 1_000_000, tokenExpiresAt: 4_600_000, userId: 'ua', username: 'ann', unreadCount: 0, ...over });
const wsB = (over = {}) => ({ id: 'b', linkCode: 'beta', name: 'Beta', baseUrl: `${B_ORIGIN}/p`, accessToken: 'tb', refreshToken: 'rb',
  tokenIssuedAt: 1_000_000, tokenExpiresAt: 4_600_000, userId: 'ub', username: 'bob', unreadCount: 0, ...over });

const devicePermissions = { query: async ({ name }) => ({ state: name === 'camera' ? 'granted' : 'denied' }) };

function mainRig({ workspaces = [wsA(), wsB()], activeId = 'a', rows = {}, refresh = [200, { accessToken: 'new' }], now = 1_000_000,
  permissions = devicePermissions } = {}) {
  const native = fakeNative({ loginSuccess: (a) => ({ ...(a.id === 'a' ? wsA() : wsB()), accessToken: a.accessToken }), ...rows });
  const posted = [];
  const frameWindow = { postMessage: (message, target) => posted.push({ message, target }) };
  let src = 'http://127.0.0.1:7301/in/alpha/app/embed/chat';
  const frame = {
    contentWindow: frameWindow,
    getAttribute: (n) => (n === 'src' ? src : null),
    set src(v) { src = v; },
    get src() { return src; },
  };
  const timers = [];
  const clock = { t: now };
  const state = { workspaces, activeId };
  const net = {
    requests: [],
    fetch: async (url, init) => {
      net.requests.push({ url, init });
      const [status, body] = refresh;
      return { ok: status < 300, status, text: async () => JSON.stringify(body) };
    },
    setTimeout: (fn) => { queueMicrotask(fn); return 0; },
    clearTimeout: () => {},
  };
  const hookCalls = [];
  const record = (name) => (...args) => hookCalls.push([name, ...args]);
  const sessions = ps.createPageSessions({
    state, updateWorkspaceTokens: (args) => native.native.updateWorkspaceTokens(args),
    defaultBase: 'http://127.0.0.1:7100', now: () => now, random: () => 0, net,
    setInterval: () => 0, clearInterval: () => {},
    hooks: { handOver: record('handOver'), setStatus: record('sessionStatus'), displayName: (w) => w.name, devLog: () => {} },
  });
  const origins = new Set(['app://localhost']);
  sb.trustOrigins(origins, state, 'http://127.0.0.1:7100');
  const storage = memoryStorage();
  const bridge = fb.createMainBridge({
    state, sessions, native: native.native, getFrame: () => frame, origins, pageOrigin: 'app://localhost', storage,
    permissions,
    media: { mediaDevices: { getUserMedia: async () => ({ getTracks: () => [] }) },
      permissions: { query: async ({ name }) => ({ state: name === 'camera' ? 'granted' : 'prompt' }) },
      setTimeout: () => 0, clearTimeout: () => {} },
    setTimeout: (fn, ms) => { timers.push({ fn, ms, at: clock.t + ms }); return timers.length; },
    devLog: () => {},
    now: () => clock.t,
    hooks: { setStatus: record('setStatus'), announce: record('announce'), onUnreadChanged: (w) => hookCalls.push(['unread', w.id]),
      onSignedIn: (w) => hookCalls.push(['signedIn', w.id]),
      confirmMissingLink: (w) => hookCalls.push(['missing', w.id]), buildWorkspaceTiles: () => [{ id: 'a' }],
      setFrameSrc: (url) => { give(url, null); hookCalls.push(['setFrameSrc', url]); },
      onAppMenuAction: (p) => hookCalls.push(['menu', p]),
      onFrameNotify: (p, from) => hookCalls.push(['notify', from.id]), reloadChat: record('reloadChat'),
      buildAppMenuRows: () => { hookCalls.push(['rows']); return [{ id: 'm' }]; }, markThemeReady: record('themeReady'),
      onFrameReady: record('frameReady'), onStatusChanged: record('trayStatus'), onChatSettled: record('settled') },
  });
  // The page's one setter of the frame's address, as the page has it.
  function give(url, ws) {
    src = url;
    bridge.frameGiven(url, ws);
  }
  // The frame was given the active workspace's chat and has loaded it.
  const shown = workspaces.find((w) => w.id === activeId) ?? null;
  give(src, shown);
  if (shown) bridge.flags.frameAdmits = true;
  const send = (type, payload, { callId, origin = A_ORIGIN, source = frameWindow } = {}) => {
    const data = { type: `MURVEL_APP:${type}`, payload };
    if (callId !== undefined) data.callId = callId;
    const event = { data, origin, source };
    bridge.onMessage(event);
  };
  const logs = () => native.named('sessionLog').map((c) => c[1].line);
  // Fires the timers of `ms` set so far (the unread writer's 500 ms).
  const fire = (ms) => { for (const t of timers.filter((x) => x.ms === ms)) { timers.splice(timers.indexOf(t), 1); t.fn(); } };
  // Moves the page's clock on; the timers due by then fire.
  const advance = (ms) => {
    clock.t += ms;
    for (const t of timers.filter((x) => x.at <= clock.t)) { timers.splice(timers.indexOf(t), 1); t.fn(); }
  };
  return { native, posted, frame, state, sessions, bridge, send, logs, hookCalls, timers, storage, net, origins, fire, give, advance };
}

test('hand-over: init with the shortcuts, restoreSession with the expiry, grants only when present, the rail; logged without tokens', async () => {
  const rig = mainRig();
  rig.storage.setItem('murvel-bridge-grants', JSON.stringify({ mic: true }));
  rig.bridge.onFrameLoad();
  await settle();
  // The rail and the menu go with the hand-over: the chat has drawn them
  // by the time it says it has its session.
  assert.deepEqual(rig.posted.map((p) => p.message.type.replace('MURVEL_APP:', '')), ['init', 'restoreSession', 'restoreGrants', 'workspaces', 'appMenu']);
  assert.ok(!rig.hookCalls.some((c) => c[0] === 'settled'), 'a chat with a session to restore is not shown before it says it has it');
  rig.send('sessionReady', { linkCode: 'alpha' });
  assert.equal(rig.hookCalls.filter((c) => c[0] === 'settled').length, 1, 'it says so');
  const [init, restore, grants] = rig.posted;
  assert.equal(init.message.type, 'MURVEL_APP:init');
  assert.equal(init.target, A_ORIGIN);
  assert.equal(init.message.payload.origin, 'app://localhost');
  assert.equal(init.message.payload.shortcuts.length, 13);
  assert.equal(init.message.payload.popOutWindow, true);
  assert.equal(init.message.payload.tokenRefresh, true);
  assert.deepEqual(restore.message, { type: 'MURVEL_APP:restoreSession',
    payload: { accessToken: 'ta', refreshToken: 'ra', expireInSeconds: 3600, userId: 'ua', username: 'ann' } });
  assert.deepEqual(grants.message, { type: 'MURVEL_APP:restoreGrants', payload: { mic: true } });
  assert.deepEqual(rig.logs(), [`restoreSession to=${A_ORIGIN} access=true refresh=true secs=3600`,
    `msg sessionReady from=${A_ORIGIN} frame=true trusted=true`]);
  assert.ok(rig.logs().every((l) => !l.includes('ta') || l.includes('to=')), 'no token in the log');
  assert.ok(rig.hookCalls.some((c) => c[0] === 'themeReady'));
  // Signed out: {accessToken: null}; no grants stored: no restoreGrants.
  const out = mainRig({ workspaces: [wsA({ accessToken: null, refreshToken: null })] });
  out.bridge.onFrameLoad();
  await settle();
  assert.deepEqual(out.posted.map((p) => p.message.type), ['MURVEL_APP:init', 'MURVEL_APP:restoreSession', 'MURVEL_APP:workspaces', 'MURVEL_APP:appMenu']);
  assert.deepEqual(out.posted[1].message.payload, { accessToken: null });
  assert.equal(out.hookCalls.filter((c) => c[0] === 'settled').length, 1, 'a chat with no session knows so from the hand-over');
  // A token expiring within 5 s is renewed before the hand-over.
  const soon = mainRig({ workspaces: [wsA({ tokenExpiresAt: 1_004_000 })], refresh: [200, { accessToken: 'fresh', refreshToken: 'r2', expireInSeconds: 60 }] });
  soon.bridge.onFrameLoad();
  await settle(10);
  assert.equal(soon.net.requests.length, 1);
  assert.equal(soon.posted[1].message.payload.accessToken, 'fresh');
  // about:blank and no address are ignored.
  const blank = mainRig();
  blank.frame.src = 'about:blank';
  blank.bridge.onFrameLoad();
  await settle();
  assert.deepEqual(blank.posted, []);
});

test('a blank page\'s load that comes after the chat\'s address was given is no load of the chat: the address is asked for again, once', async () => {
  const rig = mainRig();
  const sets = [];
  rig.frame.setAttribute = (name, value) => { sets.push([name, value]); rig.frame.src = value; };
  const chat = rig.frame.src;
  // The chat's address is given again while the blank page is still coming.
  rig.give(chat, rig.state.workspaces[0]);
  // The frame still holds the blank page of this origin.
  rig.frame.contentWindow.location = { href: 'about:blank' };
  rig.bridge.onFrameLoad();
  await settle();
  assert.deepEqual(rig.posted, [], 'no hand-over to the blank page');
  assert.equal(rig.bridge.flags.frameAdmits, false);
  assert.deepEqual(sets, [['src', chat]]);
  rig.bridge.onFrameLoad();
  assert.deepEqual(sets, [['src', chat]], 'asked for once');
  // The chat's own page (another origin's: unreadable) is handed over.
  Object.defineProperty(rig.frame.contentWindow, 'location', { get() { throw new Error('blocked'); } });
  rig.bridge.onFrameLoad();
  await settle();
  assert.equal(rig.posted[0].message.type, 'MURVEL_APP:init');
  assert.equal(rig.bridge.flags.frameAdmits, true);
});

test('onLoginSuccess: only for the frame\'s own workspace, named by its id, merged into that record', async () => {
  const cases = [
    // [what, payload, origin, login_success called, record changed, refusal logged]
    ['B from the frame of A', { linkCode: 'beta', accessToken: 'evil' }, A_ORIGIN, false, null, true],
    ["from B's origin while the frame shows A", { linkCode: 'beta', accessToken: 'nb' }, B_ORIGIN, false, null, false],
    ['A from its frame', { linkCode: 'alpha', accessToken: 'na', expireInSeconds: 3600.5 }, A_ORIGIN, true, 'a', false],
    ['unknown link', { linkCode: 'zeta', accessToken: 'x' }, A_ORIGIN, false, null, true],
    ['no token', { linkCode: 'alpha' }, A_ORIGIN, false, null, false],
  ];
  for (const [what, payload, origin, called, changed, refused] of cases) {
    const rig = mainRig();
    // The frame reported A's unread count after the sign-in; the answer was read before.
    rig.state.workspaces[0].unreadCount = 4;
    rig.send('onLoginSuccess', payload, { origin });
    await settle();
    const calls = rig.native.named('loginSuccess');
    const statuses = rig.hookCalls.filter((c) => c[0] === 'setStatus');
    assert.equal(calls.length, called ? 1 : 0, what);
    assert.equal(rig.state.workspaces[0].accessToken, changed === 'a' ? 'na' : 'ta', `${what}: A`);
    assert.equal(rig.state.workspaces[1].accessToken, 'tb', `${what}: B unchanged`);
    assert.equal(rig.state.workspaces[0].unreadCount, 4, `${what}: A's unread count kept`);
    if (called) {
      assert.equal(calls[0][1].expireInSeconds, 3600);
      assert.equal(calls[0][1].id, 'a', 'named by the workspace id');
      assert.ok(rig.logs().includes('login_success ok'));
      assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'signedIn'), [['signedIn', 'a']], `${what}: the tile patched at once`);
      assert.deepEqual(statuses, [], what);
    } else {
      assert.deepEqual(statuses, refused ? [['setStatus', 'Login sync failed', 'down']] : [], `${what}: a refusal is shown`);
    }
    assert.equal(rig.logs().some((l) => l.startsWith('login_success refused')), refused, what);
    assert.ok(rig.logs().every((l) => !l.includes(payload.accessToken ?? '\0')), `${what}: no token logged`);
  }
  const failing = mainRig({ rows: { loginSuccess: new Error('Refused: this window does not own that chat link') } });
  failing.send('onLoginSuccess', { linkCode: 'alpha', accessToken: 'n' });
  await settle();
  assert.ok(failing.logs().includes('login_success error Refused: this window does not own that chat link'));
  assert.deepEqual(failing.hookCalls.find((c) => c[0] === 'setStatus'), ['setStatus', 'Login sync failed', 'down']);
});

test('a chat that signs in without end: one sign-in saved at a time, then the last of those that came meanwhile', async () => {
  const rig = mainRig();
  for (let i = 1; i <= 200; i++) rig.send('onLoginSuccess', { linkCode: 'alpha', accessToken: `na${i}` });
  await settle();
  assert.deepEqual(rig.native.named('loginSuccess').map((c) => c[1].accessToken), ['na1', 'na200']);
  assert.equal(rig.state.workspaces[0].accessToken, 'na200');
});

test('the diagnostic log: lines about messages dropped are marked so, those admitted are not', () => {
  const rig = mainRig();
  rig.send('ready');
  rig.send('ready', undefined, { source: {}, origin: 'http://127.0.0.1:9' });
  const lines = rig.native.named('sessionLog').map((c) => [c[1].line, c[1].dropped ?? false]);
  assert.deepEqual(lines, [
    [`msg ready from=${A_ORIGIN} frame=true trusted=true`, false],
    ['msg ready from=http://127.0.0.1:9 frame=false trusted=false', true],
  ]);
});

test('requests with replies: token refresh, system settings, app permissions, media probe', async () => {
  const rig = mainRig({ refresh: [200, { accessToken: 'n1', refreshToken: 'r1', expireInSeconds: 100 }] });
  rig.send('requestTokenRefresh', {}, { callId: 'c1' });
  rig.send('openSystemSettings', { pane: 'bluetooth' }, { callId: 'c2' });
  rig.send('getAppPermissions', undefined, { callId: 'c3' });
  rig.send('requestMediaPermissions', { video: true }, { callId: 'c4' });
  rig.send('requestTokenRefresh', {});
  await settle(10);
  const replies = Object.fromEntries(rig.posted.map((p) => [p.message.callId, p.message]));
  assert.deepEqual(replies.c1.result, { ok: true, accessToken: 'n1', refreshToken: 'r1', expireInSeconds: 100, userId: 'ua', username: 'ann' });
  assert.deepEqual(rig.native.named('openSystemSettings')[0][1], { pane: 'privacy' });
  assert.deepEqual(replies.c2.result, { opened: true });
  assert.deepEqual(replies.c3.result, { notifications: 'prompt', microphone: 'denied', camera: 'granted' });
  assert.deepEqual(replies.c4.result, { granted: true, mic: 'prompt', cam: 'granted' });
  assert.equal(rig.posted.length, 4, 'no reply without a call id');
  assert.ok(rig.posted.every((p) => p.target === A_ORIGIN));
  const refused = mainRig({ rows: { openSystemSettings: new Error('No system settings page on this OS'), isNotificationPermissionGranted: true } });
  refused.send('openSystemSettings', { pane: 'camera' }, { callId: 'x' });
  refused.send('getAppPermissions', undefined, { callId: 'y' });
  await settle();
  assert.deepEqual(refused.native.named('openSystemSettings')[0][1], { pane: 'camera' });
  assert.equal(refused.posted[0].message.error, 'No system settings page on this OS');
  assert.equal(refused.posted[1].message.result.notifications, 'granted');
});

// On a busy machine each answer is a round trip: none waits for another.
test('app permissions: the three answers are asked for at once', async () => {
  const asked = [];
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const rig = mainRig({
    rows: { isNotificationPermissionGranted: () => { asked.push('notifications'); return held; } },
    permissions: { query: ({ name }) => { asked.push(name); return held.then(() => ({ state: 'granted' })); } },
  });
  rig.send('getAppPermissions', undefined, { callId: 'p' });
  await settle();
  assert.deepEqual(asked.sort(), ['camera', 'microphone', 'notifications']);
  assert.equal(rig.posted.length, 0, 'no answer before all three');
  release(true);
  await settle();
  assert.deepEqual(rig.posted.map((p) => p.message.result), [{ notifications: 'granted', microphone: 'granted', camera: 'granted' }]);
});

// A chat that says it signed out again and again: the page passes the first
// on; the rest change nothing until the chat has a session again.
test('a sign-out the page passed on already is not passed on again until the chat has a session', async () => {
  const rig = mainRig();
  rig.send('sessionReady', { linkCode: 'alpha' });
  for (let i = 0; i < 50; i++) rig.send('onLogout', { reason: 'signedOut' });
  await settle();
  assert.equal(rig.native.named('onLogout').length, 1);
  rig.send('sessionReady', { linkCode: 'alpha' });
  rig.send('onLogout', { reason: 'signedOut' });
  rig.send('onLogout', { reason: 'signedOut' });
  await settle();
  assert.deepEqual(rig.native.named('onLogout').map((c) => c[1]), [{ id: 'a' }, { id: 'a' }]);
});

test('bridge-level handlers: unread, logout, links, calls, flags', async () => {
  const rig = mainRig();
  for (const count of [3.7, -2]) rig.send('onUnreadChange', count);
  rig.send('onLogout', {});
  rig.send('sessionReady', { linkCode: 'alpha' });
  rig.send('onLogout', { reason: 'sessionEnded' });
  rig.send('onLinkUnavailable', { state: 'Paused!' });
  rig.send('onLinkUnavailable', { state: 'paused' });
  rig.send('enableScreenshotProtection', { enabled: 'yes' });
  rig.send('enableScreenshotProtection');
  rig.send('webinarPromoteAudio', { enabled: true });
  rig.send('vornStartCall', null);
  rig.send('openWindow', { url: `${A_ORIGIN}/in/alpha?conv=ABCDEF0123456789ABCDEF01`, height: 100 });
  // Beta's link is saved, but on another service than the chat that asks.
  rig.send('openWindow', { url: `${B_ORIGIN}/in/beta?conv=ABCDEF0123456789ABCDEF01` });
  rig.send('ready');
  assert.equal(rig.bridge.flags.frameReady, true, '"ready" marks the frame ready');
  rig.send('onLinkNotFound');
  rig.send('onLogout', { reason: 'sessionEnded' });
  await settle();
  // The first count goes at once, the rest of the burst after a pause, as
  // one, with the last count.
  rig.fire(500);
  await settle();
  assert.deepEqual(rig.native.named('updateUnread').map((c) => c[1]),
    [{ count: 3, appName: 'Tarnivelle-C', id: 'a' }, { count: 0, appName: 'Tarnivelle-C', id: 'a' }]);
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'unread'), [['unread', 'a'], ['unread', 'a']]);
  assert.equal(rig.state.workspaces[0].unreadCount, 0);
  assert.deepEqual(rig.logs().filter((l) => l.startsWith('onLogout')), ['onLogout reason=none hadSession=false', 'onLogout reason=sessionEnded hadSession=true']);
  assert.deepEqual(rig.native.named('onLogout').map((c) => c[1]), [{ id: 'a' }], 'a bare logout before any session is ignored');
  assert.equal(rig.state.workspaces[0].accessToken, null);
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'setStatus'), [['setStatus', 'Alpha is unavailable', 'down'], ['setStatus', 'Alpha is paused', 'down']]);
  assert.deepEqual(rig.native.named('setScreenshotProtection').map((c) => c[1]), [{ enabled: false }]);
  assert.deepEqual(rig.native.named('webinarPromoteAudio')[0][1], { enabled: true });
  assert.deepEqual(rig.native.named('vornStartCall')[0][1], {});
  assert.deepEqual(rig.native.named('openPopoutWindow').map((c) => c[1]),
    [{ linkCode: 'alpha', conversationId: 'abcdef0123456789abcdef01', threadId: null, width: 520, height: 480, workspaceId: 'a' }]);
  assert.ok(rig.logs().includes(`a pop-out the chat asked for was not opened: not a link of its service (${A_ORIGIN})`));
  // "Link not found" blanks the frame through the page's setter, then the
  // shell checks the link itself.
  assert.equal(rig.frame.src, 'about:blank');
  const at = (name) => rig.hookCalls.findIndex((c) => c[0] === name);
  assert.ok(at('setFrameSrc') >= 0 && at('setFrameSrc') < at('missing'));
  assert.ok(rig.hookCalls.some((c) => c[0] === 'missing' && c[1] === 'a'));
  assert.equal(rig.bridge.flags.frameReady, false, 'the blank frame is not ready');
  assert.ok(rig.logs().includes(`msg ready from=${A_ORIGIN} frame=true trusted=true`));
  // The diagnostic log sees messages the router drops.
  rig.send('ready', undefined, { source: {}, origin: 'http://127.0.0.1:9' });
  assert.ok(rig.logs().includes('msg ready from=http://127.0.0.1:9 frame=false trusted=false'));
  // The same count again (a switch back, say) goes out again: the store,
  // not the page, knows whether it holds it. The page's summaries follow it.
  rig.give(`${A_ORIGIN}/in/alpha/app/embed/chat`, rig.state.workspaces[0]);
  rig.bridge.onFrameLoad();
  rig.state.workspaces[0].unreadCount = 5;
  rig.send('onUnreadChange', 0);
  rig.fire(500);
  await settle();
  assert.deepEqual(rig.native.named('updateUnread').map((c) => c[1].count), [3, 0, 0]);
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'unread').length, 3);
  assert.equal(rig.state.workspaces[0].unreadCount, 0);
});

// The main window and the mini window show one workspace and their chats
// report counts in turn: the stored count is the last one either reported,
// also when a window reports again the count it wrote itself before.
test('unread counts of one workspace from the main and the mini window: the store keeps the last report', async () => {
  // The native side's rule: a count equal to the stored one is not written.
  const store = { a: 0 };
  const writes = [];
  const updateUnread = ({ id, count }) => {
    if (store[id] !== count) {
      store[id] = count;
      writes.push(count);
    }
    return null;
  };
  const main = mainRig({ rows: { updateUnread } });
  main.bridge.onFrameLoad();
  const native = fakeNative({ getWorkspaces: { workspaces: [wsA()], activeId: 'a' }, buildAppHeader: () => 'SIG', updateUnread });
  const mini = await pageRig('widget.html', { native, link: fakeLinkCheck(200) });
  widget.startWidgetPage(mini.deps);
  await settle();
  mini.loadFrame();
  await settle();
  const windows = {
    main: { report: (n) => main.send('onUnreadChange', n), pause: () => main.fire(500) },
    mini: { report: (n) => mini.fromFrame('onUnreadChange', n, { origin: A_ORIGIN }), pause: () => mini.timers.fire(500) },
  };
  const steps = [
    // [window, count the chat reports, stored count afterwards]
    ['main', 3, 3],
    ['mini', 5, 5],
    ['main', 3, 3],
    ['mini', 5, 5],
    ['mini', 5, 5],
    ['main', 0, 0],
  ];
  for (const [i, [from, count, stored]] of steps.entries()) {
    // Each report comes after the writer's pause, so it goes at once.
    windows.main.pause();
    windows.mini.pause();
    windows[from].report(count);
    await settle();
    assert.equal(store.a, stored, `step ${i + 1}: ${from} reports ${count}`);
  }
  assert.deepEqual(writes, [3, 5, 3, 5, 0], 'an unchanged count costs no write');
});

// A page the chat embeds (a link preview, a video) can post to the main page
// as often as it likes: what it sends is told in a few lines a second, so
// that the session log keeps its history; the chat's own messages are told.
test('the diagnostic log: a third party\'s flood in a few lines a second, the chat\'s own messages as they come', () => {
  const rig = mainRig();
  const embedded = {};
  const THIRD = 'http://127.0.0.1:7399';
  for (let tick = 0; tick < 100; tick++) {
    // The frame's own window at another origin counts as another's.
    rig.send('onLogout', { reason: 'x' }, { origin: THIRD });
    for (let i = 0; i < 100; i++) rig.send('ready', undefined, { source: embedded, origin: THIRD });
    if (tick % 25 === 0) rig.send('sessionReady', {});
    rig.advance(10);
  }
  const third = rig.logs().filter((l) => l.includes(THIRD));
  const told = third.filter((l) => l.startsWith('msg '));
  const counts = third.filter((l) => l.startsWith('left out '));
  assert.ok(told.length <= 3 * 2, `${told.length} lines of the third party in 1 s`);
  assert.ok(told.some((l) => l === `msg ready from=${THIRD} frame=false trusted=false`));
  assert.ok(told.some((l) => l === `msg onLogout from=${THIRD} frame=true trusted=false`));
  // Every message is either told or counted.
  const counted = counts.reduce((n, l) => n + Number(/^left out (\d+) lines/.exec(l)[1]), 0);
  assert.equal(told.length + counted, 100 * 101);
  assert.ok(counts.length <= 2);
  assert.deepEqual(rig.logs().filter((l) => l.includes(A_ORIGIN)), Array(4).fill(`msg sessionReady from=${A_ORIGIN} frame=true trusted=true`));
  assert.equal(rig.native.named('onLogout').length, 0, 'and none of it acted');
});

// A chat that says the same thing over and over: the first time and every
// change are heard, a repeat calls nothing; a new document of the chat is
// heard afresh.
test('a setting the chat repeats: heard once per change, a repeat calls nothing', async () => {
  const rig = mainRig();
  const say = () => {
    for (let i = 0; i < 500; i++) {
      rig.send('onThemeLoaded', { primaryColor: '#112233', mode: 'dark' });
      rig.send('enableScreenshotProtection', { enabled: true });
      rig.send('webinarPromoteAudio', { enabled: i >= 250 });
      rig.send('statusChanged', { away: true });
    }
  };
  const heard = () => ['themeLoaded', 'setScreenshotProtection', 'webinarPromoteAudio'].map((n) => rig.native.named(n).map((c) => c[1]));
  say();
  assert.deepEqual(heard(), [[{ primaryColor: '#112233' }], [{ enabled: true }], [{ enabled: false }, { enabled: true }]]);
  assert.equal(rig.state.workspaces[0].primaryColor, '#112233');
  const tray = () => rig.hookCalls.filter((c) => c[0] === 'trayStatus').map((c) => c[1]);
  assert.deepEqual(tray(), [{ state: 'away', label: 'Away' }]);
  rig.bridge.onFrameLoad();
  say();
  assert.deepEqual(heard().map((calls) => calls.length), [2, 2, 4]);
  assert.equal(tray().length, 2);
});

// A frame's message acts only for the workspace whose page the frame was
// last given, from that workspace's origin, and nothing counts from the
// moment a switch or removal starts until the new address has loaded.
test('the frame acts only for its own workspace', async () => {
  const rig = mainRig();
  const everything = (origin) => {
    rig.send('onUnreadChange', 50, { origin });
    rig.send('onLogout', { reason: 'signedOut' }, { origin });
    rig.send('appMenuAction', { id: 'notify.off' }, { origin });
    rig.send('notify', { title: 'x', linkCode: 'alpha' }, { origin });
    // Blanks the frame: nothing after it counts.
    rig.send('onLinkNotFound', undefined, { origin });
  };
  const acted = () => ({
    unread: rig.native.named('updateUnread').map((c) => c[1].id),
    logout: rig.native.named('onLogout').map((c) => c[1].id),
    missing: rig.hookCalls.filter((c) => c[0] === 'missing').map((c) => c[1]),
    menu: rig.hookCalls.filter((c) => c[0] === 'menu').length,
    // A notification goes to the status with the workspace that sent it.
    notify: rig.hookCalls.filter((c) => c[0] === 'notify').map((c) => c[1]),
  });
  // A switch starts: the page of A is still in the frame, but no longer counts.
  rig.bridge.frameNotReady();
  everything(A_ORIGIN);
  // The frame is given B's chat; until it has loaded, nothing counts either.
  rig.state.activeId = 'b';
  const chatOfB = `${B_ORIGIN}/in/beta/app/embed/chat`;
  rig.give(chatOfB, rig.state.workspaces[1]);
  everything(A_ORIGIN);
  everything(B_ORIGIN);
  rig.fire(500);
  await settle();
  assert.deepEqual(acted(), { unread: [], logout: [], missing: [], menu: 0, notify: [] });
  assert.equal(rig.state.workspaces[0].accessToken, 'ta');
  // Loaded: B's page acts for B, from B's origin only.
  rig.bridge.onFrameLoad();
  everything(A_ORIGIN);
  everything(B_ORIGIN);
  rig.fire(500);
  await settle();
  assert.deepEqual(acted(), { unread: ['b'], logout: ['b'], missing: ['b'], menu: 1, notify: ['b'] });
  assert.equal(rig.state.workspaces[0].accessToken, 'ta', 'A keeps its session');
  assert.equal(rig.state.workspaces[1].accessToken, null);
  assert.equal(rig.state.workspaces[0].unreadCount, 0);
  // A removal of the frame's workspace starts: its page no longer counts.
  rig.give(chatOfB, rig.state.workspaces[1]);
  rig.bridge.onFrameLoad();
  rig.bridge.workspaceLeaving('b');
  rig.send('onLinkNotFound', undefined, { origin: B_ORIGIN });
  assert.equal(rig.hookCalls.filter((c) => c[0] === 'missing').length, 1);
  // A frame that shows another workspace than the active one changes the
  // active one's menu and session in nothing.
  rig.bridge.onFrameLoad();
  rig.state.activeId = 'a';
  rig.send('appMenuAction', { id: 'notify.off' }, { origin: B_ORIGIN });
  rig.send('requestTokenRefresh', {}, { origin: B_ORIGIN, callId: 'r' });
  await settle();
  assert.equal(rig.hookCalls.filter((c) => c[0] === 'menu').length, 1);
  assert.deepEqual(rig.posted.find((p) => p.message.callId === 'r').message.result, { ok: false, dead: false });
  assert.equal(rig.posted.find((p) => p.message.callId === 'r').target, B_ORIGIN);
});

// The chat posts "ready" while its document is read, before the frame's load
// event: it is heard from the page the frame was given, and only from it.
test('"ready" is heard from the given page before its load; nothing else of it is', async () => {
  const rig = mainRig();
  rig.bridge.onFrameLoad();
  await settle();
  // A switch to B: the frame is given B's chat; A's page is still there.
  rig.bridge.frameNotReady();
  rig.state.activeId = 'b';
  rig.give(`${B_ORIGIN}/in/beta/app/embed/chat`, rig.state.workspaces[1]);
  rig.send('ready', undefined, { origin: A_ORIGIN });
  assert.equal(rig.bridge.flags.frameReady, false, 'not from the page being replaced');
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'frameReady'), []);
  rig.send('ready', undefined, { origin: B_ORIGIN });
  rig.send('onUnreadChange', 7, { origin: B_ORIGIN });
  assert.equal(rig.bridge.flags.frameReady, true);
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'frameReady'), [['frameReady']]);
  assert.equal(rig.bridge.isReady(), false, 'no hand-over yet: links still wait');
  await settle();
  assert.deepEqual(rig.native.named('updateUnread'), [], 'the rest waits for the load');
  // Blank: no page, nothing heard.
  rig.give('about:blank', null);
  rig.send('ready', undefined, { origin: B_ORIGIN });
  assert.equal(rig.bridge.flags.frameReady, false);
});

// The frame's readiness changes in one place; a failed switch or removal
// loads the chat again only when nothing happened to the frame since.
test('frameNotReady: ready only after load and hand-over; the chat loads again only when nothing happened since', async () => {
  const rig = mainRig();
  const reloads = () => rig.hookCalls.filter((c) => c[0] === 'reloadChat').length;
  assert.equal(rig.bridge.isReady(), false, 'given, not loaded');
  rig.bridge.onFrameLoad();
  await settle();
  assert.equal(rig.bridge.isReady(), true);
  const putBack = rig.bridge.frameNotReady();
  assert.equal(rig.bridge.isReady(), false);
  putBack();
  assert.equal(rig.bridge.isReady(), false, 'the page left is not heard again');
  assert.equal(reloads(), 1, 'nothing happened: the chat loads again');
  rig.bridge.onFrameLoad();
  await settle();
  // A newer address meanwhile: it stays.
  const late = rig.bridge.frameNotReady();
  rig.give(`${B_ORIGIN}/in/beta/app/embed/chat`, rig.state.workspaces[1]);
  late();
  assert.equal(reloads(), 1);
  assert.equal(rig.bridge.isReady(), false);
  assert.equal(rig.bridge.flags.frameAdmits, false);
  // A newer load meanwhile: it stays as the load left it.
  const again = rig.bridge.frameNotReady();
  rig.bridge.onFrameLoad();
  await settle();
  rig.bridge.flags.frameSessionReady = true;
  again();
  assert.equal(reloads(), 1);
  assert.equal(rig.bridge.isReady(), true);
  assert.equal(rig.bridge.flags.frameSessionReady, true);
  // An error of the frame: not ready, nothing admitted.
  rig.bridge.onFrameError();
  assert.equal(rig.bridge.isReady(), false);
  assert.equal(rig.bridge.flags.frameAdmits, false);
});

test('shell-state push: requests within 30 ms fold into one; posted only to a ready frame', async () => {
  const rig = mainRig();
  rig.bridge.syncFrameShell();
  rig.bridge.syncFrameShell();
  assert.equal(rig.timers.length, 1);
  rig.fire(30);
  assert.deepEqual(rig.posted, [], 'frame not ready');
  assert.equal(rig.hookCalls.filter((c) => c[0] === 'rows').length, 1, 'rows rebuilt anyway');
  // "ready" alone: the chat has had no hand-over and drops what comes.
  rig.send('ready');
  rig.bridge.syncFrameShell();
  rig.fire(30);
  assert.deepEqual(rig.posted, []);
  // Loaded and handed over: one push, also when asked for again meanwhile.
  rig.bridge.onFrameLoad();
  rig.bridge.syncFrameShell();
  await settle();
  rig.posted.length = 0;
  assert.equal(rig.timers.filter((t) => t.ms === 30).length, 1);
  rig.fire(30);
  assert.deepEqual(rig.posted.map((p) => p.message), [
    { type: 'MURVEL_APP:workspaces', payload: { items: [{ id: 'a' }] } },
    { type: 'MURVEL_APP:appMenu', payload: { items: [{ id: 'm' }] } },
  ]);
});

test('shell notes, log-out with revocation, signed-out sessions and sessions saved elsewhere', async () => {
  const rig = mainRig({ rows: { takeShellNotes: [
    { kind: 'signOutRequested', id: 'b', linkCode: 'beta' },
    { kind: 'signOutRequested', id: 'nobody', linkCode: 'nobody' },
    { kind: 'signOutRequested', linkCode: 'alpha' },
    { kind: 'signOutRequested', id: 'a', linkCode: 'beta' },
    'junk',
    { kind: 'signedOut', id: 'a', linkCode: 'alpha' },
    { kind: 'signedOut', id: 'a', linkCode: 'alpha' },
    { kind: 'other' },
  ] } });
  const revoked = [];
  const hooks = [];
  const changes = sc.createSessionChanges({
    state: rig.state, sessions: rig.sessions, native: rig.native.native,
    fetch: async (url, init) => { revoked.push([url, init.headers.Authorization]); return {}; },
    hooks: { reloadActiveChat: () => hooks.push('reload'), announce: (t) => hooks.push(t), refreshStatus: () => hooks.push('status') },
  });
  await changes.applyShellNotes();
  assert.deepEqual(revoked, [[`${B_ORIGIN}/api/v1/chat-users/logout`, 'Bearer tb']]);
  assert.deepEqual(rig.native.named('updateWorkspaceTokens').map((c) => c[1]),
    [{ id: 'b', accessToken: null, refreshToken: null, expireInSeconds: null }]);
  assert.equal(rig.state.workspaces[1].refreshToken, null);
  assert.equal(rig.state.workspaces[0].accessToken, null);
  assert.deepEqual(hooks, ['Logged out of Beta', 'reload', 'Signed out of Alpha'], 'the second signedOut changes nothing');
  // A failed log-out keeps the copy and says so.
  const failing = mainRig({ rows: { updateWorkspaceTokens: new Error('Store error') } });
  const statuses = [];
  await sc.createSessionChanges({ state: failing.state, sessions: failing.sessions, native: failing.native.native, fetch: async () => ({}),
    hooks: { setStatus: (t, s) => statuses.push([t, s]) } }).logoutWorkspace('a');
  assert.equal(failing.state.workspaces[0].accessToken, 'ta');
  assert.deepEqual(statuses, [['Failed to log out', 'down']]);
  // A sign-in another window saved reaches the copy before the next renewal; page-only fields stay.
  const merged = mainRig({ rows: { getWorkspaces: { activeId: 'a', workspaces: [
    wsA({ accessToken: 'pa', refreshToken: 'rotated', failureCount: 9, unreadCount: 0 }), { id: 'zz', linkCode: 'new' }] } } });
  merged.state.workspaces[0].failureCount = 2;
  merged.state.workspaces[0].linkId = 'L1';
  const updating = sc.createSessionChanges({ state: merged.state, sessions: merged.sessions, native: merged.native.native }).onSessionUpdated();
  // The chat reports a count while the list is read.
  merged.send('onUnreadChange', 6);
  await updating;
  assert.equal(merged.state.workspaces.length, 2, 'records the page lacks are not added');
  assert.equal(merged.state.workspaces[0].refreshToken, 'rotated');
  assert.equal(merged.state.workspaces[0].failureCount, 2);
  assert.equal(merged.state.workspaces[0].linkId, 'L1');
  assert.equal(merged.state.workspaces[0].unreadCount, 6, 'the newer count stays');
  await merged.sessions.renew(merged.state.workspaces[0]);
  assert.equal(JSON.parse(merged.net.requests[0].init.body).refreshToken, 'rotated');
});

// The frame's workspace is the one whose page it holds, never the active one
// by another name: while the active id already names B (an account page
// opened for B, a conversation link), A's handed-over page reports for A.
test('a count from the frame\'s page is its own workspace\'s while the active id names another', async () => {
  const rig = mainRig();
  rig.bridge.onFrameLoad();
  await settle();
  rig.state.activeId = 'b';
  rig.send('onUnreadChange', 5, { origin: A_ORIGIN });
  rig.fire(500);
  await settle();
  assert.deepEqual(rig.native.named('updateUnread').map((c) => [c[1].id, c[1].count]), [['a', 5]]);
  assert.deepEqual(rig.state.workspaces.map((w) => w.unreadCount), [5, 0]);
  assert.deepEqual(rig.hookCalls.filter((c) => c[0] === 'unread'), [['unread', 'a']]);
});

// The chat's pop-outs go at the desktop opener's pace: ten at once, then one
// every 3 s; the rest are dropped before any call, and told in the lines of
// what the page dropped.
test('pop-outs a chat asks for: ten at once, then one every 3 s, the rest dropped before a call and told', async () => {
  const rig = mainRig();
  const ask = (n) => rig.send('openWindow', { url: `${A_ORIGIN}/in/alpha?conv=${n.toString(16).padStart(24, '0')}` });
  const opened = () => rig.native.named('openPopoutWindow').length;
  const dropped = () => rig.native.named('sessionLog').filter((c) => c[1].dropped && /pop-out the chat asked for was not opened: more than 10 at once/.test(c[1].line));
  for (let i = 1; i <= 25; i++) ask(i);
  await settle();
  assert.equal(opened(), 10);
  assert.equal(dropped().length, 3, 'a few lines, the rest counted');
  rig.advance(2_999);
  ask(100);
  await settle();
  assert.equal(opened(), 10, 'none before 3 s');
  rig.advance(1);
  ask(101);
  ask(102);
  await settle();
  assert.equal(opened(), 11, 'one at 3 s');
  rig.advance(60_000);
  for (let i = 200; i < 220; i++) ask(i);
  await settle();
  assert.equal(opened(), 21, 'a quiet minute: ten again');
});
