// The mini-window page in a DOM: its states and bar, the frame address, the
// hand-over, the frame's requests, the key, and loads after a switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeLinkCheck, fakeNative, pageRig, settle, signInFlood } from './frame-pages-rig.mjs';

const SECRET = 'x'.repeat(31);
const mod = await importTs('www/src/widget-page.ts', { MURVEL_APP_SECRET: SECRET });
const beta = await importTs('www/src/widget-page.ts', { MURVEL_APP_SECRET: SECRET, APP_ENV: 'beta' });

const A = { id: 'a', linkCode: 'alpha', name: 'Alpha', baseUrl: 'http://127.0.0.1:7301', accessToken: 'ta', refreshToken: 'ra', userId: 'ua', username: 'ann' };
const B = { id: 'b', linkCode: 'beta', name: 'Beta', localName: '  Bee ', baseUrl: 'http://127.0.0.1:7302/x', accessToken: 'tb', refreshToken: null, userId: 'ub', username: 'bob' };

async function open({ answer = { workspaces: [A, B], activeId: 'a' }, status = 200, start = mod.startWidgetPage } = {}) {
  const native = fakeNative({ getWorkspaces: answer, buildAppHeader: (a) => `SIG-${a.linkCode}` });
  const link = fakeLinkCheck(status);
  const rig = await pageRig('widget.html', { native, link });
  const page = start(rig.deps);
  await settle();
  return { rig, page, native, link };
}

const view = (rig) => ({
  name: rig.text('widget-name'),
  tile: rig.visible('widget-tile'),
  title: rig.visible('widget-state-title') ? rig.text('widget-state-title') : null,
  text: rig.text('widget-state-text'),
  spinner: rig.visible('widget-spinner'),
  retry: rig.visible('btn-widget-retry'),
  openFull: rig.visible('btn-widget-open'),
  frame: rig.visible('chat-frame'),
});

test('states and bar', async () => {
  const noWs = { name: 'Tarnivelle-C', tile: false, title: 'No workspace yet',
    text: 'Add a chat link in the full app, then open the mini window again.', spinner: false, retry: false, openFull: true, frame: false };
  const cases = [
    // [what, options, state, view]
    ['empty list', { answer: { workspaces: [], activeId: null } }, 'noWorkspace', noWs],
    ['failing list', { answer: new Error('x') }, 'noWorkspace', noWs],
    ['beta build', { answer: null, start: beta.startWidgetPage }, 'noWorkspace', { ...noWs, name: 'Tarnivelle-B' }],
    ['active', {}, 'checking', { name: 'Alpha', tile: true, title: null, text: 'Opening Alpha…', spinner: true, retry: false, openFull: false, frame: false }],
    ['no active id: the first', { answer: { workspaces: [B, A], activeId: 'gone' } }, 'checking',
      { name: 'Bee', tile: true, title: null, text: 'Opening Bee…', spinner: true, retry: false, openFull: false, frame: false }],
    ['unreachable', { status: 500 }, 'unreachable', { name: 'Alpha', tile: true, title: "Can't reach Alpha",
      text: "You're offline or the link is down.", spinner: false, retry: true, openFull: true, frame: false }],
  ];
  for (const [what, options, state, expected] of cases) {
    const { rig, page } = await open(options);
    assert.equal(page.state, state, what);
    assert.deepEqual(view(rig), expected, what);
  }
  const { rig } = await open();
  assert.equal(rig.text('widget-tile'), 'badge:alpha');
  assert.equal(rig.document.title, 'Alpha — Tarnivelle mini');
});

test('frame address and hand-over; a workspace without a token loads and gets no session', async () => {
  const { rig, page } = await open();
  const src = new URL(rig.frame.getAttribute('src'));
  assert.equal(src.origin + src.pathname, 'http://127.0.0.1:7301/in/alpha/app/embed/chat');
  assert.deepEqual([...src.searchParams], [['theme', 'system'], ['app', '1'], ['view', 'widget'], ['_app_sig', 'SIG-alpha']]);
  rig.loadFrame();
  assert.equal(page.state, 'chat');
  assert.deepEqual(rig.posted.map((p) => p.message), [
    { type: 'MURVEL_APP:init', payload: { origin: 'app://localhost' } },
    { type: 'MURVEL_APP:restoreSession', payload: { accessToken: 'ta', refreshToken: 'ra', userId: 'ua', username: 'ann' } },
  ]);
  const signedOut = await open({ answer: { workspaces: [{ ...A, accessToken: null }], activeId: 'a' } });
  assert.ok(signedOut.rig.frame.getAttribute('src'), 'the chat loads without a token');
  signedOut.rig.loadFrame();
  assert.deepEqual(signedOut.rig.types(), ['MURVEL_APP:init']);
});

