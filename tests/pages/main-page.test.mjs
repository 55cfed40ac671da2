// The main page as its entry composes it: the start-up's steps in the order
// the page runs them, and what only the composed page shows (the hand-over
// before waiting links, the shell-state push, the theme copy).
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
    'storage get murvel-media-primed', // 14: media priming
    'command autostartGet', // 15: start at login
    'listen #btn-quick-switch click', 'listen #btn-retry-load click', 'listen #clear-data-dialog close', // 16: buttons
    'listen window online', 'listen window offline', // 17: connectivity
    'listen #btn-maximize click', // 18: window buttons
    'listen document keydown', // 19: keys
    'listen window message', 'listen window message', // 20: the diagnostic listener, the router
    'event tray://open-workspace', 'event tray://check-updates', 'event tray://set-status', 'event tray://status-custom',
    'event tray://shortcut-settings', 'event shortcut://quick-switcher', 'event shell://session-updated',
    'event shell://notes', 'command takeShellNotes', 'event tray://dnd', 'event tray://autostart', // 22: native events, the notes once
    'interval 60000', // 23: the refresh loop
    'listen #splash-screen transitionend', // 24: the splash
    'update check', // 25
  ]);
  assert.equal(titleAtLoad, 'Tarnivelle-C', '2: the app name before the list');
  assert.equal(page.named('takeShellNotes').length, 1);
  // 21: deep links are followed, and the start URLs asked for, before any frame can load.
  await settle();
  assertInOrder(page.log, ['update check', 'event deep-link://new-url', 'deep links']);
  assert.equal(page.frame.getAttribute('src'), `${BASE}/in/alpha/app/embed/chat?theme=system&app=1`);
  assert.ok(page.el('splash-screen').classList.contains('splash--hidden'));
  // 13: the user's links wait for the chat; the focus listener comes with them.
  assert.ok(!page.log.includes('listen window focus'));
  page.loadFrame();
  await settle();
  assertInOrder(page.log, ['http GET /api/v1/chat-users/me/links', 'listen window focus']);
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
