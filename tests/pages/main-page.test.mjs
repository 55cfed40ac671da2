// The main page as its entry composes it: the start-up's steps in the order
// the page runs them, and what only the composed page shows (the hand-over
// before waiting links, the shell-state push, the theme copy).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { BASE, mainPage, settle, startedPage, workspace } from './main-page-rig.mjs';

// Asserts that `marks` occur in the log in this order (other marks between them).
function assertInOrder(log, marks) {
  let at = -1;
  for (const m of marks) {
    const next = log.indexOf(m, at + 1);
    assert.ok(next > at, `"${m}" after "${marks[marks.indexOf(m) - 1]}"\nlog:\n${log.join('\n')}`);
    at = next;
  }
}

test('start-up: every step, in the order the page runs them', async () => {
  let titleAtLoad = null;
  const page = await mainPage({
    settings: { MURVEL_UPDATE_ENDPOINT: 'https://updates.example' },
    rows: {
      getWorkspaces: () => {
        titleAtLoad = page.document.title;
        return { activeId: 'id-alpha', workspaces: [workspace('alpha')] };
      },
    },
  });
  const check = page.log.length;
  await page.start();
  assertInOrder(page.log.slice(check), [
    'window theme ', // 1: the shell theme
    'listen #chat-frame load', 'listen #chat-frame error', // 3: the frame's listeners
    'listen #first-run-form submit', 'listen #add-workspace-form submit', // 4: the add forms
    'listen #palette-input input', // 5: the quick switcher
    'listen #status-form submit', // 6: the status dialog
    'listen #shortcut-form submit', // 7: the shortcut dialog
    'listen #find-chats-form submit', // 8: find my chats
    'listen #btn-update-restart click', // 9: the update banner
    'command getWorkspaces', // 10: the list, awaited
    'storage get murvel-notify-sync', // 11: the level sync state
    'emit active id-alpha', 'http GET /in/alpha', // 12: redraw: the broadcast, the chat's link check
    // 13, 14 and 24 wait for the chat (below)
    'command autostartGet', // 15: start at login
    'listen #btn-quick-switch click', 'listen #btn-retry-load click', 'listen #clear-data-dialog close', // 16: buttons
    'listen window online', 'listen window offline', // 17: connectivity
    'listen #btn-maximize click', // 18: window buttons
    'listen document keydown', // 19: keys
    'listen window message', // 20: one listener, the diagnostic log before the router
    'event tray://open-workspace', 'event tray://check-updates', 'event tray://set-status', 'event tray://status-custom',
    'event tray://shortcut-settings', 'event shortcut://quick-switcher', 'event shell://session-updated',
    'event shell://notes', 'command takeShellNotes', 'event tray://dnd', 'event tray://autostart', // 22: native events, the notes once
    'interval 60000', // 23: the refresh loop
    'update check', // 25
  ]);
  assert.equal(titleAtLoad, 'Tarnivelle-C', '2: the app name before the list');
  assert.equal(page.named('takeShellNotes').length, 1);
  // 21: deep links are followed, and the start URLs asked for, before any frame can load.
  await settle();
  assertInOrder(page.log, ['update check', 'event deep-link://new-url', 'deep links']);
  assert.equal(page.frame.getAttribute('src'), `${BASE}/in/alpha/app/embed/chat?theme=system&app=1`);
  // Until the chat shows, its link check is all the page asks of a service;
  // the media question and the splash's fade wait too, and so does the
  // loading view, which the splash covers.
  assert.deepEqual(page.log.filter((m) => m.startsWith('http')), ['http GET /in/alpha']);
  assert.ok(!page.el('splash-screen').classList.contains('splash--hidden'));
  assert.equal(page.el('loading-state').hidden, true);
  for (const waits of ['storage get murvel-media-primed', 'listen #splash-screen transitionend', 'listen window focus']) {
    assert.ok(!page.log.includes(waits), `${waits} before the chat`);
  }
  // 13: the user's links, with the focus listener; 24: the splash; 14:
  // media priming, once the chat has shown for a while and a second after
  // the user's links were answered.
  const shown = page.log.length;
  page.loadFrame();
  await settle();
  assert.ok(!page.log.slice(shown).includes('http GET /api/v1/chat-users/me/links'), 'loaded, but without its session yet');
  page.chatReady();
  await settle();
  assertInOrder(page.log.slice(shown), ['http GET /api/v1/chat-users/me/links', 'listen window focus']);
  assert.ok(page.log.slice(shown).includes('listen #splash-screen transitionend'));
  assert.ok(page.el('splash-screen').classList.contains('splash--hidden'));
  for (const ms of [2_999, 1, 999]) {
    page.advance(ms);
    await settle();
    assert.ok(!page.log.includes('storage get murvel-media-primed'));
  }
  page.advance(1);
  await settle();
  assert.ok(page.log.includes('storage get murvel-media-primed'));
});

