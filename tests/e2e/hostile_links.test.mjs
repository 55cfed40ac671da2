// ctest: RESOURCE_LOCK port-7100
// Links that name a workspace, against the build users get: the user's
// "team" on the local chat service at the built default base, and a hostile
// "team" on a second loopback service. A link from outside the program (a
// later launch) names the link of the default service, whatever the list's
// order and the workspace shown; with the user's link on the service's
// custom domain and the hostile one first, the user chooses, and no service
// is asked before. A chat opens pop-outs only of its own service's links,
// and a chat's link to a code its own service has no saved link for is a new
// link there, never the user's link of another service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startHostileRig } from './hostile-rig.mjs';
import { DEFAULT_PORT } from './service.mjs';

const skip = !process.env.TV_USER_BIN && 'TV_USER_BIN is not set';
const CONV = '64a1f0c2b3d4e5f60718293a';
const OTHER_CONV = '64a1f0c2b3d4e5f60718293b';
const OWN_CONV = '64a1f0c2b3d4e5f60718293c';

// The saved links: the user's "team" (U) and "club" on the default
// service, the hostile "team" (X) on the other, in the order `order` gives
// and with `active` shown at the start.
async function startLinksRig(order, active) {
  const h = await startHostileRig({
    userPort: DEFAULT_PORT,
    links: async (svc, evil, session) => {
      await evil.addLink({ code: 'team', name: 'Team' });
      const byName = {
        U: { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 3, ...(await session(svc, 'ann', 'team')) },
        X: { linkCode: 'team', name: 'Team', baseUrl: evil.origin, lastActiveAt: 2, ...(await session(evil, 'mallory', 'team')) },
        C: { linkCode: 'club', name: 'Club', baseUrl: svc.origin, lastActiveAt: 1, ...(await session(svc, 'ann', 'club')) },
      };
      return order.map((name) => byName[name]);
    },
    active: { linkCode: 'team', baseUrl: (svc, evil) => (active === 'U' ? svc.origin : evil.origin) },
  });
  const U = h.saved.find((w) => w.linkCode === 'team' && w.baseUrl === h.svc.origin);
  const X = h.saved.find((w) => w.linkCode === 'team' && w.baseUrl === h.evil.origin);
  return { h, U, X };
}

// What the frames of a service's `code` link since `t0` received of `type`.
async function given(service, type, t0, code = 'team') {
  const frames = (await service.frames({ kind: 'chat', linkCode: code })).filter((f) => f.createdAt >= t0 || f.connected);
  return frames.flatMap((f) => f.received.filter((m) => m.time >= t0 && m.data?.type === `MURVEL_APP:${type}`));
}

// The labels of the program's pop-out windows, mapped or not.
const popOutLabels = async (h) => (await h.popOutWindows()).map((w) => w.label);

describe('a call link from outside, the hostile "team" first in the list and the user\'s shown', { skip }, () => {
  let h, U;
  before(async () => {
    ({ h, U } = await startLinksRig(['X', 'U'], 'U'));
  });
  after(async () => {
    await h?.stop();
  });

  test('no switch: the user\'s chat gets the call, the hostile one nothing', async () => {
    const chat = await h.chatOf(U);
    const t0 = Date.now();
    await h.secondLaunch([`murvel://vorn/room-7?link=team`]);
    const join = await h.svc.waitReceived(chat.id, 'vornJoin', { timeout: 20000 });
    assert.deepEqual(join.data.payload, { conversationCode: 'room-7' });
    assert.equal(h.activeId(), U.id, 'still on the user\'s workspace');
    assert.deepEqual(await given(h.evil, 'vornJoin', t0), [], 'the hostile chat got no call');
    assert.deepEqual(await h.evil.frames((f) => f.kind === 'chat' && f.createdAt >= t0), [], 'and was not loaded');
  });
});

