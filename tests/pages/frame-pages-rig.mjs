// A DOM rig for the pop-out and mini-window pages: the page's own HTML in
// linkedom, the chat frame's window, the native side, the network, timers
// and storage, each a small fake that records what the page did.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseHTML, www } from './bundle.mjs';

export const PAGE_ORIGIN = 'app://localhost';

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
}

// The native side: a table from function name to an answer (a value, a
// function of the arguments, or an Error to reject with); every call recorded.
export function fakeNative(rows = {}) {
  const calls = [];
  const listeners = [];
  const native = new Proxy({}, {
    get(_t, name) {
      if (name === 'then') return undefined;
      if (name === 'listenActiveWorkspace') return async (fn) => { listeners.push(fn); };
      return async (args) => {
        calls.push(args === undefined ? [name] : [name, args]);
        const row = rows[name];
        const value = typeof row === 'function' ? await row(args) : row;
        if (value instanceof Error) throw value.message;
        return value ?? null;
      };
    },
  });
  return { native, calls, rows, listeners, named: (n) => calls.filter((c) => c[0] === n) };
}

// Timers the test fires by hand: those set for `ms` (`fire`), or those due
// once the clock has moved on (`advance`).
export function fakeTimers() {
  const pending = [];
  let now = 0;
  const run = (due) => {
    for (const t of pending.filter(due)) {
      pending.splice(pending.indexOf(t), 1);
      t.fn();
    }
  };
  return {
    pending,
    setTimeout: (fn, ms) => { const t = { fn, ms, at: now + ms }; pending.push(t); return t; },
    clearTimeout: (t) => { const i = pending.indexOf(t); if (i >= 0) pending.splice(i, 1); },
    fire(ms) { run((x) => x.ms === ms); },
    advance(ms) { now += ms; run((x) => x.at <= now); },
  };
}

// The service's link check: answers per path, or holds an answer back until released.
export function fakeLinkCheck(status = 200) {
  const requests = [];
  const held = new Map();
  let answer = status;
  const fetch = async (url, init) => {
    requests.push({ url, init });
    const path = new URL(url).pathname;
    if (held.has(path)) await held.get(path).promise;
    const s = typeof answer === 'function' ? answer(url) : answer;
    if (s === 'network') throw new TypeError('offline');
    return { ok: s >= 200 && s < 300, status: s };
  };
  return {
    fetch,
    requests,
    set: (s) => { answer = s; },
    hold(path) { let release; const promise = new Promise((r) => (release = r)); held.set(path, { promise, release }); },
    release(path) { held.get(path)?.release(); held.delete(path); },
  };
}

export const tick = () => new Promise((r) => setImmediate(r));
export async function settle(times = 5) {
  for (let i = 0; i < times; i++) await tick();
}

// The pages make a new chat frame element for every address: each gets a
// window of its own, whose posts all go to `onPost(message, target)`.
export function frameWindows(document, onPost) {
  const withWindow = (el) => {
    const win = { postMessage: onPost };
    Object.defineProperty(el, 'contentWindow', { get: () => win, configurable: true });
    const clone = el.cloneNode;
    el.cloneNode = function cloneNode(deep) {
      return withWindow(clone.call(this, deep));
    };
    return el;
  };
  withWindow(document.getElementById('chat-frame'));
}

// Builds the page's document and the deps object its start function takes.
export async function pageRig(htmlFile, { search = '', storage = memoryStorage(), native = fakeNative(), link = fakeLinkCheck(), userAgent = 'X11; Linux' } = {}) {
  const html = readFileSync(join(www, htmlFile), 'utf8').replace(/<script type="module"[^>]*><\/script>/, '');
  const { document, window } = await parseHTML(html);
  const posted = [];
  frameWindows(document, (message, target) => posted.push({ message, target }));
  const currentFrame = () => document.getElementById('chat-frame');
  const windowListeners = { message: [], storage: [] };
  const keyListeners = [];
  const timers = fakeTimers();
  const themes = [];
  const deps = {
    document,
    search,
    pageOrigin: PAGE_ORIGIN,
    userAgent,
    storage,
    matchMedia: null,
    fetch: link.fetch,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    addWindowListener: (type, fn) => windowListeners[type].push(fn),
    addDocumentListener: (type, fn) => keyListeners.push(fn),
    paintBadge: (el, ws) => { el.textContent = `badge:${ws.linkCode}`; },
    native: native.native,
    media: { mediaDevices: null, permissions: null, setTimeout: () => 0, clearTimeout: () => {} },
  };
  const rig = {
    document, window, posted, deps,
    get frame() {
      return currentFrame();
    },
    get frameWindow() {
      return currentFrame().contentWindow;
    }, timers, native, link, storage, themes,
    el: (id) => document.getElementById(id),
    // A message from the chat frame (or from `source`/`origin` when given).
    fromFrame(type, payload, { callId, origin, source = currentFrame().contentWindow } = {}) {
      const data = { type: `MURVEL_APP:${type}`, payload };
      if (callId !== undefined) data.callId = callId;
      for (const fn of windowListeners.message) fn({ data, origin, source });
    },
    loadFrame(frame = currentFrame()) { frame.dispatchEvent(new window.Event('load')); },
    storageEvent(key) { for (const fn of windowListeners.storage) fn({ key }); },
    key(init) {
      const event = { shiftKey: false, ctrlKey: false, metaKey: false, ...init, prevented: false, preventDefault() { this.prevented = true; } };
      for (const fn of keyListeners) fn(event);
      return event;
    },
    visible: (id) => !document.getElementById(id).hasAttribute('hidden'),
    text: (id) => document.getElementById(id).textContent,
    types: () => posted.map((p) => p.message.type),
  };
  return rig;
}

// A chat in `rig` that reports 50 sign-ins while the first one's save is
// held: the tokens saved while it is held, and the [token, id] pairs saved
// once it has ended.
export async function signInFlood(rig, native, { origin, linkCode }) {
  let release;
  native.rows.loginSuccess = () => new Promise((resolve) => { release = resolve; });
  for (let i = 0; i < 50; i++) rig.fromFrame('onLoginSuccess', { linkCode, accessToken: `t${i}` }, { origin });
  await settle();
  const held = native.named('loginSuccess').map((c) => c[1].accessToken);
  native.rows.loginSuccess = null;
  release();
  await settle();
  return { held, saved: native.named('loginSuccess').map((c) => [c[1].accessToken, c[1].id]) };
}
