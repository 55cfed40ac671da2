// Workspace display and notification rules shared by every page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const ui = await importTs('www/murvel-app-shared/shell-ui.ts');
const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;

test('names: initials, display name, link URL and kind', () => {
  for (const [name, initials] of [['acme', 'AC'], ['north star labs', 'NS'], ['  ', '?'], [null, '?'], ['😀x', '😀X'], ['émile zola', 'ÉZ']]) {
    assert.equal(ui.getInitials(name), initials, String(name));
  }
  const cases = [
    [{ id: '1', localName: '  ', name: 'Acme', linkCode: 'acme' }, 'Acme'],
    [{ id: '1', localName: ' Mine ', name: 'Acme' }, 'Mine'],
    [{ id: '1', name: '', linkCode: 'acme' }, 'acme'],
    [null, ''],
  ];
  for (const [ws, name] of cases) assert.equal(ui.displayName(ws), name);
  assert.equal(ui.linkUrl({ id: '1', linkCode: 'abc', baseUrl: 'https://s.example' }, 'https://f.example'), 'https://s.example/in/abc');
  assert.equal(ui.linkUrl({ id: '1', linkCode: 'abc' }, 'https://f.example/'), 'https://f.example/in/abc');
  assert.equal(ui.linkUrl(null, 'https://f.example'), '');
  assert.equal(ui.linkKind({ id: '1', kind: 'team' }), 'team');
  assert.equal(ui.linkKind({ id: '1', kind: 'other' }), '');
});

test('badge text colour by WCAG contrast', () => {
  const cases = [['#7C7C7C', 'dark'], ['#D2400B', 'light'], ['#AAA', 'dark'], ['#AAAAAA', 'dark'], ['#000', 'light'], ['#fff', 'dark'], ['red', 'light'], ['#12345', 'light'], [null, 'light']];
  for (const [bg, on] of cases) assert.equal(ui.readableOn(bg), on, String(bg));
  assert.ok(Math.abs(ui.contrastRatio('#7C7C7C', '#FFFFFF') - 4.17) < 0.01);
  assert.ok(Math.abs(ui.contrastRatio('#7C7C7C', '#191715') - 4.28) < 0.01);
  assert.equal(ui.isHexColor('#AbCdEf'), true);
  assert.equal(ui.isHexColor('AbCdEf'), false);
});

test('unread summary and badge: muted counts in the summary only', () => {
  const list = [
    { id: 'a', unreadCount: 3 }, { id: 'b', unreadCount: 5 }, { id: 'c', unreadCount: 5 },
    { id: 'm', unreadCount: 7, muted: true }, { id: 'n', unreadCount: -2 }, { id: 'x', unreadCount: 'many' }, null,
  ];
  const s = ui.summarizeUnread(list);
  assert.equal(s.total, 3 + 5 + 5 + 7 - 2);
  assert.equal(s.top.id, 'm');
  assert.equal(ui.summarizeUnread(list.slice(0, 3)).top.id, 'b');
  assert.equal(ui.badgeTotal(list), 13);
  assert.equal(ui.summarizeUnread([{ id: 'a', unreadCount: 0 }]).top, null);
});

test('notification levels', () => {
  const cases = [
    [{ id: '1', notify: 'mentions', muted: false }, 'mentions'],
    [{ id: '1', muted: true }, 'off'],
    [{ id: '1', notify: 'loud', muted: false }, 'all'],
    [null, 'all'],
  ];
  for (const [ws, level] of cases) assert.equal(ui.notifyLevel(ws), level);
  const ws = { id: '1' };
  assert.equal(ui.applyNotifyLevel(ws, 'mentions'), 'mentions');
  assert.deepEqual(ws, { id: '1', notify: 'mentions', muted: true });
  assert.equal(ui.applyNotifyLevel(ws, 'bogus'), 'all');
  assert.deepEqual(ws, { id: '1', notify: 'all', muted: false });
  const mentions = [
    [{ data: { type: 'BROADCAST_NOW' } }, true], [{ mention: true }, true], [{ mention: 'true' }, false],
    [{ type: 'mention' }, true], [{ type: 'mention', data: { type: 'message' } }, false], ['mention', false],
  ];
  for (const [p, is] of mentions) assert.equal(ui.isMentionPayload(p), is, JSON.stringify(p));
});

