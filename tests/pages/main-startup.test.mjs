// The main page's whole start-up over the shipped document: what waits for
// the first chat to show (the link-level sync, the once-per-installation
// media question, the splash's fade), so that only the chat's own link
// check and address come first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeNative, memoryStorage } from './frame-pages-rig.mjs';
import { indexDocument, settle } from './page-kit.mjs';

const M = await importTs('www/src/main/main-page.ts');

const BASE = 'http://127.0.0.1:7100';

async function startPage() {
  const { document, window } = await indexDocument();
  const workspaces = ['a', 'b', 'c'].map((code, i) => ({
    id: `w-${code}`, linkCode: code, name: code.toUpperCase(), baseUrl: BASE, accessToken: `t-${code}`, refreshToken: null,
    lastActiveAt: 10 - i,
  }));
  const native = fakeNative({ getWorkspaces: { workspaces, activeId: 'w-a' }, buildAppHeader: 'MURVEL-APP:x' });
  const asked = [];
  const held = new Map();
  const fetch = (url) => {
    asked.push(url);
    return new Promise((resolve) => held.set(url, resolve));
  };
  const answer = (url, body = '{"results":[]}') => held.get(url)?.(new Response(body, { status: 200 }));
  const media = [];
  const env = {
    document,
    window: { addEventListener: () => {}, setInterval: () => 0, clearInterval: () => {}, requestAnimationFrame: (fn) => fn() },
    navigator: {
      userAgent: 'Linux',
      onLine: true,
      mediaDevices: { getUserMedia: async (c) => (media.push(c), { getTracks: () => [] }) },
    },
    pageUrl: 'app://localhost/index.html',
    fetch,
    net: { fetch, setTimeout: () => 0, clearTimeout: () => {} },
    now: () => 1_000_000,
    random: () => 0,
    storage: memoryStorage(),
    clearStorage: () => {},
    matchMedia: null,
    setTimeout: () => 0,
    clearTimeout: () => {},
    native: {
      commands: native.native,
      onEvent: async () => () => {},
      emitActiveWorkspace: async () => {},
      currentWindow: () => ({ setTheme: async () => {}, isMaximized: async () => false, onMaximizedChanged: async () => () => {} }),
      deepLinks: { getCurrent: async () => null, onOpenUrl: async () => () => {} },
      isNotificationPermissionGranted: async () => false,
      updater: { check: async () => null, download: async () => {}, install: async () => {} },
      relaunch: async () => {},
    },
  };
  const state = { workspaces: [], activeId: null };
  const started = M.startMainPage(env, state);
  return { document, window, native, asked, answer, media, state, started };
}

const splash = (document) => {
  const el = document.getElementById('splash-screen');
  return !el ? 'gone' : el.classList.contains('splash--hidden') ? 'fading' : 'shown';
};

test('until the first chat shows, the page asks the service for its link check and nothing else; then the rest follows', async () => {
  const p = await startPage();
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(p.asked, [`${BASE}/in/a`], 'the link check only');
  assert.deepEqual(p.media, [], 'no media question before the chat');
  assert.equal(splash(p.document), 'shown');

  p.answer(`${BASE}/in/a`, '');
  for (let i = 0; i < 5; i++) await settle();
  const frame = p.document.getElementById('chat-frame');
  assert.equal(frame.getAttribute('src'), `${BASE}/in/a/app/embed/chat?theme=system&app=1`);
  assert.deepEqual(p.asked, [`${BASE}/in/a`]);
  assert.deepEqual(p.media, []);
  assert.equal(splash(p.document), 'shown', 'the splash lies over the page until the chat shows');

  // The chat shows: the splash fades, the user's links go out two at a
  // time, then the media question takes its turn.
  frame.dispatchEvent(new p.window.Event('load'));
  await settle();
  assert.equal(splash(p.document), 'fading');
  const links = () => p.asked.filter((u) => u.includes('/me/links'));
  assert.equal(links().length, 2);
  assert.deepEqual(p.media, []);
  for (const url of links()) p.answer(url);
  for (let i = 0; i < 5; i++) await settle();
  assert.equal(links().length, 3);
  p.answer(links()[2]);
  for (let i = 0; i < 5; i++) await settle();
  assert.deepEqual(p.media, [{ audio: true, video: true }]);
  await p.started;
});
