// The main page's app-menu rows, what a chosen row does, and start at login.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeNative } from './frame-pages-rig.mjs';

const am = await importTs('www/src/main/app-menu.ts');

const ws = (id, over = {}) => ({ id, linkCode: id, name: id.toUpperCase(), ...over });
const ALWAYS = ['notifications', 'quickSwitcher', 'miniWindow', 'setStatus', 'shortcut', 'addLink', 'findChats', 'checkUpdates', 'clearData', 'version'];

function menu({ workspaces = [ws('a'), ws('b'), ws('c')], activeId = 'a', notificationsOn = true, autostart = false, isMac = false, appName = 'Tarnivelle-C' } = {}) {
  const done = [];
  const actions = new Proxy({}, { get: (_t, name) => (...args) => done.push([name, ...args.map((a) => (a && a.id) || a)]) });
  const state = { workspaces, activeId };
  const m = am.createAppMenu({ state, notificationsOn: () => notificationsOn, autostart: () => autostart, isMac, appName, actions });
  return { m, done, state };
}

test('offered rows for no workspace, one and three', () => {
  const cases = [
    // [workspaces, active id, autostart, offered ids]
    [[], null, null, ALWAYS],
    [[ws('a')], 'a', true, [...ALWAYS, 'notifyLevel', 'startAtLogin', 'reload', 'removeLink']],
    [[ws('a'), ws('b'), ws('c')], 'b', false, [...ALWAYS, 'notifyLevel', 'startAtLogin', 'reload', 'moveUp', 'moveDown', 'removeLink']],
    // No move that would move nothing: not up from the top, not down from the bottom.
    [[ws('a'), ws('b'), ws('c')], 'a', false, [...ALWAYS, 'notifyLevel', 'startAtLogin', 'reload', 'moveDown', 'removeLink']],
    [[ws('a'), ws('b'), ws('c')], 'c', false, [...ALWAYS, 'notifyLevel', 'startAtLogin', 'reload', 'moveUp', 'removeLink']],
    [[ws('a'), ws('b'), ws('c')], null, false, [...ALWAYS, 'startAtLogin']],
  ];
  for (const [workspaces, activeId, autostart, ids] of cases) {
    const rows = menu({ workspaces, activeId, autostart }).m.buildRows();
    assert.deepEqual(rows.map((r) => r.id).sort(), [...ids].sort(), JSON.stringify([workspaces.length, activeId, autostart]));
  }
  const rows = menu({ workspaces: [ws('z'), ws('a', { notify: 'mentions' }), ws('b')], autostart: true }).m.buildRows();
  assert.deepEqual(rows.map((r) => r.id), [
    'notifications', 'notifyLevel', 'startAtLogin', 'quickSwitcher', 'miniWindow', 'setStatus', 'shortcut', 'addLink',
    'findChats', 'reload', 'moveUp', 'moveDown', 'removeLink', 'checkUpdates', 'clearData', 'version',
  ]);
  const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
  assert.deepEqual(byId.version, { id: 'version', label: 'Tarnivelle-C 1.2.0', kind: 'info', icon: 'install' });
  assert.deepEqual(byId.notifications, { id: 'notifications', label: 'Desktop notifications', kind: 'toggle', checked: true, icon: 'bell' });
  assert.deepEqual(byId.startAtLogin, { id: 'startAtLogin', label: 'Start at login', kind: 'toggle', checked: true, icon: 'install' });
  assert.equal(byId.notifyLevel.meta, 'Mentions');
  assert.deepEqual(byId.removeLink, { id: 'removeLink', label: 'Remove this link from the app', kind: 'action', danger: true, icon: 'out' });
  const kbd = (isMac) => Object.fromEntries(menu({ isMac, activeId: 'b' }).m.buildRows().filter((r) => r.kbd).map((r) => [r.id, r.kbd]));
  assert.deepEqual(kbd(false), { quickSwitcher: 'Ctrl+K', miniWindow: 'Ctrl+Shift+L', addLink: 'Ctrl+Shift+A', moveUp: 'Alt+Ctrl+↑', moveDown: 'Alt+Ctrl+↓' });
  assert.deepEqual(kbd(true), { quickSwitcher: '⌘K', miniWindow: '⇧⌘L', addLink: '⇧⌘A', moveUp: '⌥⌘↑', moveDown: '⌥⌘↓' });
  const metas = ['all', 'mentions', 'off'].map((n) => menu({ workspaces: [ws('a', { notify: n })] }).m.buildRows().find((r) => r.id === 'notifyLevel').meta);
  assert.deepEqual(metas, ['All', 'Mentions', 'Off']);
});

