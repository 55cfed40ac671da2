// The frame bridge's admission rules, replies, grants, the media probe and
// the normalisation of frame values into command arguments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { importTs, parseHTML, www } from './bundle.mjs';

const br = await importTs('www/murvel-app-shared/bridge-router.ts');
const args = await importTs('www/murvel-app-shared/bridge-args.ts');
const types = await importTs('www/murvel-app-shared/bridge-types.ts');

const ORIGIN = 'https://a.example';

function fakeWindow() {
  const posted = [];
  return { posted, postMessage: (message, target) => posted.push({ message, target }) };
}
function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
  };
}

test('the name tables hold 36 and 20 methods and cannot be changed', () => {
  assert.equal(Object.keys(types.BRIDGE_METHODS).length, 36);
  assert.equal(new Set(Object.values(types.BRIDGE_METHODS)).size, 36);
  assert.equal(Object.keys(types.SHELL_TO_FRAME_METHODS).length, 20);
  assert.ok(Object.isFrozen(types.BRIDGE_METHODS) && Object.isFrozen(types.SHELL_TO_FRAME_METHODS));
});

test('router drop rules: only the current frame window, an allowed origin and a known method get through', () => {
  const win = fakeWindow();
  const other = fakeWindow();
  const frame = { contentWindow: win };
  const calls = [];
  const allowed = new Set([ORIGIN]);
  const route = br.createBridgeRouter({
    allowedOrigins: allowed,
    getActiveFrame: () => frame,
    handlers: { onUnreadChange: (payload, parsed) => calls.push([parsed.method, payload, parsed.callId]) },
  });
  const msg = (type, extra = {}) => ({ type, payload: 3, ...extra });
  const cases = [
    // [what, event, admitted]
    ['from the frame', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:onUnreadChange') }, true],
    ['call id is passed on', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:onUnreadChange', { callId: 'c1' }) }, true],
    ['nested frame or other window', { source: other, origin: ORIGIN, data: msg('MURVEL_APP:onUnreadChange') }, false],
    ['sandboxed child, origin "null"', { source: win, origin: 'null', data: msg('MURVEL_APP:onUnreadChange') }, false],
    ['origin outside the set', { source: win, origin: 'https://evil.example', data: msg('MURVEL_APP:onUnreadChange') }, false],
    ['origin not a string', { source: win, origin: undefined, data: msg('MURVEL_APP:onUnreadChange') }, false],
    ['wrong letter case', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:onunreadchange') }, false],
    ['bare prefix', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:') }, false],
    ['no prefix', { source: win, origin: ORIGIN, data: msg('onUnreadChange') }, false],
    ['data not an object', { source: win, origin: ORIGIN, data: 'MURVEL_APP:onUnreadChange' }, false],
    ['null data', { source: win, origin: ORIGIN, data: null }, false],
    ['inherited name', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:toString') }, false],
    ['unhandled method', { source: win, origin: ORIGIN, data: msg('MURVEL_APP:notify') }, false],
  ];
  for (const [what, event, admitted] of cases) {
    calls.length = 0;
    route(event);
    assert.equal(calls.length, admitted ? 1 : 0, what);
  }
  route({ source: win, origin: ORIGIN, data: msg('MURVEL_APP:onUnreadChange', { callId: 'c1' }) });
  assert.deepEqual(calls.at(-1), ['onUnreadChange', 3, 'c1']);
  // The set is live: an origin added later is admitted.
  allowed.add('https://b.example');
  calls.length = 0;
  route({ source: win, origin: 'https://b.example', data: msg('MURVEL_APP:onUnreadChange') });
  assert.equal(calls.length, 1);
  // No frame window: nothing is admitted.
  frame.contentWindow = null;
  calls.length = 0;
  route({ source: null, origin: ORIGIN, data: msg('MURVEL_APP:onUnreadChange') });
  assert.equal(calls.length, 0);
  assert.equal(win.posted.length, 0, 'a dropped message gets no reply');
});

test('router: ready calls onReady then the ready handler; a throwing handler is logged and contained', () => {
  const win = fakeWindow();
  const order = [];
  const logged = [];
  const route = br.createBridgeRouter({
    allowedOrigins: new Set([ORIGIN]),
    getActiveFrame: () => ({ contentWindow: win }),
    onReady: () => order.push('onReady'),
    handlers: { ready: () => order.push('ready'), boom: () => { throw new Error('bad'); } },
    log: (...a) => logged.push(a),
  });
  route({ source: win, origin: ORIGIN, data: { type: 'MURVEL_APP:ready' } });
  assert.deepEqual(order, ['onReady', 'ready']);
  assert.doesNotThrow(() => route({ source: win, origin: ORIGIN, data: { type: 'MURVEL_APP:boom' } }));
  assert.equal(logged[0][0], '[BridgeRouter] handler error for');
  assert.equal(logged[0][1], 'boom');
});

test('router: from the frame\'s origin only; until its page has loaded, "ready" alone', () => {
  const win = fakeWindow();
  const OTHER = 'https://other.example';
  const heard = [];
  let target = ORIGIN;
  let loaded = false;
  const route = br.createBridgeRouter({
    allowedOrigins: new Set([ORIGIN, OTHER]),
    getActiveFrame: () => ({ contentWindow: win }),
    frameOrigin: () => target,
    loaded: () => loaded,
    onReady: () => heard.push('onReady'),
    handlers: { onUnreadChange: (p) => heard.push(p) },
  });
  const send = (type, origin, payload) => route({ source: win, origin, data: { type: `MURVEL_APP:${type}`, payload } });
  send('ready', OTHER);
  send('onUnreadChange', ORIGIN, 1);
  send('ready', ORIGIN);
  assert.deepEqual(heard, ['onReady']);
  loaded = true;
  send('onUnreadChange', OTHER, 2);
  send('onUnreadChange', ORIGIN, 3);
  target = null;
  send('ready', ORIGIN);
  send('onUnreadChange', ORIGIN, 4);
  assert.deepEqual(heard, ['onReady', 3]);
});

// Every address the chat frame is given comes with `frameAllowList`'s list;
// the pages' markup delegates nothing of its own beside it.
test('the frame\'s allow list has one source: no page sets features in its markup', async () => {
  for (const file of ['index.html', 'popout.html', 'widget.html']) {
    const { document } = await parseHTML(readFileSync(join(www, file), 'utf8'));
    const frame = document.getElementById('chat-frame');
    assert.ok(frame, file);
    assert.equal(frame.getAttribute('src'), null, `${file}: no address before the page gives one`);
    for (const attribute of ['allow', 'allowfullscreen']) assert.equal(frame.hasAttribute(attribute), false, `${file}: ${attribute}`);
  }
  assert.match(br.frameAllowList('https://a.example'), /(^|; )fullscreen \*(;|$)/);
});

test('replies: shape, no call id, never a wildcard target', () => {
  const win = fakeWindow();
  const frame = { contentWindow: win };
  assert.equal(br.respondToFrame(frame, ORIGIN, 'c1', { ok: true }), true);
  assert.equal(br.respondToFrame(frame, ORIGIN, 7, undefined, 'bad'), true);
  assert.deepEqual(win.posted, [
    { message: { type: 'MURVEL_APP:response', callId: 'c1', result: { ok: true } }, target: ORIGIN },
    { message: { type: 'MURVEL_APP:response', callId: 7, error: 'bad' }, target: ORIGIN },
  ]);
  for (const callId of [undefined, null, '']) assert.equal(br.respondToFrame(frame, ORIGIN, callId, 1), false);
  for (const target of ['*', '/', '', null, 'null', 'app://localhost', 'https://a.example/path', 'javascript:1']) {
    assert.equal(br.respondToFrame(frame, target, 'c', 1), false, String(target));
    assert.equal(br.postToFrame(frame, target, 'init', {}), false, String(target));
  }
  assert.equal(br.respondToFrame({ contentWindow: null }, ORIGIN, 'c', 1), false);
  assert.equal(win.posted.length, 2);
});

test('grants: kinds are bounded in shape and number, withdrawal empties the store', () => {
  const storage = memoryStorage();
  const key = 'murvel-bridge-grants';
  br.handleGrantUpdate({ kind: 'camera', granted: true }, storage);
  br.handleGrantUpdate({ kind: 'has blank', granted: true }, storage);
  br.handleGrantUpdate({ kind: 'x'.repeat(65), granted: true }, storage);
  br.handleGrantUpdate({ kind: '', granted: true }, storage);
  br.handleGrantUpdate(null, storage);
  // Names every object answers to are never kinds.
  for (const kind of ['constructor', 'hasOwnProperty', 'toString', '__proto__', 'valueOf']) {
    br.handleGrantUpdate({ kind, granted: true }, storage);
  }
  assert.deepEqual(JSON.parse(storage.map.get(key)), { camera: true });
  storage.map.set(key, JSON.stringify({ camera: true, constructor: true, hasOwnProperty: true }));
  assert.deepEqual(br.readGrants(storage), { camera: true }, 'nor are they handed back from the store');
  storage.map.set(key, JSON.stringify({ camera: true }));
  for (let i = 1; i < 32; i++) br.handleGrantUpdate({ kind: `k${i}`, granted: 1 }, storage);
  assert.equal(Object.keys(JSON.parse(storage.map.get(key))).length, 32);
  br.handleGrantUpdate({ kind: 'k33', granted: true }, storage);
  assert.equal(JSON.parse(storage.map.get(key)).k33, undefined, 'a 33rd kind is not kept');
  br.handleGrantUpdate({ kind: 'camera', granted: true }, storage);
  assert.equal(Object.keys(JSON.parse(storage.map.get(key))).length, 32, 'a kept kind can be granted again');
  storage.map.set(key, JSON.stringify({ camera: true }));
  br.handleGrantUpdate({ kind: 'camera', granted: false }, storage);
  assert.equal(storage.map.get(key), '{}');
  assert.equal(br.readGrants(storage), null, 'an empty store restores nothing');
  // A store that does not parse stays untouched.
  storage.map.set(key, 'not json');
  br.handleGrantUpdate({ kind: 'camera', granted: true }, storage);
  assert.equal(storage.map.get(key), 'not json');
  assert.equal(br.readGrants(storage), null);
  // Reading sends only kinds that pass, at most 32.
  const many = { 'bad kind': true, 'ok.kind:1': true, off: false };
  for (let i = 0; i < 40; i++) many[`g${i}`] = true;
  storage.map.set(key, JSON.stringify(many));
  const read = br.readGrants(storage);
  assert.equal(Object.keys(read).length, 32);
  assert.equal(read['bad kind'], undefined);
  assert.equal(read.off, undefined);
  assert.equal(read['ok.kind:1'], true);
});

function mediaEnv({ states = {}, failQuery = false, stream = 'ok' } = {}) {
  const timers = [];
  const opened = [];
  const stopped = [];
  const env = {
    opened,
    stopped,
    timers,
    permissions: {
      query: async ({ name }) => {
        if (failQuery) throw new Error('no query');
        return { state: states[name] ?? 'prompt' };
      },
    },
    mediaDevices: {
      getUserMedia: (constraints) => {
        opened.push(constraints);
        if (stream === 'hang') return new Promise(() => {});
        if (stream === 'deny') return Promise.reject(Object.assign(new Error('Permission denied by user'), { name: 'NotAllowedError' }));
        if (stream === 'bare') return Promise.reject({});
        return Promise.resolve({ getTracks: () => [{ stop: () => stopped.push('t1') }, { stop: () => stopped.push('t2') }] });
      },
    },
    setTimeout: (fn, ms) => { timers.push({ fn, ms, cleared: false }); return timers.length - 1; },
    clearTimeout: (h) => { if (timers[h]) timers[h].cleared = true; },
  };
  return env;
}

test('media probe: wanted devices, already granted, opened streams and failures', async () => {
  const cases = [
    // [payload, env options, opened constraints, result]
    [{ video: true }, { states: { camera: 'granted' } }, [], { granted: true, mic: 'prompt', cam: 'granted' }],
    [undefined, {}, [{ audio: true, video: false }], { granted: true, mic: 'granted', cam: 'prompt' }],
    [{}, {}, [{ audio: true, video: false }], { granted: true, mic: 'granted', cam: 'prompt' }],
    [{ audio: false }, {}, [{ audio: true, video: false }], { granted: true, mic: 'granted', cam: 'prompt' }],
    [{ audio: true, video: true }, { states: { microphone: 'granted' } }, [{ audio: false, video: true }],
      { granted: true, mic: 'granted', cam: 'granted' }],
    [{ audio: true, video: true }, { states: { microphone: 'granted', camera: 'granted' } }, [],
      { granted: true, mic: 'granted', cam: 'granted' }],
    [{ audio: true, video: true }, { failQuery: true }, [{ audio: true, video: true }],
      { granted: true, mic: 'granted', cam: 'granted' }],
    [{ video: true }, { stream: 'deny' }, [{ audio: false, video: true }],
      { granted: false, mic: 'prompt', cam: 'denied', error: 'Permission denied by user' }],
    [{}, { stream: 'bare' }, [{ audio: true, video: false }],
      { granted: false, mic: 'denied', cam: 'prompt', error: 'Permission denied' }],
  ];
  for (const [payload, options, opened, result] of cases) {
    const env = mediaEnv(options);
    const win = fakeWindow();
    await br.handleRequestMediaPermissions(payload, 'm1', { contentWindow: win }, ORIGIN, env);
    const what = JSON.stringify([payload, options]);
    assert.deepEqual(env.opened, opened, what);
    assert.deepEqual(win.posted, [{ message: { type: 'MURVEL_APP:response', callId: 'm1', result }, target: ORIGIN }], what);
    if (opened.length && result.granted) assert.deepEqual(env.stopped, ['t1', 't2'], 'every track is stopped');
    assert.ok(env.timers.every((t) => t.cleared), 'the timer is cancelled');
  }
});

test('media probe: 60 s time-out, no capture, no call id', async () => {
  const env = mediaEnv({ stream: 'hang' });
  const win = fakeWindow();
  const done = br.handleRequestMediaPermissions({ audio: true }, 'm2', { contentWindow: win }, ORIGIN, env);
  await new Promise((r) => setImmediate(r));
  assert.equal(env.timers.length, 1);
  assert.equal(env.timers[0].ms, 60000);
  assert.equal(win.posted.length, 0);
  env.timers[0].fn();
  await done;
  assert.deepEqual(win.posted[0].message.result, { granted: false, mic: 'denied', cam: 'prompt', error: 'timeout' });

  const none = fakeWindow();
  await br.handleRequestMediaPermissions({}, 'm3', { contentWindow: none }, ORIGIN, { ...mediaEnv(), mediaDevices: null });
  assert.deepEqual(none.posted[0].message, { type: 'MURVEL_APP:response', callId: 'm3', error: 'Media devices not available' });

  const quiet = mediaEnv();
  const silent = fakeWindow();
  await br.handleRequestMediaPermissions({}, undefined, { contentWindow: silent }, ORIGIN, quiet);
  assert.equal(quiet.opened.length, 1, 'the probe runs without a call id');
  assert.equal(silent.posted.length, 0, 'but answers nothing');
});

test('frame values become command arguments the native side accepts', () => {
  const cases = [
    // [value, wholeSeconds]
    [3600, 3600], [3600.5, 3600], ['3600', 3600], [' 7 ', 7], [0, 0], [-1, null], [NaN, null],
    [Infinity, null], ['', null], ['soon', null], [null, null], [undefined, null], [true, null], [[5], null],
  ];
  for (const [value, expected] of cases) assert.equal(args.wholeSeconds(value), expected, String(value));
  const counts = [[3.7, 3], [-2, 0], [NaN, 0], ['5', 0], [null, 0], [5, 5], [1e12, 4294967295], [Infinity, 4294967295], [-Infinity, 0]];
  for (const [value, expected] of counts) assert.equal(args.unreadCount(value), expected, String(value));
});

test('sign-in arguments: required fields, main page as it comes, other pages blank as null', () => {
  const full = {
    linkCode: 'abc', accessToken: 'tok', refreshToken: '', expireInSeconds: 0,
    userId: 42, username: 'ann', linkName: '', linkLogo: null, primaryColor: '#123456',
  };
  assert.deepEqual(args.loginSuccessArgs(full, false), {
    linkCode: 'abc', linkName: '', linkLogo: null, primaryColor: '#123456', userId: '42', username: 'ann',
    accessToken: 'tok', refreshToken: '', expireInSeconds: 0,
  });
  assert.deepEqual(args.loginSuccessArgs(full, true), {
    linkCode: 'abc', linkName: null, linkLogo: null, primaryColor: '#123456', userId: '42', username: 'ann',
    accessToken: 'tok', refreshToken: null, expireInSeconds: null,
  });
  const odd = args.loginSuccessArgs({ linkCode: 'abc', accessToken: 't', refreshToken: 7, expireInSeconds: '3600.9', userId: {} }, false);
  assert.equal(odd.refreshToken, null);
  assert.equal(odd.expireInSeconds, 3600);
  assert.equal(odd.userId, '');
  for (const bad of [null, 'x', {}, { linkCode: 'abc' }, { accessToken: 't' }, { linkCode: '', accessToken: 't' }, { linkCode: 'a', accessToken: 5 }]) {
    assert.equal(args.loginSuccessArgs(bad, false), null, JSON.stringify(bad));
  }
});

test('first allowed origins: the development base only in a development build', () => {
  const bases = { production: 'https://p.example', staging: 'https://s.example/app', development: 'http://127.0.0.1:7100' };
  assert.deepEqual([...args.initialAllowedOrigins('app://localhost', bases, 'code')],
    ['app://localhost', 'https://p.example', 'https://s.example', 'http://127.0.0.1:7100']);
  for (const env of ['beta', 'prod', '']) {
    assert.deepEqual([...args.initialAllowedOrigins('app://localhost', bases, env)],
      ['app://localhost', 'https://p.example', 'https://s.example'], env);
  }
});
