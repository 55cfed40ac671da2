// The main page's summaries of all workspaces against the chat service and
// the tray as the desktop reads it: the status bar, the window manager's
// title, the tray's unread entry, frame notifications, do-not-disturb chosen
// in the tray, a recording, the user's status from the tray and the status
// dialog, the maximize button driven from the title bar, the resize border
// of the frameless window under real pointer input, unread counts across a
// sign-in and switches, and start at login from the tray and the app menu.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startRig, TV_TOOLS } from './rig.mjs';
import { startService } from './service.mjs';
import { pageWaiter, startProgramWithWatcher, trayClick, trayEntry, trayLayout, waitCommandChannel, wmState } from './surfaces.mjs';

const DOT = '\u00B7';
const ELLIPSIS = '\u2026';

const PAGE = `return {
  title: document.title,
  status: document.getElementById('status-text').textContent,
  dot: document.getElementById('status-connection').getAttribute('data-state'),
  dnd: document.getElementById('status-dnd').hidden ? null : document.getElementById('status-dnd').textContent,
  barHidden: document.querySelector('.statusbar').hidden,
  view: ['empty-state', 'loading-state', 'error-state', 'chat-frame'].find((id) => !document.getElementById(id).hidden),
  dialogOpen: document.getElementById('status-dialog').open,
  saveDisabled: document.getElementById('btn-status-save').disabled,
  maximize: document.getElementById('btn-maximize').getAttribute('aria-label'),
}`;

