// The quick switcher: its local entries by state, filtering and order, the
// debounced search round trip with the frame, keys in its input, running an
// entry in a new window, and the rows it draws (over the shipped document).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeTimers, lightDom, settle, type } from './page-kit.mjs';

const P = await importTs('www/src/main/palette.ts');
const SV = await importTs('www/murvel-app-shared/shell-view.ts');

const DEFAULT_ORIGIN = 'http://127.0.0.1:7100';
const ws = (id, more = {}) => ({ id, name: id.toUpperCase(), linkCode: `${id}-code`, baseUrl: DEFAULT_ORIGIN, ...more });

// Every action records its call; `a.calls` lists them in order.
function recordingActions() {
  const calls = [];
  const names = ['switchWorkspace', 'openAddDialog', 'openFindDialog', 'openAccount', 'backToChat', 'backToChatIfAccount',
    'reloadWorkspace', 'copyLink', 'openExternal', 'logoutWorkspace', 'setShellThemePreference', 'setNotificationsOn',
    'toggleWidget', 'checkForDesktopUpdate', 'postToFrame'];
  const a = Object.fromEntries(names.map((n) => [n, (...args) => calls.push([n, ...args.map((x) => (x && x.id ? x.id : x))])]));
  return Object.assign(a, { calls });
}

const baseInputs = {
  workspaces: [ws('a'), ws('b')],
  activeId: 'a',
  defaultOrigin: DEFAULT_ORIGIN,
  isMac: false,
  onAccount: false,
  effectiveTheme: 'light',
  notificationsOn: true,
  linkSettingsUrl: (w) => (w.id === 'a' ? 'http://127.0.0.1:7100/my/chat-links/1/settings' : null),
};

test('paletteSource by state', async () => {
  const cases = [
    [{}, ['Add workspace', 'Find my chats by email', 'Your account — A', 'Reload A', 'Copy link — A', 'Open link settings — A',
      'Log out of A', 'Appearance: Dark', 'Turn notifications off', 'Mini chat window', 'Check for updates']],
    [{ activeId: null }, ['Add workspace', 'Find my chats by email', 'Appearance: Dark', 'Turn notifications off', 'Mini chat window', 'Check for updates']],
    [{ onAccount: true, activeId: 'b', effectiveTheme: 'dark', notificationsOn: false },
      ['Add workspace', 'Find my chats by email', 'Your account — B', 'Back to chats', 'Reload B', 'Copy link — B', 'Log out of B',
        'Appearance: Light', 'Turn notifications on', 'Mini chat window', 'Check for updates']],
  ];
  for (const [change, labels] of cases) {
    const a = recordingActions();
    const entries = P.paletteSource({ ...baseInputs, ...change }, a);
    assert.deepEqual(entries.filter((e) => e.group === 'Workspaces').map((e) => e.label), ['A', 'B']);
    assert.deepEqual(entries.filter((e) => e.group === 'Actions').map((e) => e.label), labels, JSON.stringify(change));
    for (const e of entries) e.run();
    assert.ok(a.calls.length === entries.length);
  }
  const a = recordingActions();
  const entries = P.paletteSource({ ...baseInputs, isMac: false }, a);
  const byLabel = Object.fromEntries(entries.map((e) => [e.label, e]));
  assert.equal(byLabel['Add workspace'].kbd, 'Ctrl+Shift+A');
  assert.equal(byLabel['Mini chat window'].kbd, 'Ctrl+Shift+L');
  assert.equal(byLabel['Open link settings — A'].kbd, 'Ctrl+,');
  byLabel['Appearance: Dark'].run();
  byLabel['Turn notifications off'].run();
  byLabel['Check for updates'].run();
  byLabel['Open link settings — A'].run();
  byLabel['Your account — A'].run();
  assert.deepEqual(a.calls, [['setShellThemePreference', 'dark'], ['setNotificationsOn', false], ['checkForDesktopUpdate', true],
    ['openExternal', 'http://127.0.0.1:7100/my/chat-links/1/settings'], ['openAccount', '/my']]);
  assert.equal(P.paletteSource({ ...baseInputs, isMac: true }, a).find((e) => e.label === 'Add workspace').kbd, '⇧⌘A');

  // Workspaces: sub with the host only off the default origin, unread counts,
  // key hints for the first nine.
  const many = Array.from({ length: 11 }, (_, i) => ws(`w${i}`, { unreadCount: i }));
  many[1].baseUrl = 'http://127.0.0.1:7201/';
  const rows = P.paletteSource({ ...baseInputs, workspaces: many, activeId: null }, a).filter((e) => e.group === 'Workspaces');
  assert.deepEqual(rows.map((e) => [e.sub, e.count, e.kbd]).slice(0, 3), [
    ['/in/w0-code', undefined, 'Ctrl+1'], ['127.0.0.1:7201/in/w1-code', '1', 'Ctrl+2'], ['/in/w2-code', '2', 'Ctrl+3']]);
  assert.deepEqual(rows.slice(8).map((e) => e.kbd), ['Ctrl+9', undefined, undefined]);
  rows[2].run();
  assert.deepEqual(a.calls.at(-1), ['switchWorkspace', 'w2']);
});

