// ctest: RESOURCE_LOCK port-7100
// Links that name a workspace, against the build users get: the user's
// "team" on the local chat service at the built default base, and a hostile
// "team" on a second loopback service. A link from outside the program (a
// later launch) names the link of the default service, whatever the list's
// order and the workspace shown; a chat opens pop-outs only of its own
// service's links.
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

// What the frames of a service's "team" link since `t0` received of `type`.
async function given(service, type, t0) {
  const frames = (await service.frames({ kind: 'chat', linkCode: 'team' })).filter((f) => f.createdAt >= t0 || f.connected);
  return frames.flatMap((f) => f.received.filter((m) => m.time >= t0 && m.data?.type === `MURVEL_APP:${type}`));
}

// The labels of the program's pop-out windows, mapped or not.
async function popOutLabels(h) {
  const r = await h.rig.exec('xdotool', ['search', '--pid', String(h.program.child.pid), '--name', '.']);
  const labels = [];
  for (const id of r.stdout.trim().split('\n').filter(Boolean)) {
    const role = await h.rig.exec('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
    const label = (role.stdout.match(/"([^"]*)"/) || [])[1];
    if (label?.startsWith('popout-')) labels.push(label);
  }
  return labels;
}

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
