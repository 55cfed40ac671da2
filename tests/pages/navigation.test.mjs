// In-app navigation planning (chat-home) and pop-out planning (popout).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const home = await importTs('www/murvel-app-shared/chat-home.ts');
const pop = await importTs('www/murvel-app-shared/popout.ts');

const S = 'https://s.example';
const ctx = { hosts: ['links.example'], origins: new Set([S, 'http://127.0.0.1:7100']) };

test('safe link codes and account paths', () => {
  for (const [v, out] of [['abc_1-X', 'abc_1-X'], ['a'.repeat(65), ''], ['a b', ''], [7, ''], ['', '']]) {
    assert.equal(home.safeLinkCode(v), out, String(v));
  }
  for (const [v, out] of [['/my', '/my'], ['/my/', '/my'], ['/my/settings/', '/my/settings'], ['/my/a/b/c', '/my/a/b/c'], ['/my/a/b/c/d', ''], ['/mine', ''], ['/my/../x', ''], [null, '']]) {
    assert.equal(home.safeAccountPath(v), out, String(v));
  }
});

test('planFrameUrl', () => {
  const cases = [
    ['javascript:alert(1)', null],
    ['data:text/html,<b>x</b>', null],
    ['file:///etc/passwd', null],
    ['/relative/path', null],
    ['not a url', null],
    [42, null],
    ['mailto:a@b.example', { kind: 'external', url: 'mailto:a@b.example' }],
    ['tel:+100', { kind: 'external', url: 'tel:+100' }],
    ['https://other.example/in/abc', { kind: 'external', url: 'https://other.example/in/abc' }],
    ['http://links.example/in/abc', { kind: 'external', url: 'http://links.example/in/abc' }],
    ['HTTPS://LINKS.example/in/abc', { kind: 'chat', linkCode: 'abc', conversationId: null }],
    [`${S}/in/abc/some/page?conversationId=c1`, { kind: 'chat', linkCode: 'abc', conversationId: 'c1' }],
    [`${S}/in/abc?conversationId=${'c'.repeat(65)}`, { kind: 'chat', linkCode: 'abc', conversationId: null }],
    [`${S}/in/abc?conv=c2&conversationId=c1`, { kind: 'chat', linkCode: 'abc', conversationId: 'c2' }],
    // conv is present but invalid: no conversation, not the other name's.
    [`${S}/in/abc?conv=bad!&conversationId=c1`, { kind: 'chat', linkCode: 'abc', conversationId: null }],
    [`${S}/go/chats?chatLinkCode=abc`, { kind: 'chats', linkCode: 'abc' }],
    [`${S}/go/chats/x?chatLinkCode=a%20b`, { kind: 'chats', linkCode: null }],
    [`${S}/public/chat-login?chatLinkCode=abc`, { kind: 'find', linkCode: 'abc' }],
    [`${S}/chat/login/`, { kind: 'find', linkCode: null }],
    [`${S}/my/settings/`, { kind: 'my', path: '/my/settings' }],
    [`${S}/my/a/b/c/d`, { kind: 'external', url: `${S}/my/a/b/c/d` }],
    [`${S}/vorn/call1/`, { kind: 'vorn', conversationCode: 'call1' }],
    [`${S}/pricing`, { kind: 'external', url: `${S}/pricing` }],
    ['http://127.0.0.1:7100/in/dev', { kind: 'chat', linkCode: 'dev', conversationId: null }],
  ];
  for (const [url, plan] of cases) assert.deepEqual(home.planFrameUrl(url, ctx), plan, String(url));
  assert.deepEqual(home.planFrameUrl(`${S}/in/abc`, { hosts: [], origins: [S] }), { kind: 'chat', linkCode: 'abc', conversationId: null });
});

