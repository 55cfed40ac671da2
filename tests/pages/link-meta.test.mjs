// Link metadata from the service: fetching the user's links, merging them
// into the workspaces of the account that asked, and pushing levels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const lm = await importTs('www/murvel-app-shared/link-meta.ts');

const BASE = 'http://svc.test';
const ID = 'a'.repeat(24);

// A fetch stand-in answering with {status, body} (an object body as JSON, a
// string as it stands, 'fail' rejects); every call recorded.
function fakeFetch(answer) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, init });
    const a = typeof answer === 'function' ? answer(url, init) : answer;
    if (a === 'fail') throw new TypeError('network');
    const body = typeof a.body === 'string' ? a.body : JSON.stringify(a.body ?? null);
    return new Response(body, { status: a.status ?? 200 });
  };
  return { calls, io: { fetch, timeout: () => undefined } };
}

const ws = (over = {}) => ({ id: 'w', linkCode: 'team', baseUrl: BASE, accessToken: 'tok', ...over });

test('applyLinkMeta: the fields of one row', () => {
  const cases = [
    // [row fields, expected {memberCount, role, kind, linkId}]
    [{ memberCount: 12.7, role: 'owner', kind: 'team', _id: ID }, { memberCount: 12, role: 'owner', kind: 'team', linkId: ID }],
    [{ memberCount: 0, role: 'boss', kind: 'club', _id: ID.toUpperCase() }, { memberCount: null, role: null, kind: null, linkId: ID.toUpperCase() }],
    [{ memberCount: -3, role: 'agent', kind: 'brand', _id: 'short' }, { memberCount: null, role: 'agent', kind: 'brand', linkId: 'kept' }],
    [{ memberCount: 'many', role: 'member', kind: 'community', _id: 7 }, { memberCount: null, role: 'member', kind: 'community', linkId: 'kept' }],
    [{ memberCount: '40' }, { memberCount: 40, role: null, kind: null, linkId: 'kept' }],
  ];
  for (const [fields, want] of cases) {
    const w = ws({ linkId: 'kept' });
    lm.applyLinkMeta([w], { base: BASE, accessToken: 'tok' }, [{ code: 'team', ...fields }]);
    const got = { memberCount: w.memberCount, role: w.role, kind: w.kind, linkId: w.linkId };
    assert.deepEqual(got, want, JSON.stringify(fields));
  }
});

test('applyLinkMeta: levels, and only the workspaces of the base and token that asked', () => {
  const cases = [
    // [workspace flags and level, service level, expected {notify, muted, synced}]
    [{}, 'mentions', { notify: 'mentions', muted: true, synced: true }],
    [{ notify: 'off', muted: true, notifyDirty: true }, 'all', { notify: 'off', muted: true, synced: undefined }],
    [{ notify: 'off', muted: true }, 'all', { notify: 'off', muted: true, synced: undefined }],
    [{ notify: 'off', muted: true, notifySynced: true }, 'all', { notify: 'all', muted: false, synced: true }],
    [{ notify: 'mentions', notifySynced: true }, 'loud', { notify: 'mentions', muted: undefined, synced: true }],
  ];
  for (const [over, level, want] of cases) {
    const w = ws(over);
    lm.applyLinkMeta([w], { base: BASE, accessToken: 'tok' }, [{ code: 'team', notifyLevel: level }]);
    assert.deepEqual({ notify: w.notify, muted: w.muted, synced: w.notifySynced }, want, JSON.stringify([over, level]));
  }
  // Two accounts on one service: each answer lands on its own account's workspace only.
  const mine = ws({ id: 'mine' });
  const theirs = ws({ id: 'theirs', accessToken: 'other' });
  const elsewhere = ws({ id: 'far', baseUrl: 'http://other.test' });
  const signedOut = ws({ id: 'out', accessToken: null });
  const rows = [{ code: 'x', role: 'admin' }, { code: 'team', role: 'owner', _id: ID, notifyLevel: 'off' }];
  lm.applyLinkMeta([mine, theirs, elsewhere, signedOut, null], { base: BASE, accessToken: 'tok' }, rows);
  assert.equal(mine.role, 'owner');
  assert.equal(mine.notify, 'off');
  for (const w of [theirs, elsewhere, signedOut]) assert.deepEqual([w.role, w.linkId, w.notify], [undefined, undefined, undefined], w.id);
  // A later row with the same code wins; rows without a string code are skipped.
  const w = ws();
  lm.applyLinkMeta([w], { base: BASE, accessToken: 'tok' }, [{ code: 'team', role: 'agent' }, { role: 'owner' }, 'junk', { code: 'team', role: 'admin' }]);
  assert.equal(w.role, 'admin');
});

test('needsNotifyPush and pendingNotifyPushes', () => {
  const cases = [
    // [workspace, needs a push, pushed now]
    [ws({ linkId: ID }), false, false],
    [ws({ linkId: ID, notify: 'mentions' }), true, true],
    [ws({ linkId: ID, muted: true }), true, true],
    [ws({ linkId: ID, notify: 'off', notifySynced: true }), false, false],
    [ws({ linkId: ID, notifyDirty: true, notifySynced: true }), true, true],
    [ws({ notifyDirty: true }), true, false],
    [ws({ linkId: ID, notifyDirty: true, accessToken: null }), true, false],
    [ws({ linkId: ID, notifyDirty: true, baseUrl: '' }), true, false],
  ];
  for (const [w, needs, pushed] of cases) {
    assert.equal(lm.needsNotifyPush(w), needs, JSON.stringify(w));
    assert.deepEqual(lm.pendingNotifyPushes([w, null]), pushed ? [w] : [], JSON.stringify(w));
  }
  const w = ws({ notifyDirty: true });
  lm.markNotifySynced(w);
  assert.deepEqual([w.notifyDirty, w.notifySynced], [false, true]);
});