test('the media question comes 3 s after the chat shows, once the start-up\'s background requests are over and a second after', async () => {
  const asked = [];
  const page = await mainPage({
    workspaces: ['alpha', 'beta', 'gamma'].map((code, i) => workspace(code, { lastActiveAt: 10 - i })),
    media: { getUserMedia: async (c) => (asked.push(c), { getTracks: () => [] }) },
  });
  page.hold('/api/v1/chat-users/me/links');
  await page.start();
  await settle(10);
  page.loadFrame();
  page.chatReady();
  await settle(10);
  const links = () => page.log.filter((m) => m === 'http GET /api/v1/chat-users/me/links').length;
  assert.equal(links(), 2, 'two of the three accounts\' links at once');
  page.advance(3_000);
  await settle(10);
  assert.deepEqual(asked, [], 'the third request goes first');
  page.release('/api/v1/chat-users/me/links');
  await settle(10);
  assert.equal(links(), 3);
  // The sync's own work ends with its requests: the question keeps clear of it.
  assert.deepEqual(asked, [], 'not as the requests end');
  page.advance(999);
  await settle(10);
  assert.deepEqual(asked, []);
  page.advance(1);
  await settle(10);
  assert.deepEqual(asked, [{ audio: true, video: true }]);
});

test('links that wait for the frame go to it only after its hand-over, also when the hand-over first renews the session', async () => {
  const conv = 'c0ffee0123456789abcdef01';
  const links = [`murvel://chat/alpha/${conv}`, 'murvel://vorn/room-9?link=alpha'];
  for (const [what, expiresIn, ready] of [['renewed first', 3_000, false], ['renewed first, "ready" before the load', 3_000, true], ['fresh token', 3_600_000, true]]) {
    const page = await mainPage({
      workspaces: [workspace('alpha', { tokenExpiresAt: 1_000_000 + expiresIn })],
      deepLinks: links,
      http: { '/api/v1/chat-users/refresh-token': [200, { accessToken: 'renewed', refreshToken: 'r2', expireInSeconds: 3600, userId: 'u', username: 'ann' }] },
    });
    page.hold('/api/v1/chat-users/refresh-token');
    await page.start();
    await settle(10);
    if (ready) page.fromFrame('ready');
    page.loadFrame();
    await settle(10);
    page.release('/api/v1/chat-users/refresh-token');
    await settle(10);
    assert.deepEqual(page.types().filter((t) => t !== 'workspaces' && t !== 'appMenu' && t !== 'theme'),
      ['init', 'restoreSession', 'openSearchResult', 'vornJoin'], what);
    assert.deepEqual(page.posted.find((p) => p.message.type === 'MURVEL_APP:openSearchResult').message.payload, { kind: 'conversation', conversationId: conv });
    if (expiresIn === 3_000) assert.equal(page.posted[1].message.payload.accessToken, 'renewed', what);
  }
});

