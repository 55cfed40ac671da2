// The global hot keys of the real program, pressed as a user does (xdotool
// key events through the X server, not sent to a window): Ctrl+Shift+L for the
// mini window, the quick-switcher key, the shortcut dialog's commands, and a
// combination that another application holds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { readStore, startRig, storePath, writeStore } from './rig.mjs';
import { holdKey, isFree } from './surfaces.mjs';

const IN_USE = 'Another app is already using that shortcut';

// The mini window is its own module; where it is not built yet the command
// that toggles it is still pending, and the tests that need it say so.
async function hasMiniWindow(rig) {
  const reply = await rig.invoke('main', 'widget_hide');
  return reply.ok || !/not found/.test(String(reply.error));
}

async function widgetVisible(rig) {
  return (await rig.windows()).some((w) => w.label === 'widget' && w.visible);
}

async function quickSwitcherEvents(rig) {
  return (await rig.events('main', 'shortcut://quick-switcher')).length;
}

describe('hot keys', () => {
  let rig;
  before(async () => {
    rig = await startRig();
    await rig.listen('main', 'shortcut://quick-switcher');
  });
  after(async () => {
    await rig?.stop();
  });

  test('both keys are registered at start with the default quick-switcher key', async () => {
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: true } });
    assert.equal(await isFree(rig, 'ctrl+shift', 'l'), false);
    assert.equal(await isFree(rig, 'ctrl+shift', 'k'), false);
  });

  test('Ctrl+Shift+L toggles the mini window once per press, also with Num Lock on', async () => {
    assert.ok(await hasMiniWindow(rig), 'the mini-window commands answer');
    assert.equal(await widgetVisible(rig), false);
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(() => widgetVisible(rig), { what: 'the mini window to show' });
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(async () => !(await widgetVisible(rig)), { what: 'the mini window to hide' });

    await rig.xdotool('key', 'Num_Lock');
    try {
      await rig.xdotool('key', 'ctrl+shift+l');
      await rig.waitFor(() => widgetVisible(rig), { what: 'the mini window to show with Num Lock on' });
      await rig.xdotool('key', 'ctrl+shift+l');
      await rig.waitFor(async () => !(await widgetVisible(rig)), { what: 'the mini window to hide with Num Lock on' });
    } finally {
      await rig.xdotool('key', 'Num_Lock');
    }
  });

  test('a held Ctrl+Shift+L acts once, however long the key repeats', async () => {
    assert.ok(await hasMiniWindow(rig), 'the mini-window commands answer');
    await rig.xdotool('keydown', 'ctrl+shift+l');
    const seen = [];
    try {
      await rig.waitFor(() => widgetVisible(rig), { what: 'the mini window to show' });
      // The key auto-repeats about fifteen times a second while held; watch
      // the window through a second and a half of repeats.
      const until = Date.now() + 1500;
      while (Date.now() < until) seen.push(await widgetVisible(rig));
    } finally {
      await rig.xdotool('keyup', 'ctrl+shift+l');
    }
    assert.ok(seen.length > 5, `only ${seen.length} looks`);
    const hidden = seen.filter((v) => !v).length;
    assert.equal(hidden, 0, `the mini window was hidden in ${hidden} of ${seen.length} looks while the key was held`);
    assert.equal(await widgetVisible(rig), true);
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(async () => !(await widgetVisible(rig)), { what: 'the mini window to hide' });
  });

  test('the quick-switcher key raises the main window, then tells its page', async () => {
    const { xid } = await rig.window('main');
    await rig.xdotool('windowminimize', '--sync', String(xid));
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState !== 'IsViewable', { what: 'the main window to minimize' });
    const before = await quickSwitcherEvents(rig);
    await rig.xdotool('key', 'ctrl+shift+k');
    await rig.waitFor(async () => (await quickSwitcherEvents(rig)) === before + 1, { what: 'shortcut://quick-switcher' });
    assert.deepEqual((await rig.events('main', 'shortcut://quick-switcher')).at(-1), null);
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState === 'IsViewable', { what: 'the main window to be shown' });
    await rig.waitFor(async () => (await rig.activeWindow()) === xid, { what: 'the main window to have the focus' });
  });

  test('every refusal of the shortcut dialog reaches the page word for word', async () => {
    const cases = [
      ['CmdOrCtrl+Shift+K                        ', 'That shortcut is too long'],
      ['Ctrl+Shift+Enter', "That key can't be used"],
      ['Ctrl+Shift+K+J', 'Use one key plus modifiers'],
      ['Ctrl+Shift', 'Add a key after the modifiers'],
      ['Super+Ctrl+Shift+K', 'Windows and Super key combos belong to the system'],
      ['Alt+K', 'Use Ctrl or Cmd with Shift or Alt'],
      ['Ctrl+Shift+L', 'That shortcut opens the mini chat window'],
      ['Ctrl+Alt+F4', 'The system or other apps use that shortcut'],
    ];
    for (const [accelerator, sentence] of cases) {
      const reply = await rig.invoke('main', 'quick_switcher_set', { accelerator });
      assert.equal(reply.ok, false, accelerator);
      assert.equal(reply.error, sentence, accelerator);
    }
    assert.equal(fs.existsSync(storePath(rig, 'settings.json')), false);
  });

  test('a combination another application holds is refused and changes nothing', async () => {
    const other = await holdKey(rig, 'ctrl+shift', 'j');
    try {
      assert.deepEqual(await rig.invoke('main', 'quick_switcher_set', { accelerator: 'ctrl+shift+j' }),
        { ok: false, error: IN_USE, status: 400 });
      assert.equal(fs.existsSync(storePath(rig, 'settings.json')), false);
      assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
        { ok: true, value: { accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: true } });
      // The old key still works.
      const before = await quickSwitcherEvents(rig);
      await rig.xdotool('key', 'ctrl+shift+k');
      await rig.waitFor(async () => (await quickSwitcherEvents(rig)) === before + 1, { what: 'the old key to still work' });
    } finally {
      other.release();
    }
  });

  test('a new key replaces the old one, is stored normalised, and can be switched off', async () => {
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_set', { accelerator: ' alt + ctrl + j ' }),
      { ok: true, value: 'Ctrl+Alt+J' });
    assert.equal(readStore(rig, 'settings.json').quickSwitcherShortcut, 'Ctrl+Alt+J');
    assert.equal(await isFree(rig, 'ctrl+shift', 'k'), true);
    const before = await quickSwitcherEvents(rig);
    await rig.xdotool('key', 'ctrl+alt+j');
    await rig.waitFor(async () => (await quickSwitcherEvents(rig)) === before + 1, { what: 'the new key to work' });

    assert.deepEqual(await rig.invoke('main', 'quick_switcher_enable', { on: false }), { ok: true, value: null });
    assert.equal(await isFree(rig, 'ctrl+alt', 'j'), true);
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'Ctrl+Alt+J', enabled: false, registered: false } });
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_enable', { on: true }), { ok: true, value: null });
    assert.equal(await isFree(rig, 'ctrl+alt', 'j'), false);
  });
});

