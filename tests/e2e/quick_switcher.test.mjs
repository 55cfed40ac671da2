// The quick switcher, the page's keys, the shortcut dialog and the update
// check of the real program against the local chat service, with three
// saved workspaces Alpha (active, owner), Beta (member) and Gamma. Keys are
// real X key events (xdotool, not sent to a window); the chat's search goes
// through the real frame bridge to the service's bridge page; the tray is
// clicked through the rig's status-notifier watcher; `grab_key` plays
// another program holding a combination.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { readStore, startRig } from './rig.mjs';
import { startService } from './service.mjs';
import { holdKey, isFree, startProgramWithWatcher, trayClick, trayEntry, trayLayout, waitCommandChannel } from './surfaces.mjs';

// The page's live region and its status line, as the tests read them.
const WATCH = `
  if (!window.__seen) {
    window.__seen = [];
    const region = document.getElementById('sr-announcer');
    new MutationObserver(() => { if (region.textContent) window.__seen.push(region.textContent); })
      .observe(region, { childList: true, characterData: true, subtree: true });
  }
  return true;`;

const PAGE = `const d = document.getElementById('quick-switcher');
  const a = document.activeElement;
  return {
    open: d.open,
    focus: a ? a.id : null,
    hasFocus: document.hasFocus(),
    query: document.getElementById('palette-input').value,
    groups: [...document.querySelectorAll('#palette-list .palette__group')].map((e) => e.textContent),
    scope: document.getElementById('palette-scope').textContent,
    rows: [...document.querySelectorAll('#palette-list .palette__item')].map((e) => ({
      group: e.previousElementSibling && e.previousElementSibling.className,
      label: e.querySelector('strong').textContent,
      text: e.textContent,
      end: e.lastElementChild.textContent,
      selected: e.getAttribute('aria-selected') === 'true',
    })),
    status: document.getElementById('status-text').textContent,
    dot: document.getElementById('status-connection').getAttribute('data-state'),
    banner: !document.getElementById('update-banner').hidden,
    dialogs: [...document.querySelectorAll('dialog')].filter((x) => x.open).map((x) => x.id),
    shortcut: document.getElementById('input-shortcut').value,
    shortcutError: document.getElementById('shortcut-error').textContent,
    shortcutOn: document.getElementById('input-shortcut-on').checked,
    saveOn: !document.getElementById('btn-shortcut-save').disabled,
    announced: window.__seen || [],
  };`;

// openbox without its Ctrl+Alt+arrow bindings (desktop switching), which
// would take those keys before the program sees them.
function openboxConfig(rig) {
  const text = fs.readFileSync('/etc/xdg/openbox/rc.xml', 'utf8')
    .replace(/<keybind key="C-A-(Up|Down)">[\s\S]*?<\/keybind>/g, '');
  const dir = path.join(rig.configHome, 'openbox');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'rc.xml'), text);
}

