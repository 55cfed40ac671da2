// The chat frame holds only the document the shell gave it, in the build
// users get: a hostile chat that loads itself again the moment the user
// switches away is not taken for the chat switched to (no hand-over, no
// session, no call link meant for the user's chat), and one that loads
// itself again and again cannot keep the user's chat from loading, nor stay
// in the frame once the switch has started.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { startHostileRig } from './hostile-rig.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// What the shell hands a chat it takes for its own, or sends it for the user.
const GIVEN = ['MURVEL_APP:init', 'MURVEL_APP:restoreSession', 'MURVEL_APP:vornJoin'];

describe('the chat frame against a hostile chat, in the build users get', { skip: !process.env.TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let h;
  before(async () => {
    h = await startHostileRig();
  });
  after(async () => {
    await h?.stop();
  });

  // The hostile link's pages that started at or after `t0`, with what each was given.
  const hostilePagesSince = async (t0) =>
    (await h.evil.frames({ kind: 'chat', linkCode: h.H.linkCode }))
      .filter((f) => f.createdAt >= t0)
      .map((f) => ({ id: f.id, createdAt: f.createdAt, given: f.received.map((m) => m.data?.type).filter((t) => GIVEN.includes(t)) }));

  test('a hostile chat that reloads itself as a call link switches away gets nothing; the call goes to the user\'s chat', async () => {
    const { svc, evil, U1 } = h;
    const frame = await h.hostileChat();
    const since = await svc.lastSeq();
    // The user's link answers slowly, so that the hostile page has time.
    const slow = await svc.script({ route: 'in', key: U1.linkCode, delayMs: 1500 });
    const t0 = Date.now();
    await h.secondLaunch([`murvel://vorn/room-7?link=${U1.linkCode}`]);
    // The switch has started: the user's link is being checked.
    const check = await svc.waitRequest({ method: 'GET', path: `/in/${U1.linkCode}` }, { since, what: "the link check of the user's workspace" });
    // Now the hostile page loads its own address again, if it is still there.
    const replaced = await Promise.race([
      evil.command(frame.id, { do: 'replace' }).then(() => Date.now(), () => null),
      sleep(3000).then(() => null),
    ]);
    if (replaced !== null) assert.ok(check.time <= replaced, 'the page reloaded after the switch had started');
    const chat = await svc.waitFrame({ kind: 'chat', linkCode: U1.linkCode }, { after: t0, timeout: 20000, what: "the user's chat" });
    const join = await svc.waitReceived(chat.id, 'vornJoin', { timeout: 15000 });
    await svc.unscript(slow);
    assert.deepEqual(join.data.payload, { conversationCode: 'room-7' });
    const later = await hostilePagesSince(t0);
    assert.deepEqual(later.filter((p) => p.given.length), [], 'no hostile page got a hand-over or the call');
    const before = (await evil.received(frame.id)).filter((m) => m.time >= check.time).map((m) => m.data?.type);
    assert.ok(!before.some((t) => GIVEN.includes(t)), `the page left got ${before}`);
  });

  // The window's title is drawn by the page in this build, and the page
  // names the workspace switched to from the switch's start on (its link
  // check): from then on no hostile page may be in the frame.
  test('a hostile chat that loads itself every 25 ms from the switch on cannot keep the user\'s chat away, nor stay in the frame', async () => {
    const { svc, evil, U1 } = h;
    const frame = await h.hostileChat();
    // The page holds a switch the user asks for within 200 ms of the one
    // before (here the one to the hostile chat, whose page can be handed
    // over sooner than that) until that time is over: the guard's own
    // time, not a wait for an event.
    await sleep(250);
    const slow = await svc.script({ route: 'in', key: U1.linkCode, delayMs: 1500 });
    const since = await svc.lastSeq();
    const t0 = Date.now();
    // The chat asks for the switch to the user's workspace (its second
    // saved link), then loads itself again and again.
    await evil.command(frame.id, {
      do: 'renavigate', intervalMs: 25, forMs: 8000, message: { method: 'shellShortcut', payload: { combo: 'mod+2' } },
    });
    const check = await svc.waitRequest({ method: 'GET', path: `/in/${U1.linkCode}` }, { since, what: "the link check of the user's workspace" });
    const chat = await svc.waitFrame({ kind: 'chat', linkCode: U1.linkCode }, { after: t0, timeout: 24000, what: "the user's chat while the hostile page loads itself again" });
    await svc.waitReceived(chat.id, 'restoreSession');
    await svc.unscript(slow);
    // Some more of the hostile page's time, to see whether it comes back.
    await sleep(1500);
    const pages = await hostilePagesSince(t0);
    // A copy that started as the switch did may still report just after it.
    const inFrame = pages.filter((p) => p.createdAt > check.time + 300);
    assert.deepEqual(inFrame, [], `hostile pages in the frame after the switch started (${pages.length} since the request)`);
    assert.deepEqual(pages.filter((p) => p.given.length), [], 'and none was handed anything');
  });
});