test('a chat that signs in without end costs the mini window a save now and then: the one under way, then the last that came meanwhile', async () => {
  const { rig, native } = await open();
  rig.loadFrame();
  const { held, saved } = await signInFlood(rig, native, { origin: 'http://127.0.0.1:7301', linkCode: 'alpha' });
  assert.deepEqual(held, ['t0']);
  assert.deepEqual(saved, [['t0', 'a'], ['t49', 'a']]);
});

test('frame requests: unread counts, sign-ins, sign-out, links, calls; openWindow and call-id requests do nothing', async () => {
  const { rig, native } = await open();
  rig.loadFrame();
  rig.posted.length = 0;
  const from = { origin: 'http://127.0.0.1:7301' };
  for (const count of [3.7, -2, '5', NaN, 7]) rig.fromFrame('onUnreadChange', count, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'beta', accessToken: 'x' }, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'alpha', accessToken: 'n', expireInSeconds: '3600', refreshToken: 5, primaryColor: '' }, from);
  rig.fromFrame('onLogout', undefined, from);
  rig.fromFrame('openExternal', { url: 'https://x.example' }, from);
  rig.fromFrame('openWorkspaceDrawer', undefined, from);
  rig.fromFrame('vornStartCall', 'not an object', from);
  rig.fromFrame('vornStartCall', { room: 'r' }, from);
  rig.fromFrame('vornEndCall', undefined, from);
  rig.fromFrame('openWindow', { url: 'http://127.0.0.1:7301/in/alpha?conv=0123456789abcdef01234567' }, from);
  for (const type of ['requestTokenRefresh', 'getAppPermissions', 'openSystemSettings']) rig.fromFrame(type, {}, { ...from, callId: 'c' });
  await settle();
  // A burst of counts: the first at once, the rest as one after a pause,
  // with the last count, on the shown workspace; the same count again is
  // written again (the store decides whether it changes anything).
  rig.timers.fire(500);
  for (const count of [7, 7]) rig.fromFrame('onUnreadChange', count, from);
  rig.timers.fire(500);
  await settle();
  const calls = native.calls.filter((c) => !['getWorkspaces', 'buildAppHeader', 'setWindowTheme'].includes(c[0]));
  assert.deepEqual(calls, [
    ['updateUnread', { count: 3, appName: 'Tarnivelle-C', id: 'a' }],
    ['loginSuccess', { linkCode: 'alpha', linkName: null, linkLogo: null, primaryColor: null, userId: '', username: '', accessToken: 'n', refreshToken: null, expireInSeconds: 3600, id: 'a' }],
    ['onLogout', { id: 'a' }],
    ['openExternal', 'https://x.example'],
    ['widgetOpenFull'],
    ['vornStartCall', {}],
    ['vornStartCall', { room: 'r' }],
    ['vornEndCall'],
    ['updateUnread', { count: 7, appName: 'Tarnivelle-C', id: 'a' }],
    ['updateUnread', { count: 7, appName: 'Tarnivelle-C', id: 'a' }],
  ]);
  assert.deepEqual(rig.posted, []);
});