describe('quick switcher, keys, shortcut dialog and updates', () => {
  let rig;
  let svc;
  let A;
  let B;
  let C;
  let last = null;

  const page = () => rig.eval('main', PAGE);
  const waitPage = (check, what) => rig.waitFor(async () => {
    last = await page();
    return check(last) && last;
  }, { what }).catch((err) => {
    err.message += `\npage: ${JSON.stringify(last)}`;
    throw err;
  });
  const activeId = () => readStore(rig, 'workspaces.json').active_id;
  const order = () => readStore(rig, 'workspaces.json').workspaces.map((w) => w.name);
  const settings = () => readStore(rig, 'settings.json') ?? {};
  const isMainFrame = (code) => (f) => f.kind === 'chat' && f.linkCode === code && !/[?&](conv|view)=/.test(f.location);
  const mainFrame = (code, after = 0) => svc.waitFrame(isMainFrame(code), { after, what: `the main frame of ${code}` });
  const searches = async (frameId) =>
    (await svc.received(frameId, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:searchConversations'));
  const key = (...keys) => rig.xdotool('key', ...keys);
  const typeText = (text) => rig.xdotool('type', text);
  const clickEl = (id) => rig.eval('main', `document.getElementById(${JSON.stringify(id)}).click(); return true`);
  // Keys go to the page's document, not into the frame.
  const focusPage = () => rig.eval('main', "document.getElementById('btn-quick-switch').focus(); return document.hasFocus()");
  const clearStatus = () => rig.eval('main', "document.getElementById('status-text').textContent = ''; return true");
  // Moves the selection to the row with `label` with real arrow keys.
  const selectRow = async (label) => {
    const p = await waitPage((x) => x.rows.some((r) => r.label === label), `a row "${label}"`);
    const at = p.rows.findIndex((r) => r.label === label);
    const from = p.rows.findIndex((r) => r.selected);
    for (let i = from; i < at; i++) await key('Down');
    await waitPage((x) => x.rows[at]?.selected, `"${label}" selected`);
  };
  // Opens the switcher with Ctrl+K in the page and types a query.
  const openAndType = async (text) => {
    await focusPage();
    await key('ctrl+k');
    await waitPage((p) => p.open && p.focus === 'palette-input', 'the switcher to open with Ctrl+K');
    await typeText(text);
    await waitPage((p) => p.query === text, `the query "${text}"`);
  };
  const switchedTo = (ws, what) => rig.waitFor(() => activeId() === ws.id, { what });

  // Eight rows, two of them malformed: the page shows six.
  const ITEMS = [
    { kind: 'conversation', conversationId: 'c'.repeat(65), name: 'Too long an id' },
    { kind: 'conversation', conversationId: 'conv-bernard', name: 'Bernard', type: 'direct' },
    { kind: 'message', conversationId: 'conv-team', messageId: 'msg-1', parentMessageId: 'thread-1', name: 'Team', snippet: 'the best <b>beta</b> yet', type: 'group' },
    { kind: 'message', conversationId: 'conv-team', name: 'No message id' },
    ...['Berta', 'Bebop', 'Beryl', 'Bea', 'Ben'].map((name, i) => ({ kind: 'conversation', conversationId: `conv-${i}`, name, type: 'channel' })),
  ];

  before(async () => {
    rig = await startRig({ start: false });
    openboxConfig(rig);
    await rig.execOk('openbox', ['--reconfigure']);
    svc = await startService(rig);
    await svc.addLink({ code: 'alpha', name: 'Alpha', role: 'owner' });
    await svc.addLink({ code: 'beta', name: 'Beta', role: 'member' });
    await svc.addLink({ code: 'gamma', name: 'Gamma' });
    const now = Date.now();
    const signedIn = async (code, name) => {
      const s = await svc.session('ann', code);
      return { linkCode: code, name, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: s.username,
        tokenIssuedAt: now, tokenExpiresAt: now + s.expireInSeconds * 1000 };
    };
    [A, B, C] = svc.seedWorkspaces(rig, [await signedIn('alpha', 'Alpha'), await signedIn('beta', 'Beta'), await signedIn('gamma', 'Gamma')]);
    await startProgramWithWatcher(rig);
    await waitCommandChannel(rig);
    await rig.eval('main', WATCH);
  });
  after(async () => {
    await rig?.stop();
  });

  // First, while Alpha's record still holds what the start-up's sync of the
  // user's links put there (a switch replaces the record with the stored one).
  test('"Copy link" puts the link on the clipboard; Ctrl+, opens link settings for an owner', async () => {
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
    await openAndType('copy link');
    await selectRow('Copy link — Alpha');
    await key('Return');
    const link = `${svc.origin}/in/alpha`;
    await waitPage((x) => x.status === `Copied ${link}`, 'the status to name the copied link');
    await rig.waitFor(async () => (await rig.exec('xclip', ['-o', '-selection', 'clipboard'])).stdout === link, { what: 'the clipboard' });

    // The owner's link settings page goes to the browser.
    await openAndType('link settings');
    await waitPage((x) => x.rows.some((r) => r.label === 'Open link settings — Alpha'), 'the owner\'s link settings entry');
    await key('Escape');
    await waitPage((x) => !x.open, 'the switcher to close');
    const opened = rig.opened().length;
    await focusPage();
    await key('ctrl+comma');
    const line = await rig.waitFor(() => rig.opened().slice(opened)[0], { what: 'xdg-open to get the link settings page' });
    assert.match(line, new RegExp(`^${svc.origin.replace(/[.]/g, '\\.')}/client/chat-links/[0-9a-f]{24}#settings$`));
  });


  test('the global hot key opens the switcher; typing filters and asks the chat; Enter switches and opens results', async () => {
    const alpha = await mainFrame('alpha');
    await svc.command(alpha.id, { do: 'searchScript', script: { items: ITEMS, linkName: 'Alpha' } });

    // Another program has the focus.
    rig.spawn('xmessage', 'xmessage', ['-name', 'other-app', 'another program']);
    const other = Number((await rig.waitFor(async () => (await rig.exec('xdotool', ['search', '--name', 'other-app'])).stdout.trim().split('\n')[0],
      { what: 'the other program\'s window' })));
    await rig.xdotool('windowactivate', '--sync', String(other));
    await rig.waitFor(async () => (await rig.activeWindow()) === other, { what: 'the other program to have the focus' });

    await key('ctrl+shift+k');
    const { xid } = await rig.window('main');
    await rig.waitFor(async () => (await rig.activeWindow()) === xid, { what: 'the main window to become active' });
    let p = await waitPage((x) => x.open && x.focus === 'palette-input' && x.hasFocus, 'the switcher open with the focus in its input');
    // A row's right end shows its unread count before its key hint.
    assert.deepEqual(p.rows.slice(0, 3).map((r) => r.label), ['Alpha', 'Beta', 'Gamma']);
    p.rows.slice(0, 3).forEach((r, i) => assert.match(r.end, new RegExp(`^(Ctrl\\+${i + 1}|[0-9]+)$`), r.label));
    assert.equal(p.groups[0], 'Workspaces');

    const earlier = (await searches(alpha.id)).length;
    await typeText('b');
    p = await waitPage((x) => x.query === 'b' && !x.rows.some((r) => r.label === 'Alpha'), 'the list filtered by "b"');
    assert.deepEqual(p.rows.map((r) => r.label), ['Beta', 'Find my chats by email']);

    const t0 = Date.now();
    await typeText('e');
    const asked = await rig.waitFor(async () => (await searches(alpha.id))[earlier], { what: 'the frame to receive a search' });
    assert.equal(asked.data.payload.q, 'be');
    assert.match(asked.data.payload.requestId, /^qs_[0-9a-z]+$/);
    assert.ok(asked.time - t0 >= 215, `the search went ${asked.time - t0} ms after the key`);
    p = await waitPage((x) => x.groups[0] === 'Conversations · all links', 'the chat\'s rows above the workspaces');
    assert.deepEqual(p.groups, ['Conversations · all links', 'Workspaces']);
    assert.equal(p.scope, 'searching 3 links');
    assert.deepEqual(p.rows.slice(0, 7).map((r) => r.label), ['Bernard', 'Team', 'Berta', 'Bebop', 'Beryl', 'Bea', 'Beta']);
    assert.equal(p.rows[1].text.includes('“the best <b>beta</b> yet”'), true, 'the snippet is quoted text');
    assert.equal(p.rows[0].end, 'Alpha');
    assert.equal((await searches(alpha.id)).length, earlier + 1, 'one search for two keys, none for the first');

    // Enter on Beta's row switches to Beta; the service gets Beta's chat.
    const since = await svc.lastSeq();
    await selectRow('Beta');
    await key('Return');
    await switchedTo(B, 'Beta to become active in workspaces.json');
    await svc.waitRequest({ route: 'embed', path: '/in/beta/app/embed/chat' }, { since });
    await waitPage((x) => !x.open, 'the switcher to close');

    // Enter on a message row asks the chat to open it.
    const beta = await mainFrame('beta', t0);
    await svc.command(beta.id, { do: 'searchScript', script: { items: ITEMS } });
    await rig.waitFor(async () => (await svc.frameState(beta.id)).session, { what: 'Beta\'s chat signed in' });
    await openAndType('be');
    await waitPage((x) => x.rows[1]?.label === 'Team', 'Beta\'s answer');
    await key('Down');
    await key('Return');
    const opened = await rig.waitFor(async () => (await svc.received(beta.id, (m) => m.data?.type === 'MURVEL_APP:openSearchResult'))[0],
      { what: 'the frame to receive openSearchResult' });
    assert.deepEqual(opened.data.payload, { kind: 'message', conversationId: 'conv-team', messageId: 'msg-1', parentMessageId: 'thread-1' });
    await svc.command(beta.id, { do: 'searchScript', script: null });
  });

  test('typing searches the conversations of every saved link; a row of another link switches there and opens it', async () => {
    const beta = await mainFrame('beta');
    await rig.waitFor(async () => (await svc.frameState(beta.id)).workspaces.length === 3, { what: 'Beta\'s chat to have the rail' });
    await openAndType('random');
    let p = await waitPage((x) => x.rows.length === 3 && x.rows.every((r) => r.label === 'Random'), 'a conversation of each link');
    assert.deepEqual(p.groups, ['Conversations · all links']);
    assert.deepEqual(p.rows.map((r) => r.end), ['Beta', 'Alpha', 'Gamma'], 'each row names its link, the shown one first');
    assert.equal(p.scope, 'searching 3 links');

    // Alpha's row: the program switches to Alpha and its chat opens with
    // that conversation.
    const t0 = Date.now();
    await key('Down');
    await waitPage((x) => x.rows[1]?.selected, 'Alpha\'s row selected');
    await key('Return');
    await switchedTo(A, 'Alpha to become active in workspaces.json');
    const alpha = await svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'alpha' && /[?&]conv=[0-9a-f]{24}/.test(f.location),
      { after: t0, what: 'Alpha\'s chat with the conversation' });
    const opened = await rig.waitFor(async () => {
      const st = await svc.frameState(alpha.id);
      return st.session && st.selected && st;
    }, { what: 'the conversation open in Alpha\'s chat' });
    assert.equal(opened.conversations.find((c) => c.id === opened.selected)?.name, 'Random');
    assert.match(opened.location, new RegExp(`[?&]conv=${opened.selected}(&|$)`));
    await waitPage((x) => !x.open && x.announced.includes('Opening conversation'), 'the switcher closed and the opening announced');
  });

  test('Ctrl+Enter on a workspace switches to it and leaves the mini window shown', async () => {
    const visible = async () => (await rig.windows()).some((w) => w.label === 'widget' && w.visible);
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    await rig.waitFor(visible, { what: 'the mini window to show' });
    await key('ctrl+shift+k');
    await waitPage((x) => x.open && x.focus === 'palette-input' && x.hasFocus, 'the switcher open');
    await typeText('gam');
    await waitPage((x) => x.rows[0]?.label === 'Gamma' && x.rows[0].selected, 'Gamma first');
    await key('ctrl+Return');
    await switchedTo(C, 'Gamma to become active');
    const switchedAt = Date.now();
    await rig.waitFor(async () => {
      const w = (await rig.windows()).find((x) => x.label === 'widget');
      return w?.visible && (await rig.eval('widget', "return document.getElementById('widget-name').textContent")) === 'Gamma';
    }, { what: 'the mini window, still shown, on Gamma' });
    await rig.invoke('main', 'widget_hide');
    // The next switch comes as a person's would, once Gamma's chat is up
    // (the page holds a second switch within 200 ms of the first).
    const gamma = await mainFrame('gamma', switchedAt - 5000);
    await rig.waitFor(async () => (await svc.frameState(gamma.id)).init && Date.now() - switchedAt >= 300, { what: 'Gamma\'s chat' });
  });

  test('Ctrl+2 in the page, Ctrl+3 inside the frame, Ctrl+Alt+Down moves the active workspace', async () => {
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
    await focusPage();
    await key('ctrl+2');
    await switchedTo(B, 'Ctrl+2 to switch to Beta');

    // A click into the chat gives it the keyboard; it hands Ctrl+3 back.
    const beta = await mainFrame('beta');
    await rig.waitFor(async () => (await svc.frameState(beta.id)).init?.shortcuts?.includes('mod+3'), { what: 'the chat to know the shortcuts' });
    const box = await rig.eval('main', `const r = document.getElementById('chat-frame').getBoundingClientRect();
      return { x: Math.round(r.x + r.width * 0.75), y: Math.round(r.y + r.height * 0.8) }`);
    const { xid } = await rig.window('main');
    await rig.xdotool('mousemove', '--window', String(xid), String(box.x), String(box.y), 'click', '1');
    await rig.waitFor(() => rig.eval('main', "return document.activeElement && document.activeElement.id === 'chat-frame'"),
      { what: 'the frame to take the focus' });
    // The page's own key listener never sees this key: only the chat can
    // hand it back.
    await key('ctrl+3');
    await switchedTo(C, 'Ctrl+3 inside the frame to switch to Gamma');
    // The page holds a second switch within 200 ms of the first: wait, as
    // a person would, until Gamma's chat is up.
    const switchedAt = Date.now();
    const gamma = await mainFrame('gamma', switchedAt - 5000);
    await rig.waitFor(async () => (await svc.frameState(gamma.id)).init && Date.now() - switchedAt >= 300, { what: 'Gamma\'s chat' });

    await focusPage();
    await key('ctrl+1');
    await switchedTo(A, 'Ctrl+1 to switch to Alpha');
    // Once it shows, Alpha's chat has the focus, as a tab that is selected
    // has; the keys that move a workspace are the page's own.
    await rig.waitFor(() => rig.eval('main', "return document.activeElement?.id === 'chat-frame'"), { what: 'Alpha\'s chat to take the focus' });
    await focusPage();
    await key('ctrl+alt+Down');
    await rig.waitFor(() => order().join() === 'Beta,Alpha,Gamma', { what: 'Alpha to move down in workspaces.json' });
    await key('ctrl+alt+Up');
    await rig.waitFor(() => order().join() === 'Alpha,Beta,Gamma', { what: 'Alpha to move back up' });
  });

  test('the shortcut dialog from the tray: capture, refusals, a held key, Save and the checkbox', async () => {
    await trayClick(rig, 'Change quick switcher shortcut\u2026');
    let p = await waitPage((x) => x.dialogs.includes('shortcut-dialog') && x.focus === 'input-shortcut' && x.hasFocus, 'the shortcut dialog');
    assert.deepEqual([p.shortcut, p.shortcutOn, p.saveOn, p.shortcutError], ['Ctrl+Shift+K', true, false, '']);

    await key('ctrl+k');
    p = await waitPage((x) => x.shortcutError !== '', 'the capture error');
    assert.equal(p.shortcutError, 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.');
    assert.equal(p.open, false, 'Ctrl+K does not open the switcher');

    await key('ctrl+shift+j');
    await waitPage((x) => x.shortcut === 'Ctrl+Shift+J' && x.saveOn && x.shortcutError === '', 'Ctrl+Shift+J captured');
    await clickEl('btn-shortcut-save');
    p = await waitPage((x) => !x.dialogs.includes('shortcut-dialog'), 'the dialog to close on Save');
    assert.equal(settings().quickSwitcherShortcut, 'CmdOrCtrl+Shift+J');
    await waitPage((x) => x.announced.includes('Quick switcher shortcut set to Ctrl+Shift+J'), 'the announcement');
    assert.equal(await isFree(rig, 'ctrl+shift', 'j'), false);
    assert.equal(await isFree(rig, 'ctrl+shift', 'k'), true);
    await key('ctrl+shift+j');
    await waitPage((x) => x.open, 'Ctrl+Shift+J to open the switcher');
    await key('Escape');
    await waitPage((x) => !x.open, 'the switcher to close');

    // A combination the checker refuses: the dialog stays, nothing is stored.
    const before = fs.readFileSync(path.join(rig.appDataDir, 'settings.json'), 'utf8');
    await trayClick(rig, 'Change quick switcher shortcut\u2026');
    await waitPage((x) => x.dialogs.includes('shortcut-dialog') && x.shortcut === 'Ctrl+Shift+J', 'the dialog with Ctrl+Shift+J');
    await key('ctrl+shift+a');
    await waitPage((x) => x.shortcut === 'Ctrl+Shift+A' && x.saveOn, 'Ctrl+Shift+A captured');
    await clickEl('btn-shortcut-save');
    p = await waitPage((x) => x.shortcutError !== '', 'the refusal');
    assert.equal(p.shortcutError, 'The system or other apps use that shortcut');
    assert.deepEqual(p.dialogs, ['shortcut-dialog'], 'the add dialog did not open');
    assert.equal(fs.readFileSync(path.join(rig.appDataDir, 'settings.json'), 'utf8'), before);

    // Another program takes the combination between capture and Save.
    await key('ctrl+shift+y');
    await waitPage((x) => x.shortcut === 'Ctrl+Shift+Y' && x.shortcutError === '', 'Ctrl+Shift+Y captured');
    const held = await holdKey(rig, 'ctrl+shift', 'y');
    try {
      await clickEl('btn-shortcut-save');
      p = await waitPage((x) => x.shortcutError !== '', 'the held-key refusal');
      assert.equal(p.shortcutError, 'Another app is already using that shortcut');
      assert.equal(settings().quickSwitcherShortcut, 'CmdOrCtrl+Shift+J');
    } finally {
      held.release();
    }

    // Unchecking frees the key; the tray's mark follows.
    await clickEl('input-shortcut-on');
    await waitPage((x) => !x.shortcutOn && x.shortcutError === '', 'the box unchecked');
    await rig.waitFor(() => isFree(rig, 'ctrl+shift', 'j'), { what: 'Ctrl+Shift+J to be free' });
    await rig.waitFor(async () => trayEntry(await trayLayout(rig), 'Quick switcher shortcut in other apps').props['toggle-state'] === 0,
      { what: 'the tray mark to clear' });
    assert.equal(settings().quickSwitcherShortcutEnabled, false);
    await clickEl('btn-shortcut-cancel');
    await waitPage((x) => x.dialogs.length === 0, 'the dialog to close');
  });

  test('"Check for updates" from the tray, the app menu and the switcher: not configured, no banner', async () => {
    const alpha = await mainFrame('alpha');
    const notConfigured = (what) => waitPage((x) => x.status === 'Updates are not configured for this build' && x.dot === 'idle', what);
    await clearStatus();
    await trayClick(rig, 'Check for updates');
    await notConfigured('the tray\'s check');
    await clearStatus();
    await svc.command(alpha.id, { do: 'menuAction', id: 'checkUpdates' });
    await notConfigured('the app menu\'s check');
    await clearStatus();
    await openAndType('check for');
    await selectRow('Check for updates');
    await key('Return');
    const p = await notConfigured('the switcher\'s check');
    assert.equal(p.banner, false);
  });

  test('Ctrl+, for a member announces that only owners and admins can; the chat\'s drawer opens the switcher', async () => {
    const opened = rig.opened().length;
    await focusPage();
    await key('ctrl+2');
    await switchedTo(B, 'Beta to become active');
    await focusPage();
    await key('ctrl+comma');
    await waitPage((x) => x.announced.includes('Only owners and admins can open link settings.'), 'the refusal for a member');
    assert.equal(rig.opened().length, opened);

    // The chat's drawer opens the switcher too.
    const beta = await mainFrame('beta');
    await svc.command(beta.id, { do: 'drawer' });
    await waitPage((x) => x.open && x.focus === 'palette-input', 'the drawer to open the switcher');
    await key('Escape');
    await waitPage((x) => !x.open, 'the switcher to close');
  });
});
