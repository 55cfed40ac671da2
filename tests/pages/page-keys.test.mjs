// The page's keys and the shortcuts the chat hands back, copying a link,
// the shortcut dialog, and the update check with its banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { indexDocument, lightDom, settle } from './page-kit.mjs';

const K = await importTs('www/src/main/keys.ts');
const D = await importTs('www/src/main/shortcut-dialog.ts');

const ws = (id) => ({ id, name: id.toUpperCase(), linkCode: `${id}-code`, baseUrl: '' });

function keysRig({ count = 4, activeId = 'w0', settings = () => null, setClipboard, pageClipboard = null, toggleFails = false } = {}) {
  const calls = [];
  const rec = (name) => (...args) => calls.push([name, ...args.map((x) => (x && x.linkCode ? x.id : x))]);
  const state = { workspaces: Array.from({ length: count }, (_, i) => ws(`w${i}`)), activeId };
  const keys = K.createKeys({
    state,
    defaultBase: 'http://127.0.0.1:7100/',
    native: {
      toggleWidget: async () => {
        calls.push(['toggle_widget']);
        if (toggleFails) throw 'no window';
        return true;
      },
      setClipboard: setClipboard ?? (async (a) => calls.push(['set_clipboard', a.text])),
    },
    pageClipboard,
    linkSettingsUrl: settings,
    hooks: Object.fromEntries(['switchWorkspace', 'openPalette', 'openAddDialog', 'openExternal', 'backToChatIfAccount', 'moveWorkspace',
      'focusFrame', 'postToFrame', 'announce', 'setStatus'].map((n) => [n, rec(n)])),
  });
  return { keys, calls, state };
}

test('the page-key table: every row, modifier variants, either case', async () => {
  const none = { ctrlKey: false, metaKey: false, shiftKey: false, altKey: false };
  const cases = [
    // [key, modifiers, context, expected action or null]
    ['1', { ctrlKey: true }, {}, { action: 'workspace', index: 0 }],
    ['9', { metaKey: true, altKey: true }, {}, { action: 'workspace', index: 8 }],
    ['1', { ctrlKey: true, shiftKey: true }, {}, null],
    ['0', { ctrlKey: true }, {}, null],
    ['1', {}, {}, null],
    ['k', { ctrlKey: true }, {}, { action: 'palette' }],
    ['K', { metaKey: true, altKey: true }, {}, { action: 'palette' }],
    ['K', { ctrlKey: true, shiftKey: true }, {}, null],
    [',', { ctrlKey: true }, {}, { action: 'linkSettings' }],
    [',', { ctrlKey: true, altKey: true }, {}, null],
    ['A', { ctrlKey: true, shiftKey: true }, {}, { action: 'add' }],
    ['a', { metaKey: true, shiftKey: true, altKey: true }, {}, { action: 'add' }],
    ['a', { ctrlKey: true }, {}, null],
    ['n', { ctrlKey: true }, {}, { action: 'newConversation' }],
    ['N', { ctrlKey: true }, { hasActive: false }, null],
    ['n', { ctrlKey: true, altKey: true }, {}, null],
    ['L', { ctrlKey: true, shiftKey: true }, {}, { action: 'widget' }],
    ['l', { ctrlKey: true }, {}, null],
    [';', { ctrlKey: true }, {}, { action: 'cannedReplies' }],
    [';', { ctrlKey: true }, { dialogOpen: true }, null],
    [';', { ctrlKey: true }, { hasActive: false }, null],
    [';', { ctrlKey: true, shiftKey: true }, {}, null],
    ['ArrowUp', { ctrlKey: true, altKey: true }, {}, { action: 'move', step: -1 }],
    ['ArrowDown', { metaKey: true, altKey: true }, {}, { action: 'move', step: 1 }],
    ['ArrowDown', { ctrlKey: true, altKey: true }, { hasActive: false }, null],
    ['ArrowDown', { ctrlKey: true }, {}, null],
  ];
  for (const [key, mods, ctx, expected] of cases) {
    const got = K.pageKeyAction({ ...none, key, ...mods }, { hasActive: true, dialogOpen: false, ...ctx });
    assert.deepEqual(got, expected, `${JSON.stringify(mods)} ${key} ${JSON.stringify(ctx)}`);
  }
});