test('media priming: asked once per installation, marked whatever the answer', async () => {
  const { primeMediaPermissions } = await importTs('www/src/main/shell.ts');
  const storageOf = (initial, { readThrows = false } = {}) => {
    const map = new Map(Object.entries(initial));
    return {
      map,
      getItem: (k) => {
        if (readThrows) throw new Error('storage off');
        return map.has(k) ? map.get(k) : null;
      },
      setItem: (k, v) => map.set(k, v),
    };
  };
  const mediaOf = (answer) => {
    const m = { asked: [], stopped: 0 };
    if (answer === 'none') return { m, media: null };
    m.getUserMedia = async (c) => {
      m.asked.push(c);
      if (answer === 'refused') throw new Error('NotAllowedError');
      return { getTracks: () => [{ stop: () => m.stopped++ }, { stop: () => m.stopped++ }] };
    };
    return { m, media: m };
  };
  const cases = [
    // [what, stored, media answer, storage read throws, asked, tracks stopped, mark after]
    ['already marked', { 'murvel-media-primed': '1' }, 'granted', false, 0, 0, '1'],
    ['no capture support', {}, 'none', false, 0, 0, null],
    ['granted', {}, 'granted', false, 1, 2, '1'],
    ['refused', {}, 'refused', false, 1, 0, '1'],
    ['storage read throws', {}, 'granted', true, 0, 0, null],
  ];
  for (const [what, stored, answer, readThrows, asked, stopped, mark] of cases) {
    const storage = storageOf(stored, { readThrows });
    const { m, media } = mediaOf(answer);
    await primeMediaPermissions(storage, media);
    assert.equal(m.asked.length, asked, `${what}: asked`);
    if (asked) assert.deepEqual(m.asked[0], { audio: true, video: true }, what);
    assert.equal(m.stopped, stopped, `${what}: tracks stopped`);
    assert.equal(storage.map.get('murvel-media-primed') ?? null, mark, `${what}: mark`);
  }
});

test('a start with saved workspaces never lays out the first-run view under the splash', async () => {
  // Drawn under the splash, the view's fonts were looked up before the page's
  // script could run, on the way to the first chat.
  const page = await mainPage({ workspaces: [workspace('alpha')] });
  assert.equal(page.el('empty-state').hidden, true, 'before the page runs');
  page.hold('/in/alpha');
  void page.start();
  await settle(10);
  assert.equal(page.el('empty-state').hidden, true, 'while the chat is checked and loads');
  page.release('/in/alpha');
  await settle(10);
  page.loadFrame();
  await settle(10);
  assert.equal(page.el('empty-state').hidden, true, 'with the chat shown');
});

test('the first-run view opens with the focus in its link field', async () => {
  const page = await startedPage({ workspaces: [] });
  assert.equal(page.el('empty-state').hidden, false);
  assert.equal(page.document.activeElement?.id, 'input-first-link');
});

test('the active-workspace broadcast goes out only when the active workspace changes', async () => {
  const empty = await startedPage({ workspaces: [] });
  assert.deepEqual(empty.emitted, [], 'an empty profile emits nothing');
  assert.equal(empty.el('empty-state').hidden, false);

  const page = await startedPage({ workspaces: [workspace('alpha'), workspace('beta')], rows: { removeWorkspace: null } });
  assert.deepEqual(page.emitted, ['id-alpha']);
  // Beta, not the active one, removed through its dialog.
  const dialog = page.el('remove-link-dialog');
  dialog.dataset.id = 'id-beta';
  dialog.returnValue = 'confirm';
  dialog.dispatchEvent(new page.window.Event('close'));
  await settle(10);
  assert.deepEqual(page.named('removeWorkspace'), [{ id: 'id-beta' }]);
  assert.deepEqual(page.pageState.workspaces.map((w) => w.id), ['id-alpha']);
  assert.deepEqual(page.emitted, ['id-alpha'], 'the mini window is not told again');
});

test('"sessionReady" on a ready frame: one shell push, the rail\'s workspaces (its own service\'s) then the app menu', async () => {
  const elsewhere = workspace('gamma', { baseUrl: 'http://127.0.0.1:7200' });
  const page = await startedPage({ workspaces: [workspace('alpha'), elsewhere, workspace('beta')] });
  page.advance(100);
  await settle();
  page.posted.length = 0;
  page.fromFrame('sessionReady', { linkCode: 'alpha' });
  page.advance(30);
  assert.deepEqual(page.types(), ['workspaces', 'appMenu']);
  assert.deepEqual(page.posted[0].message.payload.items.map((t) => [t.linkCode, t.current]), [['alpha', true], ['beta', false]]);
});

test('"onThemeLoaded" with a colour: the active workspace takes it, the others keep theirs', async () => {
  const page = await startedPage({ workspaces: [workspace('alpha'), workspace('beta', { primaryColor: '#112233' })] });
  page.fromFrame('onThemeLoaded', { primaryColor: '#D2400B', mode: 'dark', themeMode: 'dark' });
  await settle();
  assert.deepEqual(page.pageState.workspaces.map((w) => [w.id, w.primaryColor]), [['id-alpha', '#D2400B'], ['id-beta', '#112233']]);
  assert.deepEqual(page.named('themeLoaded'), [{ primaryColor: '#D2400B' }]);
});

