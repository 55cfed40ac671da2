// The app menu of the real program's main page against the local chat
// service, with three workspaces Alpha (active), Beta and Gamma: link
// notification levels kept in step with the service, moving, start at
// login, sign-outs and sign-ins made in a pop-out and in the mini window,
// removing links and clearing the app data.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { keychain } from './frame-rig.mjs';
import { IDENTIFIER, readStore, startRig } from './rig.mjs';
import { startService } from './service.mjs';
import { pageWaiter, waitCommandChannel, waitShown } from './surfaces.mjs';

const CONV = 'ABCDEF0123456789ABCDEF01';
const CONV2 = 'BBCDEF0123456789ABCDEF02';

// Records every text of the live region, and the commands the page calls
// once their answers are in.
const WATCH = `
  if (!window.__seen) {
    window.__seen = { announced: [], answered: [] };
    const region = document.getElementById('sr-announcer');
    new MutationObserver(() => { if (region.textContent) window.__seen.announced.push(region.textContent); })
      .observe(region, { childList: true, characterData: true, subtree: true });
    const f = window.fetch;
    window.fetch = (u, i) => {
      const url = String(u);
      const p = f(u, i);
      if (url.startsWith('ipc://localhost/')) p.then(() => window.__seen.answered.push(decodeURIComponent(url.slice(16))), () => {});
      return p;
    };
  }
  return true;`;

const PAGE = `return {
  status: document.getElementById('status-text').textContent,
  dot: document.getElementById('status-connection').getAttribute('data-state'),
  view: ['empty-state', 'loading-state', 'error-state', 'chat-frame'].find((id) => !document.getElementById(id).hidden),
  frame: document.getElementById('chat-frame').getAttribute('src'),
  focus: document.activeElement ? document.activeElement.id : null,
  announced: window.__seen ? window.__seen.announced : [],
  answered: window.__seen ? window.__seen.answered : [],
  notifySync: JSON.parse(localStorage.getItem('murvel-notify-sync') || 'null'),
  storageKeys: Object.keys(localStorage),
}`;