test('page keys act and swallow the key; Ctrl+5 with four workspaces does nothing', async () => {
  const cases = [
    // [key, mods, dialog open, calls, prevented]
    ['2', { ctrlKey: true }, false, [['switchWorkspace', 'w1']], true],
    ['5', { ctrlKey: true }, false, [], true],
    ['k', { ctrlKey: true }, false, [['openPalette']], true],
    ['A', { ctrlKey: true, shiftKey: true }, false, [['openAddDialog']], true],
    ['n', { ctrlKey: true }, false, [['backToChatIfAccount'], ['postToFrame', 'runAction', { id: 'new-conversation' }]], true],
    ['L', { ctrlKey: true, shiftKey: true }, false, [['toggle_widget']], true],
    [';', { ctrlKey: true }, false, [['backToChatIfAccount'], ['focusFrame'], ['postToFrame', 'runAction', { id: 'canned-replies' }]], true],
    [';', { ctrlKey: true }, true, [], false],
    ['ArrowDown', { ctrlKey: true, altKey: true }, false, [['moveWorkspace', 'w0', 1]], true],
    [',', { ctrlKey: true }, false, [['announce', 'Only owners and admins can open link settings.']], true],
    ['x', { ctrlKey: true }, false, [], false],
  ];
  for (const [key, mods, dialogOpen, expected, prevented] of cases) {
    const r = keysRig();
    let defaultPrevented = false;
    r.keys.onKeyDown({ key, ...mods, preventDefault: () => { defaultPrevented = true; } }, dialogOpen);
    await settle();
    assert.deepEqual(r.calls, expected, `${key} ${JSON.stringify(mods)}`);
    assert.equal(defaultPrevented, prevented, `${key} prevented`);
  }
  // Link settings: opened for an owner, nothing without an active workspace.
  const owner = keysRig({ settings: () => 'http://127.0.0.1:7100/my/links/1' });
  owner.keys.openActiveLinkSettings();
  assert.deepEqual(owner.calls, [['openExternal', 'http://127.0.0.1:7100/my/links/1']]);
  const idle = keysRig({ activeId: null });
  idle.keys.openActiveLinkSettings();
  assert.deepEqual(idle.calls, []);
  // The listener on a document reads whether a dialog is open.
  const { document, window } = await lightDom('<dialog id="d"></dialog>');
  const r = keysRig();
  r.keys.setupKeyboardShortcuts(document);
  const press = () => {
    const e = new window.Event('keydown', { cancelable: true });
    Object.assign(e, { key: ';', ctrlKey: true });
    document.dispatchEvent(e);
    return e.defaultPrevented;
  };
  assert.equal(press(), true);
  document.getElementById('d').setAttribute('open', '');
  assert.equal(press(), false);
  // A failing toggle says so.
  const broken = keysRig({ toggleFails: true });
  broken.keys.toggleWidget();
  await settle();
  assert.deepEqual(broken.calls.at(-1), ['setStatus', "Couldn't open the mini window", 'down']);
});

test('runShellShortcut carries out the combos the chat hands back', async () => {
  const cases = [
    [{ combo: 'mod+k' }, [['openPalette']]],
    [{ combo: 'mod+,' }, [['announce', 'Only owners and admins can open link settings.']]],
    [{ combo: 'mod+shift+a' }, [['openAddDialog']]],
    [{ combo: 'mod+shift+l' }, [['toggle_widget']]],
    [{ combo: 'mod+3' }, [['switchWorkspace', 'w2']]],
    [{ combo: 'mod+5' }, []],
    [{ combo: 'mod+shift+k' }, []],
    [{ combo: 'mod+0' }, []],
    ['mod+k', []],
    [null, []],
  ];
  for (const [payload, expected] of cases) {
    const r = keysRig();
    r.keys.runShellShortcut(payload);
    await settle();
    assert.deepEqual(r.calls, expected, JSON.stringify(payload));
  }
});