describe('a chat link from outside and pop-outs, the user\'s "team" first in the list and the hostile one shown', { skip }, () => {
  let h, U, X;
  before(async () => {
    ({ h, U, X } = await startLinksRig(['U', 'X', 'C'], 'X'));
  });
  after(async () => {
    await h?.stop();
  });

  // Both requests come from the hostile chat without a gesture; the second
  // opening shows that the first has been handled.
  test('a chat\'s pop-out of an address on another service opens nothing and is logged; one of its own service opens', async () => {
    const chat = await h.chatOf(X);
    const t0 = Date.now();
    await h.evil.send(chat.id, 'openWindow', { url: `${h.svc.origin}/in/club?conv=${OTHER_CONV}` });
    await h.evil.send(chat.id, 'openWindow', { url: `${h.evil.origin}/in/team?conv=${OWN_CONV}` });
    const own = await h.evil.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && f.location.includes(`conv=${OWN_CONV}`),
      { after: t0, timeout: 30000, what: "the pop-out of the hostile chat's own link" });
    const restored = await h.evil.waitReceived(own.id, 'restoreSession', { timeout: 20000 });
    assert.equal(restored.data.payload.username, 'mallory', 'signed in to its own workspace');
    assert.deepEqual((await popOutLabels(h)).filter((l) => l.endsWith(OTHER_CONV)), [], 'no window of the other service\'s link');
    assert.deepEqual(await h.svc.frames((f) => f.location.includes(`conv=${OTHER_CONV}`)), [], 'nothing loaded at the user\'s service');
    await h.rig.waitForLog(new RegExp(`a pop-out the chat asked for was not opened: not a link of its service \\(${h.evil.origin.replace(/[.]/g, '\\.')}\\)`));
  });

  test('the user\'s workspace opens the conversation; the hostile page gets no search result', async () => {
    await h.chatOf(X);
    const t0 = Date.now();
    await h.secondLaunch([`murvel://chat/team/${CONV}`]);
    const opened = await h.svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && f.location.includes(`conv=${CONV}`),
      { after: t0, timeout: 30000, what: "the user's chat on the conversation" });
    await h.svc.waitReceived(opened.id, 'restoreSession', { timeout: 20000 });
    assert.equal(h.activeId(), U.id);
    assert.deepEqual(await given(h.evil, 'openSearchResult', t0), [], 'the hostile page got no search result');
  });
});

// The session log's lines of the main page's choices among saved links.
const choices = (h, code) => h.rig.sessionLog().split('\n').filter((l) => l.includes(`shell a link to ${code} waits for the user's choice`));

// Requests of the program that a link by code leads to at a service: its
// link check, its chat, its link's information.
const linkRequests = async (service, code, since) =>
  (await service.requests({}, { since })).filter((r) => new RegExp(`^/(in|api/v1/external/chat-links)/${code}(/|$|\\?)`).test(r.path));

