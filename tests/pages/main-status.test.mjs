// The main page's summaries: status text and dot, title, badge, tray entry,
// do-not-disturb, recording, frame notifications and the user's status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { mainPage, settle, startedPage, workspace } from './main-page-rig.mjs';

const S = await importTs('www/src/main/status.ts');

test('the status line takes the first rule that applies', () => {
  const base = { online: true, active: { id: 'a' }, listEmpty: false, frameReady: true, unreachable: false, onAccount: false, recording: false, keychainSilent: false, name: 'A', total: 0 };
  for (const [change, text, state] of [
    [{}, 'Connected · A', 'ok'],
    [{ total: 8 }, 'Connected · A · 8 unread across workspaces', 'ok'],
    [{ online: false, total: 2 }, 'Offline · reconnects automatically · 2 unread across workspaces', 'down'],
    [{ active: null }, 'Ready', 'idle'],
    [{ active: null, listEmpty: true }, 'Ready · no workspaces yet', 'idle'],
    [{ frameReady: false, total: 3 }, 'Connecting · A', 'busy'],
    [{ unreachable: true, frameReady: false, total: 3 }, 'Unreachable · A', 'down'],
    [{ unreachable: true, online: false }, 'Offline · reconnects automatically', 'down'],
    [{ onAccount: true }, 'Your account · A', 'ok'],
    [{ recording: true, frameReady: false }, 'Recording · A', 'busy'],
    [{ recording: true, active: null }, 'Recording · Vorn call', 'busy'],
    [{ keychainSilent: true, frameReady: false, total: 3 }, S.KEYCHAIN_NOT_ANSWERING_TEXT, 'down'],
    [{ keychainSilent: true, online: false }, 'Offline · reconnects automatically', 'down'],
    [{ keychainSilent: true, recording: true }, 'Recording · A', 'busy'],
  ]) {
    assert.deepEqual(S.statusLine({ ...base, ...change }), { text, state }, JSON.stringify(change));
  }
});

test('do-not-disturb labels and line, and the title', () => {
  for (const [payload, label] of [
    [{ label: '1h' }, '1h'],
    [{ label: '  8h ' }, '8h'],
    [{ label: 'x'.repeat(50) }, 'x'.repeat(40)],
    [{ label: '   ' }, null],
    [{ label: null }, null],
    [{ label: 5 }, null],
    ['1h', null],
    [null, null],
  ]) {
    assert.equal(S.dndLabelOf(payload), label, JSON.stringify(payload));
  }
  assert.equal(S.dndLine('1h', true), 'Do not disturb · 1h');
  assert.equal(S.dndLine(null, false), 'Notifications off');
  assert.equal(S.dndLine(null, true), null);
  assert.equal(S.titleText('Tarnivelle-C', 'A', false), 'Tarnivelle-C — A');
  assert.equal(S.titleText('Tarnivelle-C', null, true), 'Tarnivelle-C · Recording');
});

function rig({ workspaces, activeId = null, stored = null, focused = false, frameReady = true } = {}) {
  const calls = [];
  const clock = { now: 1000, timers: [] };
  const storage = new Map(stored === null ? [] : [['murvel-shell-notify', stored]]);
  const view = { text: null, state: null, quiet: null, title: null, dnd: undefined };
  const state = { workspaces, activeId };
  const flags = { frameReady };
  const status = S.createStatus({
    state,
    view: {
      setStatus: (text, state) => Object.assign(view, { text, state }),
      setStatusQuiet: (quiet) => (view.quiet = quiet),
      routineStatus: (fn) => fn(),
      setTitle: (title) => (view.title = title),
      setDndLine: (dnd) => (view.dnd = dnd),
    },
    native: {
      setBadge: async (a) => calls.push(['set_badge', a]),
      traySetSummary: async (a) => calls.push(['tray_set_summary', a]),
      notify: async (a) => calls.push(['notify', a]),
    },
    appName: 'Tarnivelle-C',
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => storage.set(k, v) },
    online: () => true,
    hasFocus: () => focused,
    frameReady: () => flags.frameReady,
    unreachable: () => false,
    frameOnAccount: () => false,
    serviceOf: (w) => new URL(w.baseUrl ?? 'http://127.0.0.1:7100').origin,
    postToFrame: (method, payload) => calls.push(['post', method, payload]),
    announce: (t) => calls.push(['announce', t]),
    syncFrameShell: () => calls.push(['sync']),
    now: () => clock.now,
    setTimeout: (fn, ms) => clock.timers.push({ at: clock.now + ms, fn }),
    log: (line) => calls.push(['log', line]),
  });
  // Moves the clock on and runs the timers that fall due.
  const advance = (ms) => {
    clock.now += ms;
    const due = clock.timers.filter((t) => t.at <= clock.now);
    clock.timers = clock.timers.filter((t) => t.at > clock.now);
    for (const t of due) t.fn();
  };
  return { status, state, flags, calls, view, storage, advance, of: (kind) => calls.filter((c) => c[0] === kind).map((c) => c[1]) };
}