test('copyLink: native clipboard, the page clipboard as fall-back, silence when both fail', async () => {
  const url = 'http://127.0.0.1:7100/in/w0-code';
  const done = [['announce', 'Link copied'], ['setStatus', `Copied ${url}`, 'ok']];
  const ok = keysRig();
  await ok.keys.copyLink(ok.state.workspaces[0]);
  assert.deepEqual(ok.calls, [['set_clipboard', url], ...done]);

  const written = [];
  const fallback = keysRig({ setClipboard: async () => { throw 'no window'; }, pageClipboard: { writeText: async (t) => written.push(t) } });
  await fallback.keys.copyLink(fallback.state.workspaces[0]);
  assert.deepEqual(written, [url]);
  assert.deepEqual(fallback.calls, done);

  for (const pageClipboard of [null, { writeText: async () => { throw new Error('denied'); } }]) {
    const none = keysRig({ setClipboard: async () => { throw 'no window'; }, pageClipboard });
    await none.keys.copyLink(none.state.workspaces[0]);
    assert.deepEqual(none.calls, []);
  }
  // A workspace on its own base keeps it.
  const own = keysRig();
  await own.keys.copyLink({ ...ws('x'), baseUrl: 'http://127.0.0.1:7201' });
  assert.deepEqual(own.calls[0], ['set_clipboard', 'http://127.0.0.1:7201/in/x-code']);
});

const DIALOG = `<dialog id="shortcut-dialog"><form id="shortcut-form" novalidate>
  <input id="input-shortcut" readonly><p id="shortcut-error"></p>
  <input type="checkbox" id="input-shortcut-on">
  <button type="button" id="btn-shortcut-reset">Reset</button><button type="button" id="btn-shortcut-cancel">Close</button>
  <button type="submit" id="btn-shortcut-save" disabled>Save</button></form></dialog>`;