const MARKUP = `<dialog id="quick-switcher"><input id="palette-input"><div id="palette-list"></div><span id="palette-scope"></span></dialog>
  <iframe id="chat-frame"></iframe>`;

// The palette over a light document with hand-driven timers and a frame
// whose readiness and account mode the test sets.
async function rig({ workspaces = [ws('a'), ws('b'), ws('c')], activeId = 'a', widgetShowing = false, widgetFails = false } = {}) {
  const { document, window } = await lightDom(MARKUP);
  const dialog = document.getElementById('quick-switcher');
  dialog.open = false;
  dialog.showModal = () => { dialog.open = true; };
  dialog.close = () => { dialog.open = false; };
  let focused = null;
  const input = document.getElementById('palette-input');
  input.focus = () => { focused = input; };
  const timers = fakeTimers();
  const a = recordingActions();
  const frame = { ready: true, onAccount: false };
  let clock = 1_700_000_000_000;
  let widget = widgetShowing;
  const widgetCalls = [];
  const state = { workspaces, activeId };
  const palette = P.createPalette({
    state,
    elements: { dialog, input, list: document.getElementById('palette-list'), scope: document.getElementById('palette-scope') },
    inputs: () => ({ defaultOrigin: DEFAULT_ORIGIN, isMac: false, onAccount: frame.onAccount, effectiveTheme: 'light', notificationsOn: true, linkSettingsUrl: () => null }),
    actions: a,
    frameReady: () => frame.ready,
    frameOnAccount: () => frame.onAccount,
    toggleWidget: async () => {
      widgetCalls.push(widget);
      if (widgetFails) throw 'window error';
      widget = !widget;
      return widget;
    },
    render: SV.renderPalette,
    activeElement: () => ({ focus: () => { focused = 'before'; } }),
    now: () => clock,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
  });
  palette.setupPalette();
  const posts = () => a.calls.filter((c) => c[0] === 'postToFrame').map((c) => c.slice(1));
  const key = (k, mods = {}) => {
    const e = new window.Event('keydown');
    Object.assign(e, { key: k, ctrlKey: false, metaKey: false, ...mods });
    input.dispatchEvent(e);
    return e;
  };
  return {
    document, window, dialog, input, timers, a, frame, palette, state, posts, key, widgetCalls,
    tick: (ms) => { clock += ms; timers.advance(ms); },
    focused: () => focused,
    widget: () => widget,
    labels: () => palette.entries().map((e) => e.label),
    selected: () => document.querySelector('[aria-selected="true"]')?.id ?? null,
  };
}