test('3 unread in the active workspace and 5 in a muted one', () => {
  const r = rig({
    workspaces: [
      { id: 'a', name: 'A', linkCode: 'a', unreadCount: 3 },
      { id: 'b', name: 'B', linkCode: 'b', unreadCount: 5, muted: true },
    ],
    activeId: 'a',
  });
  r.status.refreshStatus();
  assert.equal(r.view.text, 'Connected · A · 8 unread across workspaces');
  assert.equal(r.view.title, 'Tarnivelle-C — A');
  assert.equal(r.view.quiet, true);
  assert.deepEqual(r.of('set_badge'), [{ total: 3, appName: 'Tarnivelle-C', recording: false }]);
  assert.deepEqual(r.of('tray_set_summary'), [{ label: 'B · 5 unread', workspaceId: 'b' }]);
  // The same badge and tray summary are not sent twice; recording changes
  // the badge, a new top unread workspace the summary.
  r.status.refreshStatus();
  assert.equal(r.of('set_badge').length, 1);
  assert.equal(r.of('tray_set_summary').length, 1);
  r.state.workspaces[1].unreadCount = 6;
  r.status.refreshStatus();
  assert.deepEqual(r.of('tray_set_summary'), [{ label: 'B · 5 unread', workspaceId: 'b' }, { label: 'B · 6 unread', workspaceId: 'b' }]);
  r.status.setRecording(true);
  assert.equal(r.view.text, 'Recording · A');
  assert.equal(r.view.state, 'busy');
  assert.equal(r.view.title, 'Tarnivelle-C — A · Recording');
  assert.equal(r.view.quiet, false);
  assert.deepEqual(r.of('set_badge').at(-1), { total: 3, appName: 'Tarnivelle-C', recording: true });
});

test('frame notifications: another workspace notifies, the focused active one does not, do-not-disturb and the switch drop all', () => {
  const workspaces = [
    { id: 'a', name: 'A', linkCode: 'a' },
    { id: 'b', name: 'B', linkCode: 'b', notify: 'all' },
  ];
  const r = rig({ workspaces, activeId: 'a', focused: true });
  const [a] = workspaces;
  r.status.showFrameNotification({ title: 'T'.repeat(100), body: 'hi', linkCode: 'b' }, a);
  r.status.showFrameNotification({ title: 'mine', body: 'hi', linkCode: 'a' }, a);
  assert.deepEqual(r.of('notify'), [{ title: `${'T'.repeat(79)}…`, body: 'hi' }]);
  r.status.onDnd({ label: '1h', until: 1 });
  assert.equal(r.view.dnd, 'Do not disturb · 1h');
  assert.equal(r.view.quiet, false);
  r.status.showFrameNotification({ title: 'x', linkCode: 'b' }, a);
  r.status.onDnd({ label: null });
  assert.equal(r.view.dnd, null);
  r.status.setNotificationsOn(false);
  assert.equal(r.storage.get('murvel-shell-notify'), 'off');
  assert.equal(r.view.dnd, 'Notifications off');
  r.status.showFrameNotification({ title: 'y', linkCode: 'b' }, a);
  assert.equal(r.of('notify').length, 1);
  assert.deepEqual(r.of('announce'), ['Notifications off on this computer. Unread badges still update.']);
  assert.equal(rig({ workspaces, stored: 'off' }).status.notificationsOn(), false);
  assert.equal(rig({ workspaces, stored: 'junk' }).status.notificationsOn(), true);
});

