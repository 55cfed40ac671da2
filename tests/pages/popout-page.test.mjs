// The pop-out page in a DOM: its states, the frame address, the hand-over,
// the frame's requests and the sign-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeLinkCheck, fakeNative, pageRig, settle, signInFlood } from './frame-pages-rig.mjs';

const SECRET = 'x'.repeat(31);
const { startPopoutPage } = await importTs('www/src/popout-page.ts', { MURVEL_APP_SECRET: SECRET });
const noSecret = await importTs('www/src/popout-page.ts', { MURVEL_APP_SECRET: '' });

const CONV = 'ABCDEF0123456789ABCDEF01';
const THREAD = '0123456789abcdef01234567';
const BASE = 'http://127.0.0.1:7301';
const record = (over = {}) => ({
  id: 'w1', linkCode: 'team1', name: 'Team One', baseUrl: `${BASE}/some/path`, accessToken: 'acc', refreshToken: 'ref',
  userId: 'u1', username: '', ...over,
});

async function open({ search = `?link=team1&conv=${CONV}&thread=${THREAD}`, session = record(), status = 200, start = startPopoutPage, sig = 'SIG' } = {}) {
  const native = fakeNative({ getWorkspaceSession: session, buildAppHeader: sig });
  const link = fakeLinkCheck(status);
  const rig = await pageRig('popout.html', { search, native, link });
  const page = start(rig.deps);
  await settle();
  return { rig, page, native, link };
}

const panel = (rig) => ({
  panel: rig.visible('popout-state'),
  spinner: rig.visible('popout-spinner'),
  title: rig.visible('popout-state-title') ? rig.text('popout-state-title') : null,
  text: rig.text('popout-state-text'),
  retry: rig.visible('btn-popout-retry'),
  frame: rig.visible('chat-frame'),
});

test('states before the chat: cannot open, not found, sign in first, unreachable, checking', async () => {
  const cases = [
    // [what, options, state, panel title, text, retry, spinner, commands called]
    ['65-character link', { search: `?link=${'a'.repeat(65)}&conv=${CONV}` }, 'cannotOpen', "This window can't open",
      'Open the conversation again from Tarnivelle.', false, false, []],
    ['23-digit conv', { search: '?link=team1&conv=abcdef0123456789abcdef0' }, 'cannotOpen', "This window can't open", null, false, false, []],
    ['no record', { session: null }, 'notFound', 'Workspace not found',
      'This chat link is no longer in Tarnivelle. Add it in the main window, then open the conversation again.', false, false, ['getWorkspaceSession']],
    ['failing record', { session: new Error('Refused') }, 'notFound', 'Workspace not found', null, false, false, ['getWorkspaceSession']],
    ['another link', { session: record({ linkCode: 'other' }) }, 'notFound', 'Workspace not found', null, false, false, ['getWorkspaceSession']],
    ['no access token', { session: record({ accessToken: '' }) }, 'signInFirst', 'Sign in first',
      'Sign in to Team One in the main window, then open the conversation again.', false, false, ['getWorkspaceSession']],
    ['404', { status: 404 }, 'unreachable', "Can't reach Team One", "You're offline or the link is down.", true, false, ['getWorkspaceSession']],
    ['offline', { status: 'network' }, 'unreachable', "Can't reach Team One", null, true, false, ['getWorkspaceSession']],
    ['reachable', {}, 'checking', null, 'Opening Team One…', false, true, ['getWorkspaceSession', 'buildAppHeader']],
  ];
  for (const [what, options, state, title, text, retry, spinner, commands] of cases) {
    const { rig, page, native, link } = await open(options);
    assert.equal(page.state, state, what);
    const p = panel(rig);
    assert.equal(p.panel, true, what);
    assert.equal(p.frame, false, what);
    assert.equal(p.title, title, what);
    if (text) assert.equal(p.text, text, what);
    assert.equal(p.retry, retry, what);
    assert.equal(p.spinner, spinner, what);
    assert.deepEqual(native.calls.map((c) => c[0]).filter((n) => n !== 'setWindowTheme'), commands, what);
    if (state !== 'checking') assert.equal(rig.frame.getAttribute('src'), null, `${what}: no frame address`);
    if (['cannotOpen', 'notFound', 'signInFirst'].includes(state)) assert.equal(link.requests.length, 0, `${what}: no link check`);
  }
});

