// Which saved link a link by code goes to, over the whole main page as its
// entry composes it: a desktop link (a later launch's "murvel:" call or chat
// link, the mini window's "tarnivelle:" link) and a link the chat points to.
// The user's "team" is saved on the default service, on a custom domain of
// it, or not at all; a hostile service has a "team" too, listed first. Of
// several saved links with the code on none of which the link's service is,
// the user chooses in the quick switcher, and until they do no command is
// called, no service asked and nothing posted to a chat.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { settle, startedPage, workspace } from './main-page-rig.mjs';

const CUSTOM = 'http://127.0.0.1:7201';
const HOSTILE = 'http://127.0.0.1:7300';
const CONV = 'c0ffee0123456789abcdef01';

// The user's "team" on the default service (U) and on its custom domain (C),
// the hostile "team" (X), and the user's "club" (Z), shown at the start.
const U = workspace('team', { id: 'id-U', name: 'Team' });
const C = workspace('team', { id: 'id-C', name: 'Team', baseUrl: CUSTOM });
const X = workspace('team', { id: 'id-X', name: 'Team', baseUrl: HOSTILE, username: 'mallory' });
const Z = workspace('club', { id: 'id-Z', name: 'Club' });

const LINKS = {
  call: 'murvel://vorn/room-7?link=team',
  chat: `murvel://chat/team/${CONV}`,
  mini: `tarnivelle://widget/team/${CONV}`,
};

// A page showing `active` of `list`, and one link delivered to it as a
// later launch hands it over.
async function withLink(list, active, link) {
  const page = await startedPage({ workspaces: list, activeId: active.id });
  page.advance(1_000);
  await settle(10);
  const mark = { calls: page.calls.length, requests: page.requests.length, posted: page.posted.length };
  page.emit('deep-link://new-url', [link]);
  await settle(10);
  // What the page did since the link came: commands, requests, posts.
  const since = () => ({
    commands: page.calls.slice(mark.calls).map((c) => c[0]).filter((n) => n !== 'sessionLog'),
    origins: [...new Set(page.requests.slice(mark.requests).map((r) => new URL(r.url).origin))],
    posted: page.posted.slice(mark.posted).map((p) => p.message.type.replace('MURVEL_APP:', '')),
  });
  return { page, since };
}

const switcher = (page) => page.el('quick-switcher');
const rows = (page) => [...page.el('palette-list').querySelectorAll('.palette__item')].map((r) => r.textContent);

// The chat of the workspace switched to loads and has its hand-over; what
// was asked for it then follows.
async function loadSwitched(page) {
  page.loadFrame();
  await settle(10);
}

// A key pressed in the quick switcher's field.
function key(page, k) {
  const e = new page.window.Event('keydown');
  Object.assign(e, { key: k, ctrlKey: false, metaKey: false });
  page.el('palette-input').dispatchEvent(e);
}

// Where a link's workspace ends up: the last switch asked for, and how the
// call or the conversation reached its chat (a conversation of a chat
// switched to is in its address).
function outcome(page, since) {
  const switched = page.named('switchWorkspace').map((a) => a.id);
  const src = page.frame.getAttribute('src') ?? '';
  return {
    switched: switched.at(-1) ?? null,
    posted: since().posted.filter((t) => t === 'vornJoin' || t === 'openSearchResult'),
    conversation: src.includes(`conv=${CONV}`) ? new URL(src).origin : null,
  };
}
const reached = (kind, ws) => ({
  posted: kind === 'call' ? ['vornJoin'] : [],
  conversation: kind === 'call' ? null : new URL(ws.baseUrl).origin,
});

test('a desktop link by code: the named service\'s link, the one saved link elsewhere, the user\'s choice of several, else an offer to add', async () => {
  const cases = [
    // [what, list, link kind, the saved link opened (null: none), or "choose" with the rows' hosts]
    ['named service, the hostile first', [X, U, Z], 'call', 'id-U'],
    ['named service, the hostile first', [X, U, Z], 'chat', 'id-U'],
    ['named service, the hostile first', [X, U, Z], 'mini', 'id-U'],
    ['custom domain, alone', [C, Z], 'call', 'id-C'],
    ['custom domain, alone', [C, Z], 'chat', 'id-C'],
    ['the hostile alone', [X, Z], 'chat', 'id-X'],
    ['several on other services', [X, C, Z], 'call', ['127.0.0.1:7300', '127.0.0.1:7201']],
    ['several on other services', [C, X, Z], 'chat', ['127.0.0.1:7201', '127.0.0.1:7300']],
    ['several on other services', [X, C, Z], 'mini', ['127.0.0.1:7300', '127.0.0.1:7201']],
    ['none', [Z], 'call', null],
    ['none', [Z], 'chat', null],
  ];
  for (const [what, list, kind, expected] of cases) {
    const label = `${what}: ${kind} [${list.map((w) => w.id)}]`;
    const { page, since } = await withLink(list, Z, LINKS[kind]);
    if (Array.isArray(expected)) {
      assert.equal(switcher(page).open, true, `${label}: the quick switcher asks`);
      assert.deepEqual(rows(page).map((r) => /(\S+)\/in\/team/.exec(r)?.[1]), expected, `${label}: a row per link, naming its address`);
      assert.deepEqual(since(), { commands: [], origins: [], posted: [] }, `${label}: nothing before the choice`);
      continue;
    }
    if (expected === null) {
      assert.equal(page.el('add-workspace-dialog').open, true, `${label}: offered for adding`);
      assert.equal(page.el('input-link-code').value, 'team', label);
      assert.deepEqual(page.named('switchWorkspace'), [], label);
      continue;
    }
    assert.equal(switcher(page).open, false, `${label}: nothing to choose`);
    await loadSwitched(page);
    const ws = list.find((w) => w.id === expected);
    assert.ok(since().origins.every((o) => o === new URL(ws.baseUrl).origin), `${label}: only its service asked: ${since().origins}`);
    assert.deepEqual(outcome(page, since), { switched: expected, ...reached(kind, ws) }, label);
  }
});

