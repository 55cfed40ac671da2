// The page side of the framework: the command channel's protocol, the
// commands behind each interface function, events and drag regions.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, stubFetch } from './bundle.mjs';

// core.ts listens for native events on the window as soon as it loads.
globalThis.window = new EventTarget();
const fw = await importTs('tests/pages/fixtures/interface-all.ts');

let calls;
beforeEach(() => {
  calls = stubFetch({ status: 200, body: 'null' });
});

test('invoke posts JSON arguments to the encoded command key and answers with the JSON reply', async () => {
  calls = stubFetch({ status: 200, body: '{"id":"w1","n":[1,2]}' });
  const value = await fw.invoke('plugin:window|set_theme', { theme: 'dark' });
  assert.deepEqual(value, { id: 'w1', n: [1, 2] });
  assert.equal(calls.length, 1);
  assert.equal(calls[0].url, 'ipc://localhost/plugin%3Awindow%7Cset_theme');
  assert.equal(calls[0].init.method, 'POST');
  assert.deepEqual(calls[0].init.headers, { 'Content-Type': 'application/json' });
  assert.deepEqual(calls[0].body, { theme: 'dark' });
});

test('invoke: replies and rejections', async () => {
  const cases = [
    // [status, body, resolves?, value]
    [200, '', true, null],
    [200, '42', true, 42],
    [200, '"text"', true, 'text'],
    [403, '"Command get_workspaces not allowed by ACL"', false, 'Command get_workspaces not allowed by ACL'],
    [400, '"Refused: not your link"', false, 'Refused: not your link'],
    [500, 'plain failure', false, 'plain failure'],
  ];
  for (const [status, body, resolves, expected] of cases) {
    stubFetch({ status, body });
    const outcome = await fw.invoke('get_workspaces').then((v) => ['ok', v], (e) => ['err', e]);
    assert.deepEqual(outcome, [resolves ? 'ok' : 'err', expected], `${status} ${body}`);
  }
  globalThis.fetch = async () => { throw new TypeError('Load failed'); };
  await assert.rejects(fw.invoke('get_workspaces'), (e) => e === 'TypeError: Load failed');
});

test('interface functions call their native commands', async () => {
  const cases = [
    [() => fw.getCurrentWindow().theme(), 'plugin:window|theme', {}],
    [() => fw.getCurrentWindow().setTheme('light'), 'plugin:window|set_theme', { theme: 'light' }],
    [() => fw.getCurrentWindow().setTheme(null), 'plugin:window|set_theme', { theme: null }],
    [() => fw.getCurrentWindow().startDragging(), 'plugin:window|start_dragging', {}],
    [() => fw.getCurrentWindow().toggleMaximize(), 'plugin:window|internal_toggle_maximize', {}],
    [() => fw.deepLink.getCurrent(), 'plugin:deep-link|get_current', {}],
    [() => fw.notification.isPermissionGranted(), 'plugin:notification|is_permission_granted', {}],
    [() => fw.notification.requestPermission(), 'plugin:notification|request_permission', {}],
    [() => fw.updater.check(), 'plugin:updater|check', {}],
    [() => fw.updater.download({ version: '1.3.0', currentVersion: '1.2.0' }), 'plugin:updater|download', { version: '1.3.0' }],
    [() => fw.updater.install({ version: '1.3.0', currentVersion: '1.2.0' }), 'plugin:updater|install', { version: '1.3.0' }],
    [() => fw.processApi.exit(3), 'plugin:process|exit', { code: 3 }],
    [() => fw.processApi.exit(), 'plugin:process|exit', { code: 0 }],
    [() => fw.processApi.relaunch(), 'plugin:process|restart', {}],
    [() => fw.app.getVersion(), 'plugin:app|version', {}],
    [() => fw.app.getName(), 'plugin:app|name', {}],
    [() => fw.emit('shell://active-workspace', { id: 'a' }), 'plugin:event|emit', { event: 'shell://active-workspace', payload: { id: 'a' } }],
  ];
  for (const [call, key, args] of cases) {
    calls.length = 0;
    await call();
    assert.equal(calls.length, 1, key);
    assert.equal(decodeURIComponent(calls[0].url.slice('ipc://localhost/'.length)), key);
    assert.deepEqual(calls[0].body, args, key);
  }
  assert.equal(await fw.updater.check(), null);
});

