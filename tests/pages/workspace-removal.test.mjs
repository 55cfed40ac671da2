// Removing, clearing and moving workspaces on the main page, over the
// page's own dialogs, a fake native side and a recording fetch; and the
// shell notes and the session merge at their edges.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeNative, memoryStorage } from './frame-pages-rig.mjs';
import { indexDocument, settle } from './page-kit.mjs';

const rm = await importTs('www/src/main/removal.ts');
const sc = await importTs('www/src/main/session-changes.ts');

const ws = (id, over = {}) => ({ id, linkCode: id, name: id.toUpperCase(), baseUrl: `http://${id}.test/base`, accessToken: `t${id}`, ...over });

async function rig({ workspaces = [ws('a'), ws('b'), ws('c')], activeId = 'a', rows = {} } = {}) {
  const { document, window } = await indexDocument();
  const native = fakeNative(rows);
  const log = [];
  const revoked = [];
  const state = { workspaces, activeId };
  const storage = { ...memoryStorage({ 'murvel-shell-theme': 'dark', 'murvel-bridge-grants': '{}' }), clear() { this.map.clear(); } };
  const el = (id) => document.getElementById(id);
  const removal = rm.createRemoval({
    state,
    native: native.native,
    dialogs: { remove: el('remove-link-dialog'), removeName: el('remove-link-name'), clear: el('clear-data-dialog'), clearCount: el('clear-count') },
    storage,
    frameBase: (w) => new URL(w.baseUrl).origin,
    fetch: async (url, init) => { revoked.push([url, init.headers.Authorization, [...log]]); return {}; },
    hooks: {
      switchWorkspace: async (id) => { log.push(['switch', id, state.activeId]); state.activeId = id; },
      // As the page's redraw, which shows the first-run view for an empty list.
      renderSidebar: () => {
        log.push(['render', state.activeId]);
        if (state.workspaces.length === 0) el('empty-state').hidden = false;
      },
      syncFrameShell: () => log.push('push'),
      setFrameBlank: () => log.push('blank'),
      workspaceLeaving: (id) => {
        log.push(['leaving', id]);
        return () => log.push(['heard again', id]);
      },
      focusFirstRun: () => el('input-first-link').focus(),
      flushCalendarSync: () => log.push(['flush', state.workspaces.map((w) => w.id).join()]),
      announce: (t) => log.push(t),
      setStatus: (t, s) => log.push([t, s]),
    },
  });
  removal.wireDialogs();
  // Closes a dialog as its form's button would.
  const closeWith = (id, value) => {
    const d = el(id);
    d.returnValue = value;
    d.close();
    d.dispatchEvent(new window.Event('close'));
  };
  return { document, el, native, log, revoked, state, storage, removal, closeWith };
}

const ids = (state) => state.workspaces.map((w) => w.id).join();

test('remove-link dialog: names the link; only "confirm" removes', async () => {
  const r = await rig();
  assert.equal(r.el('remove-link-title').textContent, 'Remove this link?');
  r.removal.confirmRemoveWorkspace(r.state.workspaces[1]);
  const dialog = r.el('remove-link-dialog');
  assert.equal(dialog.open, true);
  assert.equal(r.el('remove-link-title').textContent, 'Remove B?');
  assert.equal(dialog.dataset.id, 'b');
  for (const value of ['cancel', '']) {
    r.closeWith('remove-link-dialog', value);
    await settle();
    assert.equal(r.native.calls.length, 0, value);
  }
  r.removal.confirmRemoveWorkspace(r.state.workspaces[1]);
  assert.equal(dialog.returnValue, '', 'cleared on opening');
  r.closeWith('remove-link-dialog', 'confirm');
  await settle();
  assert.deepEqual(r.native.calls, [['removeWorkspace', { id: 'b' }]]);
  assert.equal(ids(r.state), 'a,c');
});

test('removeWorkspace: revoke first, then the store, then move on', async () => {
  const cases = [
    // [label, list, active, removed id, native rows, active after, log after the removal, list after]
    ['the active one of three', [ws('a'), ws('b'), ws('c')], 'a', 'a', {},
      'b', [['flush', 'b,c'], 'push', ['switch', 'b', null], 'A removed'], 'b,c'],
    ['another one', [ws('a'), ws('b'), ws('c')], 'a', 'c', {},
      'a', [['flush', 'a,b'], ['render', 'a'], 'C removed'], 'a,b'],
    ['the only one', [ws('a')], 'a', 'a', {},
      null, [['flush', ''], 'blank', ['render', null], 'A removed'], ''],
    ['one never signed in', [ws('a'), ws('b', { accessToken: null })], 'b', 'b', {},
      'a', [['flush', 'a'], 'push', ['switch', 'a', null], 'B removed'], 'a'],
    ['an unknown id', [ws('a')], 'a', 'zz', {},
      'a', [['flush', 'a'], ['render', 'a'], 'Workspace removed'], 'a'],
    ['a failing store', [ws('a'), ws('b')], 'a', 'a', { removeWorkspace: new Error('Store error: disk full') },
      'a', [['heard again', 'a'], ['Failed to remove workspace', 'down']], 'a,b'],
  ];
  for (const [label, list, activeId, id, rows, after, steps, left] of cases) {
    const r = await rig({ workspaces: list, activeId, rows });
    const gone = list.find((w) => w.id === id);
    await r.removal.removeWorkspace(id);
    // The frame's page stops counting as soon as its workspace starts to go.
    assert.deepEqual(r.log, [['leaving', id], ...steps], label);
    assert.equal(r.state.activeId, after, label);
    assert.equal(ids(r.state), left, label);
    const token = gone?.accessToken;
    assert.deepEqual(r.revoked, token ? [[`http://${id}.test/api/v1/chat-users/logout`, `Bearer ${token}`, []]] : [], `${label}: revoked before anything else`);
    assert.equal(r.document.activeElement === r.el('input-first-link'), left === '', `${label}: focus`);
  }
});