// The desktop shows twenty at once, then one a second; the page holds a
// chat to that before it calls the native side or reads the request.
test('a flood of notifications: twenty shown, then one a second; the rest dropped unread, in a few lines', () => {
  const workspaces = [{ id: 'a', name: 'A', linkCode: 'a' }, { id: 'b', name: 'B', linkCode: 'b' }];
  const r = rig({ workspaces, activeId: 'a', focused: true });
  let read = 0;
  const request = (i) => ({ get title() { read++; return `t${i}`; }, linkCode: 'b' });
  for (let i = 0; i < 1000; i++) r.status.showFrameNotification(request(i), workspaces[0]);
  assert.equal(r.of('notify').length, 20);
  assert.equal(read, 20, 'a request past the bound is not read');
  const line = 'notification from the chat dropped: more than 20 at once';
  assert.deepEqual(r.of('log'), [line, line, line]);
  r.advance(999);
  r.status.showFrameNotification(request('x'), workspaces[0]);
  assert.equal(r.of('notify').length, 20);
  r.advance(1);
  assert.deepEqual(r.of('log').slice(3), ['left out 978 lines from=a']);
  // What the chat's own focused workspace asks for is not shown, and takes
  // nothing from the bound.
  r.status.showFrameNotification({ title: 'mine', linkCode: 'a' }, workspaces[0]);
  for (const [ms, asked, total] of [[0, 1, 21], [0, 1, 21], [999, 1, 21], [1, 1, 22], [60_000, 25, 42], [0, 1, 42]]) {
    r.advance(ms);
    for (let i = 0; i < asked; i++) r.status.showFrameNotification(request('later'), workspaces[0]);
    assert.equal(r.of('notify').length, total, `${ms} ms on`);
  }
});

// A chat notifies for the user's links on its own service; a code of
// another service's link is charged to the chat's own workspace.
test('frame notifications act only for links of the sending chat\'s service', () => {
  const OTHER = 'http://127.0.0.1:7301';
  const workspaces = [
    { id: 'a', name: 'A', linkCode: 'a', notify: 'off' },
    { id: 'b', name: 'B', linkCode: 'b' },
    { id: 'x', name: 'X', linkCode: 'x', baseUrl: OTHER, notify: 'off' },
    { id: 'y', name: 'Y', linkCode: 'y', baseUrl: OTHER },
    { id: 'b2', name: 'B elsewhere', linkCode: 'b', baseUrl: OTHER, notify: 'off' },
  ];
  const from = (id) => workspaces.find((w) => w.id === id);
  const cases = [
    // [what, sender, payload, shown]
    ['a muted chat names another service\'s link', 'x', { title: 't', linkCode: 'b' }, false],
    ['a muted chat names another link of its service', 'x', { title: 't', linkCode: 'y' }, true],
    ['a muted chat names no link', 'x', { title: 't' }, false],
    ['a muted chat names an unknown link', 'a', { title: 't', linkCode: 'zz' }, false],
    ['a chat names a link of its service', 'a', { title: 't', linkCode: 'b' }, true],
    ['a chat names a code that two services share: its own service\'s link', 'y', { title: 't', linkCode: 'b' }, false],
    ['a chat names another service\'s link, charged to itself', 'y', { title: 't', linkCode: 'a' }, true],
  ];
  for (const [what, sender, payload, shown] of cases) {
    const r = rig({ workspaces, activeId: 'a' });
    r.status.showFrameNotification(payload, from(sender));
    assert.equal(r.of('notify').length, shown ? 1 : 0, what);
  }
});

