// The tray of the real program: its menu as the desktop's status area reads
// it over D-Bus (a status-notifier watcher of the rig on the private bus, the
// menu through com.canonical.dbusmenu), clicks on its entries, status and
// unread summary from the page, do-not-disturb in front of notifications,
// and start at login.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { readStore, startRig } from './rig.mjs';
import { isFree, startProgramWithWatcher, trayClick, trayEntry, trayLayout, WATCHER } from './surfaces.mjs';

const DOT = '\u00B7';
const ELLIPSIS = '\u2026';

const layout = trayLayout;
const click = trayClick;
const find = trayEntry;

// Waits until the entry with `label` satisfies `check` in a fresh layout.
async function waitForEntry(rig, label, check, what) {
  return rig.waitFor(async () => {
    const entry = find(await layout(rig), label);
    return entry && check(entry) && entry;
  }, { what });
}

describe('the tray menu', () => {
  let rig;
  before(async () => {
    rig = await startRig({ start: false });
    await startProgramWithWatcher(rig);
    for (const event of ['tray://dnd', 'tray://set-status', 'tray://status-custom', 'tray://shortcut-settings',
      'tray://check-updates', 'tray://open-workspace']) {
      await rig.listen('main', event);
    }
  });
  after(async () => {
    await rig?.stop();
  });

  test('reads the 13 entries at start, with their texts, accelerators and states', async () => {
    const root = await layout(rig);
    const top = root.children.map((n) => [n.props.type === 'separator' ? '---' : n.props.label,
      n.props.enabled !== false, n.props['toggle-state'] ?? null]);
    assert.deepEqual(top, [
      ['Open Tarnivelle', true, null],
      ['Mini chat window', true, null],
      ['No unread messages', false, null],
      ['---', true, null],
      [`Status ${DOT} Active`, true, null],
      ['Do not disturb', true, null],
      ['Start at login', true, 0],
      ['Mini window shortcut in other apps', true, 1],
      ['Quick switcher shortcut in other apps', true, 1],
      [`Change quick switcher shortcut${ELLIPSIS}`, true, null],
      ['Check for updates', true, null],
      ['---', true, null],
      ['Quit', true, null],
    ]);
    assert.deepEqual(root.children[0].props.shortcut, [['Control', 'o']]);
    assert.deepEqual(root.children[1].props.shortcut, [['Control', 'Shift', 'l']]);
    assert.deepEqual(root.children[12].props.shortcut, [['Control', 'q']]);
    const status = root.children[4];
    assert.equal(status.props['children-display'], 'submenu');
    assert.deepEqual(status.children.map((n) => [n.props.label, n.props['toggle-type'] ?? null, n.props['toggle-state'] ?? null]), [
      ['Active', 'checkmark', 1],
      ['Away', 'checkmark', 0],
      [`Set a custom status${ELLIPSIS}`, null, null],
    ]);
    assert.deepEqual(root.children[5].children.map((n) => n.props.label),
      ['For 1 hour', 'For 8 hours', 'Until I turn it off', 'Turn off']);
    // The tooltip, shown as the item's title: the main page gives it the
    // build's name ("-C" for a development build) at start.
    await rig.waitFor(async () => JSON.parse(await rig.execOk(WATCHER, ['prop', 'Title'])) === 'Tarnivelle-C',
      { what: 'the tooltip Tarnivelle-C' });
    // The icon image lives in a private folder of the user's runtime folder.
    const iconDir = JSON.parse(await rig.execOk(WATCHER, ['prop', 'IconThemePath']));
    assert.equal(path.dirname(iconDir), rig.runtimeDir);
    assert.equal(fs.statSync(iconDir).mode & 0o777, 0o700);
    assert.equal(JSON.parse(await rig.execOk(WATCHER, ['prop', 'IconName'])), 'tarnivelle-tray');
    const png = fs.readFileSync(path.join(iconDir, 'tarnivelle-tray.png'));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  });

  test('status entries ask the page and keep the confirmed check marks', async () => {
    await click(rig, 'Away');
    await rig.waitFor(async () => (await rig.events('main', 'tray://set-status')).length === 1, { what: 'tray://set-status' });
    assert.deepEqual(await rig.events('main', 'tray://set-status'), [{ state: 'away' }]);
    const active = find(await layout(rig), 'Active');
    const away = find(await layout(rig), 'Away');
    assert.equal(active.props['toggle-state'], 1);
    assert.equal(away.props['toggle-state'], 0);

    // The page confirms: the submenu and the marks follow.
    assert.deepEqual(await rig.invoke('main', 'tray_set_status', { kind: 'away' }), { ok: true, value: null });
    await waitForEntry(rig, `Status ${DOT} Away`, () => true, 'the status submenu to read Away');
    assert.equal(find(await layout(rig), 'Away').props['toggle-state'], 1);
    assert.equal(find(await layout(rig), 'Active').props['toggle-state'], 0);

    const custom = await rig.invoke('main', 'tray_set_status', { kind: 'custom', label: ' \tIn a\u202E  meeting ' });
    assert.deepEqual(custom, { ok: true, value: null });
    await waitForEntry(rig, `Status ${DOT} In a meeting`, () => true, 'the custom status text');
    assert.equal(find(await layout(rig), 'Away').props['toggle-state'], 0);

    assert.deepEqual(await rig.invoke('main', 'tray_set_status', { kind: 'busy' }), { ok: false, error: 'unknown status', status: 400 });
    // Setting the marks from the page never ran the menu handler.
    assert.equal((await rig.events('main', 'tray://set-status')).length, 1);
  });

  test('the unread summary enables the entry, which opens its workspace', async () => {
    const summary = `Team ${DOT} 3 unread`;
    assert.deepEqual(await rig.invoke('main', 'tray_set_summary', { label: summary, workspaceId: 'ws-42' }), { ok: true, value: null });
    await waitForEntry(rig, summary, (e) => e.props.enabled !== false, 'the unread entry');
    await click(rig, summary);
    await rig.waitFor(async () => (await rig.events('main', 'tray://open-workspace')).length === 1, { what: 'tray://open-workspace' });
    assert.deepEqual(await rig.events('main', 'tray://open-workspace'), ['ws-42']);

    // A workspace behind a disabled entry: clicking it does nothing. The
    // events of one click after another arrive in order, so once the
    // "updates" event is in, the disabled entry's would have been too.
    assert.deepEqual(await rig.invoke('main', 'tray_set_summary', { workspaceId: 'ws-43' }), { ok: true, value: null });
    await waitForEntry(rig, 'No unread messages', (e) => e.props.enabled === false, 'the disabled unread entry');
    await click(rig, 'No unread messages');
    await click(rig, 'Check for updates');
    await rig.waitFor(async () => (await rig.events('main', 'tray://check-updates')).length === 1, { what: 'tray://check-updates' });
    assert.deepEqual(await rig.events('main', 'tray://open-workspace'), ['ws-42']);
  });

  test('entries that ask the main page', async () => {
    const cases = [
      [`Set a custom status${ELLIPSIS}`, 'tray://status-custom'],
      [`Change quick switcher shortcut${ELLIPSIS}`, 'tray://shortcut-settings'],
      ['Check for updates', 'tray://check-updates'],
    ];
    for (const [label, event] of cases) {
      const before = (await rig.events('main', event)).length;
      await click(rig, label);
      await rig.waitFor(async () => (await rig.events('main', event)).length === before + 1, { what: event });
      assert.deepEqual((await rig.events('main', event)).at(-1), null);
    }
  });

  test('do-not-disturb holds notifications back until turned off', async () => {
    const t0 = Date.now();
    await click(rig, 'For 1 hour');
    await rig.waitFor(async () => (await rig.events('main', 'tray://dnd')).length === 1, { what: 'tray://dnd 1h' });
    const t1 = Date.now();
    const [hour] = await rig.events('main', 'tray://dnd');
    assert.deepEqual(Object.keys(hour), ['label', 'until']);
    assert.equal(hour.label, '1h');
    assert.ok(hour.until >= t0 + 3600000 && hour.until <= t1 + 3600000, `until ${hour.until}`);
    await waitForEntry(rig, `Do not disturb ${DOT} 1h`, () => true, 'the do-not-disturb submenu text');

    await click(rig, 'Until I turn it off');
    await rig.waitFor(async () => (await rig.events('main', 'tray://dnd')).length === 2, { what: 'tray://dnd' });
    const [, on] = await rig.events('main', 'tray://dnd');
    assert.equal(on.label, 'on');
    // 2^64 - 1 as a JavaScript number (the exact digits are checked by the unit tests).
    assert.equal(on.until, 18446744073709551615);
    await waitForEntry(rig, `Do not disturb ${DOT} on`, () => true, 'the do-not-disturb submenu text');

    const before = rig.notifications().length;
    assert.deepEqual(await rig.invoke('main', 'notify', { title: 'Held', body: 'back' }), { ok: true, value: null });
    // The status area takes "_" as the access-key mark; a text from the page
    // keeps its underscore ("__" shows one) and its markup characters.
    assert.deepEqual(await rig.invoke('main', 'tray_set_summary', { label: 'my_team & <b>' }), { ok: true, value: null });
    await waitForEntry(rig, 'my__team & <b>', (e) => e.props.enabled !== false, 'the unread entry with an underscore');
    assert.deepEqual(await rig.invoke('main', 'tray_set_summary', {}), { ok: true, value: null });

    await click(rig, 'Turn off');
    await rig.waitFor(async () => (await rig.events('main', 'tray://dnd')).length === 3, { what: 'tray://dnd off' });
    assert.deepEqual((await rig.events('main', 'tray://dnd'))[2], { label: null });
    await waitForEntry(rig, 'Do not disturb', () => true, 'the do-not-disturb submenu text to reset');

    const title = 'Ana \u00B7 <b>#general</b>';
    const body = 'line one\nline two & "quotes" \u00E9\u{1F600}';
    assert.deepEqual(await rig.invoke('main', 'notify', { title, body }), { ok: true, value: null });
    const calls = await rig.waitFor(() => {
      const list = rig.notifications();
      return list.length > before && list;
    }, { what: 'the notification to reach the server' });
    // Only the one sent after "Turn off" arrived.
    assert.equal(calls.length, before + 1);
    const last = calls.at(-1);
    assert.equal(last.summary, title);
    assert.equal(last.body, body);
  });

  test('start at login follows the check item', async () => {
    const entry = path.join(rig.configHome, 'autostart', 'tarnivelle.desktop');
    await click(rig, 'Start at login');
    await rig.waitFor(() => fs.existsSync(entry), { what: 'the autostart entry' });
    await waitForEntry(rig, 'Start at login', (e) => e.props['toggle-state'] === 1, 'the check mark on');
    assert.match(fs.readFileSync(entry, 'utf8'), /^\[Desktop Entry\]\nType=Application\nName=Tarnivelle\nExec="[^\n]+"\nX-GNOME-Autostart-enabled=true\n$/);
    await click(rig, 'Start at login');
    await rig.waitFor(() => !fs.existsSync(entry), { what: 'the autostart entry to go' });
    await waitForEntry(rig, 'Start at login', (e) => e.props['toggle-state'] === 0, 'the check mark off');
  });

  test('"Open Tarnivelle" restores, raises and focuses the main window', async () => {
    const { xid } = await rig.window('main');
    await rig.xdotool('windowminimize', '--sync', String(xid));
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState !== 'IsViewable', { what: 'the main window to minimize' });
    await click(rig, 'Open Tarnivelle');
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState === 'IsViewable', { what: 'the main window to show' });
    await rig.waitFor(async () => (await rig.activeWindow()) === xid, { what: 'the main window to have the focus' });
  });

  test('the hot-key items switch the keys and their settings', async () => {
    const settings = () => readStore(rig, 'settings.json');
    assert.equal(await isFree(rig, 'ctrl+shift', 'l'), false);
    await click(rig, 'Mini window shortcut in other apps');
    await waitForEntry(rig, 'Mini window shortcut in other apps', (e) => e.props['toggle-state'] === 0, 'the item to uncheck');
    assert.equal(settings().globalShortcut, false);
    assert.equal(await isFree(rig, 'ctrl+shift', 'l'), true);
    await click(rig, 'Mini window shortcut in other apps');
    await waitForEntry(rig, 'Mini window shortcut in other apps', (e) => e.props['toggle-state'] === 1, 'the item to check');
    assert.equal(settings().globalShortcut, true);
    assert.equal(await isFree(rig, 'ctrl+shift', 'l'), false);

    // The page switches the quick-switcher key: the tray item follows, and
    // that programmatic change does not act as a click.
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_enable', { on: false }), { ok: true, value: null });
    await waitForEntry(rig, 'Quick switcher shortcut in other apps', (e) => e.props['toggle-state'] === 0, 'the item to uncheck');
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'CmdOrCtrl+Shift+K', enabled: false, registered: false } });
    await click(rig, 'Quick switcher shortcut in other apps');
    await waitForEntry(rig, 'Quick switcher shortcut in other apps', (e) => e.props['toggle-state'] === 1, 'the item to check');
    assert.deepEqual(await rig.invoke('main', 'quick_switcher_get'),
      { ok: true, value: { accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: true } });
  });

  test('"Mini chat window" toggles the mini window', async () => {
    const reply = await rig.invoke('main', 'widget_hide');
    assert.ok(reply.ok || !/not found/.test(String(reply.error)), 'the mini-window commands answer');
    const visible = async () => (await rig.windows()).some((w) => w.label === 'widget' && w.visible);
    await click(rig, 'Mini chat window');
    await rig.waitFor(visible, { what: 'the mini window to show' });
    await click(rig, 'Mini chat window');
    await rig.waitFor(async () => !(await visible()), { what: 'the mini window to hide' });
  });

  test('"Quit" ends the program with status 0', async () => {
    await click(rig, 'Quit');
    const result = await rig.waitForExit();
    assert.deepEqual(result, { code: 0, signal: null });
  });
});