test('deep links from later launches reach onOpenUrl through the event', async () => {
  const seen = [];
  const unlisten = await fw.deepLink.onOpenUrl((urls) => seen.push(urls));
  assert.deepEqual(calls.map((c) => [decodeURIComponent(c.url.slice(16)), c.body]),
    [['plugin:event|listen', { event: 'deep-link://new-url' }]]);
  // The native side dispatches a CustomEvent; node 18 has none, and the page
  // only reads `detail`, so a plain Event carrying one stands in.
  const fire = (event, payload) =>
    window.dispatchEvent(Object.assign(new Event('fw:event'), { detail: { event, payload } }));
  fire('deep-link://new-url', ['tarnivelle://open?x=1']);
  fire('tray://dnd', ['not for this listener']);
  assert.deepEqual(seen, [['tarnivelle://open?x=1']]);
  unlisten();
  fire('deep-link://new-url', ['murvel://later']);
  assert.equal(seen.length, 1);
});

test('drag regions: which presses drag or toggle maximize', () => {
  const marked = { hasAttribute: (n) => n === 'data-fw-drag-region' };
  const unmarked = { hasAttribute: () => false };
  const cases = [
    [{ button: 0, detail: 1, target: marked }, 'drag'],
    [{ button: 0, detail: 2, target: marked }, 'toggle-maximize'],
    [{ button: 0, detail: 3, target: marked }, 'drag'],
    [{ button: 1, detail: 1, target: marked }, null],
    [{ button: 2, detail: 2, target: marked }, null],
    [{ button: 0, detail: 1, target: unmarked }, null],
    [{ button: 0, detail: 1, target: null }, null],
    [{ button: 0, detail: 1, target: { nodeType: 3 } }, null],
  ];
  for (const [press, expected] of cases) assert.equal(fw.dragAction(press), expected, JSON.stringify(press));
});

test('drag regions: a press then a motion moves the window; a double press only toggles maximize', async () => {
  const handlers = {};
  fw.installDragRegions({ addEventListener: (type, fn) => { handlers[type] = fn; } });
  const marked = { hasAttribute: (n) => n === 'data-fw-drag-region' };
  const unmarked = { hasAttribute: () => false };
  const fire = (type, fields = {}) => {
    const e = { button: 0, buttons: 1, detail: 1, target: marked, prevented: false, preventDefault() { this.prevented = true; }, ...fields };
    handlers[type](e);
    return e;
  };
  const commands = async () => {
    await new Promise((r) => setImmediate(r));
    return calls.splice(0).map((c) => decodeURIComponent(c.url.slice(16)));
  };
  const cases = [
    ['press, motion, motion', () => { fire('mousedown'); fire('mousemove'); fire('mousemove'); }, ['plugin:window|start_dragging']],
    ['press and release in place', () => { fire('mousedown'); fire('mouseup'); fire('mousemove', { buttons: 0 }); }, []],
    ['double press', () => {
      fire('mousedown'); fire('mouseup');
      fire('mousedown', { detail: 2 }); fire('mouseup');
    }, ['plugin:window|internal_toggle_maximize']],
    ['double press held and moved', () => { fire('mousedown', { detail: 2 }); fire('mousemove'); }, ['plugin:window|internal_toggle_maximize']],
    ['press on an unmarked child, then motion', () => { fire('mousedown', { target: unmarked }); fire('mousemove'); }, []],
    ['secondary press, then motion', () => { fire('mousedown', { button: 2 }); fire('mousemove', { buttons: 2 }); }, []],
    ['released outside the page, then motion', () => { fire('mousedown'); fire('mousemove', { buttons: 0 }); fire('mousemove'); }, []],
  ];
  for (const [name, run, expected] of cases) {
    run();
    assert.deepEqual(await commands(), expected, name);
  }
  assert.equal(fire('mousedown').prevented, true);
  assert.equal(fire('mousedown', { detail: 2 }).prevented, true);
  assert.equal(fire('mousedown', { target: unmarked }).prevented, false);
});

test('invoke sends every string argument well formed: a lone surrogate becomes U+FFFD', async () => {
  const cases = [
    ['plain', 'plain'],
    ['pair 😀 kept', 'pair 😀 kept'],
    ['ends in \uD83D', 'ends in \uFFFD'],
    ['\uDE00 starts', '\uFFFD starts'],
    ['\uDE00\uD83D', '\uFFFD\uFFFD'],
    ['\uD83D\uD83D\uDE00', '\uFFFD😀'],
  ];
  for (const [sent, expected] of cases) {
    calls.length = 0;
    await fw.invoke('session_log', { line: sent, nested: { list: [sent, 1, null, true] } });
    // The raw body, not its parse: JSON.parse would turn an escaped lone
    // surrogate back into one.
    const raw = calls[0].init.body;
    assert.ok(!/\\ud[89a-f][0-9a-f]{2}/i.test(raw), raw);
    assert.deepEqual(calls[0].body, { line: expected, nested: { list: [expected, 1, null, true] } }, JSON.stringify(sent));
  }
});