test('the user status goes to a loaded chat only', () => {
  const loaded = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a' }], activeId: 'a' });
  loaded.status.sendStatusToFrame({ state: 'away' });
  loaded.status.sendStatusToFrame({ state: 'custom', text: 'Lunch', emoji: '🙂 🎉' });
  loaded.status.sendStatusToFrame({ state: 'custom', text: '   ' });
  loaded.status.sendStatusToFrame({ state: 'busy' });
  assert.deepEqual(loaded.calls.filter((c) => c[0] === 'post').map((c) => c.slice(1)), [
    ['setStatus', { state: 'away', text: '', emoji: '' }],
    ['setStatus', { state: 'custom', text: 'Lunch', emoji: '🙂🎉' }],
  ]);
  const empty = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a' }], activeId: 'a', frameReady: false });
  empty.status.sendStatusToFrame({ state: 'away' });
  assert.deepEqual([empty.view.text, empty.view.state], ['Open a workspace to set your status', 'down']);
  assert.equal(empty.of('post').length, 0);
});

test('"Open a workspace to set your status" stays up through routine updates until read, or until a workspace opens', () => {
  const told = ['Open a workspace to set your status', 'down'];
  const r = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a' }, { id: 'b', name: 'B', linkCode: 'b' }], activeId: 'a', frameReady: false });
  r.status.sendStatusToFrame({ state: 'away' });
  r.advance(S.NOTICE_HOLD_MS - 1);
  r.status.refreshStatus();
  assert.deepEqual([r.view.text, r.view.state, r.view.quiet], [...told, false]);
  r.advance(1);
  assert.deepEqual([r.view.text, r.view.state], ['Connecting · A', 'busy']);

  // Another workspace opened, or a chat there that can take the request:
  // the usual line at once.
  for (const [what, act, line] of [
    ['another workspace opened', (x) => (x.state.activeId = 'b'), ['Connecting · B', 'busy']],
    ['the chat there', (x) => (x.flags.frameReady = true), ['Connected · A', 'ok']],
  ]) {
    const x = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a' }, { id: 'b', name: 'B', linkCode: 'b' }], activeId: 'a', frameReady: false });
    x.status.sendStatusToFrame({ state: 'away' });
    x.status.refreshStatus();
    assert.deepEqual([x.view.text, x.view.state], told, what);
    act(x);
    x.status.refreshStatus();
    assert.deepEqual([x.view.text, x.view.state], line, what);
  }
});

test('a notice stays up through routine updates that bring nothing new, until read; a change of the line shows at once; work in progress is not held', () => {
  const ws = [{ id: 'a', name: 'A', linkCode: 'a', unreadCount: 0 }];
  const r = rig({ workspaces: ws, activeId: 'a' });
  r.status.refreshStatus();
  r.status.notice('Copied http://x/in/a', 'ok');
  r.advance(S.NOTICE_HOLD_MS - 1);
  r.status.refreshStatus();
  assert.deepEqual([r.view.text, r.view.quiet], ['Copied http://x/in/a', false], 'the same line: the notice stays');
  r.advance(1);
  assert.equal(r.view.text, 'Connected · A', 'read: the line comes back');

  r.status.notice("Couldn't change start at login", 'down');
  ws[0].unreadCount = 2;
  r.status.refreshStatus();
  assert.equal(r.view.text, 'Connected · A · 2 unread across workspaces', 'a new line shows at once');

  r.status.notice('A — reconnecting…', 'busy');
  r.status.refreshStatus();
  assert.equal(r.view.text, 'Connected · A · 2 unread across workspaces', 'work in progress gives way to what follows');
});