describe('hot keys taken before start, and a settings file of the wrong types', () => {
  let rig;
  let other;
  let settingsText;
  before(async () => {
    rig = await startRig({ start: false });
    other = await holdKey(rig, 'ctrl+shift', 'k');
    settingsText = '{"globalShortcut":"false","quickSwitcherShortcut":["x"],"quickSwitcherShortcutEnabled":1}';
    writeStore(rig, 'settings.json', settingsText);
    await rig.start();
  });
  after(async () => {
    other?.release();
    await rig?.stop();
  });

  test('the program starts, says which key it could not have, and keeps the file as it was', async () => {
    await rig.waitForOutput(/\[shortcut\] could not register the quick switcher combo: already in use\n/);
    assert.doesNotMatch(rig.stderr(), /could not register Cmd\/Ctrl\+Shift\+L/);
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: false } });
    // "false" as a string is not false: the mini-window key is on.
    assert.equal(await isFree(rig, 'ctrl+shift', 'l'), false);
    assert.equal(fs.readFileSync(storePath(rig, 'settings.json'), 'utf8'), settingsText);
    // The same combination again: nothing to register, stored as given.
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_set', { accelerator: 'Ctrl+Shift+K' }),
      { ok: true, value: 'Ctrl+Shift+K' });
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'Ctrl+Shift+K', enabled: true, registered: false } });
  });
});