describe('the main page summaries, notifications and status', () => {
  let rig;
  let svc;
  let A;
  let C;
  let X;
  let frame;

  const waitPage = pageWaiter(() => rig, PAGE);
  const clickTray = (label) => trayClick(rig, label);
  const findEntry = async (label) => trayEntry(await trayLayout(rig), label);
  const wmTitle = async () => {
    const out = await rig.xprop((await rig.window('main')).xid, '_NET_WM_NAME');
    return JSON.parse(out.slice(out.indexOf('=') + 1).trim());
  };
  const waitWmTitle = (want) => rig.waitFor(async () => (await wmTitle()) === want, { what: `the window manager's title ${want}` });
  const openWorkspace = (id) => rig.eval('main', `
    await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'tray://open-workspace', payload: ${JSON.stringify(id)} }) });
    return true`);
  const notifications = (since) => rig.notifications().slice(since).map((n) => n.summary);
  const setStatusMessages = async () => (await svc.received(frame.id))
    .filter((m) => m.data?.type === 'MURVEL_APP:setStatus').map((m) => m.data.payload);

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig);
    for (const [code, name] of [['a', 'A'], ['b', 'B'], ['c', 'C'], ['x', 'X']]) await svc.addLink({ code, name });
    // X opens the run with its link check failing: no chat is loaded.
    await svc.script({ route: 'in', key: 'x', status: 503 });
    const session = await svc.session('ann', 'a');
    const now = Date.now();
    [X, A, , C] = svc.seedWorkspaces(rig, [
      { linkCode: 'x', name: 'X', lastActiveAt: 20 },
      { linkCode: 'a', name: 'A', accessToken: session.accessToken, refreshToken: session.refreshToken, userId: session.userId,
        username: session.username, tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000, lastActiveAt: 10 },
      { linkCode: 'b', name: 'B', unreadCount: 5, muted: true, lastActiveAt: 5 },
      { linkCode: 'c', name: 'C', lastActiveAt: 4 },
    ]);
    await startProgramWithWatcher(rig);
    await waitCommandChannel(rig);
  });
  after(async () => { await rig?.stop(); });

  test('without a chat, a status from the tray asks to open a workspace', async () => {
    await waitPage((p) => p.view === 'error-state', 'the error view of X');
    await clickTray('Away');
    const p = await waitPage((q) => q.status === 'Open a workspace to set your status', 'the request to open a workspace');
    assert.equal(p.dot, 'down');

    await svc.clearScripts();
    await openWorkspace(A.id);
    await waitPage((q) => q.status.startsWith(`Connected ${DOT} A`), 'A to load', 30000);
    frame = await svc.waitFrame({ kind: 'chat', linkCode: 'a' });
    await svc.waitReceived(frame.id, 'restoreSession');
    assert.deepEqual(await setStatusMessages(), []);
  });

  test('unread counts: the status counts all, the title counts the unmuted, the tray names the top one', async () => {
    await svc.send(frame.id, 'onUnreadChange', 3);
    const p = await waitPage((q) => q.status === `Connected ${DOT} A ${DOT} 8 unread across workspaces`, 'the unread total');
    assert.equal(p.dot, 'ok');
    assert.equal(p.title, 'Tarnivelle-C \u2014 A');
    await waitWmTitle('Tarnivelle-C (3)');
    await rig.waitFor(async () => (await findEntry(`B ${DOT} 5 unread`))?.props.enabled !== false, { what: 'the tray entry B · 5 unread' });

    await svc.send(frame.id, 'onUnreadChange', 120);
    await waitWmTitle('Tarnivelle-C (99+)');
    await rig.waitFor(() => findEntry(`A ${DOT} 120 unread`), { what: 'the tray entry A · 120 unread' });
    await svc.send(frame.id, 'onUnreadChange', 3);
    await waitWmTitle('Tarnivelle-C (3)');
  });

  test('a frame notification shows for another workspace, not for the active one in a focused window', async () => {
    const { xid } = await rig.window('main');
    await rig.xdotool('windowactivate', '--sync', String(xid));
    await rig.waitFor(() => rig.eval('main', 'return document.hasFocus()'), { what: 'the page to have the focus' });
    const before = rig.notifications().length;
    const long = '\u03A9'.repeat(79) + '\u{1F642}\u{1F642}';
    await svc.send(frame.id, 'notify', { title: 'From A', body: 'seen in the window', linkCode: 'a' });
    await svc.send(frame.id, 'notify', { title: long, body: 'from C', linkCode: 'c' });
    await rig.waitFor(() => rig.notifications().length > before, { what: 'the notification for C' });
    // Both went out in this order; only C's reached the server.
    assert.deepEqual(notifications(before), ['\u03A9'.repeat(79) + ELLIPSIS]);
    assert.equal(rig.notifications().at(-1).body, 'from C');
  });

  test('do-not-disturb from the tray shows its line, keeps the bar and holds notifications', async () => {
    await waitPage((q) => q.barHidden && q.dnd === null, 'a quiet bar');
    await clickTray('For 1 hour');
    const p = await waitPage((q) => q.dnd === `Do not disturb ${DOT} 1h`, 'the do-not-disturb line');
    assert.equal(p.barHidden, false);
    const before = rig.notifications().length;
    await svc.send(frame.id, 'notify', { title: 'During do-not-disturb', body: '', linkCode: 'c' });
    await clickTray('Turn off');
    await waitPage((q) => q.dnd === null && q.barHidden, 'the line and the bar to go');
    await svc.send(frame.id, 'notify', { title: 'After do-not-disturb', body: '', linkCode: 'c' });
    await rig.waitFor(() => rig.notifications().length > before, { what: 'the notification after do-not-disturb' });
    assert.deepEqual(notifications(before), ['After do-not-disturb']);
  });

  test('a recording marks the title, the window manager title and the status', async () => {
    await svc.send(frame.id, 'vornRecordingStarted');
    let p = await waitPage((q) => q.status === `Recording ${DOT} A`, 'the recording status');
    assert.equal(p.dot, 'busy');
    assert.equal(p.title, `Tarnivelle-C \u2014 A ${DOT} Recording`);
    assert.equal(p.barHidden, false);
    await waitWmTitle(`Tarnivelle-C (3) ${DOT} Recording`);
    await svc.send(frame.id, 'vornRecordingStopped');
    p = await waitPage((q) => q.status === `Connected ${DOT} A ${DOT} 8 unread across workspaces`, 'the status after the recording');
    assert.equal(p.title, 'Tarnivelle-C \u2014 A');
    await waitWmTitle('Tarnivelle-C (3)');
  });

  test('without a network the status bar says offline and stays; with it back, connected', async () => {
    await waitPage((q) => q.barHidden && q.status.startsWith(`Connected ${DOT} A`), 'a quiet bar with A connected');
    rig.setOnline(false);
    let p = await waitPage((q) => q.status.startsWith('Offline'), 'the offline status');
    assert.equal(p.status, `Offline ${DOT} reconnects automatically ${DOT} 8 unread across workspaces`);
    assert.equal(p.dot, 'down');
    assert.equal(p.barHidden, false);
    assert.equal(await rig.eval('main', 'return navigator.onLine'), false);
    rig.setOnline(true);
    p = await waitPage((q) => q.status.startsWith('Connected'), 'the status back online');
    assert.equal(p.status, `Connected ${DOT} A ${DOT} 8 unread across workspaces`);
    assert.equal(p.dot, 'ok');
    await waitPage((q) => q.barHidden, 'the bar to go quiet again');
  });

  test('"Away" in the tray and the status dialog set the status in the chat', async () => {
    await clickTray('Away');
    await rig.waitFor(async () => (await setStatusMessages()).length === 1, { what: 'setStatus in the chat' });
    assert.deepEqual(await setStatusMessages(), [{ state: 'away', text: '', emoji: '' }]);

    await clickTray(`Set a custom status${ELLIPSIS}`);
    let p = await waitPage((q) => q.dialogOpen, 'the status dialog');
    assert.equal(p.saveDisabled, true);
    assert.equal(await rig.eval('main', "return document.activeElement.id"), 'input-status-text');
    // Typed as a person types, into the field that has the focus.
    await rig.xdotool('type', '--delay', '20', '   ');
    await rig.waitFor(() => rig.eval('main', "return document.getElementById('input-status-text').value === '   '"), { what: 'the blanks typed' });
    p = await waitPage(() => true, 'the page');
    assert.equal(p.saveDisabled, true);
    await rig.xdotool('key', 'ctrl+a', 'BackSpace');
    await rig.xdotool('type', '--delay', '20', 'Lunch');
    // The keys reach the page after xdotool returns: the focus moves on only
    // once the whole text is in the field.
    await rig.waitFor(() => rig.eval('main', "return document.getElementById('input-status-text').value === 'Lunch'"),
      { what: 'Lunch typed' });
    p = await waitPage((q) => !q.saveDisabled, 'Set status to be enabled');
    await rig.eval('main', "document.getElementById('input-status-emoji').focus(); return true");
    // xdotool types a character its keymap lacks by remapping a spare key
    // for it; on a loaded machine the server may see the key before the new
    // mapping and type something else. Such a field is emptied and typed again.
    const typed = "return document.getElementById('input-status-emoji').value === '\u{1F642} \u{1F389}'";
    for (let attempt = 1; ; attempt += 1) {
      await rig.xdotool('type', '--delay', '120', '\u{1F642} \u{1F389}');
      try {
        await rig.waitFor(() => rig.eval('main', typed), { timeout: 5000, what: 'the emoji typed' });
        break;
      } catch (err) {
        if (attempt === 3) throw err;
        await rig.eval('main', `const e = document.getElementById('input-status-emoji');
          e.value = ''; e.dispatchEvent(new Event('input', { bubbles: true })); return true`);
      }
    }
    await rig.xdotool('key', 'Return');
    await waitPage((q) => !q.dialogOpen, 'the dialog to close');
    await rig.waitFor(async () => (await setStatusMessages()).length === 2, { what: 'the custom status in the chat' });
    assert.deepEqual((await setStatusMessages())[1], { state: 'custom', text: 'Lunch', emoji: '\u{1F642}\u{1F389}' });
  });

  test('the maximize button follows a click and a double press on the title bar', async () => {
    // A dialog left open would take the presses meant for the title bar.
    if ((await rig.eval('main', PAGE)).dialogOpen) {
      await rig.eval('main', "document.getElementById('status-dialog').close(); return true");
      await waitPage((q) => !q.dialogOpen, 'the status dialog to close');
    }
    await waitPage((q) => q.maximize === 'Maximize window', 'Maximize window');
    // Until its fade ends, the splash lies over the page and takes the presses.
    await rig.waitFor(() => rig.eval('main', "return !document.getElementById('splash-screen')"), { what: 'the splash to go' });
    await rig.eval('main', "document.getElementById('btn-maximize').click(); return true");
    await waitPage((q) => q.maximize === 'Restore window', 'Restore window');
    const { xid } = await rig.window('main');
    // The press must land once the window manager has laid the window out
    // maximized, or it lands where the title was.
    await rig.waitFor(async () => /MAXIMIZED_HORZ/.test(await wmState(rig, xid)) && (await rig.xwininfo(xid)).width === 1920,
      { what: 'the window manager to maximize the window' });
    const box = await rig.eval('main', `const r = document.querySelector('.titlebar__title').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
    await rig.xdotool('mousemove', '--window', String(xid), '--sync', String(box.x), String(box.y));
    // A person's double press, with the pause between presses a hand makes.
    await rig.xdotool('click', '--repeat', '2', '--delay', '80', '1');
    await waitPage((q) => q.maximize === 'Maximize window', 'Maximize window after the double press');

    // A press and a motion on the title bar still move the window.
    await rig.waitFor(async () => !/MAXIMIZED_HORZ/.test(await wmState(rig, xid)), { what: 'the window manager to restore the window' });
    const from = await rig.xwininfo(xid);
    const title = await rig.eval('main', `const r = document.querySelector('.titlebar__title').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
    await rig.xdotool('mousemove', '--window', String(xid), '--sync', String(title.x), String(title.y));
    await rig.xdotool('mousedown', '1');
    try {
      // Moves on in small steps until the window follows: the window manager
      // takes the pointer a moment after the first motion.
      await rig.waitFor(async () => {
        await rig.xdotool('mousemove_relative', '--', '4', '2');
        return (await rig.xwininfo(xid)).x > from.x;
      }, { what: 'the window to follow the pointer', interval: 100 });
    } finally {
      await rig.xdotool('mouseup', '1');
    }
  });

  test('a sign-in\'s unread count survives a switch and a switch back; signed out, the count stays everywhere', async () => {
    const tileOf = async (frameId, code) => (await svc.frameState(frameId)).workspaces.find((t) => t.linkCode === code);
    // The tray's choice, again until the page takes it (a switch right
    // after another one waits out the page's switch guard). Answers the new
    // chat.
    const switchTo = async (ws, code) => {
      const at = Date.now();
      await rig.waitFor(async () => {
        await openWorkspace(ws.id);
        return (await rig.eval('main', PAGE)).title.endsWith(ws.name);
      }, { what: `the switch to ${ws.name}`, interval: 250 });
      const chat = await svc.waitFrame({ kind: 'chat', linkCode: code }, { after: at });
      await svc.waitReceived(chat.id, 'restoreSession');
      return chat;
    };
    // C is signed out: its chat offers the sign-in, whose chat then has 3 unread.
    let c = await switchTo(C, 'c');
    await svc.command(c.id, { do: 'signIn', username: 'cleo' });
    await waitPage((q) => q.status === `Connected ${DOT} C ${DOT} 11 unread across workspaces`, 'C signed in with 3 unread');
    await waitWmTitle('Tarnivelle-C (6)');
    await rig.waitFor(async () => (await tileOf(c.id, 'c'))?.unread === 3, { what: 'C\'s tile in its rail with 3' });

    // To A and back: C's count stays in the title, the status and A's rail.
    frame = await switchTo(A, 'a');
    await waitPage((q) => q.status === `Connected ${DOT} A ${DOT} 11 unread across workspaces`, 'A loaded with C\'s count kept');
    await rig.waitFor(async () => (await tileOf(frame.id, 'c'))?.unread === 3, { what: 'C\'s tile in A\'s rail with 3' });
    assert.equal(await wmTitle(), 'Tarnivelle-C (6)');
    c = await switchTo(C, 'c');
    await waitPage((q) => q.status === `Connected ${DOT} C ${DOT} 11 unread across workspaces`, 'C again');
    assert.equal(await wmTitle(), 'Tarnivelle-C (6)');

    // Signed out in the chat, C keeps its count (it stays saved with it): in
    // the status, the title, the tray and the rail alike.
    await svc.send(c.id, 'onUnreadChange', 7);
    await rig.waitFor(() => findEntry(`C ${DOT} 7 unread`), { what: 'the tray entry C · 7 unread' });
    await svc.send(c.id, 'onLogout', { reason: 'signedOut' });
    await rig.waitFor(async () => !(await rig.invoke('main', 'get_workspaces')).value.workspaces.find((w) => w.linkCode === 'c').accessToken,
      { what: 'C signed out' });
    frame = await switchTo(A, 'a');
    await waitPage((q) => q.status === `Connected ${DOT} A ${DOT} 15 unread across workspaces`, 'A with the signed-out C counted');
    await rig.waitFor(async () => (await tileOf(frame.id, 'c'))?.unread === 7, { what: 'the signed-out C\'s tile with 7' });
    assert.equal(await wmTitle(), 'Tarnivelle-C (10)');
    assert.ok(await findEntry(`C ${DOT} 7 unread`), 'the tray still names C');
  });

  test('start at login: the app menu follows the tray, and the tray the app menu', async () => {
    const row = async () => (await svc.frameState(frame.id)).menu.find((r) => r.id === 'startAtLogin');
    const entry = path.join(rig.configHome, 'autostart', 'tarnivelle.desktop');
    await rig.waitFor(async () => (await row())?.checked === false, { what: 'the row unticked' });
    await clickTray('Start at login');
    await rig.waitFor(() => fs.existsSync(entry), { what: 'the autostart entry' });
    await rig.waitFor(async () => (await row())?.checked === true, { what: 'the row ticked after the tray' });
    await svc.command(frame.id, { do: 'menuAction', id: 'startAtLogin' });
    await rig.waitFor(() => !fs.existsSync(entry), { what: 'the autostart entry to go' });
    await rig.waitFor(async () => (await findEntry('Start at login'))?.props['toggle-state'] === 0, { what: 'the tray item unticked' });
    await rig.waitFor(async () => (await row())?.checked === false, { what: 'the row unticked again' });
  });

  test('the frameless window resizes by its edges and corners, with the resize pointer there', async () => {
    const { xid } = await rig.window('main');
    await rig.waitFor(async () => !/MAXIMIZED_HORZ/.test(await wmState(rig, xid)), { what: 'the window in its normal state' });
    const shape = async () => JSON.parse(await rig.execOk(path.join(TV_TOOLS, 'pointer_shape'))).name;
    const g = await rig.xwininfo(xid);
    // Points in the window, the pointer shape wanted there: the border is
    // a few pixels wide, the corners reach further along the edges.
    const points = [
      [g.width - 2, 300, 'e-resize'], [1, 300, 'w-resize'], [g.width / 2, g.height - 2, 's-resize'],
      [g.width / 2, 1, 'n-resize'], [g.width - 2, g.height - 2, 'se-resize'], [g.width - 10, 2, 'ne-resize'],
      [2, g.height - 10, 'sw-resize'], [0, 0, 'nw-resize'],
    ];
    for (const [x, y, want] of points) {
      await rig.xdotool('mousemove', '--window', String(xid), String(Math.round(x)), String(Math.round(y)));
      await rig.waitFor(async () => (await shape()) === want, { what: `the pointer at ${x},${y} to show ${want}` });
    }
    // Inside the border the page's own pointer is back.
    await rig.xdotool('mousemove', '--window', String(xid), String(g.width / 2), '300');
    await rig.waitFor(async () => !/resize$/.test(await shape()), { what: 'the page\'s pointer inside the window' });

    // A press on an edge and a motion resize the window: the window manager
    // takes the pointer a moment after the press.
    // The point is found from the window's size as it is now: the window
    // manager may still apply motions of the last drag after its release.
    const drag = async (at, dx, dy, done) => {
      await rig.waitFor(async () => {
        const [x, y] = at(await rig.xwininfo(xid));
        await rig.xdotool('mousemove', '--window', String(xid), String(x), String(y));
        return /resize$/.test(await shape());
      }, { what: 'the resize pointer' });
      await rig.xdotool('mousedown', '1');
      try {
        await rig.waitFor(async () => {
          await rig.xdotool('mousemove_relative', '--', String(dx), String(dy));
          return done(await rig.xwininfo(xid));
        }, { what: 'the window to follow the pointer', interval: 100 });
      } finally {
        await rig.xdotool('mouseup', '1');
      }
    };
    await drag((n) => [n.width - 2, 300], 10, 0, (n) => n.width >= g.width + 60);
    const wider = await rig.xwininfo(xid);
    assert.equal(wider.x, g.x, 'the left edge stays');
    assert.equal(wider.height, g.height);
    await drag((n) => [n.width - 2, n.height - 2], -10, -10, (n) => n.width <= wider.width - 60 && n.height <= wider.height - 60);
    const smaller = await rig.xwininfo(xid);
    assert.deepEqual([smaller.x, smaller.y], [g.x, g.y], 'the top-left corner stays');
    // No smaller than the configured minimum.
    assert.ok(smaller.width >= 800 && smaller.height >= 600, JSON.stringify(smaller));
  });
});