test('pickHomeWorkspace and accountUrl', () => {
  const a = { id: 'a', linkCode: 'one' };
  const b = { id: 'b', linkCode: 'two', lastActiveAt: 5 };
  const c = { id: 'c', linkCode: 'three', lastActiveAt: 5 };
  const cases = [
    [[], null, null, null],
    [[null, a, b, c], 'a', 'three', 'c'],
    [[a, b, c], 'a', 'nope', 'a'],
    [[a, b, c], 'gone', '', 'b'],
    [[a, { id: 'd', linkCode: 'four' }], null, null, 'a'],
  ];
  for (const [list, active, pref, id] of cases) assert.equal(home.pickHomeWorkspace(list, active, pref)?.id ?? null, id);
  const urls = [
    [S, undefined, 'dark', `${S}/my?theme=dark&app=1`],
    [S, '/my/settings/', null, `${S}/my/settings?app=1`],
    [`${S}/sub/`, '/my/chat-links', 'system', `${S}/my/chat-links?theme=system&app=1`],
    [S, '/elsewhere', 'dark', null],
    ['', '/my', 'dark', null],
    ['not a base', '/my', 'dark', null],
  ];
  for (const [base, path, mode, url] of urls) assert.equal(home.accountUrl(base, path, mode), url, `${base} ${path}`);
});

test('planDeepLink', () => {
  const workspaces = [{ id: 'w1', linkCode: 'one' }, { id: 'w2', linkCode: 'two' }];
  const base = { workspaces, activeId: 'w1', frameReady: true, frameOnAccount: false, fromFrame: false };
  const cases = [
    [{ linkCode: 'new' }, { action: 'offer', id: null, linkCode: 'new', conversationId: null }],
    [{ linkCode: 'new', fromFrame: true }, { action: 'add', id: null, linkCode: 'new', conversationId: null }],
    [{ linkCode: 'two', conversationId: 'c' }, { action: 'switch', id: 'w2', linkCode: 'two', conversationId: 'c' }],
    [{ linkCode: 'one', frameOnAccount: true, frameReady: false }, { action: 'load', id: 'w1', linkCode: 'one', conversationId: null }],
    [{ linkCode: 'one', frameReady: false, conversationId: 'c' }, { action: 'wait', id: 'w1', linkCode: 'one', conversationId: 'c' }],
    [{ linkCode: 'one', conversationId: 'c' }, { action: 'inFrame', id: 'w1', linkCode: 'one', conversationId: 'c' }],
    [{ linkCode: 'one' }, { action: 'none', id: 'w1', linkCode: 'one', conversationId: null }],
  ];
  for (const [input, plan] of cases) assert.deepEqual(home.planDeepLink({ ...base, ...input }), plan, JSON.stringify(input));
});

test('planDeepLink: of two saved links with one code, the one on the link\'s service', () => {
  const workspaces = [
    { id: 'w1', linkCode: 'team', baseUrl: 'https://a.example' },
    { id: 'w2', linkCode: 'team', baseUrl: 'https://b.example' },
  ];
  const originOf = (ws) => ws.baseUrl;
  const base = { workspaces, activeId: 'w1', linkCode: 'team', frameReady: true, frameOnAccount: false, fromFrame: true, originOf };
  const cases = [
    ['https://b.example', true, 'switch', 'w2'],
    ['https://a.example', true, 'none', 'w1'],
    // A service neither is saved on: the chat's link is a new link there.
    ['https://c.example', true, 'add', null],
    // From outside, a link that names its service only because it carries
    // none: the user chooses between the two.
    ['https://c.example', false, 'choose', null, ['w1', 'w2']],
    [undefined, false, 'choose', null, ['w1', 'w2']],
  ];
  for (const [origin, fromFrame, action, id, choices] of cases) {
    const plan = home.planDeepLink({ ...base, origin, fromFrame });
    assert.deepEqual([plan.action, plan.id, plan.choices], [action, id, choices], `${origin} ${fromFrame}`);
  }
});

