// The whole main page as its entry composes it (`startMainPage`), over the
// shipped index.html in linkedom and a fake of everything the entry passes
// in: the native commands and events, the chat frame's window, HTTP, timers,
// the clock and storage. Every effect the page has on them goes, in order,
// into one log of short marks, so a test can read what the page did and in
// which order.
import { importTs } from './bundle.mjs';
import { fakeTimers, indexDocument, settle } from './page-kit.mjs';
import { frameWindows, memoryStorage } from './frame-pages-rig.mjs';

export { settle };

// The page bundled once per set of build settings.
const bundles = new Map();
function bundle(settings) {
  const key = JSON.stringify(settings);
  if (!bundles.has(key)) bundles.set(key, importTs('www/src/main/main-page.ts', settings));
  return bundles.get(key);
}

export const PAGE_URL = 'app://localhost/index.html';
export const BASE = 'http://127.0.0.1:7100';

const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
export const jwt = (claims) => `${b64url({ alg: 'none' })}.${b64url(claims)}.s`;

// A saved workspace on the default base, signed in with a token valid for an hour.
export function workspace(code, over = {}) {
  return {
    id: `id-${code}`, linkCode: code, name: code.toUpperCase(), baseUrl: BASE, logo: null, primaryColor: '#6C5CE7',
    accessToken: jwt({ sub: `u-${code}` }), refreshToken: `r-${code}`, userId: `u-${code}`, username: 'ann',
    tokenIssuedAt: 1_000_000, tokenExpiresAt: 1_000_000 + 3_600_000, lastActiveAt: 1, unreadCount: 0, muted: false, ...over,
  };
}