describe('removing, reordering and signing out workspaces; the app menu', () => {
  let rig;
  let svc;
  let A;
  let B;
  let C;
  // Alpha's pop-out of a conversation.
  const popoutLabel = (conv) => `popout-${A.id}-${conv.toLowerCase()}`;
  const page = () => rig.eval('main', PAGE);
  const waitPage = pageWaiter(() => rig, PAGE);
  const announced = (text) => waitPage((p) => p.announced.includes(text), `the page to announce "${text}"`);
  const clearSeen = () => rig.eval('main', 'window.__seen.announced = []; window.__seen.answered = []; return true');

  const isMainFrame = (code) => (f) => f.kind === 'chat' && f.linkCode === code && !/[?&](conv|view)=/.test(f.location);
  const mainFrame = (code, after = 0) => svc.waitFrame(isMainFrame(code), { after, what: `the main frame of ${code}` });
  const miniFrame = (code, after = 0) => svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === code && /[?&]view=widget/.test(f.location),
    { after, what: `the mini window's frame of ${code}` });
  const popoutFrame = (conv, after = 0) => svc.waitFrame((f) => f.kind === 'chat' && new RegExp(`[?&]conv=${conv}`, 'i').test(f.location),
    { after, what: `the pop-out frame of ${conv}` });

  // What the frame last received of a push ("appMenu" or "workspaces").
  const pushes = async (frameId, method) =>
    (await svc.received(frameId, (m) => m.fromParent && m.data?.type === `MURVEL_APP:${method}`)).map((m) => m.data.payload.items);
  const waitRows = (frameId, check, what) => rig.waitFor(async () => {
    const rows = (await pushes(frameId, 'appMenu')).at(-1);
    return rows && check(Object.fromEntries(rows.map((r) => [r.id, r]))) && rows;
  }, { what });
  // The user picks a row of the chat's account menu.
  const choose = (frameId, id) => svc.command(frameId, { do: 'menuAction', id });

  const stored = () => readStore(rig, 'workspaces.json').workspaces ?? [];
  const storedOf = (ws) => stored().find((w) => w.id === ws.id);
  const session = async (ws) => (await rig.invoke('main', 'get_workspaces')).value.workspaces.find((w) => w.id === ws.id);
  const windowLabels = async () => (await rig.windows()).map((w) => w.label);
  const click = (selector) => rig.eval('main', `document.querySelector(${JSON.stringify(selector)}).click(); return true`);
  const dialogOpen = (id) => rig.eval('main', `return document.getElementById(${JSON.stringify(id)}).open`);
  const widgetText = (id) => rig.eval('widget', `return document.getElementById(${JSON.stringify(id)}).textContent`);
  // The engine writes local storage to its file a moment after the page
  // does, in the order of the writes: once a marker written last is in the
  // file, so is everything the page wrote before it, and a restart finds it
  // as a person's later start would.
  const storageFlushed = async () => {
    const marker = `flush-${Date.now()}-${Math.random()}`;
    await rig.eval('main', `localStorage.setItem('e2e-flush', ${JSON.stringify(marker)}); return true`);
    const dir = path.join(rig.dataHome, IDENTIFIER, 'webview', 'localstorage');
    const needle = Buffer.from(marker, 'utf16le');
    await rig.waitFor(() => fs.readdirSync(dir).some((f) => fs.readFileSync(path.join(dir, f)).includes(needle)),
      { what: 'local storage written to its file' });
  };
  const levelOn = async (ws) => (await svc.notifyLevels())[`${ws.userId}/${ws.linkId}`] ?? 'all';

  // Spaced as a person's requests are: the page holds a second switch within 200 ms.
  let lastSwitch = 0;
  const openWorkspace = async (id) => {
    await rig.waitFor(() => Date.now() - lastSwitch >= 300, { what: 'a pause between switches' });
    lastSwitch = Date.now();
    await rig.eval('main', `await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'tray://open-workspace', payload: ${JSON.stringify(id)} }) });
    return true`);
  };

  // Signs a frame in as its own form does and waits for the main page's
  // record (through the native list) to hold the new session.
  const signIn = async (frameId, ws, username = 'ann') => {
    const s = await svc.command(frameId, { do: 'signIn', username });
    await rig.waitFor(async () => (await session(ws))?.accessToken === s.accessToken, { what: `${ws.name} signed in` });
    return s;
  };

  let frame; // the main frame now showing the active workspace

  // The chat in the main frame opens one of Alpha's conversations in a pop-out.
  const openPopout = async (conv) => {
    const t0 = Date.now();
    await svc.send(frame.id, 'openWindow', { url: `${svc.origin}/in/alpha?conv=${conv}` });
    await waitShown(rig, popoutLabel(conv));
    return popoutFrame(conv, t0);
  };
  const showMini = async (name) => {
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    await rig.waitFor(async () => (await widgetText('widget-name')) === name, { what: `the mini window to show ${name}` });
  };
  const programUp = async () => {
    await waitCommandChannel(rig);
    await rig.eval('main', WATCH);
  };

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig);
    for (const [code, name] of [['alpha', 'Alpha'], ['beta', 'Beta'], ['gamma', 'Gamma']]) await svc.addLink({ code, name });
    // The page reads the user's links in the service's second body shape.
    await svc.myLinksShape('data');
    [A, B, C] = svc.seedWorkspaces(rig, [{ linkCode: 'alpha', name: 'Alpha' }, { linkCode: 'beta', name: 'Beta' }, { linkCode: 'gamma', name: 'Gamma' }]);
    await rig.start();
    await programUp();
    frame = await mainFrame('alpha');
    await svc.waitReceived(frame.id, 'restoreSession');
  });
  after(async () => { await rig?.stop(); });

  test('signed in through the main frame, the menu offers the desktop rows', async () => {
    const s = await signIn(frame.id, A);
    A = { ...A, userId: s.userId, linkId: (await svc.links()).find((l) => l.code === 'alpha')._id };
    assert.ok(await keychain(rig, A.id), 'the session is in the keychain');
    const rows = await waitRows(frame.id, (r) => r.startAtLogin && r.notifyLevel, 'the menu with the start-at-login row');
    // Alpha leads the list: it can move down, not up.
    assert.deepEqual(rows.map((r) => r.id), [
      'notifications', 'notifyLevel', 'startAtLogin', 'quickSwitcher', 'miniWindow', 'setStatus', 'shortcut', 'addLink',
      'findChats', 'reload', 'moveDown', 'removeLink', 'checkUpdates', 'clearData', 'version',
    ]);
    const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
    assert.deepEqual(byId.version, { id: 'version', label: 'Tarnivelle-C 1.2.0', kind: 'info', icon: 'install' });
    assert.equal(byId.startAtLogin.checked, false);
    assert.equal(byId.notifyLevel.meta, 'All');
    assert.equal(byId.quickSwitcher.kbd, 'Ctrl+K');
  });

  test('"Link notifications" three times: stored, pushed with the token, shown and announced', async () => {
    const token = (await session(A)).accessToken;
    const steps = [
      ['mentions', 'Mentions', 'Alpha: mentions only on this computer'],
      ['off', 'Off', 'Alpha: off on this computer'],
      ['all', 'All', 'Alpha: all messages on this computer'],
    ];
    for (const [level, meta, said] of steps) {
      const since = await svc.lastSeq();
      await choose(frame.id, 'notifyLevel');
      const put = await svc.waitRequest({ route: 'notify', method: 'PUT' }, { since, what: `the push of ${level}` });
      assert.equal(put.body, JSON.stringify({ level }));
      assert.equal(put.authorization, `Bearer ${token}`);
      assert.equal(put.path, `/api/v1/chat-users/me/links/${A.linkId}/notify`);
      await rig.waitFor(() => storedOf(A)?.notify === level, { what: `workspaces.json to hold ${level}` });
      assert.equal(storedOf(A).muted, level !== 'all');
      await waitRows(frame.id, (r) => r.notifyLevel?.meta === meta, `the row's meta ${meta}`);
      await announced(said);
      await rig.waitFor(async () => (await levelOn(A)) === level, { what: `the service to hold ${level}` });
    }
    const p = await waitPage((q) => q.notifySync?.[A.id]?.synced === true, 'the sync state to be saved');
    assert.deepEqual(p.notifySync[A.id], { linkId: A.linkId, dirty: false, synced: true });
  });

  test('"Move this link down": saved order, the rail\'s order, the announcement', async () => {
    await choose(frame.id, 'moveDown');
    await rig.waitFor(() => stored().map((w) => w.linkCode).join() === 'beta,alpha,gamma', { what: 'the new order saved' });
    await rig.waitFor(async () => (await pushes(frame.id, 'workspaces')).at(-1)?.map((t) => t.linkCode).join() === 'beta,alpha,gamma',
      { what: 'the rail in the new order' });
    await announced('Alpha, position 2 of 3');
  });

  test('"Start at login": the entry comes and goes; a folder that cannot be written says so', async () => {
    const entry = path.join(rig.configHome, 'autostart', 'tarnivelle.desktop');
    await choose(frame.id, 'startAtLogin');
    await rig.waitFor(() => fs.existsSync(entry), { what: 'the autostart entry' });
    await waitRows(frame.id, (r) => r.startAtLogin.checked === true, 'the row checked');
    await announced('Tarnivelle starts at login');
    await choose(frame.id, 'startAtLogin');
    await rig.waitFor(() => !fs.existsSync(entry), { what: 'the autostart entry to go' });
    await waitRows(frame.id, (r) => r.startAtLogin.checked === false, 'the row unchecked');
    const folder = path.dirname(entry);
    fs.rmSync(folder, { recursive: true, force: true });
    // A plain file where the folder belongs refuses every user, root included.
    fs.writeFileSync(folder, 'not a folder');
    try {
      await choose(frame.id, 'startAtLogin');
      const p = await waitPage((q) => q.status === "Couldn't change start at login", 'the failure in the status bar');
      assert.equal(p.dot, 'down');
    } finally {
      fs.rmSync(folder, { force: true });
    }
  });

  test('a pop-out signs out: revoked, cleared, closed, the main chat reloads; the mini window\'s sign-out then changes nothing', async () => {
    const token = (await session(A)).accessToken;
    const pop = await openPopout(CONV);
    await svc.waitReceived(pop.id, 'restoreSession');
    await clearSeen();
    const since = await svc.lastSeq();
    const t1 = Date.now();
    await svc.send(pop.id, 'onLogout', { reason: 'signedOut' });
    const logout = await svc.waitRequest({ route: 'logout', method: 'POST' }, { since, what: 'the revocation' });
    assert.equal(logout.authorization, `Bearer ${token}`);
    await rig.waitFor(async () => (await session(A))?.accessToken === null, { what: 'the session to be cleared' });
    assert.equal((await session(A)).refreshToken, null);
    assert.equal(await keychain(rig, A.id), null);
    await rig.waitFor(async () => !(await windowLabels()).includes(popoutLabel(CONV)), { what: 'the pop-out to close' });
    frame = await mainFrame('alpha', t1);
    const restore = await svc.waitReceived(frame.id, 'restoreSession');
    assert.deepEqual(restore.data.payload, { accessToken: null });
    await announced('Logged out of Alpha');

    await showMini('Alpha');
    const mini = await miniFrame('alpha', t1);
    await svc.waitReceived(mini.id, 'init');
    await clearSeen();
    const quiet = await svc.lastSeq();
    await svc.send(mini.id, 'onLogout', { reason: 'signedOut' });
    await waitPage((q) => q.answered.includes('take_shell_notes'), 'the main page to take the note');
    const p = await page();
    assert.deepEqual(p.announced, [], 'nothing announced');
    assert.deepEqual(await svc.requests({ route: 'embed' }, { since: quiet }), [], 'nothing reloaded');
  });

  test('the mini window signs in: the main page gets the tokens without a reload; its sign-out is then announced', async () => {
    const mini = await miniFrame('alpha');
    const since = await svc.lastSeq();
    const s = await svc.command(mini.id, { do: 'signIn', username: 'ann' });
    await rig.waitFor(async () => (await session(A))?.accessToken === s.accessToken, { what: 'the native record to hold the session' });
    // The main page's own record now renews with the mini window's refresh token.
    const ack = await svc.send(frame.id, 'requestTokenRefresh', {}, { callId: 'r1', awaitReply: 10000 });
    assert.equal(ack.reply?.data?.result?.ok, true, JSON.stringify(ack));
    const [refresh] = await svc.requests({ route: 'refresh', method: 'POST' }, { since });
    assert.equal(JSON.parse(refresh.body).refreshToken, s.refreshToken);
    assert.deepEqual(await svc.requests({ route: 'embed', path: '/in/alpha/app/embed/chat' }, { since }).then((r) => r.filter((x) => !/view=/.test(x.query))), [],
      'no new chat in the main frame');

    await clearSeen();
    const t1 = Date.now();
    await svc.send(mini.id, 'onLogout', { reason: 'signedOut' });
    await announced('Signed out of Alpha');
    frame = await mainFrame('alpha', t1);
    assert.deepEqual((await svc.waitReceived(frame.id, 'restoreSession')).data.payload, { accessToken: null });
    await rig.waitFor(async () => (await keychain(rig, A.id)) === null, { what: 'the keychain item to go' });
  });

  test('levels that fail to push stay dirty across a restart and are pushed again; a level changed on the service is taken over', async () => {
    const s = await signIn(frame.id, A);
    await svc.script({ route: 'notify', key: s.accessToken, failNext: 3 });
    for (const level of ['mentions', 'off']) {
      const since = await svc.lastSeq();
      await choose(frame.id, 'notifyLevel');
      await svc.waitRequest({ route: 'notify', method: 'PUT', body: JSON.stringify({ level }) }, { since, what: `the failing push of ${level}` });
      await rig.waitFor(() => storedOf(A)?.notify === level, { what: `workspaces.json to hold ${level}` });
    }
    await waitPage((q) => q.notifySync?.[A.id]?.dirty === true, 'the level to be dirty');
    assert.equal(await levelOn(A), 'all');
    await storageFlushed();

    const since = await svc.lastSeq();
    const restartedAt = Date.now();
    await rig.restart();
    await programUp();
    const put = await svc.waitRequest({ route: 'notify', method: 'PUT' }, { since, what: 'the push at start' });
    assert.equal(put.body, JSON.stringify({ level: 'off' }));
    assert.equal(put.authorization, `Bearer ${s.accessToken}`);
    const [links] = await svc.requests({ route: 'myLinks' }, { since });
    assert.ok(links && links.seq < put.seq, 'the service was asked first');
    const p = await page();
    assert.equal(p.notifySync[A.id].dirty, true, 'still dirty after the failed push');
    assert.equal(storedOf(A).notify, 'off', 'the service\'s "all" did not overwrite it');
    assert.equal(await levelOn(A), 'all');
    frame = await mainFrame('alpha', restartedAt);

    // A level change on Beta syncs every link: Alpha's push now goes through.
    const t = Date.now();
    await openWorkspace(B.id);
    frame = await mainFrame('beta', t);
    await waitRows(frame.id, (r) => r.notifyLevel?.meta === 'All', 'Beta\'s menu');
    await choose(frame.id, 'notifyLevel');
    await rig.waitFor(async () => (await levelOn(A)) === 'off', { what: 'Alpha\'s level to reach the service' });
    await waitPage((q) => q.notifySync?.[A.id]?.synced === true && q.notifySync[A.id].dirty === false, 'Alpha synced');
    // Another device of the user changes Alpha's level; the next sync takes it over.
    await svc.setNotifyLevel({ userId: A.userId, code: 'alpha', level: 'mentions' });
    await choose(frame.id, 'notifyLevel');
    await rig.waitFor(() => storedOf(A)?.notify === 'mentions', { what: 'Alpha to take the service\'s level' });
    assert.equal(storedOf(B).notify, 'off');
  });

  test('"Remove this link from the app" on Alpha with a pop-out and the mini window showing it', async () => {
    const t = Date.now();
    await openWorkspace(A.id);
    frame = await mainFrame('alpha', t);
    await svc.waitReceived(frame.id, 'restoreSession');
    const token = (await session(A)).accessToken;
    assert.ok(token);
    await openPopout(CONV2);
    await showMini('Alpha'); // the restart closed it

    await waitRows(frame.id, (r) => r.removeLink, 'the remove row');
    await choose(frame.id, 'removeLink');
    await rig.waitFor(() => dialogOpen('remove-link-dialog'), { what: 'the remove-link dialog' });
    assert.equal(await rig.eval('main', "return document.getElementById('remove-link-title').textContent"), 'Remove Alpha?');
    await click('#remove-link-dialog button[value="cancel"]');
    assert.equal(await dialogOpen('remove-link-dialog'), false);
    assert.ok(storedOf(A), 'Cancel keeps the link');

    await clearSeen();
    const since = await svc.lastSeq();
    const t1 = Date.now();
    await choose(frame.id, 'removeLink');
    await rig.waitFor(() => dialogOpen('remove-link-dialog'), { what: 'the remove-link dialog again' });
    await click('#remove-link-dialog button[value="confirm"]');
    const logout = await svc.waitRequest({ route: 'logout', method: 'POST' }, { since, what: 'the revocation' });
    assert.equal(logout.authorization, `Bearer ${token}`);
    await rig.waitFor(() => !storedOf(A), { what: 'Alpha to leave workspaces.json' });
    assert.equal(await keychain(rig, A.id), null);
    await rig.waitFor(async () => !(await windowLabels()).includes(popoutLabel(CONV2)), { what: 'the pop-out to close' });
    frame = await mainFrame('beta', t1);
    await rig.waitFor(async () => (await widgetText('widget-name')) === 'Beta', { what: 'the mini window to show Beta' });
    await announced('Alpha removed');
    assert.equal(readStore(rig, 'workspaces.json').active_id, B.id);
  });

  test('removing the last workspace blanks the frame and shows the first run', async () => {
    await waitRows(frame.id, (r) => r.removeLink && r.moveDown && !r.moveUp, 'Beta\'s menu, first of two');
    await choose(frame.id, 'removeLink');
    await rig.waitFor(() => dialogOpen('remove-link-dialog'), { what: 'the dialog for Beta' });
    const t0 = Date.now();
    await click('#remove-link-dialog button[value="confirm"]');
    frame = await mainFrame('gamma', t0);
    await waitRows(frame.id, (r) => r.removeLink && !r.moveUp && !r.moveDown, 'Gamma\'s menu, without the move rows');
    await choose(frame.id, 'removeLink');
    await rig.waitFor(() => dialogOpen('remove-link-dialog'), { what: 'the dialog for Gamma' });
    await click('#remove-link-dialog button[value="confirm"]');
    const p = await waitPage((q) => q.view === 'empty-state' && q.focus === 'input-first-link', 'the first run with the focus in its input');
    assert.equal(p.frame, 'about:blank');
    assert.deepEqual(stored(), []);
    await rig.waitFor(async () => (await widgetText('widget-state-title')) === 'No workspace yet', { what: 'the mini window to have no workspace' });
  });

  test('"Clear app data…" with three workspaces', async () => {
    await rig.stopProgram();
    [A, B, C] = svc.seedWorkspaces(rig, [{ linkCode: 'alpha', name: 'Alpha' }, { linkCode: 'beta', name: 'Beta' }, { linkCode: 'gamma', name: 'Gamma' }]);
    const startedAt = Date.now();
    await rig.start();
    await programUp();
    frame = await mainFrame('alpha', startedAt);
    const s = await signIn(frame.id, A, 'cleo');
    assert.ok(await keychain(rig, A.id));
    await openPopout(CONV);
    await showMini('Alpha');
    await waitPage((q) => q.storageKeys.length > 0, 'something in local storage');

    await choose(frame.id, 'clearData');
    await rig.waitFor(() => dialogOpen('clear-data-dialog'), { what: 'the clear-data dialog' });
    assert.equal(await rig.eval('main', "return document.getElementById('clear-count').textContent"), '3 workspaces and their sign-ins');
    const since = await svc.lastSeq();
    await click('#btn-clear-confirm');
    const p = await waitPage((q) => q.status === 'App data cleared', 'the status "App data cleared"');
    assert.equal(p.dot, 'idle');
    assert.deepEqual(p.storageKeys, []);
    assert.equal(p.view, 'empty-state');
    assert.equal((await svc.waitRequest({ route: 'logout', method: 'POST' }, { since })).authorization, `Bearer ${s.accessToken}`);
    assert.deepEqual(stored(), []);
    for (const ws of [A, B, C]) assert.equal(await keychain(rig, ws.id), null, ws.name);
    await rig.waitFor(async () => !(await windowLabels()).some((l) => l.startsWith('popout-')), { what: 'the pop-outs to close' });
    await rig.waitFor(async () => (await widgetText('widget-state-title')) === 'No workspace yet', { what: 'the mini window to have no workspace' });
    await announced('App data cleared');
  });
});