test('the row-to-action table', () => {
  const cases = [
    // [id, menu options, actions run before the push]
    ['notifications', { notificationsOn: true }, [['setNotificationsOn', false]]],
    ['notifications', { notificationsOn: false }, [['setNotificationsOn', true]]],
    ['notifyLevel', { workspaces: [ws('a', { notify: 'all' })] }, [['setNotifyLevel', 'a', 'mentions']]],
    ['notifyLevel', { workspaces: [ws('a', { notify: 'mentions' })] }, [['setNotifyLevel', 'a', 'off']]],
    ['notifyLevel', { workspaces: [ws('a', { muted: true })] }, [['setNotifyLevel', 'a', 'all']]],
    ['notifyLevel', { activeId: null }, []],
    ['startAtLogin', { autostart: true }, [['setAutostart', false]]],
    ['startAtLogin', { autostart: false }, [['setAutostart', true]]],
    ['quickSwitcher', {}, [['openPalette']]],
    ['miniWindow', {}, [['toggleWidget']]],
    ['setStatus', {}, [['openStatusDialog']]],
    ['shortcut', {}, [['openShortcutDialog']]],
    ['addLink', {}, [['openAddDialog']]],
    ['findChats', {}, [['openFindDialog']]],
    ['reload', {}, [['reloadWorkspace', 'a']]],
    ['moveUp', {}, [['moveWorkspace', 'a', -1]]],
    ['moveDown', {}, [['moveWorkspace', 'a', 1]]],
    ['removeLink', {}, [['confirmRemoveWorkspace', 'a']]],
    ['removeLink', { activeId: null }, []],
    ['checkUpdates', {}, [['checkForDesktopUpdate', true]]],
    ['clearData', {}, [['openClearDialog']]],
    ['version', {}, []],
    ['toString', {}, []],
    ['unknown', {}, []],
  ];
  for (const [id, options, want] of cases) {
    const { m, done } = menu(options);
    m.runAppMenuAction(id);
    assert.deepEqual(done, [...want, ['syncFrameShell']], `${id} ${JSON.stringify(options)}`);
  }
});

test('a chosen row counts only when the last push offered it', () => {
  const { m, done, state } = menu();
  m.onAppMenuAction({ id: 'moveDown' });
  assert.deepEqual(done, [], 'nothing built yet');
  m.buildRows();
  state.workspaces.splice(1);
  m.onAppMenuAction({ id: 'moveDown' });
  assert.deepEqual(done, [['moveWorkspace', 'a', 1], ['syncFrameShell']], 'judged against the rows last built');
  done.length = 0;
  m.buildRows();
  for (const payload of [{ id: 'moveDown' }, { id: 'version' }, { id: 'Reload' }, 'reload', null]) m.onAppMenuAction(payload);
  assert.deepEqual(done, []);
});

test('start at login: read at start, changed by the row, failures', async () => {
  const cases = [
    // [native rows, value after load, value after set(true), said]
    [{ autostartGet: false, autostartSet: true }, false, true, ['Tarnivelle starts at login']],
    [{ autostartGet: true, autostartSet: false }, true, false, ['Start at login is off']],
    [{ autostartGet: new Error('no config dir'), autostartSet: new Error("Couldn't write") }, null, null, [["Couldn't change start at login", 'down']]],
  ];
  for (const [rows, loaded, after, said] of cases) {
    const native = fakeNative(rows);
    const log = [];
    const s = am.createStartAtLogin({
      native: native.native,
      announce: (t) => log.push(t),
      setStatus: (t, st) => log.push([t, st]),
      syncFrameShell: () => log.push('push'),
    });
    assert.equal(s.value(), null);
    await s.loadAutostart();
    assert.equal(s.value(), loaded);
    await s.setAutostart(true);
    assert.deepEqual(native.named('autostartSet').map((c) => c[1]), [{ on: true }]);
    assert.equal(s.value(), after, JSON.stringify(rows));
    assert.deepEqual(log, ['push', ...said, 'push'], JSON.stringify(rows));
  }
});