describe('start at login through the page', () => {
  let rig;
  before(async () => {
    rig = await startRig();
  });
  after(async () => {
    await rig?.stop();
  });

  test('autostart_set creates and removes the entry and answers what is on disk', async () => {
    const entry = path.join(rig.configHome, 'autostart', 'tarnivelle.desktop');
    assert.deepEqual(await rig.invoke('main', 'autostart_get'), { ok: true, value: false });
    assert.deepEqual(await rig.invoke('main', 'autostart_set', { on: true }), { ok: true, value: true });
    assert.ok(fs.existsSync(entry));
    assert.deepEqual(await rig.invoke('main', 'autostart_get'), { ok: true, value: true });
    assert.deepEqual(await rig.invoke('main', 'autostart_set', { on: false }), { ok: true, value: false });
    assert.ok(!fs.existsSync(entry));
    assert.deepEqual(await rig.invoke('main', 'autostart_set', { on: false }), { ok: true, value: false });
    const wrong = await rig.invoke('main', 'autostart_set', { on: 'yes' });
    assert.equal(wrong.ok, false);
  });

  test('an autostart folder that cannot be written is refused with the file system\'s text', async () => {
    const folder = path.join(rig.configHome, 'autostart');
    fs.rmSync(folder, { recursive: true, force: true });
    // A plain file where the folder belongs refuses every user, root included.
    fs.writeFileSync(folder, 'not a folder');
    try {
      assert.deepEqual(await rig.invoke('main', 'autostart_set', { on: true }),
        { ok: false, error: 'Not a directory (os error 20)', status: 400 });
      assert.deepEqual(await rig.invoke('main', 'autostart_get'), { ok: true, value: false });
    } finally {
      fs.rmSync(folder, { force: true });
    }
  });
});

