// The pop-out and mini-window pages of the real program against the local
// chat service: the pop-out opened by the main frame, its signed address,
// hand-over, link check without the cache and sign-out; the mini window's
// address, loads after a switch and in a burst, its key and drag marks; and
// one theme push per frame after a change in the main page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { APP_SECRET } from './service.mjs';
import { waitMapped, waitPageLoaded, waitShown } from './surfaces.mjs';
import { IPC_SPY, keychain, loadMainChat, startFrameRig } from './frame-rig.mjs';

const CONV = 'ABCDEF0123456789ABCDEF01';
const THREAD = '0123456789ABCDEF01234567';
const CONV2 = 'BBCDEF0123456789ABCDEF02';

describe('pop-out and mini-window pages', () => {
  let rig;
  let svc;
  let A;
  let B;
  let mainFrame;
  let cacheable;
  let popoutSince;
  // Alpha's pop-out of a conversation.
  const label = (conv) => `popout-${A.id}-${conv.toLowerCase()}`;

  const text = (win, id) => rig.eval(win, `return document.getElementById(${JSON.stringify(id)})?.textContent ?? null`);
  const themePushes = async (frameId) => (await svc.received(frameId, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:theme'));
  // The main page loads chats of its own meanwhile: only the mini window's count.
  const widgetFrame = (code, after) => svc.waitFrame({ kind: 'chat', linkCode: code, location: /view=widget/ }, { after,
    what: `the mini window's frame of ${code}` }).then(async (f) => {
    assert.match(f.location, /view=widget/);
    return f;
  });

  before(async () => {
    ({ rig, svc, A, B } = await startFrameRig());
    // The page's own first chat before the test's: on a busy machine it may
    // come second and replace the test's.
    const own = await svc.waitFrame({ kind: 'chat', linkCode: 'alpha' }, { timeout: 30000, what: "the page's own chat" });
    await svc.waitReceived(own.id, 'restoreSession');
    mainFrame = await loadMainChat(rig, svc, svc.origin, 'alpha');
    await svc.waitReceived(mainFrame.id, 'restoreSession');
  });
  after(async () => { await rig?.stop(); });

  test('a pop-out opened by the main frame: checked link, signed address, hand-over', async () => {
    const since = await svc.lastSeq();
    popoutSince = since;
    // Link checks are answered as cacheable for ten minutes until a later test takes that back.
    cacheable = await svc.script({ route: 'in', key: 'alpha', status: 200, rawBody: '<p>Alpha</p>', contentType: 'text/html',
      headers: { 'Cache-Control': 'max-age=600' } });
    const t0 = Date.now();
    await svc.send(mainFrame.id, 'openWindow', { url: `${svc.origin}/in/alpha?conv=${CONV}&thread=${THREAD}` });
    await waitShown(rig, label(CONV));
    const frame = await svc.waitFrame({ kind: 'chat', linkCode: 'alpha' }, { after: t0, what: 'the pop-out frame' });
    const [check] = await svc.requests({ method: 'GET', path: '/in/alpha' }, { since });
    assert.ok(check, 'the link was checked');
    assert.ok(check.cacheControl === 'no-cache' || check.pragma === 'no-cache', `no-cache headers: ${check.cacheControl} ${check.pragma}`);
    const [embed] = await svc.requests({ method: 'GET', path: '/in/alpha/app/embed/chat' }, { since });
    assert.ok(embed.seq > check.seq);
    const q = new URLSearchParams(embed.query);
    assert.deepEqual([...q.keys()], APP_SECRET ? ['theme', 'app', 'conv', 'thread', '_app_sig'] : ['theme', 'app', 'conv', 'thread']);
    assert.equal(q.get('app'), '1');
    assert.equal(q.get('conv'), CONV.toLowerCase());
    assert.equal(q.get('thread'), THREAD.toLowerCase());
    if (APP_SECRET) assert.equal(embed.sigVerified, true);

    const init = await svc.waitReceived(frame.id, 'init');
    assert.deepEqual(init.data.payload, { origin: 'app://localhost', popOutWindow: true });
    const restore = await svc.waitReceived(frame.id, 'restoreSession');
    assert.deepEqual(Object.keys(restore.data.payload).sort(), ['accessToken', 'refreshToken', 'userId', 'username']);
    assert.equal(restore.data.payload.accessToken, A.accessToken);
    assert.ok(restore.seq > init.seq);
    assert.equal(await rig.eval(label(CONV), 'return document.title'), 'Alpha — Tarnivelle');
  });

  test('the mini window: address without a conversation, then one theme push per frame after a change in the main page', async () => {
    const since = await svc.lastSeq();
    const t0 = Date.now();
    assert.equal((await rig.invoke('main', 'toggle_widget')).ok, true);
    await waitShown(rig, 'widget');
    const frame = await widgetFrame('alpha', t0);
    const [embed] = await svc.requests({ method: 'GET', path: '/in/alpha/app/embed/chat' }, { since });
    const q = new URLSearchParams(embed.query);
    assert.deepEqual([...q.keys()], APP_SECRET ? ['theme', 'app', 'view', '_app_sig'] : ['theme', 'app', 'view']);
    assert.equal(q.get('view'), 'widget');
    if (APP_SECRET) assert.equal(embed.sigVerified, true);
    await svc.waitReceived(frame.id, 'restoreSession');
    assert.equal(await text('widget', 'widget-name'), 'Alpha');

    const popFrame = (await svc.frames({ kind: 'chat', linkCode: 'alpha' })).find((f) => /conv=/.test(f.location) && f.connected);
    const mode = (await rig.eval('main', "return localStorage.getItem('murvel-shell-theme')")) === '"dark"' ? 'light' : 'dark';
    await rig.eval('main', `localStorage.setItem('murvel-shell-theme', ${JSON.stringify(JSON.stringify(mode))}); return true`);
    for (const f of [popFrame, frame]) {
      await rig.waitFor(async () => (await themePushes(f.id)).length > 0, { what: `a theme push to ${f.location}` });
    }
    for (const f of [popFrame, frame]) {
      const pushes = await themePushes(f.id);
      assert.equal(pushes.length, 1, f.location);
      assert.deepEqual(pushes[0].data, { type: 'MURVEL_APP:theme', mode });
    }
    assert.equal((await themePushes(mainFrame.id)).length, 0, 'the main page does not follow its own storage');
  });

  test('the demonstration chat: it fits the mini window once, and its account menu keeps labels and key hints apart and closes on Escape', async () => {
    const layout = (f) => svc.command(f.id, { do: 'layout' });
    // A real press on the chat's account button, in the window that shows the frame.
    const pressMenuButton = async (win, f) => {
      const frameBox = await rig.eval(win, "const r = document.getElementById('chat-frame').getBoundingClientRect(); return { x: r.left, y: r.top }");
      const { menuButton: b } = await layout(f);
      const { xid } = await rig.window(win);
      await rig.xdotool('mousemove', '--window', String(xid), '--sync',
        String(Math.round(frameBox.x + (b.left + b.right) / 2)), String(Math.round(frameBox.y + (b.top + b.bottom) / 2)));
      await rig.xdotool('click', '1');
    };

    const mini = (await svc.frames({ kind: 'chat', linkCode: 'alpha' })).filter((f) => /view=widget/.test(f.location) && f.connected).at(-1);
    const compact = await rig.waitFor(async () => {
      const l = await layout(mini);
      return l.menuButton && l;
    }, { what: 'the mini window\'s chat drawn' });
    assert.ok(compact.scrollWidth <= compact.width, `no sideways scrolling in ${compact.width} px: ${compact.scrollWidth}`);
    assert.deepEqual(compact.wide, [], 'nothing clipped sideways');
    assert.deepEqual(compact.names, [], 'the mini window\'s own bar names the link; the chat does not again');
    assert.match((await svc.frameState(mini.id)).text, /^ann\b/, 'the chat starts with its own bar');
    await pressMenuButton('widget', mini);
    const open = await rig.waitFor(async () => {
      const l = await layout(mini);
      return l.menuOpen && l.menu && l;
    }, { what: 'the mini window\'s chat menu open' });
    assert.ok(open.menu.left >= 0 && open.menu.right <= open.width, JSON.stringify(open.menu));
    await rig.xdotool('key', 'Escape');
    await rig.waitFor(async () => !(await layout(mini)).menuOpen, { what: 'Escape to close the mini window\'s chat menu' });

    // The main window's chat has the app menu's rows with their key hints.
    await rig.waitFor(async () => (await svc.frameState(mainFrame.id)).menu.some((r) => r.kbd), { what: 'the app menu in the main chat' });
    await pressMenuButton('main', mainFrame);
    const menu = await rig.waitFor(async () => {
      const l = await layout(mainFrame);
      return l.menuOpen && l.rows.length && l;
    }, { what: 'the main chat\'s menu open' });
    const hinted = menu.rows.filter((r) => r.kbd);
    assert.ok(hinted.length >= 3, JSON.stringify(menu.rows));
    for (const r of hinted) {
      assert.ok(r.label.right <= r.kbd.left, `${r.id}: the label ends before its key hint ${JSON.stringify(r)}`);
      assert.ok(r.label.bottom - r.label.top < 2 * (r.kbd.bottom - r.kbd.top) + 4, `${r.id}: the label stays on one line`);
    }
    await rig.xdotool('key', 'Escape');
    const closed = await rig.waitFor(async () => {
      const l = await layout(mainFrame);
      return !l.menuOpen && l;
    }, { what: 'Escape to close the main chat\'s menu' });
    assert.equal(closed.focus, 'menu-button', 'the focus back on the menu button');
  });

  test('no cached link answer: a second pop-out of a link that went away shows "Can\'t reach"', async () => {
    const [first] = await svc.requests({ method: 'GET', path: '/in/alpha' }, { since: popoutSince });
    assert.equal(first.script, cacheable, 'the first check got the cacheable answer');
    await svc.unscript(cacheable);
    await svc.removeLink('alpha');
    const since = await svc.lastSeq();
    await svc.send(mainFrame.id, 'openWindow', { url: `${svc.origin}/in/alpha?conv=${CONV2}` });
    await waitShown(rig, label(CONV2));
    await rig.waitFor(async () => (await text(label(CONV2), 'popout-state-title')) === "Can't reach Alpha", { what: "the second pop-out's state" });
    assert.equal((await svc.requests({ method: 'GET', path: '/in/alpha' }, { since })).length, 1, 'the service was asked again');
    assert.equal(await rig.eval(label(CONV2), "return document.getElementById('btn-popout-retry').hidden"), false);
    await svc.addLink({ code: 'alpha', name: 'Alpha' });
  });

  test('a sign-out in a pop-out ends in the main window: revoked, out of the keychain, pop-outs closed', async () => {
    const popFrame = (await svc.frames({ kind: 'chat', linkCode: 'alpha' })).find((f) => f.location.includes(`conv=${CONV.toLowerCase()}`) && f.connected);
    // The pop-out may close soon after; it leaves the state it showed in the shared storage.
    await rig.eval(label(CONV), `new MutationObserver(() => {
        const t = document.getElementById('popout-state-title');
        if (!t.hidden && t.textContent) localStorage.setItem('tv-test-popout-state', t.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      return true`);
    const since = await svc.lastSeq();
    await svc.send(popFrame.id, 'onLogout', { reason: 'signedOut' });
    await rig.waitFor(() => rig.eval('main', "return localStorage.getItem('tv-test-popout-state')"), { what: 'the pop-out to show a state' });
    assert.equal(await rig.eval('main', "return localStorage.getItem('tv-test-popout-state')"), 'Signing you out');
    await rig.eval('main', "localStorage.removeItem('tv-test-popout-state'); return true");
    const logout = await svc.waitRequest({ method: 'POST', path: '/api/v1/chat-users/logout' }, { since });
    assert.equal(logout.authorization, `Bearer ${A.accessToken}`);
    await rig.waitFor(async () => (await keychain(rig, A.id)) === null, { what: "A's tokens to leave the keychain" });
    await rig.waitFor(async () => !(await rig.windows()).some((w) => w.label.startsWith(`popout-${A.id}-`)), { what: 'the pop-outs to close' });
  });

  test('mini window: a signed-out workspace loads without a session; a switch and a burst end on the last workspace', async () => {
    let t0 = Date.now();
    await rig.invoke('main', 'plugin:event|emit', { event: 'shell://active-workspace', payload: { id: A.id } });
    const signedOut = await widgetFrame('alpha', t0);
    await svc.waitReceived(signedOut.id, 'init');
    await rig.waitFor(async () => (await svc.received(signedOut.id, { fromParent: true })).length > 0, { what: 'the hand-over' });
    assert.ok(!(await svc.received(signedOut.id, { fromParent: true })).some((m) => m.data?.type === 'MURVEL_APP:restoreSession'));

    t0 = Date.now();
    assert.equal((await rig.invoke('main', 'switch_workspace', { id: B.id })).ok, true);
    await rig.invoke('main', 'plugin:event|emit', { event: 'shell://active-workspace', payload: { id: B.id } });
    const fb = await widgetFrame('beta', t0);
    assert.ok(fb.location.startsWith(`${svc.customOrigin}/in/beta/app/embed/chat?`));
    assert.equal((await svc.waitReceived(fb.id, 'restoreSession')).data.payload.accessToken, B.accessToken);
    assert.equal(await text('widget', 'widget-name'), 'Beta');
    assert.equal(await rig.eval('widget', 'return document.title'), 'Beta — Tarnivelle mini');

    // Burst: the first load is held at its link check while the second runs through.
    await rig.eval('widget', IPC_SPY);
    await rig.invoke('main', 'switch_workspace', { id: A.id });
    const since = await svc.lastSeq();
    await svc.script({ route: 'in', key: 'alpha', delayMs: 3000, failNext: 1, status: 200, body: '' });
    t0 = Date.now();
    await rig.invoke('main', 'plugin:event|emit', { event: 'shell://active-workspace', payload: { id: A.id } });
    await svc.waitRequest({ method: 'GET', path: '/in/alpha' }, { since, what: 'the held link check' });
    await rig.invoke('main', 'switch_workspace', { id: B.id });
    await rig.invoke('main', 'plugin:event|emit', { event: 'shell://active-workspace', payload: { id: B.id } });
    const last = await widgetFrame('beta', t0);
    const restore = await svc.waitReceived(last.id, 'restoreSession');
    assert.equal(restore.data.payload.accessToken, B.accessToken);
    // The held run gets its answer and stops there: no signature, no address.
    await rig.waitFor(() => rig.eval('widget', "return window.__net.some((n) => n.url.endsWith('/in/alpha') && n.done)"),
      { what: 'the held link check to be answered' });
    await rig.waitFor(() => rig.eval('widget', 'return document.readyState'), { what: 'the page after the answer' });
    const headers = (await rig.eval('widget', 'return window.__ipc')).filter((c) => c[0] === 'build_app_header');
    assert.deepEqual(headers.map((c) => c[1].linkCode), APP_SECRET ? ['beta'] : []);
    assert.equal((await svc.requests({ method: 'GET', path: '/in/alpha/app/embed/chat' }, { since })).length, 0, 'A was not loaded');
    assert.ok((await rig.eval('widget', "return document.getElementById('chat-frame').src")).startsWith(`${svc.customOrigin}/in/beta/`));
    assert.equal(await text('widget', 'widget-name'), 'Beta');
  });

  test('mini window: Ctrl+Shift+L hides it once; the bar drags the window, the badge does not', async () => {
    const w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    await waitPageLoaded(rig, 'widget');
    const at = async () => { const i = await rig.xwininfo(w.xid); return [i.x, i.y]; };
    const drags = async () => (await rig.eval('widget', 'return window.__ipc')).filter((c) => c[0] === 'plugin:window|start_dragging').length;
    // A press and a first motion, then (once the page has asked for a move,
    // when it does) more motion and the release.
    const drag = async (id, moves) => {
      const r = await rig.eval('widget', `const b = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
        return { x: Math.round(b.left + Math.min(8, b.width / 2)), y: Math.round(b.top + b.height / 2) };`);
      const before = await drags();
      await rig.xdotool('mousemove', '--window', String(w.xid), String(r.x), String(r.y), 'mousedown', '1');
      await rig.xdotool('mousemove_relative', '--', '4', '2');
      if (moves) await rig.waitFor(async () => (await drags()) > before, { what: `a press on ${id} to start a move` });
      else await rig.eval('widget', 'return true');
      await rig.xdotool('mousemove_relative', '--', '40', '30', 'mousemove_relative', '--', '20', '10', 'mouseup', '1');
    };
    const start = await at();
    await drag('widget-tile', false);
    assert.equal(await drags(), 0, 'a press on the badge asks for no move');
    assert.deepEqual(await at(), start, 'the badge does not move the window');
    await drag('widget-name', true);
    await rig.waitFor(async () => { const p = await at(); return p[0] !== start[0] || p[1] !== start[1]; }, { what: 'the bar to move the window' });

    await rig.xdotool('windowactivate', '--sync', String(w.xid));
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(async () => !(await rig.windows()).find((x) => x.label === 'widget')?.visible, { what: 'the mini window to hide' });
    const calls = await rig.eval('widget', 'return window.__ipc');
    assert.ok(calls.filter((c) => c[0] === 'toggle_widget').length <= 1, 'one toggle at most from the page');
    assert.equal((await rig.windows()).find((x) => x.label === 'widget')?.visible, false, 'and it stays hidden');
  });
});