test('the status dialog: "Set status" waits for a text, submitting sends and closes', () => {
  const listeners = {};
  const on = (name) => (type, fn) => (listeners[`${name}:${type}`] = fn);
  const el = {
    dialog: { open: false, showModal() { this.open = true; }, close() { this.open = false; } },
    form: { addEventListener: on('form') },
    text: { value: 'old', focused: false, focus() { this.focused = true; }, addEventListener: on('text') },
    emoji: { value: 'x' },
    save: { disabled: false },
    cancel: { addEventListener: on('cancel') },
  };
  const sent = [];
  const open = S.setupStatusDialog(el, (r) => sent.push(r));
  open();
  assert.deepEqual([el.dialog.open, el.text.value, el.emoji.value, el.save.disabled, el.text.focused], [true, '', '', true, true]);
  for (const [value, disabled] of [['  ', true], ['Lunch', false], ['', true]]) {
    el.text.value = value;
    listeners['text:input']();
    assert.equal(el.save.disabled, disabled, JSON.stringify(value));
  }
  el.text.value = 'Lunch';
  el.emoji.value = '🙂 🎉';
  let prevented = false;
  listeners['form:submit']({ preventDefault: () => (prevented = true) });
  assert.equal(prevented, true);
  assert.deepEqual(sent, [{ state: 'custom', text: 'Lunch', emoji: '🙂 🎉' }]);
  assert.equal(el.dialog.open, false);
  open();
  listeners['cancel:click']();
  assert.equal(el.dialog.open, false);
});

// What the keychain has not taken is said for as long as it has not, each
// time it is so again, and never once it has: the status line follows what
// the native side says, through the page's routine updates.
test('a sign-in the keychain has not taken is said until it has, and again for the next one', () => {
  const r = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a', unreadCount: 3 }], activeId: 'a' });
  const routine = { text: 'Connected · A · 3 unread across workspaces', state: 'ok', quiet: true };
  const bar = () => ({ text: r.view.text, state: r.view.state, quiet: r.view.quiet });
  r.status.refreshStatus();
  assert.deepEqual(bar(), routine);
  const owed = { reads: null, signIns: 'not-answering', signOuts: null, notKept: [] };
  const told = { text: S.KEYCHAIN_SILENT_TEXT, state: 'down', quiet: false };
  r.status.onKeychainState(owed);
  assert.deepEqual(bar(), told);
  // The sign-in's own updates and a long wait leave it up.
  r.advance(60_000);
  r.status.patchTile();
  assert.deepEqual(bar(), told);
  // Taken: the routine line at once.
  r.status.onKeychainState({ ...owed, signIns: null });
  assert.deepEqual(bar(), routine);
  // The next sign-in the keychain does not take is said again.
  r.status.onKeychainState({ ...owed, signIns: 'refused' });
  assert.deepEqual(bar(), { text: S.KEYCHAIN_REFUSED_TEXT, state: 'down', quiet: false });
  // A list read says the same as the event.
  r.status.keychainAnswers({ activeId: 'a', workspaces: [], keychainAnswering: true, keychain: { ...owed, signIns: null } });
  assert.deepEqual(bar(), routine);
});

test('each reason the keychain gives has its own line, a sign-in first', () => {
  const none = { reads: null, signIns: null, signOuts: null, notKept: [] };
  for (const [news, text] of [
    [none, null],
    [{ ...none, signIns: 'not-answering' }, S.KEYCHAIN_SILENT_TEXT],
    [{ ...none, signIns: 'absent' }, 'No keychain on this computer: sign-ins will not be kept after a restart'],
    [{ ...none, signIns: 'locked' }, S.KEYCHAIN_LOCKED_TEXT],
    [{ ...none, signIns: 'refused' }, S.KEYCHAIN_REFUSED_TEXT],
    [{ ...none, signIns: 'given-up' }, S.KEYCHAIN_GAVE_UP_TEXT],
    [{ ...none, signIns: 'something new' }, S.KEYCHAIN_SILENT_TEXT],
    [{ ...none, reads: 'not-answering' }, S.KEYCHAIN_NOT_ANSWERING_TEXT],
    [{ ...none, reads: 'absent' }, S.KEYCHAIN_NOT_THERE_TEXT],
    [{ ...none, reads: 'locked' }, S.KEYCHAIN_LOCKED_READS_TEXT],
    [{ ...none, signOuts: 'not-answering' }, S.SIGN_OUT_OWED_TEXT],
    [{ ...none, signOuts: 'absent' }, S.SIGN_OUT_OWED_TEXT],
    [{ ...none, signOuts: 'refused' }, S.SIGN_OUT_REFUSED_TEXT],
    [{ ...none, signIns: 'refused', reads: 'absent', signOuts: 'refused' }, S.KEYCHAIN_REFUSED_TEXT],
    [{ ...none, reads: 'locked', signOuts: 'refused' }, S.KEYCHAIN_LOCKED_READS_TEXT],
  ]) {
    assert.equal(S.keychainLine(news), text, JSON.stringify(news));
  }
  // What the native side sends, read leniently.
  for (const [payload, news] of [
    [{ reads: 'locked', signIns: null, signOuts: 'refused', notKept: ['A', 5] }, { reads: 'locked', signIns: null, signOuts: 'refused', notKept: ['A'] }],
    [{ activeId: null, workspaces: [], keychainAnswering: false }, { ...none, reads: 'not-answering' }],
    [{ activeId: null, workspaces: [], keychainAnswering: true, keychain: { signIns: 'absent' } }, { ...none, signIns: 'absent' }],
    [null, none],
    ['x', none],
  ]) {
    assert.deepEqual(S.keychainNewsIn(payload), news, JSON.stringify(payload));
  }
});

