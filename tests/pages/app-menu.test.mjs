// App-menu rows, workspace tiles and the texts that reach native surfaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const menu = await importTs('www/murvel-app-shared/app-menu.ts');
const ns = await importTs('www/murvel-app-shared/native-surfaces.ts');

test('buildAppMenuItems bounds, checks and drops rows', () => {
  const thirty = Array.from({ length: 30 }, (_, i) => ({ id: `row${i}`, label: `Row ${i}` }));
  assert.equal(menu.buildAppMenuItems(thirty).length, 24);
  const rows = menu.buildAppMenuItems([
    { id: 'dup', label: '\u0001\u0002' },          // only controls: dropped, id stays free
    { id: 'dup', label: 'Kept', kind: 'toggle', checked: 1, danger: true, kbd: ' Ctrl+K ', meta: '', icon: 'bell' },
    { id: 'dup', label: 'Second' },
    { id: 'a'.repeat(41), label: 'Too long' },
    { id: 'under_score', label: 'x' },
    { id: '1digit', label: 'x' },
    { id: 'Capital', label: 'x' },
    null,
    { id: 'info', label: 'v1.2.0', kind: 'info', icon: 'rocket', danger: 'yes' },
    { id: 'odd', label: 'L'.repeat(70) + '\nx', kind: 'weird', checked: true },
  ]);
  assert.deepEqual(rows, [
    { id: 'dup', label: 'Kept', kind: 'toggle', checked: false, danger: true, kbd: 'Ctrl+K', icon: 'bell' },
    { id: 'info', label: 'v1.2.0', kind: 'info' },
    { id: 'odd', label: 'L'.repeat(60), kind: 'action' },
  ]);
  assert.equal(menu.cleanText('a\tb\u001fc', 10), 'a b c');
  assert.equal(menu.cleanText('😀'.repeat(20), 16), '😀'.repeat(16));
  assert.equal(menu.cleanText(5, 10), '');
});

test('parseAppMenuAction accepts only offered, choosable rows', () => {
  const rows = menu.buildAppMenuItems([{ id: 'notify', label: 'Notifications', kind: 'toggle' }, { id: 'version', label: 'v', kind: 'info' }]);
  const cases = [[{ id: 'notify' }, 'notify'], [{ id: 'version' }, null], [{ id: 'other' }, null], [{ id: 7 }, null], ['notify', null], [null, null]];
  for (const [payload, id] of cases) assert.equal(menu.parseAppMenuAction(payload, rows), id, JSON.stringify(payload));
});

test('buildWorkspaceTiles', () => {
  const tiles = menu.buildWorkspaceTiles([
    { id: 'w1', linkCode: 'one', name: 'One', unreadCount: 123456, logo: 'https://cdn.example/a.png' },
    { id: 'w2', linkCode: 'two', name: '', unreadCount: -3, logo: 'http://cdn.example/a.png' },
    { id: 'w3', linkCode: 'bad code', name: 'Bad' },
    { id: 'w4', linkCode: 'four', localName: 'N'.repeat(90), unreadCount: '7', logo: 'HTTPS://cdn.example/b.png' },
    null,
  ], 'w2');
  assert.deepEqual(tiles, [
    { linkCode: 'one', name: 'One', unread: 99999, current: false, logo: 'https://cdn.example/a.png' },
    { linkCode: 'two', name: 'two', unread: 0, current: true },
    { linkCode: 'four', name: 'N'.repeat(80), unread: 7, current: false, logo: 'HTTPS://cdn.example/b.png' },
  ]);
});

test('cleanLabel and the status texts', () => {
  assert.equal(ns.cleanLabel('a\u202Eb\u2066c\u0085d  \n e'), 'a b c d e');
  assert.equal(ns.cleanLabel('x'.repeat(70)), 'x'.repeat(60));
  const custom = ns.sanitizeStatusRequest({ state: 'custom', text: '😀'.repeat(100), emoji: '👍 🏽' });
  assert.equal(Array.from(custom.text).length, 80);
  assert.equal(custom.emoji, '👍🏽');
  const cases = [
    [{ state: 'away', text: 'ignored' }, { state: 'away', text: '', emoji: '' }],
    [{ state: 'custom', text: ' \u0000 ' }, null],
    [{ state: 'busy' }, null],
    [null, null],
  ];
  for (const [req, out] of cases) assert.deepEqual(ns.sanitizeStatusRequest(req), out, JSON.stringify(req));
  const changed = [
    [{ text: '', away: true }, { state: 'away', label: 'Away' }],
    [{ text: 'In a call', emoji: '' }, { state: 'custom', label: 'In a call' }],
    [{ text: 'Lunch', emoji: '🍕 ' }, { state: 'custom', label: '🍕 Lunch' }],
    [{ away: 'true' }, { state: 'active', label: 'Active' }],
    ['x', null],
  ];
  for (const [p, out] of changed) assert.deepEqual(ns.sanitizeStatusChanged(p), out, JSON.stringify(p));
});

test('accelerators: capture and display', () => {
  const cases = [
    // [event, isMac, accelerator]
    [{ code: 'KeyK', ctrlKey: true, shiftKey: true }, false, 'CmdOrCtrl+Shift+K'],
    [{ code: 'KeyK', metaKey: true, shiftKey: true }, true, 'CmdOrCtrl+Shift+K'],
    [{ code: 'KeyK', metaKey: true, ctrlKey: true, altKey: true }, true, 'CmdOrCtrl+Ctrl+Alt+K'],
    [{ code: 'KeyK', ctrlKey: true }, false, ''],
    [{ code: 'KeyK', shiftKey: true, altKey: true }, false, ''],
    [{ code: 'Enter', ctrlKey: true, shiftKey: true }, false, ''],
    [{ code: 'KeyK', ctrlKey: true, shiftKey: true, metaKey: true }, false, ''],
    [{ code: 'F12', ctrlKey: true, altKey: true }, false, 'CmdOrCtrl+Alt+F12'],
    [{ code: 'F13', ctrlKey: true, altKey: true }, false, ''],
    [{ code: 'Digit0', ctrlKey: true, altKey: true }, false, 'CmdOrCtrl+Alt+0'],
    [{ code: 'Period', ctrlKey: true, shiftKey: true }, false, 'CmdOrCtrl+Shift+Period'],
    [{ code: 'toString', ctrlKey: true, shiftKey: true }, false, ''],
  ];
  for (const [event, mac, acc] of cases) assert.equal(ns.acceleratorFromEvent(event, mac), acc, JSON.stringify(event));
  const shown = [
    ['CmdOrCtrl+Shift+K', false, 'Ctrl+Shift+K'],
    ['CmdOrCtrl+Shift+K', true, '⇧⌘K'],
    ['CmdOrCtrl+Ctrl+Alt+Shift+K', true, '⌃⌥⇧⌘K'],
    ['Super++Alt+Space', true, '⌥⌘Space'],
    [null, false, ''],
  ];
  for (const [acc, mac, text] of shown) assert.equal(ns.formatAccelerator(acc, mac), text, `${acc} ${mac}`);
});
