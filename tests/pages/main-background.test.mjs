// Background work on the main page: the queue (a few tasks at once, in the
// order asked, none started while a chat is switched to or loaded), and the
// start-up's link-level sync running through it while the user switches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeNative, fakeTimers, memoryStorage, settle } from './frame-pages-rig.mjs';
import { mainPage, workspace } from './main-page-rig.mjs';

const LINKS = '/api/v1/chat-users/me/links';

const B = await importTs('www/src/main/background.ts');
const L = await importTs('www/src/main/loading.ts');
const NL = await importTs('www/src/main/notify-levels.ts');

// Tasks the test settles by hand, in any order.
function heldTasks() {
  const started = [];
  const release = new Map();
  const task = (name, fail = false) => () => {
    started.push(name);
    return new Promise((resolve, reject) => release.set(name, () => (fail ? reject(new Error(name)) : resolve(name))));
  };
  return { started, task, finish: async (name) => { release.get(name)(); await settle(); await settle(); } };
}

test('whenDrained: once nothing runs or waits, also when the queue is held for a chat', async () => {
  let busy = false;
  const held = [];
  const q = B.createBackground({ limit: 1, whenIdle: (fn) => (busy ? held.push(fn) : fn()) });
  const drained = [];
  q.whenDrained(() => drained.push('empty'));
  assert.deepEqual(drained, ['empty'], 'at once on an empty queue');
  const t = heldTasks();
  void q.run(t.task('a'));
  void q.run(t.task('b'));
  q.whenDrained(() => drained.push('after b'));
  busy = true;
  await t.finish('a');
  assert.deepEqual(drained, ['empty'], 'b waits for the chat');
  busy = false;
  held.shift()();
  assert.deepEqual(drained, ['empty']);
  await t.finish('b');
  assert.deepEqual(drained, ['empty', 'after b']);
  B.immediate.whenDrained(() => drained.push('immediate'));
  assert.deepEqual(drained, ['empty', 'after b', 'immediate']);
});

test('the queue runs at most its limit at once, in the order asked, and holds new starts while busy', async () => {
  let busy = false;
  const held = [];
  const q = B.createBackground({
    limit: 2,
    whenIdle: (fn) => (busy ? held.push(fn) : fn()),
  });
  const t = heldTasks();
  const results = ['a', 'b', 'c', 'd', 'e'].map((n) => q.run(t.task(n, n === 'b')));
  results[1].catch(() => {});
  assert.deepEqual(t.started, ['a', 'b']);
  assert.deepEqual(q.counts(), { running: 2, waiting: 3 });

  // A failed task frees its place like a finished one; its caller sees the failure.
  await t.finish('b');
  await assert.rejects(results[1], /b/);
  assert.deepEqual(t.started, ['a', 'b', 'c']);

  // While a chat loads, what runs finishes and nothing new starts.
  busy = true;
  await t.finish('a');
  await t.finish('c');
  assert.deepEqual(t.started, ['a', 'b', 'c']);
  assert.deepEqual(q.counts(), { running: 0, waiting: 2 });
  assert.equal(held.length, 1, 'one wait for the chat, not one per task');
  busy = false;
  held.shift()();
  assert.deepEqual(t.started, ['a', 'b', 'c', 'd', 'e']);
  await t.finish('d');
  await t.finish('e');
  assert.deepEqual(await Promise.all([results[0], results[2], results[3], results[4]]), ['a', 'c', 'd', 'e']);

  // A task that throws at once is a failure of its own, not of the queue.
  await assert.rejects(q.run(() => { throw new Error('sync'); }), /sync/);
  assert.equal(await q.run(async () => 'after'), 'after');
});