test('filterPalette: groups in order, scope text, selection clamped', async () => {
  const r = await rig();
  r.palette.openPalette();
  assert.equal(r.dialog.open, true);
  assert.equal(r.focused(), r.input);
  assert.deepEqual(r.labels().slice(0, 3), ['A', 'B', 'C']);
  assert.equal(r.input.getAttribute('aria-activedescendant'), 'palette-opt-0');

  // Move to the last row, then narrow the list: the selection stays in range.
  r.key('ArrowUp');
  const last = r.palette.entries().length - 1;
  assert.equal(r.selected(), `palette-opt-${last}`);
  r.input.value = 'zzz';
  r.palette.filterPalette();
  assert.equal(r.palette.entries().length, 0);
  assert.equal(r.palette.index(), 0);
  assert.equal(r.input.hasAttribute('aria-activedescendant'), false);
  assert.equal(r.document.querySelector('.palette__empty').textContent, 'No conversation, workspace or action matches.');

  // The answer's rows come first, then workspaces, then its actions, then ours.
  type(r.input, 'b ');
  type(r.input, 'Bo');
  r.tick(220);
  const [, { requestId }] = r.posts().at(-1);
  r.palette.onFrameSearchResults({ requestId, linkName: 'Acme', items: [
    { conversationId: 'c1', name: 'Bob', type: 'direct' },
    { conversationId: 'c2', name: 'Bobby', type: 'direct', linkName: 'Makers' },
  ], actions: [{ id: 'go:x', label: 'Book a room' }] });
  assert.deepEqual(r.palette.entries().map((e) => [e.group, e.label, e.badge]), [
    ['Conversations · all links', 'Bob', 'Acme'], ['Conversations · all links', 'Bobby', 'Makers'], ['Actions', 'Book a room', undefined],
  ]);
  r.state.workspaces.push(ws('bob'));
  r.palette.filterPalette(true);
  assert.deepEqual(r.palette.entries().map((e) => e.group), ['Conversations · all links', 'Conversations · all links', 'Workspaces', 'Actions']);
  assert.equal(r.document.getElementById('palette-scope').textContent, 'searching 4 links');
});

test('the scope line counts every saved link, whether or not the chat can be asked now', async () => {
  const cases = [
    // [what, rig options, frame, scope, the chat asked]
    ['three links, the active chat ready', {}, { ready: true, onAccount: false }, 'searching 3 links', true],
    ['one link', { workspaces: [ws('a')] }, { ready: true, onAccount: false }, 'searching 1 link', true],
    ['no link', { workspaces: [], activeId: null }, { ready: true, onAccount: false }, 'searching 0 links', false],
    ['the chat still loading', {}, { ready: false, onAccount: false }, 'searching 3 links', false],
    ['the account pages shown', {}, { ready: true, onAccount: true }, 'searching 3 links', false],
    ['no workspace active', { activeId: null }, { ready: true, onAccount: false }, 'searching 3 links', false],
  ];
  for (const [what, options, frame, scope, asked] of cases) {
    const r = await rig(options);
    Object.assign(r.frame, frame);
    r.palette.openPalette();
    assert.equal(r.document.getElementById('palette-scope').textContent, scope, what);
    type(r.input, 'Bo');
    r.tick(220);
    assert.equal(r.posts().length, asked ? 1 : 0, `${what}: asked the chat`);
    assert.equal(r.document.getElementById('palette-scope').textContent, scope, `${what}: after typing`);
  }
});

test('requestFrameSearch: debounce, conditions, stale answers, wrapping arrows', async () => {
  const r = await rig();
  r.palette.openPalette();
  type(r.input, 'b');
  r.tick(1000);
  assert.deepEqual(r.posts(), [], 'one character sends nothing');
  assert.deepEqual(r.labels().slice(0, 1), ['B']);

  type(r.input, 'bo');
  r.tick(200);
  type(r.input, 'bob');
  r.tick(219);
  assert.deepEqual(r.posts(), []);
  r.tick(1);
  assert.equal(r.posts().length, 1, 'one request 220 ms after the last key');
  const [method, { q, requestId }] = r.posts()[0];
  assert.equal(method, 'searchConversations');
  assert.equal(q, 'bob');
  assert.match(requestId, /^qs_[0-9a-z]+$/);

  // An answer to an older id is dropped; the current one is taken.
  r.palette.onFrameSearchResults({ requestId: 'qs_old', items: [{ conversationId: 'old', name: 'Old' }] });
  assert.equal(r.palette.search().rows.length, 0);
  r.palette.onFrameSearchResults({ requestId, items: [{ conversationId: 'c1', name: 'Bobby' }] });
  assert.deepEqual(r.labels()[0], 'Bobby');

  // A new query drops the rows at once; the late answer to the old id stays out.
  type(r.input, 'bobx');
  assert.equal(r.labels().includes('Bobby'), false);
  r.tick(220);
  const second = r.posts()[1][1].requestId;
  assert.notEqual(second, requestId);
  r.palette.onFrameSearchResults({ requestId, items: [{ conversationId: 'c1', name: 'Bobby' }] });
  assert.equal(r.palette.search().rows.length, 0);

  // Not ready, account mode, nothing active: the search state is cleared and
  // nothing goes out; an answer after that is ignored.
  for (const change of [() => { r.frame.ready = false; }, () => { r.frame.onAccount = true; }, () => { r.state.activeId = null; }]) {
    r.frame.ready = true;
    r.frame.onAccount = false;
    r.state.activeId = 'a';
    type(r.input, 'bo');
    r.tick(220);
    const sent = r.posts().length;
    change();
    type(r.input, 'bob');
    r.tick(1000);
    assert.equal(r.posts().length, sent);
    assert.deepEqual(r.palette.search(), { query: null, requestId: null, rows: [], actions: [], timer: null });
    r.palette.onFrameSearchResults({ requestId: null, items: [{ conversationId: 'c1', name: 'x' }] });
    assert.equal(r.palette.search().rows.length, 0);
  }

  // Arrows wrap at both ends.
  r.state.activeId = 'a';
  type(r.input, '');
  const n = r.palette.entries().length;
  r.key('ArrowUp');
  assert.equal(r.palette.index(), n - 1);
  assert.equal(r.key('ArrowDown').defaultPrevented, true);
  assert.equal(r.palette.index(), 0);
  r.key('ArrowDown');
  assert.equal(r.selected(), 'palette-opt-1');
});