// `rows`: answers of native commands by wrapper name (a value, a function of
// the arguments, or an Error to reject with). `http`: answers by request
// path, as [status, body] or a function of (url, init) giving one; a path
// listed in `hold` waits until `release(path)`. Unlisted paths answer 200 {}.
export async function mainPage({
  workspaces = [workspace('alpha')], activeId = workspaces[0]?.id ?? null, rows = {}, http = {}, now = 1_000_000,
  storage = memoryStorage(), media = null, deepLinks = [], autostart = false, settings = {},
} = {}) {
  const { startMainPage } = await bundle(settings);
  const { document, window } = await indexDocument();
  const log = [];
  const mark = (...m) => log.push(m.join(' '));
  let clock = now;
  const timers = fakeTimers();

  // The document: focus, and the listeners the page sets on its elements.
  document.hasFocus = () => false;
  const elementProto = Object.getPrototypeOf(Object.getPrototypeOf(document.body));
  for (const target of [document, elementProto]) {
    const add = target.addEventListener;
    target.addEventListener = function addEventListener(type, fn, options) {
      if (this === document || this.id) mark('listen', this === document ? 'document' : `#${this.id}`, type);
      return add.call(this, type, fn, options);
    };
  }

  // The chat frame's windows, one for each frame element the page makes;
  // what is posted to any of them is logged in one list.
  const posted = [];
  frameWindows(document, (message, target) => {
    posted.push({ message, target });
    mark('post', message.type.replace('MURVEL_APP:', ''));
  });
  const currentFrame = () => document.getElementById('chat-frame');

  // The native side.
  const state = { workspaces: workspaces.map((w) => ({ ...w })), activeId };
  const answers = {
    getWorkspaces: () => ({ activeId: state.activeId, workspaces: state.workspaces.map((w) => ({ ...w })) }),
    switchWorkspace: ({ id }) => {
      state.activeId = id;
      return { ...state.workspaces.find((w) => w.id === id) };
    },
    updateUnread: ({ id, count }) => {
      const saved = state.workspaces.find((w) => w.id === id);
      if (saved) saved.unreadCount = count;
    },
    autostartGet: () => autostart,
    takeShellNotes: () => [],
    buildAppHeader: () => 'MURVEL-APP:test',
    quickSwitcherGet: () => ({ accelerator: 'CmdOrCtrl+Shift+K', enabled: true, registered: true }),
    ...rows,
  };
  const calls = [];
  const commands = new Proxy({}, {
    get(_t, name) {
      if (name === 'then') return undefined;
      return async (args) => {
        calls.push([name, args]);
        if (name !== 'sessionLog') mark('command', name);
        const row = answers[name];
        const value = typeof row === 'function' ? await row(args) : row;
        if (value instanceof Error) throw value.message;
        return value ?? null;
      };
    },
  });
  const events = new Map();
  const emitted = [];
  const updates = [];
  const native = {
    commands,
    onEvent: async (event, fn) => {
      mark('event', event);
      events.set(event, fn);
      return () => {};
    },
    emitActiveWorkspace: async (id) => {
      emitted.push(id);
      mark('emit active', id);
    },
    currentWindow: () => ({
      setTheme: async (t) => mark('window theme', t),
      isMaximized: async () => false,
      onMaximizedChanged: async () => () => {},
    }),
    deepLinks: {
      getCurrent: async () => {
        mark('deep links');
        return deepLinks;
      },
      onOpenUrl: async (fn) => {
        mark('event', 'deep-link://new-url');
        events.set('deep-link://new-url', fn);
      },
    },
    isNotificationPermissionGranted: async () => false,
    updater: {
      check: async () => {
        mark('update check');
        return null;
      },
      download: async (u) => updates.push(['download', u]),
      install: async (u) => updates.push(['install', u]),
    },
    relaunch: async () => mark('relaunch'),
  };

  // HTTP, answered by path.
  const requests = [];
  const held = new Map();
  const fetch = async (url, init = {}) => {
    const path = new URL(url).pathname;
    requests.push({ url, path, init, body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined });
    mark('http', init.method ?? 'GET', path);
    if (held.has(path)) await held.get(path).promise;
    const rule = http[path];
    const [status, body] = typeof rule === 'function' ? rule(url, init) : rule ?? [200, {}];
    if (status === 'network') throw new TypeError('network');
    return new Response(JSON.stringify(body), { status });
  };

  const windowListeners = new Map();
  const intervals = [];
  const env = {
    document,
    window: {
      addEventListener: (type, fn) => {
        mark('listen', 'window', type);
        if (!windowListeners.has(type)) windowListeners.set(type, []);
        windowListeners.get(type).push(fn);
      },
      setInterval: (fn, ms) => {
        mark('interval', ms);
        intervals.push({ fn, ms });
        return intervals.length;
      },
      clearInterval: () => {},
      requestAnimationFrame: (fn) => fn(),
    },
    navigator: { userAgent: 'X11; Linux x86_64', onLine: true, clipboard: null, permissions: null, mediaDevices: media },
    pageUrl: PAGE_URL,
    fetch,
    net: { fetch, setTimeout: timers.setTimeout, clearTimeout: timers.clearTimeout },
    now: () => clock,
    random: () => 0,
    storage: {
      getItem: (k) => {
        mark('storage get', k);
        return storage.getItem(k);
      },
      setItem: (k, v) => {
        mark('storage set', k);
        storage.setItem(k, v);
      },
    },
    clearStorage: () => storage.map.clear(),
    matchMedia: null,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    native,
  };

  const page = {
    document, window, posted, log,
    // The frame element now in the page, and its window.
    get frame() {
      return currentFrame();
    },
    get frameWindow() {
      return currentFrame().contentWindow;
    }, calls, events, emitted, requests, timers, intervals, storage, state,
    startup: null,
    // The page's own copy of the list and the active id.
    pageState: { workspaces: [], activeId: null },
    start() {
      page.startup = startMainPage(env, page.pageState);
      return page.startup;
    },
    el: (id) => document.getElementById(id),
    text: (id) => document.getElementById(id).textContent,
    named: (name) => calls.filter((c) => c[0] === name).map((c) => c[1]),
    types: () => posted.map((p) => p.message.type.replace('MURVEL_APP:', '')),
    advance(ms) {
      clock += ms;
      timers.advance(ms);
    },
    hold(path) {
      let release;
      const promise = new Promise((r) => (release = r));
      held.set(path, { promise, release });
    },
    release(path) {
      held.get(path)?.release();
      held.delete(path);
    },
    // The frame's document loaded (its address is set by the page).
    loadFrame: (frame = currentFrame()) => frame.dispatchEvent(new window.Event('load')),
    // A bridge message from the chat frame (from `source`, a frame window, when given).
    fromFrame(method, payload, { origin = BASE, callId, source = currentFrame().contentWindow } = {}) {
      const data = { type: `MURVEL_APP:${method}`, payload };
      if (callId !== undefined) data.callId = callId;
      for (const fn of windowListeners.get('message') ?? []) fn({ data, origin, source });
    },
    // The chat in the frame says it has its session, as a chat does once it
    // has read a hand-over that gave it one: a chat with a session to
    // restore is shown only then.
    chatReady() {
      const src = currentFrame().getAttribute('src') ?? '';
      const code = /\/in\/([^/]+)\//.exec(src)?.[1];
      page.fromFrame('sessionReady', { linkCode: code ? decodeURIComponent(code) : null }, { origin: new URL(src).origin });
    },
    // A native event.
    emit: (event, payload) => events.get(event)?.(payload),
    fire: (type, event = {}) => {
      for (const fn of windowListeners.get(type) ?? []) fn(event);
    },
  };
  return page;
}

// Starts the page and lets its first chat load: the link check, the signed
// address, the frame's load event and the hand-over, and, when that gave
// the chat a session, the chat saying it has it.
export async function startedPage(options) {
  const page = await mainPage(options);
  await page.start();
  await settle(10);
  if (page.frame.getAttribute('src')) {
    page.loadFrame();
    await settle(10);
    const restore = page.posted.findLast((p) => p.message.type === 'MURVEL_APP:restoreSession');
    if (restore?.message.payload?.accessToken) {
      page.chatReady();
      await settle(10);
    }
  }
  return page;
}
