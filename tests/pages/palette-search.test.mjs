// The quick switcher's search answer, highlighting and shell shortcuts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const ps = await importTs('www/murvel-app-shared/palette-search.ts');

test('parseSearchResults bounds and cleans the frame answer', () => {
  const items = [
    { conversationId: 'c'.repeat(65), name: 'skipped, does not count' },
    ...Array.from({ length: 9 }, (_, i) => ({ conversationId: `c${i}`, name: `N${i}` })),
  ];
  const out = ps.parseSearchResults({ requestId: 7, items, linkName: 'Acme' }, 7);
  assert.deepEqual(out.conversations.map((r) => r.conversationId), ['c0', 'c1', 'c2', 'c3', 'c4', 'c5']);
  assert.equal(ps.parseSearchResults({ requestId: 6, items }, 7), null);
  assert.equal(ps.parseSearchResults({ requestId: '7', items }, 7), null);
  assert.equal(ps.parseSearchResults(null, 7), null);

  const one = ps.parseSearchResults({
    requestId: 'r1',
    linkName: '  Acme\n  Team ',
    items: [
      { kind: 'message', conversationId: 'c1', name: 'lost' },                       // no messageId: skipped
      { kind: 'message', conversationId: 'c2', messageId: 'm2', parentMessageId: 'p!', name: 'N'.repeat(61), snippet: ' a\n b ', type: 'DIRECT', inList: false },
      { kind: 'other', conversationId: 'c3', messageId: 'm3', parentMessageId: 'p3', name: '', type: 5 },
    ],
    actions: [{ id: 'bad', label: 'x' }, { id: 'go:c1', label: 'Open', kbd: '⌘⇧⌥↵ extra' }, { id: 'go:c2' }, { id: 'go:c3' }, { id: 'go:c4' }],
  }, 'r1');
  assert.deepEqual(one.conversations, [
    { kind: 'message', conversationId: 'c2', messageId: 'm2', parentMessageId: null, name: 'N'.repeat(59) + '…', snippet: 'a b', type: 'direct', linkName: '' },
    { kind: 'conversation', conversationId: 'c3', messageId: null, parentMessageId: null, name: 'Conversation', snippet: '', type: '', linkName: 'Acme Team' },
  ]);
  assert.deepEqual(one.actions, [{ id: 'go:c1', label: 'Open', kbd: '⌘⇧⌥↵ …' }, { id: 'go:c2', label: '', kbd: '' }, { id: 'go:c3', label: '', kbd: '' }]);
});

test('parseSearchResults: a row of another link carries that link\'s name', () => {
  const cases = [
    // [the item's own fields, the row's link name]
    [{}, 'Acme'],
    [{ linkName: 'Makers Club' }, 'Makers Club'],
    [{ linkName: ' Makers\n Club ' }, 'Makers Club'],
    [{ linkName: 'L'.repeat(41) }, 'L'.repeat(39) + '…'],
    [{ linkName: '   ' }, 'Acme'],
    [{ linkName: 7 }, 'Acme'],
    [{ linkName: { name: 'x' } }, 'Acme'],
    [{ linkName: 'Makers Club', inList: false }, ''],
    [{ linkName: 'Makers Club', inList: 0 }, 'Makers Club'],
  ];
  for (const [fields, linkName] of cases) {
    const out = ps.parseSearchResults({ requestId: 'r', linkName: 'Acme', items: [{ conversationId: 'c1', name: 'General', ...fields }] }, 'r');
    assert.equal(out.conversations[0].linkName, linkName, JSON.stringify(fields));
  }
});

test('str counts code points and never leaves half a pair', () => {
  const out = ps.str('😀'.repeat(61), 60);
  assert.equal(out, '😀'.repeat(59) + '…');
  assert.equal(ps.str({}, 5), '');
});

test('highlightParts: marks every match and joins back to the text exactly', () => {
  const cases = [
    ['Banana', 'an', [['B', false], ['an', true], ['an', true], ['a', false]]],
    ['Banana', '  ', [['Banana', false]]],
    ['Banana', 'AN', [['B', false], ['an', true], ['an', true], ['a', false]]],
    ['aaa', 'aa', [['aa', true], ['a', false]]],
    ['İstanbul', 'i', [['İ', true], ['stanbul', false]]],
    ['xİx', 'i̇', [['x', false], ['İ', true], ['x', false]]],
    ['İİ b', 'b', [['İİ ', false], ['b', true]]],
    ['😀a😀', 'a', [['😀', false], ['a', true], ['😀', false]]],
    ['', 'a', []],
  ];
  for (const [text, q, parts] of cases) {
    const out = ps.highlightParts(text, q);
    assert.deepEqual(out.map((p) => [p.text, p.mark]), parts, `${text} / ${q}`);
    assert.equal(out.map((p) => p.text).join(''), text);
  }
  // Texts whose lower case is longer than they are, with many queries.
  for (const text of ['İİİ', 'aİbİc', 'ẞİ Σ', 'ΑΣ İa']) {
    for (const q of ['i', 'a', 'İ', 'σ', 'ss', 'b']) {
      assert.equal(ps.highlightParts(text, q).map((p) => p.text).join(''), text, `${text} / ${q}`);
    }
  }
});

test('parseShellShortcut', () => {
  assert.equal(ps.DESKTOP_SHELL_SHORTCUTS.length, 13);
  const cases = [
    ['mod+k', { action: 'palette' }], ['mod+,', { action: 'linkSettings' }], ['mod+shift+a', { action: 'add' }],
    ['mod+shift+l', { action: 'widget' }], ['mod+1', { action: 'workspace', index: 0 }], ['mod+9', { action: 'workspace', index: 8 }],
    ['mod+0', null], ['mod+shift+k', null], ['MOD+K', null], ['constructor', null],
  ];
  for (const [combo, out] of cases) assert.deepEqual(ps.parseShellShortcut({ combo }), out, combo);
  assert.equal(ps.parseShellShortcut('mod+k'), null);
});