test('frame address, link check and title', async () => {
  const { rig, link } = await open();
  assert.equal(link.requests.length, 1);
  assert.equal(link.requests[0].url, `${BASE}/in/team1`, 'the bare origin of a base with a path');
  assert.equal(link.requests[0].init.cache, 'no-store');
  const src = new URL(rig.frame.getAttribute('src'));
  assert.equal(src.origin + src.pathname, `${BASE}/in/team1/app/embed/chat`);
  assert.deepEqual([...src.searchParams], [['theme', 'system'], ['app', '1'], ['conv', CONV.toLowerCase()], ['thread', THREAD], ['_app_sig', 'SIG']]);
  assert.equal(rig.document.title, 'Team One — Tarnivelle');
  const noSig = await open({ start: noSecret.startPopoutPage, search: `?link=team1&conv=${CONV}&thread=zz` });
  assert.deepEqual(noSig.native.named('buildAppHeader'), [], 'no secret, no signature call');
  assert.deepEqual([...new URL(noSig.rig.frame.getAttribute('src')).searchParams.keys()], ['theme', 'app', 'conv']);
});

test('hand-over on every load: init, the session without expiry, grants; then the chat shows', async () => {
  const { rig, page } = await open();
  rig.storage.setItem('murvel-bridge-grants', JSON.stringify({ camera: true, 'bad kind': true }));
  rig.loadFrame();
  assert.equal(page.state, 'chat');
  assert.equal(panel(rig).panel, false);
  assert.equal(panel(rig).frame, true);
  assert.deepEqual(rig.posted, [
    { message: { type: 'MURVEL_APP:init', payload: { origin: 'app://localhost', popOutWindow: true } }, target: BASE },
    { message: { type: 'MURVEL_APP:restoreSession', payload: { accessToken: 'acc', refreshToken: 'ref', userId: 'u1', username: null } }, target: BASE },
    { message: { type: 'MURVEL_APP:restoreGrants', payload: { camera: true } }, target: BASE },
  ]);
  rig.posted.length = 0;
  rig.storage.setItem('murvel-bridge-grants', '{}');
  rig.loadFrame();
  assert.deepEqual(rig.types(), ['MURVEL_APP:init', 'MURVEL_APP:restoreSession'], 'no grants, no restoreGrants');
});

test('a late load of the blank page is no hand-over: the chat address is asked for again', async () => {
  const { rig, page } = await open();
  const chat = rig.frame.getAttribute('src');
  let asked = 0;
  const setAttribute = rig.frame.setAttribute.bind(rig.frame);
  rig.frame.setAttribute = (name, value) => { if (name === 'src') asked++; setAttribute(name, value); };
  rig.frameWindow.location = { href: 'about:blank' };
  rig.loadFrame();
  assert.deepEqual(rig.posted, []);
  assert.notEqual(page.state, 'chat');
  assert.equal(asked, 1);
  assert.equal(rig.frame.getAttribute('src'), chat);
  delete rig.frameWindow.location;
  rig.loadFrame();
  assert.equal(page.state, 'chat');
  assert.equal(rig.types()[0], 'MURVEL_APP:init');
});

test('a chat that signs in without end costs the pop-out a save now and then: the one under way, then the last that came meanwhile', async () => {
  const { rig, native } = await open();
  rig.loadFrame();
  const { held, saved } = await signInFlood(rig, native, { origin: BASE, linkCode: 'team1' });
  assert.deepEqual(held, ['t0']);
  assert.deepEqual(saved, [['t0', 'w1'], ['t49', 'w1']]);
});