test('clampSize and planPopOut', () => {
  const sizes = [[2000, 1400], ['300', 360], [undefined, 520], [null, 360], ['', 360], ['wide', 520], [600.5, 601], [Infinity, 520]];
  for (const [v, out] of sizes) assert.equal(pop.clampSize(v, 520, 360, 1400), out, String(v));
  const id = 'AbCdEf0123456789aBcDeF01';
  const cases = [
    [{ url: `${S}/in/abc?conv=${id}&thread=${id}`, width: 2000, height: '300' },
      { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: id.toLowerCase(), width: 1400, height: 480 }],
    [{ url: `${S}/in/abc?conv=${id}&thread=nope` }, { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: null, width: 520, height: 760 }],
    [{ url: `${S}/in/abc?conv=c1` }, null],
    [{ url: `https://other.example/in/abc?conv=${id}` }, null],
    [{ url: `${S}/my?conv=${id}` }, null],
    [{ url: 'javascript:x' }, null],
    [null, null],
  ];
  for (const [payload, plan] of cases) assert.deepEqual(pop.planPopOut(payload, ctx), plan, JSON.stringify(payload));
  // The pop-out page trusts only its allowed origins.
  assert.equal(pop.planPopOut({ url: `https://links.example/in/abc?conv=${id}` }, { hosts: [], origins: new Set([S]) }), null);
});

test('popOutOnWorkspace: a link of the asking chat\'s own service opens on that service\'s workspace; any other opens nothing', () => {
  const id = 'abcdef0123456789abcdef01';
  const plan = (linkCode = 'team') => ({ linkCode, conversationId: id, threadId: null, width: 520, height: 760 });
  const base = 'https://chat.tarnivelle.example';
  const onBase = { id: 'w1', linkCode: 'team', baseUrl: `${base}/` };
  const custom = { id: 'w2', linkCode: 'team', baseUrl: 'https://team.example.org' };
  const clubOnBase = { id: 'w3', linkCode: 'club', baseUrl: base };
  const clubCustom = { id: 'w4', linkCode: 'club', baseUrl: 'https://team.example.org' };
  const saved = [custom, clubCustom, onBase, clubOnBase];
  const named = (workspaceId, code = 'team') => ({ ...plan(code), workspaceId });
  const cases = [
    // [url, code, shown, origin of the asking chat, saved list, what is opened]
    [`${base}/in/team?conv=${id}`, 'team', onBase, base, [], named('w1')],
    [`https://tarnivelle.example/in/team?conv=${id}`, 'team', onBase, base, [], named('w1')],
    [`https://DEMO.tarnivelle.example/in/team?conv=${id}`, 'team', onBase, base, [], named('w1')],
    [`https://tarnivelle.example:8443/in/team?conv=${id}`, 'team', onBase, base, [], null],
    [`http://tarnivelle.example/in/team?conv=${id}`, 'team', onBase, base, [], null],
    [`https://tarnivelle.example/in/team?conv=${id}`, 'team', custom, 'https://team.example.org', saved, null],
    [`https://team.example.org/in/team?conv=${id}`, 'team', custom, 'https://team.example.org', saved, named('w2')],
    // Another link of the chat's own service: its workspace there, never
    // the one of another service, whatever the list's order.
    [`${base}/in/club?conv=${id}`, 'club', onBase, base, saved, named('w3', 'club')],
    [`https://team.example.org/in/club?conv=${id}`, 'club', custom, 'https://team.example.org', saved, named('w4', 'club')],
    [`https://tarnivelle.example/in/club?conv=${id}`, 'club', onBase, base, saved, named('w3', 'club')],
    [`${base}/in/club?conv=${id}`, 'club', onBase, base, [clubCustom], null],
    [`${base}/in/club?conv=${id}`, 'club', onBase, base, [], null],
    // An address on another service opens nothing, even with the code of a
    // workspace saved there.
    [`https://team.example.org/in/club?conv=${id}`, 'club', onBase, base, saved, null],
    [`${base}/in/team?conv=${id}`, 'team', custom, 'https://team.example.org', saved, null],
    [`https://other.example/in/team?conv=${id}`, 'team', onBase, base, saved, null],
    [`https://tarnivelle.example/in/team?conv=${id}`, 'team', { linkCode: 'team', baseUrl: base }, base, [], null],
    [`https://tarnivelle.example/in/team?conv=${id}`, 'team', null, base, saved, null],
    ['not a url', 'team', onBase, base, saved, null],
  ];
  for (const [url, code, shown, origin, list, opened] of cases) {
    assert.deepEqual(pop.popOutOnWorkspace(plan(code), url, shown, origin, list, base), opened, `${url} ${JSON.stringify(shown)} ${list.length}`);
  }
});