test('running entries: Enter, Ctrl+Enter keeps the mini window shown, clicks, Escape and the backdrop', async () => {
  for (const showing of [false, true]) {
    const r = await rig({ widgetShowing: showing });
    r.palette.openPalette();
    r.key('ArrowDown');
    r.key('Enter', { ctrlKey: true });
    await settle();
    assert.equal(r.dialog.open, false);
    assert.equal(r.focused(), 'before', 'the focus goes back');
    assert.deepEqual(r.a.calls.at(-1), ['switchWorkspace', 'b']);
    assert.equal(r.widget(), true, `mini window shown (was ${showing})`);
    assert.equal(r.widgetCalls.length, showing ? 2 : 1);
  }
  // An action in a new window toggles nothing; a failing toggle is ignored.
  const r = await rig({ widgetFails: true });
  r.palette.openPalette();
  type(r.input, 'reload');
  r.key('Enter', { metaKey: true });
  assert.deepEqual(r.a.calls.at(-1), ['reloadWorkspace', 'a']);
  assert.equal(r.widgetCalls.length, 0);
  r.palette.openPalette();
  type(r.input, 'bo');
  r.tick(220);
  const { requestId } = r.posts().at(-1)[1];
  r.palette.onFrameSearchResults({ requestId, items: [{ kind: 'message', conversationId: 'c1', messageId: 'm1', parentMessageId: 'p1', name: 'Bob' }] });
  r.key('Enter', { ctrlKey: true });
  await settle();
  assert.deepEqual(r.a.calls.slice(-2), [['backToChatIfAccount'], ['postToFrame', 'openSearchResult', { kind: 'message', conversationId: 'c1', messageId: 'm1', parentMessageId: 'p1' }]]);
  assert.equal(r.widgetCalls.length, 1);

  // A click on a row runs it (never in a new window); Escape and the backdrop close.
  r.palette.openPalette();
  r.document.getElementById('palette-opt-2').querySelector('strong').dispatchEvent(new r.window.Event('click', { bubbles: true }));
  assert.deepEqual(r.a.calls.at(-1), ['switchWorkspace', 'c']);
  r.palette.openPalette();
  r.key('Escape');
  assert.equal(r.dialog.open, false);
  r.palette.openPalette();
  r.dialog.dispatchEvent(new r.window.Event('click'));
  assert.equal(r.dialog.open, false);
  // Opening twice does nothing the second time.
  r.palette.openPalette();
  type(r.input, 'x');
  r.palette.openPalette();
  assert.equal(r.input.value, 'x');
});

