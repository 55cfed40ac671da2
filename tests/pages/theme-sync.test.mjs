// The theme preference: reading, the frame queue, and how a page applies and
// follows it, over a real DOM (linkedom) and stand-ins for storage and window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs, parseHTML } from './bundle.mjs';

const t = await importTs('www/murvel-app-shared/theme-sync.ts');
const KEY = 'murvel-shell-theme';

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k) => (data.has(k) ? data.get(k) : null), setItem: (k, v) => data.set(k, String(v)), data };
}

function eventSource(extra = {}) {
  const listeners = new Set();
  return {
    ...extra,
    addEventListener: (_type, fn) => listeners.add(fn),
    removeEventListener: (_type, fn) => listeners.delete(fn),
    fire: (event) => { for (const fn of listeners) fn(event); },
    count: () => listeners.size,
  };
}

test('modes, effective theme, theme push and the frame report', () => {
  for (const [v, n] of [['dark', 'dark'], ['light', 'light'], ['system', 'system'], ['Dark', 'system'], [null, 'system']]) {
    assert.equal(t.normalizeThemeMode(v), n);
  }
  assert.equal(t.resolveEffectiveTheme('system', true), 'dark');
  assert.equal(t.resolveEffectiveTheme('light', true), 'light');
  assert.equal(t.resolveEffectiveTheme('bogus', false), 'light');
  assert.deepEqual(t.buildThemeMessage('dark'), { type: 'MURVEL_APP:theme', mode: 'dark' });
  assert.equal(t.buildThemeMessage('sepia'), null);
  const readings = [
    [{ primaryColor: '#123456', mode: 'dark', themeMode: 'system' }, { primaryColor: '#123456', effective: 'dark', themeMode: 'system' }],
    [{ primaryColor: '', mode: 'system', themeMode: 'sepia' }, { primaryColor: null, effective: null, themeMode: null }],
    ['dark', { primaryColor: null, effective: null, themeMode: null }],
  ];
  for (const [p, r] of readings) assert.deepEqual(t.parseThemeLoadedPayload(p), r);
});

test('reading the stored preference', () => {
  const cases = [
    [{ [KEY]: '"dark"' }, 'dark'],
    [{ [KEY]: 'dark' }, 'dark'],
    [{ [KEY]: '"sepia"' }, 'system'],
    [{ [KEY]: '{"mode":"dark"}' }, 'system'],
    [{}, 'system'],
  ];
  for (const [stored, mode] of cases) assert.equal(t.readThemeMode(memoryStorage(stored)), mode, JSON.stringify(stored));
  assert.equal(t.readThemeMode({ getItem() { throw new Error('denied'); } }), 'system');
  assert.equal(t.readThemeMode(null), 'system');
  const s = memoryStorage();
  t.storeThemeMode(s, 'light');
  assert.equal(s.data.get(KEY), '"light"');
  t.storeThemeMode({ setItem() { throw new Error('full'); } }, 'dark');
});

test('a mode the storage already reads as is not written again', () => {
  const s = memoryStorage();
  let writes = 0;
  const counted = { getItem: s.getItem, setItem: (k, v) => { writes++; s.setItem(k, v); } };
  assert.equal(t.storeThemeMode(counted, 'system'), 'system');
  assert.equal(s.data.has(KEY), false, 'nothing stored reads as "system": a cleared storage stays empty');
  t.storeThemeMode(counted, 'dark');
  t.storeThemeMode(counted, 'dark');
  assert.equal(writes, 1);
  t.storeThemeMode(counted, 'system');
  assert.equal(s.data.get(KEY), '"system"');
  assert.equal(writes, 2);
  s.data.set(KEY, 'dark');
  t.storeThemeMode(counted, 'dark');
  assert.equal(s.data.get(KEY), '"dark"', 'a raw value is written in the stored form');
});