test('linkMetaRequests: one per distinct base and token', () => {
  const list = [
    ws({ id: 'a' }), ws({ id: 'b', linkCode: 'help' }), ws({ id: 'c', accessToken: 'other' }),
    ws({ id: 'd', baseUrl: 'http://other.test' }), ws({ id: 'e', accessToken: '' }), ws({ id: 'f', baseUrl: null }), null,
  ];
  assert.deepEqual(lm.linkMetaRequests(list), [
    { base: BASE, accessToken: 'tok' },
    { base: BASE, accessToken: 'other' },
    { base: 'http://other.test', accessToken: 'tok' },
  ]);
});

test('workspacesAsked: each request gets the workspaces of its base and token, as the list is now', () => {
  const requests = [{ base: BASE, accessToken: 'tok' }, { base: BASE, accessToken: 'other' }, { base: 'http://gone.test', accessToken: 'tok' }];
  const list = [
    ws({ id: 'a' }), ws({ id: 'b', linkCode: 'help' }), ws({ id: 'c', accessToken: 'other' }),
    // Signed in again meanwhile, signed out, on a base no request asked, no base.
    ws({ id: 'd', accessToken: 'renewed' }), ws({ id: 'e', accessToken: null }), ws({ id: 'f', baseUrl: 'http://other.test' }),
    ws({ id: 'g', baseUrl: null }), null,
  ];
  assert.deepEqual(lm.workspacesAsked(list, requests).map((group) => group.map((w) => w.id)), [['a', 'b'], ['c'], []]);
});

test('linkSettingsUrl: owners and admins with a link id', () => {
  const cases = [
    [{ role: 'owner', linkId: ID }, `${BASE}/client/chat-links/${ID}#settings`],
    [{ role: 'admin', linkId: ID, baseUrl: 'https://help.example/some/path?q=1' }, `https://help.example/client/chat-links/${ID}#settings`],
    [{ role: 'agent', linkId: ID }, null],
    [{ role: 'member', linkId: ID }, null],
    [{ role: 'owner', linkId: 'abc' }, null],
    [{ role: 'owner', linkId: ID, baseUrl: 'javascript:alert(1)' }, null],
    [{ role: 'owner', linkId: ID, baseUrl: null }, null],
  ];
  for (const [over, url] of cases) assert.equal(lm.linkSettingsUrl(ws(over)), url, JSON.stringify(over));
  assert.equal(lm.linkSettingsUrl(null), null);
});

test('fetchMyLinks: the request, both body shapes and every failure', async () => {
  const row = { code: 'team', _id: ID };
  const cases = [
    [{ body: { results: [row, 'junk'] } }, [row]],
    [{ body: { data: { results: [row] } } }, [row]],
    [{ body: { data: { rows: [row] }, results: [row] } }, [row]],
    [{ body: { data: [row] } }, []],
    [{ status: 401, body: { results: [row] } }, []],
    [{ status: 500, body: { results: [row] } }, []],
    [{ body: '<html>not json</html>' }, []],
    [{ body: [row] }, []],
    ['fail', []],
  ];
  for (const [answer, rows] of cases) {
    const { calls, io } = fakeFetch(answer);
    assert.deepEqual(await lm.fetchMyLinks(`${BASE}/base/path`, 'tok', io), rows, JSON.stringify(answer));
    assert.equal(calls[0].url, `${BASE}/api/v1/chat-users/me/links?status=ACTIVE`);
    assert.deepEqual(calls[0].init.headers, { Authorization: 'Bearer tok', Accept: 'application/json' });
    assert.equal(calls[0].init.cache, 'no-store');
  }
  const { calls, io } = fakeFetch({ body: { results: [row] } });
  assert.deepEqual(await lm.fetchMyLinks('', 'tok', io), []);
  assert.deepEqual(await lm.fetchMyLinks(BASE, null, io), []);
  assert.equal(calls.length, 0, 'no request without a base or a token');
});

test('pushLinkNotify: PUT of the level; true only for 2xx', async () => {
  const cases = [[{ status: 200 }, true], [{ status: 202 }, true], [{ status: 500 }, false], [{ status: 401 }, false], ['fail', false]];
  for (const [answer, ok] of cases) {
    const { calls, io } = fakeFetch(answer);
    assert.equal(await lm.pushLinkNotify(ws({ linkId: 'a/b', notify: 'mentions' }), io), ok, JSON.stringify(answer));
    assert.equal(calls[0].url, `${BASE}/api/v1/chat-users/me/links/a%2Fb/notify`);
    assert.equal(calls[0].init.method, 'PUT');
    assert.deepEqual(JSON.parse(calls[0].init.body), { level: 'mentions' });
    assert.deepEqual(calls[0].init.headers, { Authorization: 'Bearer tok', 'Content-Type': 'application/json', Accept: 'application/json' });
  }
  const { calls, io } = fakeFetch({ status: 200 });
  for (const over of [{ linkId: null }, { linkId: ID, accessToken: null }, { linkId: ID, baseUrl: null }]) {
    assert.equal(await lm.pushLinkNotify(ws(over), io), false, JSON.stringify(over));
  }
  assert.equal(calls.length, 0);
});