test('frame requests: own sign-ins only, blank values as null, links, pop-outs; call-id requests get nothing', async () => {
  const { rig, native } = await open();
  rig.loadFrame();
  rig.posted.length = 0;
  const from = { origin: BASE };
  rig.fromFrame('onLoginSuccess', { linkCode: 'other', accessToken: 't' }, from);
  rig.fromFrame('onLoginSuccess', { accessToken: 't' }, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: 'n1', refreshToken: 'r1', expireInSeconds: 0, userId: 'u', username: 'ann', linkName: '' }, from);
  rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: 'n2', expireInSeconds: 3600.5 }, from);
  await settle();
  // Saved on the shown workspace by its id.
  assert.deepEqual(native.named('loginSuccess').map((c) => c[1]), [
    { linkCode: 'team1', linkName: null, linkLogo: null, primaryColor: null, userId: 'u', username: 'ann', accessToken: 'n1', refreshToken: 'r1', expireInSeconds: null, id: 'w1' },
    { linkCode: 'team1', linkName: null, linkLogo: null, primaryColor: null, userId: '', username: '', accessToken: 'n2', refreshToken: null, expireInSeconds: 3600, id: 'w1' },
  ]);
  rig.fromFrame('openExternal', { url: 'https://x.example/a' }, from);
  rig.fromFrame('openExternal', { url: '' }, from);
  rig.fromFrame('openWindow', { url: `${BASE}/in/team1?conv=${CONV}&thread=${THREAD.toUpperCase()}`, width: 2000 }, from);
  rig.fromFrame('openWindow', { url: `https://demo.tarnivelle.example/in/team1?conv=${CONV}` }, from);
  rig.fromFrame('openWindow', { url: `${BASE}/in/team1?conv=short` }, from);
  await settle();
  assert.deepEqual(native.named('openExternal').map((c) => c[1]), ['https://x.example/a']);
  assert.deepEqual(native.named('openPopoutWindow').map((c) => c[1]), [
    { linkCode: 'team1', conversationId: CONV.toLowerCase(), threadId: THREAD, width: 1400, height: 760, workspaceId: 'w1' },
  ], 'only its allowed origins are trusted; no first-party hosts; its own conversations open on its workspace');
  for (const [type, payload] of [['requestTokenRefresh', {}], ['getAppPermissions', undefined], ['openSystemSettings', { pane: 'bluetooth' }],
    ['onUnreadChange', 4], ['notify', { title: 't' }], ['vornStartCall', {}]]) {
    rig.fromFrame(type, payload, { ...from, callId: 'c1' });
  }
  await settle();
  assert.deepEqual(rig.posted, [], 'no reply');
  assert.deepEqual(native.calls.map((c) => c[0]).filter((n) => !['loginSuccess', 'openExternal', 'openPopoutWindow', 'setWindowTheme', 'getWorkspaceSession', 'buildAppHeader'].includes(n)), []);
  rig.fromFrame('requestMediaPermissions', { video: true }, { ...from, callId: 'm1' });
  await settle();
  assert.deepEqual(rig.posted[0].message, { type: 'MURVEL_APP:response', callId: 'm1', error: 'Media devices not available' });
  assert.equal(rig.posted[0].target, BASE);
  rig.posted.length = 0;
  rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: 'n3' }, { origin: BASE, source: {} });
  rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: 'n3' }, { origin: 'null' });
  await settle();
  assert.equal(native.named('loginSuccess').length, 2, 'another source or the null origin is dropped');
});

test('sign-out: blank frame, signing out, the request for the window\'s own workspace, and pending after 6 s', async () => {
  const { rig, page, native } = await open({ search: `?link=team1&conv=${CONV}&ws=w1` });
  rig.loadFrame();
  rig.fromFrame('onLogout', { reason: 'signedOut' }, { origin: BASE });
  // The old chat is still there until the blank page has loaded: nothing
  // it sends now is heard.
  rig.fromFrame('onLogout', {}, { origin: BASE });
  rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: 'late' }, { origin: BASE });
  rig.fromFrame('onUnreadChange', 4, { origin: BASE });
  await settle();
  assert.equal(rig.frame.getAttribute('src'), 'about:blank');
  assert.doesNotMatch(rig.frame.getAttribute('allow'), /(camera|microphone) http/, 'nothing delegated to a blank frame');
  assert.equal(page.state, 'signingOut');
  assert.deepEqual(panel(rig), { panel: true, spinner: true, title: 'Signing you out', text: 'Finishing in the main window…', retry: false, frame: false });
  assert.deepEqual(native.named('popoutRequestSignout').map((c) => c[1]), [{ workspaceId: 'w1' }], 'the workspace the address names');
  assert.deepEqual(native.named('loginSuccess'), []);
  rig.posted.length = 0;
  rig.loadFrame();
  assert.equal(page.state, 'signingOut', 'the blank page load is ignored');
  assert.deepEqual(rig.posted, []);
  rig.timers.advance(5_999);
  assert.equal(page.state, 'signingOut', 'still signing out just before 6 s');
  rig.timers.advance(1);
  assert.equal(page.state, 'signOutPending');
  assert.equal(panel(rig).title, 'Sign out from the main window');
  assert.equal(panel(rig).spinner, false);
});

test('Try again asks for the record anew; a newer load overtakes an older one', async () => {
  const { rig, page, native, link } = await open({ status: 404 });
  link.set(200);
  rig.el('btn-popout-retry').dispatchEvent(new rig.window.Event('click'));
  await settle();
  assert.equal(native.named('getWorkspaceSession').length, 2);
  assert.equal(page.state, 'checking');
  // First load held at its link check; a second one runs through; the first then stops.
  link.hold('/in/team1');
  const first = page.load();
  await settle();
  link.release('/in/team1');
  native.rows.buildAppHeader = 'SIG2';
  await Promise.all([first, page.load()]);
  const sigs = native.named('buildAppHeader');
  assert.equal(new URL(rig.frame.getAttribute('src')).searchParams.get('_app_sig'), 'SIG2');
  assert.equal(sigs.length, 2, 'the overtaken load asked for no signature');
});