test('frame theme queue: only the latest mode after loading, invalid modes dropped', () => {
  const posted = [];
  const q = t.createFrameThemeQueue({ post: (m) => posted.push(m) });
  assert.equal(q.send('dark'), false);
  assert.equal(q.send('light'), false);
  assert.equal(q.send('system'), false);
  assert.equal(q.send('sepia'), false);
  assert.equal(q.hasPending(), true);
  q.markReady();
  assert.deepEqual(posted, [{ type: 'MURVEL_APP:theme', mode: 'system' }]);
  assert.equal(q.hasPending(), false);
  assert.equal(q.send('dark'), true);
  assert.equal(posted.length, 2);
  q.markNotReady();
  assert.equal(q.send('light'), false);
  assert.equal(q.send(42), false);        // neither sent nor replacing the pending mode
  assert.equal(q.hasPending(), true);
  q.markReady();
  assert.deepEqual(posted.at(-1), { type: 'MURVEL_APP:theme', mode: 'light' });
  assert.equal(posted.length, 3);
});

async function page({ stored, dark = false, storageEvents = false, windowFails = false } = {}) {
  const { document } = await parseHTML('<!doctype html><html><body></body></html>');
  const storage = memoryStorage(stored === undefined ? {} : { [KEY]: stored });
  const colorScheme = eventSource({ matches: dark });
  const windowThemes = [];
  const pushes = [];
  const queue = t.createFrameThemeQueue({ post: (m) => pushes.push(m.mode) });
  queue.markReady();
  const events = storageEvents ? eventSource() : null;
  const theme = t.startPageTheme({
    document, storage, colorScheme, queue, storageEvents: events,
    setWindowTheme: (th) => { windowThemes.push(th); return windowFails ? Promise.reject(new Error('no')) : Promise.resolve(); },
  });
  const painted = () => [document.documentElement.getAttribute('data-theme'), document.documentElement.style.colorScheme];
  return { document, storage, colorScheme, windowThemes, pushes, events, theme, painted };
}

test('start-up applies the stored mode to the document and the window', async () => {
  const cases = [
    // [stored, system dark, painted, window theme]
    ['"dark"', false, 'dark', 'dark'],
    ['"light"', true, 'light', 'light'],
    ['"system"', true, 'dark', null],
    [undefined, false, 'light', null],
  ];
  for (const [stored, dark, paint, win] of cases) {
    const p = await page({ stored, dark });
    assert.deepEqual(p.painted(), [paint, paint], String(stored));
    assert.deepEqual(p.windowThemes, [win], String(stored));
    assert.deepEqual(p.pushes, []);
  }
  await page({ stored: '"dark"', windowFails: true }); // a refused window theme is no failure of the page
});

test('following the system only while the mode is "system"', async () => {
  const p = await page({ stored: '"dark"' });
  p.colorScheme.fire({ matches: false });
  assert.deepEqual(p.painted(), ['dark', 'dark']);
  assert.deepEqual(p.pushes, []);
  const s = await page({ stored: '"system"' });
  s.colorScheme.fire({ matches: true });
  assert.deepEqual(s.painted(), ['dark', 'dark']);
  assert.deepEqual(s.windowThemes.at(-1), null);
  assert.deepEqual(s.pushes, ['system']);
  s.theme.dispose();
  assert.equal(s.colorScheme.count(), 0);
});

test('the frame report and the shell change', async () => {
  const p = await page({ stored: '"system"' });
  p.theme.handleThemeLoaded({ mode: 'dark' });
  assert.deepEqual(p.painted(), ['dark', 'dark']);
  assert.equal(p.storage.data.get(KEY), '"system"');   // no themeMode: the preference stays
  assert.equal(p.theme.mode(), 'system');
  p.theme.handleThemeLoaded({ mode: 'light', themeMode: 'light' });
  assert.equal(p.storage.data.get(KEY), '"light"');
  assert.deepEqual(p.pushes, []);                       // a report is not echoed back
  assert.equal(p.theme.setMode('dark'), 'dark');
  assert.equal(p.storage.data.get(KEY), '"dark"');
  assert.deepEqual(p.painted(), ['dark', 'dark']);
  assert.deepEqual(p.windowThemes.at(-1), 'dark');
  assert.deepEqual(p.pushes, ['dark']);
  assert.equal(p.theme.setMode('sepia'), 'system');
});

test('following other windows through the storage event', async () => {
  const p = await page({ stored: '"light"', storageEvents: true });
  p.storage.setItem(KEY, '"dark"');
  p.events.fire({ key: 'other' });
  assert.deepEqual(p.painted(), ['light', 'light']);
  p.events.fire({ key: KEY });
  assert.deepEqual(p.painted(), ['dark', 'dark']);
  assert.deepEqual(p.pushes, ['dark']);
  assert.equal(p.theme.mode(), 'dark');
});