test('renderPalette draws headings, rows, marks and the right end as text', async () => {
  const { document } = await lightDom('<div id="palette-list"></div>');
  const list = document.getElementById('palette-list');
  const a = recordingActions();
  const rows = [
    { kind: 'message', conversationId: 'c1', messageId: 'm1', parentMessageId: null, name: '<b>Bob</b> Smith', snippet: 'say <i>hi</i> to bob', type: 'direct', linkName: 'Acme' },
    { kind: 'conversation', conversationId: 'c2', messageId: null, parentMessageId: null, name: 'Town Square', snippet: '', type: 'public-channel', linkName: '' },
  ];
  const entries = [
    ...P.conversationEntries(rows, [], 'BOB', a),
    { group: 'Workspaces', label: 'A', sub: '/in/a', count: '3', kbd: 'Ctrl+1', ws: ws('a', { kind: 'team' }), run() {} },
    { group: 'Actions', label: 'Add workspace', kbd: 'Ctrl+Shift+A', run() {} },
    { group: 'Actions', label: 'Check for updates', run() {} },
  ];
  SV.renderPalette(list, entries, 1);
  assert.deepEqual([...list.querySelectorAll('.palette__group')].map((h) => [h.textContent, h.getAttribute('role')]), [
    ['Conversations · all links', 'presentation'], ['Workspaces', 'presentation'], ['Actions', 'presentation']]);
  const items = [...list.querySelectorAll('.palette__item')];
  assert.deepEqual(items.map((i) => [i.id, i.getAttribute('role'), i.getAttribute('aria-selected'), i.getAttribute('data-index')]), [
    ['palette-opt-0', 'option', 'false', '0'], ['palette-opt-1', 'option', 'true', '1'], ['palette-opt-2', 'option', 'false', '2'],
    ['palette-opt-3', 'option', 'false', '3'], ['palette-opt-4', 'option', 'false', '4']]);
  // A message: initials, the quoted snippet with its marks, the link name at the right.
  const [msg, conv, wsRow, add, upd] = items;
  assert.equal(msg.querySelector('.avatar').textContent, '<S');
  assert.equal(msg.querySelector('.avatar').getAttribute('aria-hidden'), 'true');
  assert.equal(msg.querySelector('strong').textContent, '<b>Bob</b> Smith');
  assert.equal(msg.querySelector('b, i'), null, 'chat text never becomes markup');
  assert.equal(msg.querySelector('.muted').textContent, ' — “say <i>hi</i> to bob”');
  assert.deepEqual([...msg.querySelectorAll('mark')].map((m) => m.textContent), ['bob']);
  assert.equal(msg.lastElementChild.className, 'palette__badge');
  assert.equal(msg.lastElementChild.textContent, 'Acme');
  // A channel: "#" in a group avatar, its type unquoted, an empty right end.
  assert.equal(conv.querySelector('.avatar').className, 'avatar avatar--group');
  assert.equal(conv.querySelector('.avatar').textContent, '#');
  assert.equal(conv.querySelector('.muted').textContent, ' — public-channel');
  assert.equal(conv.lastElementChild.tagName, 'SPAN');
  assert.equal(conv.lastElementChild.textContent, '');
  // A workspace: its badge, the sub text, the unread count before the key hint.
  assert.equal(wsRow.querySelector('.tile').getAttribute('data-kind'), 'team');
  assert.equal(wsRow.querySelector('.muted').textContent, ' — /in/a');
  assert.equal(wsRow.lastElementChild.className, 'tile__count palette__count');
  assert.equal(wsRow.lastElementChild.textContent, '3');
  // Actions: the bolt icon, the key hint or an empty end.
  assert.equal(add.querySelector('svg.icon path').getAttribute('d'), 'M13 2 4 14h7l-1 8 9-12h-7Z');
  assert.equal(add.querySelector('svg').getAttribute('viewBox'), '0 0 24 24');
  assert.equal(add.lastElementChild.className, 'kbd');
  assert.equal(add.lastElementChild.textContent, 'Ctrl+Shift+A');
  assert.equal(upd.lastElementChild.textContent, '');

  // A conversation with no type reads "chat"; a direct one has initials.
  const plain = P.conversationEntries([{ ...rows[1], type: '', name: 'x y' }], [], 'x', a)[0];
  assert.deepEqual([plain.parts, plain.avatarGroup, plain.quote], [[{ text: 'chat', mark: false }], false, false]);

  SV.renderPalette(list, [], 0);
  assert.equal(list.children.length, 1);
  assert.equal(list.firstElementChild.className, 'palette__empty');
});