describe('notifications without a notification server', () => {
  let rig;
  before(async () => {
    rig = await startRig({ notifyd: false });
    // The main page's start-up is over, so that its own calls are not timed.
    await rig.waitFor(() => rig.eval('main', "return !document.getElementById('splash-screen')"), { what: 'the start-up to end' });
  });
  after(async () => {
    await rig?.stop();
  });

  test('"notify" still answers at once', async () => {
    const started = Date.now();
    assert.deepEqual(await rig.invoke('main', 'notify', { title: 't', body: 'b' }), { ok: true, value: null });
    // Well under the bus's own 25 s time-out, with room for a loaded machine.
    assert.ok(Date.now() - started < 5000, `answered after ${Date.now() - started} ms`);
    // The program is still responsive afterwards.
    assert.deepEqual(await rig.invoke('main', 'autostart_get'), { ok: true, value: false });
  });
});

describe('a tray that cannot be built', () => {
  let rig;
  before(async () => {
    rig = await startRig({ start: false });
  });
  after(async () => {
    await rig?.stop();
  });

  test('ends start-up with status 101 and says why', async () => {
    // The icon's private folder cannot be made under a plain file.
    const notAFolder = path.join(rig.dir, 'runtime-file');
    fs.writeFileSync(notAFolder, '');
    await rig.start({ env: { XDG_RUNTIME_DIR: notAFolder }, waitReady: false });
    const result = await rig.waitForExit({ timeout: 30000 });
    assert.deepEqual(result, { code: 101, signal: null });
    assert.match(rig.stderr(), /Failed to setup app: Tray error: cannot create the icon directory: Not a directory\n/);
  });
});