test('a calendar hand-back while the account pages show: back to the chat, posted once its session is ready', async () => {
  const code = 'k'.repeat(24);
  const page = await startedPage();
  // The chat starts the calendar sign-in, then shows the account pages.
  const { UNIVERSAL_LINK_HOSTS } = await importTs('www/murvel-app-shared/constants.ts');
  page.fromFrame('openExternal', { url: `https://${UNIVERSAL_LINK_HOSTS[0]}/api/v1/calendar-sync/start` });
  page.fromFrame('openExternal', { url: `${BASE}/my/settings` });
  await settle();
  assert.match(page.frame.getAttribute('src'), /\/my\/settings\?/);
  page.loadFrame();
  await settle(10);
  page.emit('deep-link://new-url', [`tarnivelle://calendar-sync/done?code=${code}`]);
  await settle(10);
  assert.match(page.frame.getAttribute('src'), /\/in\/alpha\/app\/embed\/chat\?/, 'back to the chat');
  page.loadFrame();
  await settle(10);
  assert.ok(!page.types().includes('calendarSyncDone'), 'not before the chat has its session');
  page.fromFrame('sessionReady', { linkCode: 'alpha' });
  await settle();
  const done = page.posted.filter((p) => p.message.type === 'MURVEL_APP:calendarSyncDone');
  assert.deepEqual(done.map((p) => p.message.payload), [{ code }]);
  assert.ok(page.types().lastIndexOf('calendarSyncDone') > page.types().lastIndexOf('init'));
});

test('the start-up takes the shell notes once: a sign-out a pop-out asked for meanwhile is carried out', async () => {
  let notes = [{ kind: 'signOutRequested', id: 'id-alpha', linkCode: 'alpha' }];
  const page = await startedPage({
    rows: { takeShellNotes: () => { const n = notes; notes = []; return n; }, updateWorkspaceTokens: null },
  });
  assert.equal(page.named('takeShellNotes').length, 1);
  assert.deepEqual(page.named('updateWorkspaceTokens'), [{ id: 'id-alpha', accessToken: null, refreshToken: null, expireInSeconds: null }]);
  assert.equal(page.pageState.workspaces[0].accessToken, null);
  assert.equal(page.text('sr-announcer'), 'Logged out of ALPHA');
  assert.ok(page.requests.some((r) => r.path === '/api/v1/chat-users/logout'), 'the session revoked on the service');
});

// One reading of the frame's readiness: the status line, the user's status
// from the tray, the quick switcher's search and the shell-state push all
// wait for the hand-over, here held back by a renewal of the session.
test('the chat counts as there for the status, the tray\'s status, the search and the push only once it has had its hand-over', async () => {
  const page = await mainPage({
    workspaces: [workspace('alpha', { tokenExpiresAt: 1_000_000 + 3_000 })],
    http: { '/api/v1/chat-users/refresh-token': [200, { accessToken: 'renewed', refreshToken: 'r2', expireInSeconds: 3600 }] },
  });
  page.hold('/api/v1/chat-users/refresh-token');
  await page.start();
  await settle(10);
  page.loadFrame();
  await settle(10);
  const search = () => {
    page.emit('shortcut://quick-switcher');
    const input = page.el('palette-input');
    input.value = 'lunch';
    input.dispatchEvent(new page.window.Event('input'));
    page.advance(300);
  };
  page.advance(100);
  page.emit('tray://set-status', { state: 'away' });
  assert.equal(page.text('status-text'), 'Open a workspace to set your status');
  search();
  await settle();
  assert.deepEqual(page.types(), [], 'nothing reaches the chat before its hand-over');
  page.release('/api/v1/chat-users/refresh-token');
  await settle(10);
  assert.equal(page.text('status-text'), 'Connected \u00b7 ALPHA');
  page.advance(30);
  assert.deepEqual(page.types(), ['init', 'restoreSession', 'workspaces', 'appMenu']);
  page.emit('tray://set-status', { state: 'away' });
  page.el('quick-switcher').close();
  search();
  await settle();
  assert.deepEqual(page.types().slice(4), ['setStatus', 'searchConversations']);
});