async function dialogRig({ get = async () => ({ accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: true }), set, enable } = {}) {
  const { document, window } = await lightDom(DIALOG);
  const byId = (id) => document.getElementById(id);
  const dialog = byId('shortcut-dialog');
  dialog.open = false;
  dialog.showModal = () => { dialog.open = true; };
  dialog.close = () => { dialog.open = false; };
  const calls = [];
  const announced = [];
  const d = D.createShortcutDialog({
    elements: {
      dialog, form: byId('shortcut-form'), input: byId('input-shortcut'), error: byId('shortcut-error'), enabled: byId('input-shortcut-on'),
      reset: byId('btn-shortcut-reset'), cancel: byId('btn-shortcut-cancel'), save: byId('btn-shortcut-save'),
    },
    isMac: false,
    native: {
      quickSwitcherGet: async () => { calls.push(['get']); return get(); },
      quickSwitcherSet: async (a) => { calls.push(['set', a.accelerator]); return set ? set(a) : a.accelerator; },
      quickSwitcherEnable: async (a) => { calls.push(['enable', a.on]); return enable ? enable(a) : null; },
    },
    announce: (t) => announced.push(t),
  });
  d.setupShortcutDialog();
  const key = (code, mods = {}) => {
    const e = new window.Event('keydown', { cancelable: true, bubbles: true });
    Object.assign(e, { key: code.replace(/^Key/, ''), code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
    byId('input-shortcut').dispatchEvent(e);
    return e;
  };
  const click = (id) => byId(id).dispatchEvent(new window.Event('click', { cancelable: true }));
  const submit = () => byId('shortcut-form').dispatchEvent(new window.Event('submit', { cancelable: true }));
  const toggle = (on) => {
    byId('input-shortcut-on').checked = on;
    byId('input-shortcut-on').dispatchEvent(new window.Event('change'));
  };
  const view = () => ({
    open: dialog.open, shown: byId('input-shortcut').value, error: byId('shortcut-error').textContent,
    save: !byId('btn-shortcut-save').disabled, checked: byId('input-shortcut-on').checked === true,
  });
  return { d, calls, announced, key, click, submit, toggle, view, input: byId('input-shortcut') };
}

test('shortcut dialog: open, capture errors, Reset then Close stores nothing, Save', async () => {
  const r = await dialogRig();
  await r.d.openShortcutDialog();
  assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+K', error: '', save: false, checked: true });
  await r.d.openShortcutDialog();
  assert.equal(r.calls.length, 1, 'an open dialog is not opened again');

  const capture = [
    // [code, modifiers, shown error]
    ['KeyK', { ctrlKey: true }, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.'],
    ['KeyK', { shiftKey: true, altKey: true }, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.'],
    ['Enter', { ctrlKey: true, shiftKey: true }, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.'],
    ['KeyK', { ctrlKey: true, shiftKey: true, metaKey: true }, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.'],
  ];
  for (const [code, mods, error] of capture) {
    const e = r.key(code, mods);
    assert.equal(e.defaultPrevented, true);
    assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+K', error, save: false, checked: true }, code);
  }
  assert.equal(r.key('Tab').defaultPrevented, false, 'Tab keeps its effect');
  // Shift+Tab as the engine reports it on this desktop.
  const backTab = new (r.input.ownerDocument.defaultView.Event)('keydown', { cancelable: true, bubbles: true });
  Object.assign(backTab, { key: 'Unidentified', code: 'Tab', shiftKey: true, ctrlKey: false, metaKey: false, altKey: false });
  r.input.dispatchEvent(backTab);
  assert.equal(backTab.defaultPrevented, false, 'Shift+Tab keeps its effect');
  assert.equal(r.view().error, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.', 'and shows no new error');
  // Consumed keys never reach the page's own key listener.
  let reached = 0;
  r.input.ownerDocument.addEventListener('keydown', () => reached++);
  r.key('KeyK', { ctrlKey: true });
  r.key('KeyA', { ctrlKey: true, shiftKey: true });
  r.key('Tab');
  assert.equal(reached, 1);
  r.key('KeyJ', { ctrlKey: true, shiftKey: true });
  assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+J', error: '', save: true, checked: true });
  assert.equal(r.d.draft(), 'CmdOrCtrl+Shift+J');

  r.click('btn-shortcut-reset');
  assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+K', error: '', save: true, checked: true });
  r.click('btn-shortcut-cancel');
  assert.equal(r.view().open, false);
  assert.deepEqual(r.calls, [['get']], 'Reset then Close stores nothing');

  await r.d.openShortcutDialog();
  r.key('F5', { ctrlKey: true, altKey: true });
  r.submit();
  await settle();
  assert.deepEqual(r.calls.at(-1), ['set', 'CmdOrCtrl+Alt+F5']);
  assert.equal(r.view().open, false);
  assert.deepEqual(r.announced, ['Quick switcher shortcut set to Ctrl+Alt+F5']);
});

test('shortcut dialog: failures show the native text or a fall-back', async () => {
  for (const [thrown, text] of [['The system or other apps use that shortcut', 'The system or other apps use that shortcut'], ['', 'Could not set that shortcut'], [new Error(''), 'Could not set that shortcut']]) {
    const r = await dialogRig({ set: () => { throw thrown; } });
    await r.d.openShortcutDialog();
    r.key('KeyA', { ctrlKey: true, shiftKey: true });
    r.submit();
    await settle();
    assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+A', error: text, save: true, checked: true });
    assert.deepEqual(r.announced, []);
  }
  for (const [thrown, text] of [['Another app is already using that shortcut', 'Another app is already using that shortcut'], [null, 'Could not change the shortcut']]) {
    const r = await dialogRig({ enable: () => { throw thrown; } });
    await r.d.openShortcutDialog();
    r.toggle(false);
    await settle();
    assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+K', error: text, save: false, checked: true }, 'the box goes back');
  }
  const ok = await dialogRig({ get: async () => ({ accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: false }) });
  await ok.d.openShortcutDialog();
  assert.equal(ok.view().error, 'Another app is using this shortcut. Pick a different one.');
  ok.toggle(false);
  await settle();
  assert.deepEqual(ok.calls.at(-1), ['enable', false]);
  assert.deepEqual(ok.view(), { open: true, shown: 'Ctrl+Shift+K', error: '', save: false, checked: false });
});

test('shortcut dialog: a failing quick_switcher_get opens it with the text, Save off, nothing pending', async () => {
  const r = await dialogRig({ get: () => { throw 'no store'; } });
  await r.d.openShortcutDialog();
  assert.deepEqual(r.view(), { open: true, shown: '', error: 'Shortcuts are not available here.', save: false, checked: false });
  assert.equal(r.d.draft(), null);
  r.submit();
  await settle();
  assert.deepEqual(r.calls, [['get']]);
  // Capturing afterwards follows the normal rule.
  r.key('KeyJ', { ctrlKey: true, shiftKey: true });
  assert.deepEqual(r.view(), { open: true, shown: 'Ctrl+Shift+J', error: '', save: true, checked: false });
});

async function updatesRig(settings, { check = async () => null, download = async () => {}, install = async () => {}, relaunch = async () => {} } = {}) {
  const U = await importTs('www/src/main/updates.ts', settings);
  const { document, window } = await indexDocument();
  const byId = (id) => document.getElementById(id);
  const calls = [];
  const statuses = [];
  const updates = U.createUpdates({
    updater: {
      check: async () => { calls.push('check'); return check(); },
      download: async (u) => { calls.push(`download ${u.version}`); return download(u); },
      install: async (u) => { calls.push(`install ${u.version}`); return install(u); },
    },
    relaunch: async () => { calls.push('relaunch'); return relaunch(); },
    elements: { banner: byId('update-banner'), version: byId('update-version'), notes: byId('update-notes'), restart: byId('btn-update-restart'), dismiss: byId('btn-update-dismiss') },
    setStatus: (text, state) => statuses.push([text, state]),
    refreshStatus: () => calls.push('refreshStatus'),
    openExternal: (url) => calls.push(`open ${url}`),
  });
  updates.setupUpdateBanner();
  const click = (id) => byId(id).dispatchEvent(new window.Event('click', { cancelable: true }));
  const banner = () => ({ hidden: byId('update-banner').hidden, text: byId('update-banner').textContent.replace(/\s+/g, ' ').trim(), notes: !byId('update-notes').hidden });
  return { updates, calls, statuses, click, banner };
}

const ENDPOINT = { MURVEL_UPDATE_ENDPOINT: 'https://updates.tarnivelle.example/{{target}}/{{current_version}}' };

test('checkForDesktopUpdate: no address, up to date, an update, failures', async () => {
  const off = await updatesRig({});
  await off.updates.checkForDesktopUpdate(false);
  await off.updates.checkForDesktopUpdate(true);
  assert.deepEqual(off.calls, [], 'without an address the updater is never asked');
  assert.deepEqual(off.statuses, [['Updates are not configured for this build', 'idle']]);

  const none = await updatesRig(ENDPOINT);
  await none.updates.checkForDesktopUpdate(false);
  assert.deepEqual(none.statuses, []);
  await none.updates.checkForDesktopUpdate(true);
  assert.deepEqual(none.statuses, [['Checking for updates…', 'busy'], ["You're up to date · v1.2.0", 'ok']]);
  assert.equal(none.banner().hidden, true);

  const found = await updatesRig(ENDPOINT, { check: async () => ({ version: '1.3.0' }) });
  await found.updates.checkForDesktopUpdate(false);
  assert.deepEqual(found.calls, ['check', 'download 1.3.0', 'refreshStatus']);
  assert.deepEqual(found.banner(), { hidden: false, text: 'Update ready · v1.3.0 Restart to install. Release notes Restart now', notes: false });
  found.click('btn-update-dismiss');
  assert.equal(found.banner().hidden, true);
  assert.equal(found.updates.pending().version, '1.3.0', 'Later keeps the update');

  const notes = await updatesRig({ ...ENDPOINT, MURVEL_RELEASE_NOTES_URL: 'https://tarnivelle.example/notes' }, { check: async () => ({ version: '1.3.0' }) });
  await notes.updates.checkForDesktopUpdate(true);
  assert.equal(notes.banner().notes, true);
  notes.click('update-notes');
  assert.equal(notes.calls.at(-1), 'open https://tarnivelle.example/notes');

  for (const fail of [{ check: async () => { throw 'offline'; } }, { check: async () => ({ version: '1.3.0' }), download: async () => { throw 'bad signature'; } }]) {
    const quiet = await updatesRig(ENDPOINT, fail);
    await quiet.updates.checkForDesktopUpdate(false);
    assert.deepEqual(quiet.statuses, []);
    await quiet.updates.checkForDesktopUpdate(true);
    assert.deepEqual(quiet.statuses.at(-1), ["Couldn't check for updates — try again later", 'down']);
    assert.equal(quiet.banner().hidden, true);
    assert.equal(quiet.updates.pending(), null);
  }
});

test('Restart now: nothing pending does nothing; an install failure keeps the banner', async () => {
  const idle = await updatesRig(ENDPOINT);
  idle.click('btn-update-restart');
  await settle();
  assert.deepEqual([idle.calls, idle.statuses], [[], []]);

  let failInstall = true;
  const r = await updatesRig(ENDPOINT, { check: async () => ({ version: '1.3.0' }), install: async () => { if (failInstall) throw 'refused'; } });
  await r.updates.checkForDesktopUpdate(false);
  r.click('btn-update-restart');
  await settle();
  assert.deepEqual(r.statuses, [['Installing update…', 'busy'], ["Update couldn't be installed — try again from settings", 'down']]);
  assert.equal(r.banner().hidden, false);
  assert.equal(r.calls.includes('relaunch'), false);
  failInstall = false;
  r.click('btn-update-restart');
  await settle();
  assert.deepEqual(r.calls.slice(-2), ['install 1.3.0', 'relaunch']);
});