test('several saved links share the code: the user\'s pick is carried out, none if they close the switcher; a key pressed as it comes up picks nothing', async () => {
  for (const kind of ['call', 'chat']) {
    // The user's link on the custom domain is shown; the hostile one is first.
    const picked = await withLink([X, C, Z], C, LINKS[kind]);
    const input = picked.page.el('palette-input');
    key(picked.page, 'Enter');
    await settle(10);
    assert.equal(switcher(picked.page).open, true, `${kind}: Enter alone picks no row`);
    assert.deepEqual(picked.since(), { commands: [], origins: [], posted: [] }, kind);
    input.value = '7201';
    input.dispatchEvent(new picked.page.window.Event('input'));
    assert.equal(rows(picked.page).length, 1, `${kind}: what the user typed leaves one row`);
    key(picked.page, 'Enter');
    await settle(10);
    assert.equal(switcher(picked.page).open, false);
    // The user's link is the one shown: the call or conversation goes to its
    // chat, with no switch.
    assert.deepEqual(picked.since().posted, [kind === 'call' ? 'vornJoin' : 'openSearchResult'], kind);
    assert.deepEqual(picked.since().origins, [], `${kind}: no service asked`);
    assert.deepEqual(picked.page.named('switchWorkspace'), [], kind);

    // The hostile one, picked with the arrow keys.
    const other = await withLink([X, C, Z], Z, LINKS[kind]);
    key(other.page, 'ArrowDown');
    key(other.page, 'Enter');
    await settle(10);
    await loadSwitched(other.page);
    assert.deepEqual(outcome(other.page, other.since), { switched: 'id-X', ...reached(kind, X) }, kind);

    // Closed without a pick: nothing, then or after.
    const closed = await withLink([X, C, Z], Z, LINKS[kind]);
    closed.page.el('quick-switcher').dispatchEvent(new closed.page.window.Event('cancel'));
    await settle(10);
    closed.page.advance(5_000);
    closed.page.loadFrame();
    await settle(10);
    assert.equal(switcher(closed.page).open, false);
    assert.deepEqual(closed.since().commands, [], kind);
    assert.deepEqual(closed.since().posted.filter((t) => t === 'vornJoin' || t === 'openSearchResult'), [], kind);
    // The switcher is itself again.
    closed.page.emit('shortcut://quick-switcher');
    assert.ok(rows(closed.page).some((r) => r.includes('Add workspace')));
  }
});

test('a link the chat points to names its own service: a code saved only on another service is added there, never switched to', async () => {
  // The hostile chat is shown; the user's "club" is on the default service.
  const added = [];
  const page = await startedPage({
    workspaces: [X, Z],
    activeId: X.id,
    rows: {
      addWorkspace: (a) => {
        const ws = { ...workspace(a.linkCode), id: 'id-new', baseUrl: a.baseUrl, accessToken: null, refreshToken: null };
        added.push(a);
        return ws;
      },
    },
  });
  page.advance(1_000);
  await settle(10);
  const since = page.requests.length;
  page.fromFrame('openExternal', { url: `${HOSTILE}/in/club?conv=${CONV}` }, { origin: HOSTILE });
  await settle(20);
  assert.deepEqual(page.requests.slice(since).map((r) => r.url)[0], `${HOSTILE}/in/club`, 'checked at the chat\'s own service');
  assert.deepEqual(added.map((a) => [a.linkCode, a.baseUrl]), [['club', HOSTILE]], 'added there, as a new link would be');
  assert.ok(!page.named('switchWorkspace').some((a) => a.id === Z.id), 'the user\'s "club" is not switched to');
  assert.ok(page.requests.slice(since).every((r) => new URL(r.url).origin === HOSTILE), 'nothing asked of the user\'s service');

  // The same link that the chat's service does not answer: the add dialog,
  // filled with the link's address there.
  const refused = await startedPage({ workspaces: [X, Z], activeId: X.id, http: { '/in/club': [404, {}] } });
  refused.advance(1_000);
  await settle(10);
  refused.fromFrame('openExternal', { url: `${HOSTILE}/in/club?conv=${CONV}` }, { origin: HOSTILE });
  await settle(20);
  assert.equal(refused.el('add-workspace-dialog').open, true);
  assert.equal(refused.el('input-link-code').value, `${HOSTILE}/in/club`);
  assert.ok(!refused.named('switchWorkspace').some((a) => a.id === Z.id));
});