test('the bare removal: the active one becomes the first remaining one, as natively', async () => {
  const r = await rig({ activeId: 'b' });
  await r.removal.removeWorkspaceSilent('b');
  assert.deepEqual([ids(r.state), r.state.activeId], ['a,c', 'a']);
  assert.deepEqual(r.log, [['leaving', 'b'], ['flush', 'a,c']]);
  assert.deepEqual(r.revoked, [], 'no revocation');
  const failing = await rig({ rows: { removeWorkspace: new Error('Store error') } });
  await assert.rejects(failing.removal.removeWorkspaceSilent('a'));
  assert.equal(ids(failing.state), 'a,b,c');
  assert.deepEqual(failing.log, [['leaving', 'a'], ['heard again', 'a']], 'nothing removed: the chat is heard again');
});

test('clear-data dialog and clearing the app data', async () => {
  const counts = [[[], '0 workspaces and their sign-ins'], [[ws('a')], '1 workspace and its sign-in'], [[ws('a'), ws('b'), ws('c')], '3 workspaces and their sign-ins']];
  for (const [list, text] of counts) {
    const r = await rig({ workspaces: list });
    r.removal.openClearDialog();
    assert.equal(r.el('clear-count').textContent, text);
    assert.equal(r.el('clear-data-dialog').open, true);
  }
  const r = await rig({ workspaces: [ws('a'), ws('b', { accessToken: null }), ws('c')] });
  r.removal.openClearDialog();
  r.closeWith('clear-data-dialog', 'cancel');
  await settle();
  assert.equal(r.native.calls.length, 0);
  r.removal.openClearDialog();
  r.closeWith('clear-data-dialog', 'confirm');
  await settle();
  assert.deepEqual(r.revoked.map((x) => x[1]), ['Bearer ta', 'Bearer tc']);
  assert.deepEqual(r.native.calls, [['clearAppData']]);
  assert.deepEqual([ids(r.state), r.state.activeId, r.storage.map.size], ['', null, 0]);
  assert.deepEqual(r.log, ['blank', ['render', null], 'App data cleared', ['App data cleared', 'idle']]);

  const failing = await rig({ rows: { clearAppData: new Error('Store error') } });
  await failing.removal.clearAppData();
  assert.deepEqual(failing.log, [['Failed to clear app data', 'down']]);
  assert.deepEqual([ids(failing.state), failing.state.activeId, failing.storage.map.size], ['a,b,c', 'a', 2]);
});

test('moveWorkspace: at either end no command; otherwise saved, pushed and announced', async () => {
  const cases = [
    // [id, step, native rows, order after, log]
    ['a', -1, {}, 'a,b,c', []],
    ['c', 1, {}, 'a,b,c', []],
    ['zz', 1, {}, 'a,b,c', []],
    ['a', 1, {}, 'b,a,c', ['push', 'A, position 2 of 3']],
    ['c', -1, {}, 'a,c,b', ['push', 'C, position 2 of 3']],
    ['b', -1, { reorderWorkspaces: new Error('Store error') }, 'a,b,c', [["Couldn't save the new order", 'down']]],
  ];
  for (const [id, step, rows, order, log] of cases) {
    const r = await rig({ rows });
    await r.removal.moveWorkspace(r.state.workspaces.find((w) => w.id === id) ?? ws(id), step);
    assert.equal(ids(r.state), order, `${id} ${step}`);
    assert.deepEqual(r.log, log, `${id} ${step}`);
    const sent = r.native.named('reorderWorkspaces').map((c) => c[1].ids.join());
    assert.deepEqual(sent, log.length ? [order === 'a,b,c' ? 'b,a,c' : order] : [], `${id} ${step}`);
  }
  // A workspace removed while the order was being saved stays removed.
  let release;
  const r = await rig({ rows: { reorderWorkspaces: () => new Promise((res) => { release = res; }) } });
  const moving = r.removal.moveWorkspace(r.state.workspaces[2], -1);
  r.state.workspaces.splice(0, 1);
  release(null);
  await moving;
  assert.equal(ids(r.state), 'c,b');
  assert.equal(r.log.at(-1), 'C, position 1 of 2');
});

test('shell notes and the session merge at their edges', async () => {
  const state = { workspaces: [ws('a', { refreshToken: 'ra' })], activeId: 'a' };
  const sessions = { wsBase: (w) => new URL(w.baseUrl).origin, clearSession: (w) => { w.accessToken = null; w.refreshToken = null; } };
  const log = [];
  const changes = (rows) => sc.createSessionChanges({
    state, sessions, native: fakeNative(rows).native, fetch: async () => ({}),
    hooks: { reloadActiveChat: () => log.push('reload'), announce: (t) => log.push(t), refreshStatus: () => log.push('status') },
  });
  for (const notes of [{ kind: 'signedOut', id: 'a' }, 'signedOut', null, new Error('Refused: only the main window')]) {
    await changes({ takeShellNotes: notes }).applyShellNotes();
  }
  assert.deepEqual([log, state.workspaces[0].accessToken], [[], 'ta'], 'anything but an array is no notes');
  await changes({ getWorkspaces: new Error('Store error') }).onSessionUpdated();
  await changes({ getWorkspaces: { workspaces: 'none' } }).onSessionUpdated();
  assert.deepEqual(log, ['status'], 'a failing read is ignored; an odd answer merges nothing');
});