test('the pop-out request, its frame URL, own sign-in and sign-out target', () => {
  const id = 'ABCDEF0123456789abcdef01';
  const reqs = [
    [`?link=abc&conv=${id}&thread=${id}`, { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: id.toLowerCase(), workspaceId: null }],
    [`link=abc&conv=${id}`, { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: null, workspaceId: null }],
    // The workspace the address names, when its id has a safe shape.
    [`?link=abc&conv=${id}&ws=3f2a9c1e-4b7d-4e21-9a55-0c8d7e6f5a4b`,
      { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: null, workspaceId: '3f2a9c1e-4b7d-4e21-9a55-0c8d7e6f5a4b' }],
    [`?link=abc&conv=${id}&ws=a%2Fb`, { linkCode: 'abc', conversationId: id.toLowerCase(), threadId: null, workspaceId: null }],
    [`?link=a%20b&conv=${id}`, null],
    ['?link=abc&conv=short', null],
    [null, null],
  ];
  for (const [q, r] of reqs) assert.deepEqual(pop.parsePopoutRequest(q), r, String(q));
  const req = { linkCode: 'abc', conversationId: 'abcdef0123456789abcdef01', threadId: null };
  assert.equal(
    pop.buildPopoutUrl('http://127.0.0.1:7100', { ...req, threadId: '0123456789abcdef01234567' }, 'dark', 'MURVEL-APP:desktop-linux:1.2.0:ab12'),
    'http://127.0.0.1:7100/in/abc/app/embed/chat?theme=dark&app=1&conv=abcdef0123456789abcdef01&thread=0123456789abcdef01234567&_app_sig=MURVEL-APP%3Adesktop-linux%3A1.2.0%3Aab12');
  assert.equal(pop.buildPopoutUrl(`${S}/`, req, 'light', null), `${S}/in/abc/app/embed/chat?theme=light&app=1&conv=abcdef0123456789abcdef01`);
  for (const [payload, own] of [[{ linkCode: 'abc' }, true], [{ linkCode: 'abd' }, false], [{}, false], [null, false]]) {
    assert.equal(pop.isOwnLogin(payload, req), own);
  }
  assert.equal(pop.isOwnLogin({ linkCode: 'abc' }, null), false);
  // Two saved links with one code: the note's id decides, and its code must
  // be that workspace's.
  const list = [{ id: 'w1', linkCode: 'abc' }, { id: 'w2', linkCode: 'abc' }, { id: 'w3', linkCode: 'xyz' }];
  for (const [note, want] of [
    [{ kind: 'signOutRequested', id: 'w2', linkCode: 'abc' }, 'w2'],
    [{ kind: 'signOutRequested', id: 'w1', linkCode: 'abc' }, 'w1'],
    [{ kind: 'signOutRequested', linkCode: 'abc' }, null],
    [{ id: 'w3', linkCode: 'abc' }, null],
    [{ id: 'w9', linkCode: 'abc' }, null],
    [{ id: 7, linkCode: 'abc' }, null],
    [{ id: '', linkCode: 'abc' }, null],
    [{ id: 'w3', linkCode: 'zzz' }, null],
    [{ id: 'w3', linkCode: 'a b' }, null],
  ]) {
    assert.equal(pop.resolveSignOutTarget(note, list)?.id ?? null, want, JSON.stringify(note));
  }
  assert.equal(pop.resolveSignOutTarget({ id: 'w1', linkCode: 'abc' }, null), null);
});