test('a new load hides the chat at once and ends it when the page shows a state instead of a chat', async () => {
  const { rig, page, link } = await open();
  rig.loadFrame();
  const chat = rig.frame;
  link.set(404);
  link.hold('/in/team1');
  const loading = page.load();
  await settle();
  assert.equal(page.state, 'checking');
  assert.equal(rig.frame, chat, 'its teardown waits while the chat\'s address may follow');
  assert.equal(chat.style.display, 'none', 'off the screen meanwhile');
  link.release('/in/team1');
  await loading;
  assert.equal(page.state, 'unreachable');
  assert.equal(chat.ownerDocument.contains(chat), false, 'gone once the page shows why there is no chat');
  assert.deepEqual([rig.frame.tagName, rig.frame.id], ['DIV', 'chat-frame']);
});

test('theme: another window change is pushed once the frame is ready; the frame report is stored and applied', async () => {
  const { rig, native } = await open();
  rig.storage.setItem('murvel-shell-theme', '"light"');
  rig.storageEvent('murvel-shell-theme');
  rig.storage.setItem('murvel-shell-theme', 'dark');
  rig.storageEvent('murvel-shell-theme');
  assert.deepEqual(rig.posted, [], 'the frame is still loading');
  assert.deepEqual(native.named('setWindowTheme').at(-1), ['setWindowTheme', 'dark']);
  rig.loadFrame();
  assert.deepEqual(rig.posted.at(-1), { message: { type: 'MURVEL_APP:theme', mode: 'dark' }, target: BASE });
  assert.equal(rig.types().filter((t) => t === 'MURVEL_APP:theme').length, 1);
  rig.fromFrame('onThemeLoaded', { mode: 'dark', themeMode: 'system' }, { origin: BASE });
  assert.equal(rig.document.documentElement.getAttribute('data-theme'), 'dark');
  assert.equal(rig.storage.getItem('murvel-shell-theme'), '"system"');
  assert.deepEqual(native.named('setWindowTheme').at(-1), ['setWindowTheme', null], 'system mode follows the desktop');
  rig.storageEvent('something-else');
  rig.storage.setItem('murvel-shell-theme', '"light"');
  rig.storageEvent('murvel-shell-theme');
  assert.deepEqual(rig.posted.at(-1).message, { type: 'MURVEL_APP:theme', mode: 'light' }, 'at once when ready');
});

// The frame acts only for the workspace it shows: capture is delegated to
// that origin alone, and nothing is admitted from another origin or from the
// page being replaced while a new address loads.
test('the frame acts only for its own workspace', async () => {
  const { rig, native, page } = await open({ search: `?link=team1&conv=${CONV}&ws=w1` });
  assert.deepEqual(native.named('getWorkspaceSession').map((c) => c[1]), [{ id: 'w1' }], 'the workspace the address names');
  const allow = rig.frame.getAttribute('allow');
  assert.match(allow, new RegExp(`(^|; )microphone ${BASE}(;|$)`));
  assert.match(allow, new RegExp(`(^|; )camera ${BASE}(;|$)`));
  assert.doesNotMatch(allow, /\*.*(camera|microphone)|(camera|microphone|display-capture) \*|clipboard/);
  const login = (n, from) => rig.fromFrame('onLoginSuccess', { linkCode: 'team1', accessToken: `n${n}` }, { origin: from });
  login(1, BASE);
  rig.loadFrame();
  login(2, 'https://tarnivelle.example');
  login(3, BASE);
  page.load();
  await settle();
  login(4, BASE);
  rig.loadFrame();
  login(5, BASE);
  await settle();
  assert.deepEqual(native.named('loginSuccess').map((c) => c[1].accessToken), ['n3', 'n5']);

  // An address naming a workspace the native side does not answer with.
  const other = await open({ search: `?link=team1&conv=${CONV}&ws=w2` });
  assert.equal(other.page.state, 'notFound');
});

// A chat in a pop-out asks for pop-outs at the desktop's pace too.
test('a chat\'s pop-outs from a pop-out: ten at once, then one every 3 s', async () => {
  let t = 1_000_000;
  const native = fakeNative({ getWorkspaceSession: record(), buildAppHeader: 'SIG' });
  const rig = await pageRig('popout.html', { search: `?link=team1&conv=${CONV}&ws=w1`, native, link: fakeLinkCheck(200) });
  startPopoutPage({ ...rig.deps, now: () => t });
  await settle();
  rig.loadFrame();
  const ask = (n) => rig.fromFrame('openWindow', { url: `${BASE}/in/team1?conv=${n.toString(16).padStart(24, '0')}` }, { origin: BASE });
  for (let i = 1; i <= 25; i++) ask(i);
  await settle();
  assert.equal(native.named('openPopoutWindow').length, 10);
  t += 2_999;
  ask(100);
  await settle();
  assert.equal(native.named('openPopoutWindow').length, 10);
  t += 1;
  ask(101);
  ask(102);
  await settle();
  assert.equal(native.named('openPopoutWindow').length, 11);
});