// A sign-in of the last run that never reached the keychain: the start
// names its workspace once, for long enough to read.
test('the sign-ins the last quit could not keep are named once each', () => {
  const r = rig({ workspaces: [{ id: 'a', name: 'A', linkCode: 'a', unreadCount: 0 }], activeId: 'a' });
  r.status.refreshStatus();
  const news = { reads: null, signIns: null, signOuts: null, notKept: ['Team'] };
  r.status.onKeychainState(news);
  assert.deepEqual({ text: r.view.text, state: r.view.state }, { text: 'Not kept after the last quit: sign in again to Team', state: 'down' });
  r.advance(S.SESSION_NOT_KEPT_MS - 1);
  r.status.patchTile();
  assert.equal(r.view.text, 'Not kept after the last quit: sign in again to Team');
  r.advance(1);
  assert.equal(r.view.text, 'Connected · A');
  r.status.keychainAnswers({ activeId: 'a', workspaces: [], keychainAnswering: true, keychain: news });
  assert.equal(r.view.text, 'Connected · A', 'told once');
  r.status.onKeychainState({ ...news, notKept: ['Team', 'Help', 'Ops', 'Dev'] });
  assert.equal(r.view.text, 'Not kept after the last quit: sign in again to Help, Ops and 1 more');
  assert.equal(S.notKeptText(['Help', 'Ops']), 'Not kept after the last quit: sign in again to Help and Ops');
});

// The whole page: a chat that cannot be reached. Whatever refreshes the bar
// afterwards (the page's own work after the load, Try again, a tray event),
// it says what the error view says.
test('the status bar follows the error view, before and after a failed Try again', async () => {
  const page = await mainPage({ http: { '/in/alpha': [503, {}] } });
  await page.start();
  const bar = () => ({
    view: page.el('error-state').hidden ? 'other' : 'error',
    text: page.text('status-text'),
    dot: page.el('status-connection').getAttribute('data-state'),
    shown: !page.document.querySelector('.statusbar').hidden,
  });
  const unreachable = { view: 'error', text: 'Unreachable · ALPHA', dot: 'down', shown: true };
  // Lets the page's timers and requests run their course.
  const run = async (ms) => {
    for (let t = 0; t < ms; t += 100) {
      page.advance(100);
      await settle(5);
    }
  };
  await run(3000);
  assert.deepEqual(bar(), unreachable, 'after the first load');
  const checks = page.log.filter((l) => l === 'http GET /in/alpha').length;
  page.el('btn-retry-load').dispatchEvent(new page.window.Event('click'));
  await run(10_000);
  assert.equal(page.log.filter((l) => l === 'http GET /in/alpha').length, checks + 1, 'Try again checked the link');
  assert.match(page.text('error-state-note'), /^Tried again at /);
  assert.deepEqual(bar(), unreachable, 'after Try again failed');
  page.emit('tray://dnd', { label: null });
  await run(100);
  assert.deepEqual(bar(), unreachable, 'after a routine update');
});