// The main page's loader, link-level sync and queue over fakes: a service
// whose answers to the user's links the test releases, and the frame's load.
function page(count) {
  const timers = fakeTimers();
  const workspaces = Array.from({ length: count }, (_, i) => ({
    id: `w${i}`, linkCode: `code${i}`, name: `W${i}`, baseUrl: 'http://svc.test', accessToken: `token${i}`, lastActiveAt: count - i,
  }));
  const state = { workspaces, activeId: 'w0' };
  const requests = [];
  const answers = new Map();
  const answer = async (key) => { answers.get(key)?.(); await settle(); await settle(); };
  const io = {
    timeout: () => undefined,
    fetch: (url, init) => {
      const key = init.headers.Authorization.slice('Bearer '.length);
      requests.push(['links', key]);
      return new Promise((resolve) => answers.set(key, () => resolve(new Response('{"results":[]}', { status: 200 }))));
    },
  };
  const native = fakeNative({ switchWorkspace: ({ id }) => ({ ...state.workspaces.find((w) => w.id === id) }) });
  let loader = null;
  const background = B.createBackground({ whenIdle: (fn) => loader.whenNotLoading(fn) });
  loader = L.createLoader({
    state,
    native: native.native,
    view: { setView: () => {}, isShowing: () => false, hideView: () => {} },
    frame: { notReady: () => () => {}, setSrc: (url) => requests.push(['src', url]) },
    themeQueue: { markReady() {}, markNotReady() {}, isReady: () => false },
    timers,
    now: () => 10_000_000 + requests.length,
    defaultOrigin: 'http://svc.test',
    frameBase: () => 'http://svc.test',
    checkLink: async (_origin, code) => (requests.push(['check', code]), { valid: true }),
    signUrl: (origin, path) => async () => origin + path,
    hooks: {
      trustOrigins() {}, broadcastActive() {}, syncFrameShell() {}, refreshStatus() {}, setStatus() {}, announce() {},
      displayName: (w) => w.name, leaveAccountMode() {}, keychainAnswers() {}, removeWorkspaceSilent: async () => {},
      focused: () => null, chatShown() {},
    },
  });
  const levels = NL.createNotifyLevels({
    state, native: native.native, storage: memoryStorage(), now: () => 0, io, background,
    hooks: { patchTile() {}, refreshStatus() {}, announce() {}, setStatus() {} },
  });
  return { state, requests, answer, loader, levels, background, links: () => requests.filter((r) => r[0] === 'links').map((r) => r[1]) };
}

test('a switch during the start-up\'s link-level sync checks its link at once; the sync waits for the chat', async () => {
  const p = page(8);
  // Start-up: the first chat loads, the sync is held for it.
  p.loader.renderSidebar();
  p.loader.whenNotLoading(() => void p.levels.syncNotifyLevels(true));
  await settle();
  assert.deepEqual(p.requests.map((r) => r[0]), ['check', 'src'], 'nothing but the chat before the chat shows');
  p.loader.onFrameLoaded();
  p.loader.chatSettled();
  await settle();
  assert.deepEqual(p.links(), ['token0', 'token1'], 'two of eight at once, in list order');

  // The user switches while those two are out.
  const switched = p.loader.switchWorkspace('w5');
  assert.deepEqual(p.requests.at(-1), ['check', 'code5'], 'the switch\'s link check goes out at once');
  await switched;
  await settle();
  assert.deepEqual(p.requests.at(-1), ['src', 'http://svc.test/in/code5/app/embed/chat'], 'and its chat is asked for');
  await p.answer('token0');
  await p.answer('token1');
  assert.deepEqual(p.links(), ['token0', 'token1'], 'no request of the sync starts while the chat loads');
  p.loader.onFrameLoaded();
  p.loader.chatSettled();
  await settle();
  assert.deepEqual(p.links(), ['token0', 'token1', 'token2', 'token3']);
  for (let i = 2; i < 8; i++) await p.answer(`token${i}`);
  assert.deepEqual(p.links(), Array.from({ length: 8 }, (_, i) => `token${i}`), 'every request, once, in order');
  assert.deepEqual(p.background.counts(), { running: 0, waiting: 0 });
});

// The same, through the page as its entry composes it: the queue the page
// itself builds holds the sync's next request while a switch loads a chat.
test('the page\'s own queue: the link-level sync waits while a switch loads a chat, and goes on once it shows', async () => {
  const page = await mainPage({ workspaces: ['alpha', 'beta', 'gamma'].map((code, i) => workspace(code, { lastActiveAt: 10 - i })) });
  page.hold(LINKS);
  await page.start();
  await settle(10);
  page.loadFrame();
  page.chatReady();
  await settle(10);
  const links = () => page.log.filter((m) => m === `http GET ${LINKS}`).length;
  assert.equal(links(), 2, 'two of the three accounts\' links at once');

  // The user switches from the tray; the two requests out finish meanwhile.
  page.emit('tray://open-workspace', 'id-beta');
  await settle(10);
  assert.match(page.frame.getAttribute('src'), /\/in\/beta\/app\/embed\/chat/);
  page.release(LINKS);
  await settle(10);
  assert.equal(links(), 2, 'no request of the sync starts while the chat loads');
  page.loadFrame();
  await settle(10);
  assert.equal(links(), 2, 'nor while it has not its session yet');
  page.chatReady();
  await settle(10);
  assert.equal(links(), 3, 'the third once the chat shows');
});