test('a removal that fails loads the chat on screen again, and it is heard', async () => {
  const page = await startedPage({
    workspaces: [workspace('alpha'), workspace('beta')],
    rows: { removeWorkspace: new Error('Store error: disk full') },
  });
  const dialog = page.el('remove-link-dialog');
  dialog.dataset.id = 'id-alpha';
  dialog.returnValue = 'confirm';
  dialog.dispatchEvent(new page.window.Event('close'));
  await settle(10);
  assert.equal(page.text('status-text'), 'Failed to remove workspace');
  assert.deepEqual(page.pageState.workspaces.map((w) => w.id), ['id-alpha', 'id-beta']);
  assert.match(page.frame.getAttribute('src'), /\/in\/alpha\/app\/embed\/chat/);
  page.loadFrame();
  await settle(10);
  page.fromFrame('onUnreadChange', 4);
  await settle();
  assert.deepEqual(page.named('updateUnread').map((a) => [a.id, a.count]), [['id-alpha', 4]]);
  assert.equal(page.pageState.workspaces[0].unreadCount, 4);
});

// A burst of counts is written after a pause; a switch reads the stored
// record. A count still in its pause is stored before a switch starts, so a
// quick switch back finds it.
test('a quick switch back keeps the last count the chat reported', async () => {
  const page = await startedPage({ workspaces: [workspace('alpha'), workspace('beta')] });
  page.fromFrame('onUnreadChange', 5);
  page.fromFrame('onUnreadChange', 7);
  await settle();
  assert.deepEqual(page.named('updateUnread').map((a) => a.count), [5], 'the second waits out the pause');
  page.emit('tray://open-workspace', 'id-beta');
  await settle(10);
  page.advance(250);
  page.emit('tray://open-workspace', 'id-alpha');
  await settle(10);
  assert.equal(page.pageState.activeId, 'id-alpha');
  assert.equal(page.pageState.workspaces.find((w) => w.id === 'id-alpha').unreadCount, 7);
  assert.equal(page.state.workspaces.find((w) => w.id === 'id-alpha').unreadCount, 7, 'and stored');
});

test('a switch asked for while the active workspace is being removed is the one that shows: from the dialog and on "link not found"', async () => {
  let gone = false;
  const cases = [
    ['the remove dialog', (page) => {
      const dialog = page.el('remove-link-dialog');
      dialog.dataset.id = 'id-alpha';
      dialog.returnValue = 'confirm';
      dialog.dispatchEvent(new page.window.Event('close'));
    }],
    ['"link not found"', (page) => {
      gone = true;
      page.fromFrame('onLinkNotFound');
    }],
  ];
  for (const [what, remove] of cases) {
    // The native side answers in call order; the removal's answer waits.
    let last = Promise.resolve();
    const inOrder = (fn) => (args) => (last = last.then(() => fn(args)));
    let answerRemoval;
    const removal = new Promise((resolve) => (answerRemoval = resolve));
    const page = await startedPage({
      workspaces: [workspace('alpha', { lastActiveAt: 3 }), workspace('beta', { lastActiveAt: 2 }), workspace('gamma', { lastActiveAt: 1 })],
      http: { '/in/alpha': () => (gone ? [404, {}] : [200, {}]) },
      rows: {
        removeWorkspace: inOrder(async ({ id }) => {
          await removal;
          page.state.workspaces = page.state.workspaces.filter((w) => w.id !== id);
          page.state.activeId = page.state.workspaces[0]?.id ?? null;
        }),
        switchWorkspace: inOrder(({ id }) => {
          page.state.activeId = id;
          return { ...page.state.workspaces.find((w) => w.id === id) };
        }),
      },
    });
    page.fromFrame('ready');
    page.advance(1000);
    remove(page);
    await settle(10);
    assert.deepEqual(page.named('removeWorkspace'), [{ id: 'id-alpha' }], what);
    // The user opens gamma while the removal waits for its answer.
    page.emit('tray://open-workspace', 'id-gamma');
    await settle(10);
    answerRemoval();
    await settle(20);
    assert.equal(page.pageState.activeId, 'id-gamma', `${what}: the page shows gamma`);
    assert.equal(page.state.activeId, 'id-gamma', `${what}: and the native side has it active`);
    assert.deepEqual(page.named('switchWorkspace'), [{ id: 'id-gamma' }], `${what}: no move on to beta after it`);
    assert.match(page.frame.getAttribute('src') ?? '', /\/in\/gamma/, `${what}: gamma's chat loads`);
  }
});
