// Pop-out windows of two saved links with one code, against the build users
// get: the user's "team" on the local chat service and a hostile "team" on a
// second loopback service. Each pops out the same conversation; each pop-out
// is a window of its own, signed in to its own workspace, and its sign-out
// signs out that workspace alone. Both orders of the list are run, since a
// sign-out that goes by link code lands on whichever comes first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { keychain } from './frame-rig.mjs';
import { startHostileRig } from './hostile-rig.mjs';

const CONV = '64a1f0c2b3d4e5f60718293a';
const LOGOUT = { method: 'POST', path: '/api/v1/chat-users/logout' };
const signedOut = (tokens) => !tokens || (!tokens.a && !tokens.r);

for (const userFirst of [true, false]) {
  describe(`pop-outs of two "team" links, the ${userFirst ? "user's" : 'hostile'} one first in the list`,
    { skip: !process.env.TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
      let h;
      let U; // the user's "team"
      let X; // the hostile "team", active at the start
      before(async () => {
        h = await startHostileRig({
          links: async (svc, evil, session) => {
            await evil.addLink({ code: 'team', name: 'Team' });
            const mine = { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 1, ...(await session(svc, 'ann', 'team')) };
            const theirs = { linkCode: 'team', name: 'Team', baseUrl: evil.origin, lastActiveAt: 2, ...(await session(evil, 'mallory', 'team')) };
            return userFirst ? [mine, theirs] : [theirs, mine];
          },
          active: { linkCode: 'team', baseUrl: (svc, evil) => evil.origin },
        });
        U = h.saved.find((w) => w.baseUrl === h.svc.origin);
        X = h.saved.find((w) => w.baseUrl === h.evil.origin);
      });
      after(async () => {
        await h?.stop();
      });

      const popFrame = (service, after, what) => service.waitFrame(
        (f) => f.kind === 'chat' && f.linkCode === 'team' && f.location.includes(`conv=${CONV}`),
        { after, timeout: 30000, what });
      const open = async (service, frame) => (await service.frames((f) => f.id === frame.id && f.connected)).length === 1;

      test('each pops out into a window of its own, and each sign-out signs out its own workspace only', async () => {
        const { rig, svc, evil } = h;
        // The hostile chat, shown first, pops out a conversation with no gesture.
        const hostile = await h.chatOf(X);
        // The sessions the program moved from the file into the keychain.
        const [u0, x0] = await rig.waitFor(async () => {
          const both = [await keychain(rig, U.id), await keychain(rig, X.id)];
          return both.every((t) => !signedOut(t)) && both;
        }, { timeout: 20000, what: 'both sessions in the keychain' });
        const t0 = Date.now();
        await evil.command(hostile.id, { do: 'openWindow', conversationId: CONV });
        const xPop = await popFrame(evil, t0, 'the hostile pop-out');
        assert.equal((await evil.waitReceived(xPop.id, 'restoreSession')).data.payload.accessToken, x0.a);

        // The user goes to their own chat with its key (Ctrl and its place in
        // the list) and pops out the same conversation: a second window,
        // signed in to the user's workspace.
        let mine = null;
        for (let attempt = 1; !mine; attempt++) {
          const t = Date.now();
          await h.activateMain();
          await rig.xdotool('key', '--clearmodifiers', `ctrl+${userFirst ? 1 : 2}`);
          mine = await svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && !/[?&]conv=/.test(f.location),
            { after: t, timeout: 5000 * attempt, what: "the user's chat in the main window" }).catch((err) => {
            if (attempt >= 3) throw err;
            return null;
          });
        }
        await svc.waitReceived(mine.id, 'restoreSession');
        const t1 = Date.now();
        await svc.command(mine.id, { do: 'openWindow', conversationId: CONV });
        const uPop = await popFrame(svc, t1, "the user's pop-out");
        assert.equal((await svc.waitReceived(uPop.id, 'restoreSession')).data.payload.accessToken, u0.a);
        assert.ok(await open(evil, xPop), 'the hostile pop-out is still open beside it');

        // The workspace second in the list signs out in its pop-out first: a
        // sign-out by link code would land on the first one.
        const [keep, leave] = userFirst
          ? [{ ws: U, service: svc, pop: uPop, tokens: u0 }, { ws: X, service: evil, pop: xPop, tokens: x0 }]
          : [{ ws: X, service: evil, pop: xPop, tokens: x0 }, { ws: U, service: svc, pop: uPop, tokens: u0 }];
        const since = { svc: await svc.lastSeq(), evil: await evil.lastSeq() };
        const sinceOf = (service) => (service === svc ? since.svc : since.evil);
        await leave.service.send(leave.pop.id, 'onLogout', { reason: 'signedOut' });
        await rig.waitFor(async () => signedOut(await keychain(rig, leave.ws.id)) || signedOut(await keychain(rig, keep.ws.id)),
          { timeout: 20000, what: 'a workspace to be signed out' });
        assert.deepEqual(await keychain(rig, keep.ws.id), keep.tokens, 'the other workspace keeps its session');
        const revoked = await leave.service.waitRequest(LOGOUT, { since: sinceOf(leave.service), timeout: 20000 });
        assert.equal(revoked.authorization, `Bearer ${leave.tokens.a}`, 'its own session is revoked at its own service');
        assert.deepEqual(await keep.service.requests(LOGOUT, { since: sinceOf(keep.service) }), [],
          'nothing is revoked at the other service');
        await rig.waitFor(async () => !(await open(leave.service, leave.pop)), { timeout: 20000, what: 'the signed-out pop-out to close' });
        assert.ok(await open(keep.service, keep.pop), "the other workspace's pop-out stays open");

        // Then the first signs out in its own pop-out.
        const later = await keep.service.lastSeq();
        await keep.service.send(keep.pop.id, 'onLogout', { reason: 'signedOut' });
        await rig.waitFor(async () => signedOut(await keychain(rig, keep.ws.id)), { timeout: 20000, what: 'the first workspace to be signed out' });
        const second = await keep.service.waitRequest(LOGOUT, { since: later, timeout: 20000 });
        assert.equal(second.authorization, `Bearer ${keep.tokens.a}`);
        await rig.waitFor(async () => !(await open(keep.service, keep.pop)), { timeout: 20000, what: 'its pop-out to close' });
      });
    });
}