describe('links from outside, the user\'s "demo-club" on the service\'s custom domain and the hostile one first', { skip }, () => {
  let h, U;
  before(async () => {
    h = await startHostileRig({
      userPort: DEFAULT_PORT,
      links: async (svc, evil, session) => [
        { linkCode: 'demo-club', name: 'Demo Club', baseUrl: evil.origin, lastActiveAt: 2, ...(await session(evil, 'mallory', 'demo-club')) },
        { linkCode: 'demo-club', name: 'Demo Club', baseUrl: svc.customOrigin, lastActiveAt: 3, ...(await session(svc, 'ann', 'demo-club')) },
        { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 1, ...(await session(svc, 'ann', 'team')) },
      ],
      active: { linkCode: 'demo-club', baseUrl: (svc) => svc.customOrigin },
    });
    U = h.saved[1];
  });
  after(async () => {
    await h?.stop();
  });

  // The link comes from a later launch; once the page has offered the
  // choice, nothing has been asked of either service, loaded or posted.
  // The user types the address of their own link in the quick switcher and
  // presses Enter: the call or conversation goes to their chat alone.
  for (const [what, link, type, payload] of [
    ['a call link', 'murvel://vorn/room-7?link=demo-club', 'vornJoin', { conversationCode: 'room-7' }],
    ['a chat link', `murvel://chat/demo-club/${CONV}`, 'openSearchResult', { kind: 'conversation', conversationId: CONV }],
  ]) {
    test(`${what}: the user chooses among the two, and no service is asked before`, async () => {
      const chat = await h.chatOf(U);
      const offered = choices(h, 'demo-club').length;
      const since = { svc: await h.svc.lastSeq(), evil: await h.evil.lastSeq() };
      const t0 = Date.now();
      await h.secondLaunch([link]);
      // What the page did with the link: offered the choice, or went on
      // to a service by itself.
      const asked = async (service) => [
        ...(await linkRequests(service, 'demo-club', service === h.svc ? since.svc : since.evil)).map((r) => `${r.method} ${r.path}`),
        ...(await service.frames((f) => f.createdAt >= t0)).map((f) => `chat ${f.location}`),
        ...(await given(service, type, t0, 'demo-club')).map(() => type),
      ];
      await h.rig.waitFor(async () => choices(h, 'demo-club').length > offered || (await asked(h.svc)).length || (await asked(h.evil)).length,
        { timeout: 20000, what: 'the link to be handled' });
      assert.deepEqual(await asked(h.evil), [], 'the hostile service was not asked');
      assert.deepEqual(await asked(h.svc), [], 'nor the user\'s, before the choice');
      assert.equal(h.activeId(), U.id);
      assert.match(choices(h, 'demo-club').at(-1) ?? '', /among 2 saved links/);

      await h.activateMain();
      await h.rig.xdotool('type', '--delay', '20', `${new URL(h.svc.customOrigin).host}/in/demo-club`);
      await h.rig.xdotool('key', 'Return');
      const got = await h.svc.waitReceived(chat.id, type, { timeout: 20000 });
      assert.deepEqual(got.data.payload, payload);
      assert.equal(h.activeId(), U.id, 'still on the user\'s workspace');
      assert.deepEqual(await given(h.evil, type, t0, 'demo-club'), [], 'the hostile chat got nothing');
      assert.deepEqual(await linkRequests(h.evil, 'demo-club', since.evil), [], 'nor was its service asked');
      assert.deepEqual(await h.evil.frames((f) => f.createdAt >= t0), [], 'nor its chat loaded');
    });
  }
});

describe('a chat\'s link to a code its own service has no saved link for', { skip }, () => {
  let h, X;
  before(async () => {
    ({ h, X } = await startLinksRig(['U', 'X', 'C'], 'X'));
  });
  after(async () => {
    await h?.stop();
  });

  // The hostile chat points, with no gesture, to the user's "club" code on
  // its own service, which answers for it: it is checked and added there,
  // as a new link would be; the user's "club" is never opened.
  test('is added on the chat\'s service as a new link, and the user\'s link of another service is not switched to', async () => {
    const club = h.saved.find((w) => w.linkCode === 'club');
    await h.evil.addLink({ code: 'club', name: 'Club' });
    const chat = await h.chatOf(X);
    const t0 = Date.now();
    await h.evil.send(chat.id, 'openExternal', { url: `${h.evil.origin}/in/club?conv=${CONV}` });
    // The conversation opens at one of the two services.
    const onConversation = (f) => f.kind === 'chat' && f.linkCode === 'club' && f.location.includes(`conv=${CONV}`) && f.createdAt >= t0;
    await h.rig.waitFor(async () => (await h.evil.frames(onConversation)).length || (await h.svc.frames(onConversation)).length,
      { timeout: 30000, what: 'the conversation to open' });
    assert.deepEqual((await h.svc.frames(onConversation)).map((f) => f.location), [], 'not in the user\'s "club"');
    assert.equal((await h.evil.frames(onConversation)).length, 1, 'in the new link on the chat\'s service');
    const added = (h.stored().workspaces ?? []).filter((w) => w.linkCode === 'club' && w.baseUrl === h.evil.origin);
    assert.equal(added.length, 1, 'saved on the chat\'s service');
    assert.equal(h.activeId(), added[0].id);
    assert.notEqual(h.activeId(), club.id);
    assert.deepEqual(await h.svc.frames((f) => f.kind === 'chat' && f.linkCode === 'club' && f.createdAt >= t0), [],
      'the user\'s "club" was not opened');
    assert.ok((h.stored().workspaces ?? []).some((w) => w.id === club.id && w.baseUrl === h.svc.origin), 'and is still saved as it was');
  });
});