test('moveInOrder, account URLs', () => {
  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  const ids = (l) => l.map((w) => w.id).join('');
  for (const [id, step, order] of [['a', -1, 'abc'], ['c', 1, 'abc'], ['a', 1, 'bac'], ['c', '-2', 'cab'], ['x', 1, 'abc'], ['b', 'up', 'abc']]) {
    const out = ui.moveInOrder(list, id, step);
    assert.equal(ids(out), order, `${id} ${step}`);
    assert.notEqual(out, list);
  }
  const base = 'https://s.example';
  for (const [url, ok] of [['/my', true], ['/my/settings', true], ['https://s.example/my/x', true], ['/myself', false], ['https://o.example/my', false], ['http://[', false]]) {
    assert.equal(ui.isInAppAccountUrl(url, base), ok, url);
  }
});

test('clip: single line, code points, ellipsis', () => {
  assert.equal(ui.clip('a  b\nc\t', 80), 'a b c');
  const title = 'x'.repeat(100);
  assert.equal(ui.clip(title, 80), 'x'.repeat(79) + '…');
  const emoji = ui.clip('😀'.repeat(100), 80);
  assert.equal(Array.from(emoji).length, 80);
  assert.equal(emoji, '😀'.repeat(79) + '…');
  assert.ok(!lone.test(emoji));
  assert.equal(ui.clip(42, 10), '');
});

test('planNotification', () => {
  const workspaces = [{ id: 'w1', linkCode: 'one' }, { id: 'w2', linkCode: 'two', notify: 'mentions' }, { id: 'w3', linkCode: 'three', muted: true }];
  const ctx = { workspaces, activeId: 'w1', dnd: false, focused: true };
  const cases = [
    [{ title: 'Hi', body: 'there', linkCode: 'one' }, ctx, null],
    [{ title: 'Hi', body: 'there', linkCode: 'one' }, { ...ctx, focused: false }, { title: 'Hi', body: 'there', workspaceId: 'w1', linkCode: 'one', conversationId: null }],
    [{ title: 'Hi', linkCode: 'two', conversationId: 'c1' }, ctx, null],
    [{ title: 'Hi', linkCode: 'two', conversationId: 'c1', mention: true }, ctx, { title: 'Hi', body: '', workspaceId: 'w2', linkCode: 'two', conversationId: 'c1' }],
    [{ title: 'Hi', linkCode: 'three' }, ctx, null],
    [{ title: 'Hi', linkCode: 'gone', conversationId: 'x'.repeat(65) }, { ...ctx, focused: false }, { title: 'Hi', body: '', workspaceId: 'w1', linkCode: 'one', conversationId: null }],
    [{ title: 'Hi', linkCode: 'one' }, { ...ctx, focused: false, dnd: true }, null],
    [{ body: 'no title' }, { ...ctx, focused: false }, null],
    ['Hi', ctx, null],
    // Sent by the chat of w3 (muted): a code of the list names that link; any
    // other code (another service's link) is charged to the sender.
    [{ title: 'Hi', linkCode: 'one' }, { ...ctx, focused: false, from: 'w3' }, { title: 'Hi', body: '', workspaceId: 'w1', linkCode: 'one', conversationId: null }],
    [{ title: 'Hi', linkCode: 'elsewhere' }, { ...ctx, focused: false, from: 'w3' }, null],
    [{ title: 'Hi' }, { ...ctx, focused: false, from: 'w3' }, null],
    [{ title: 'Hi', linkCode: 'gone' }, { ...ctx, focused: false, from: 'w2' }, null],
    [{ title: 'Hi', linkCode: 'gone', mention: true }, { ...ctx, from: 'w2' }, { title: 'Hi', body: '', workspaceId: 'w2', linkCode: 'two', conversationId: null }],
    [{ title: 'Hi', linkCode: 'one' }, { ...ctx, focused: false, from: null }, { title: 'Hi', body: '', workspaceId: 'w1', linkCode: 'one', conversationId: null }],
    [{ title: 'Hi', linkCode: 'gone' }, { ...ctx, focused: false, from: null }, null],
  ];
  for (const [payload, c, plan] of cases) assert.deepEqual(ui.planNotification(payload, c), plan, JSON.stringify(payload));
  const long = ui.planNotification({ title: 't'.repeat(100), body: 'b'.repeat(200), linkCode: 'two', mention: true }, ctx);
  assert.equal(long.title.length, 80);
  assert.equal(long.body.length, 160);
});