test('bar buttons, the mini-window key and drag marks', async () => {
  const { rig, native } = await open();
  for (const id of ['btn-widget-full', 'btn-widget-open', 'btn-widget-min', 'btn-widget-close']) {
    rig.el(id).dispatchEvent(new rig.window.Event('click'));
  }
  const keys = [
    // [key init, toggles]
    [{ key: 'L', shiftKey: true, ctrlKey: true }, true],
    [{ key: 'l', shiftKey: true, metaKey: true }, true],
    [{ key: 'l', ctrlKey: true }, false],
    [{ key: 'k', shiftKey: true, ctrlKey: true }, false],
    [{ key: 'L', shiftKey: true }, false],
  ];
  for (const [init, toggles] of keys) assert.equal(rig.key(init).prevented, toggles, JSON.stringify(init));
  await settle();
  assert.deepEqual(native.calls.map((c) => c[0]).filter((n) => n.startsWith('widget') || n === 'toggleWidget'),
    ['widgetOpenFull', 'widgetOpenFull', 'widgetMinimize', 'widgetHide', 'toggleWidget', 'toggleWidget']);
  const marked = (id) => rig.el(id).hasAttribute('data-fw-drag-region');
  assert.equal(rig.document.querySelector('header.wbar').hasAttribute('data-fw-drag-region'), true);
  assert.equal(marked('widget-name'), true);
  assert.equal(marked('widget-tile'), false);
});

test('a switch reloads; a burst with the first link check held ends on the last workspace with its session', async () => {
  const { rig, page, native, link } = await open();
  rig.loadFrame();
  native.rows.getWorkspaces = { workspaces: [A, B], activeId: 'b' };
  link.hold('/in/alpha');
  // First event: still A (held at its check); second: B.
  native.rows.getWorkspaces = { workspaces: [A, B], activeId: 'a' };
  native.listeners[0]();
  await settle();
  native.rows.getWorkspaces = { workspaces: [A, B], activeId: 'b' };
  native.listeners[0]();
  await settle();
  link.release('/in/alpha');
  await settle();
  const src = new URL(rig.frame.getAttribute('src'));
  assert.equal(src.origin + src.pathname, 'http://127.0.0.1:7302/in/beta/app/embed/chat');
  assert.equal(view(rig).name, 'Bee');
  assert.equal(rig.document.title, 'Bee — Tarnivelle mini');
  rig.posted.length = 0;
  rig.loadFrame();
  assert.deepEqual(rig.posted.map((p) => [p.message.type, p.target]), [
    ['MURVEL_APP:init', 'http://127.0.0.1:7302'],
    ['MURVEL_APP:restoreSession', 'http://127.0.0.1:7302'],
  ]);
  assert.equal(rig.posted[1].message.payload.accessToken, 'tb');
  assert.equal(page.workspace.id, 'b');
  // Only the shown workspace's origin is heard now.
  rig.fromFrame('onUnreadChange', 1, { origin: 'http://127.0.0.1:7301' });
  rig.fromFrame('onUnreadChange', 2, { origin: 'http://127.0.0.1:7399' });
  rig.fromFrame('onUnreadChange', 3, { origin: 'http://127.0.0.1:7302' });
  rig.timers.fire(500);
  await settle();
  assert.deepEqual(native.named('updateUnread').map((c) => c[1]), [{ count: 3, appName: 'Tarnivelle-C', id: 'b' }]);
});

// From the moment a switch starts until the new workspace's chat has loaded,
// the frame still holds the old workspace's page: nothing it sends counts.
test('a switch drops the frame\'s messages until the new chat has loaded', async () => {
  const { rig, native } = await open({ answer: { workspaces: [A, { ...B, baseUrl: A.baseUrl }], activeId: 'a' } });
  rig.loadFrame();
  const from = { origin: 'http://127.0.0.1:7301' };
  native.rows.getWorkspaces = { workspaces: [A, { ...B, baseUrl: A.baseUrl }], activeId: 'b' };
  native.listeners[0]();
  rig.fromFrame('onLogout', undefined, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'alpha', accessToken: 'late' }, from);
  await settle();
  rig.fromFrame('onLogout', undefined, from);
  assert.deepEqual(native.named('onLogout'), [], 'the old page is not heard once the switch started');
  rig.loadFrame();
  rig.fromFrame('onLogout', undefined, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'alpha', accessToken: 'other-link' }, from);
  await settle();
  assert.deepEqual(native.named('onLogout').map((c) => c[1]), [{ id: 'b' }]);
  assert.deepEqual(native.named('loginSuccess'), [], 'a sign-in for another link than the shown one');
  const allow = rig.frame.getAttribute('allow');
  assert.match(allow, /(^|; )microphone http:\/\/127\.0\.0\.1:7301(;|$)/);
  assert.doesNotMatch(allow, /(camera|microphone|display-capture) \*|clipboard/);
});