// The list a start reads while the keychain is silent lacks the saved
// sessions: the status line says why for as long as the lists say so, and
// when the keychain hands the session over late, the chat on screen loads
// again with it.
test('a start while the keychain is silent says so until it answers, and the chat then gets the session', async () => {
  const signedOut = workspace('alpha', { accessToken: null, refreshToken: null, userId: null, username: null });
  const saved = workspace('alpha');
  let list = { activeId: saved.id, workspaces: [signedOut], keychainAnswering: false };
  const page = await startedPage({ workspaces: [signedOut], rows: { getWorkspaces: () => structuredClone(list) } });
  const sessions = () => page.posted.filter((p) => p.message.type === 'MURVEL_APP:restoreSession')
    .map((p) => p.message.payload.accessToken ?? null);
  assert.deepEqual(sessions(), [null]);
  assert.equal(page.text('status-text'), S.KEYCHAIN_NOT_ANSWERING_TEXT);
  page.advance(60_000);
  page.emit('tray://dnd', { label: null });
  await settle(10);
  assert.equal(page.text('status-text'), S.KEYCHAIN_NOT_ANSWERING_TEXT, 'held while it does not answer');

  const shown = page.frame;
  list = { activeId: saved.id, workspaces: [saved], keychainAnswering: true };
  page.emit('shell://session-updated', null);
  await settle(10);
  assert.notEqual(page.frame, shown, 'the chat loads again');
  page.loadFrame();
  await settle(10);
  assert.deepEqual(sessions(), [null, saved.accessToken], 'the chat loads again with the session');
  assert.equal(page.text('status-text'), 'Connected · ALPHA');
  // A session that another window saved for a chat that has one already
  // does not load it again.
  const again = page.frame;
  page.emit('shell://session-updated', null);
  await settle(10);
  assert.equal(page.frame, again);
  assert.deepEqual(sessions(), [null, saved.accessToken]);
});

// Another window's sign-in reaches the page as the same event; with the
// keychain answering all along, the chat on screen keeps its page.
test('a sign-in saved by another window while the keychain answers does not load the chat again', async () => {
  const signedOut = workspace('alpha', { accessToken: null, refreshToken: null, userId: null, username: null });
  const saved = workspace('alpha');
  let list = { activeId: saved.id, workspaces: [signedOut], keychainAnswering: true };
  const page = await startedPage({ workspaces: [signedOut], rows: { getWorkspaces: () => structuredClone(list) } });
  const shown = page.frame;
  list = { activeId: saved.id, workspaces: [saved], keychainAnswering: true };
  page.emit('shell://session-updated', null);
  await settle(10);
  assert.equal(page.frame, shown, 'the chat keeps its page');
  assert.notEqual(page.text('status-text'), S.KEYCHAIN_NOT_ANSWERING_TEXT);
});

// A chat in another window that signs in without end sends a notice per
// sign-in: the page reads the list once at a time, and of the notices that
// come meanwhile only one waits; that read holds the last sign-in.
test('sessions saved elsewhere: one list read at a time, at most one waiting, and the last read has the last sign-in', async () => {
  let token = 'first';
  let held = false;
  const holds = [];
  const page = await startedPage({
    rows: {
      // Read when called; answered when the test says so once `held`.
      getWorkspaces: () => {
        const answer = { activeId: 'id-alpha', workspaces: [workspace('alpha', { refreshToken: token })], keychainAnswering: true };
        return held ? new Promise((resolve) => holds.push(() => resolve(answer))) : answer;
      },
    },
  });
  const reads = () => page.named('getWorkspaces').length;
  held = true;
  const before = reads();
  for (let i = 0; i < 50; i++) {
    token = `r${i}`;
    page.emit('shell://session-updated', null);
  }
  await settle(10);
  assert.equal(reads() - before, 1, 'one read under way');
  holds.shift()();
  await settle(10);
  assert.equal(reads() - before, 2, 'then the one that waited');
  token = 'last';
  holds.shift()();
  await settle(10);
  assert.equal(reads() - before, 2, 'and no more');
  assert.equal(page.pageState.workspaces[0].refreshToken, 'r49', 'the read after the notices holds the last sign-in');
});
