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
const CONV2 = '64a1f0c2b3d4e5f60718293b';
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

      const serviceOf = (ws) => (ws === U ? h.svc : h.evil);
      const place = (ws) => h.saved.indexOf(ws) + 1;
      const signedIn = (ws) => rig().waitFor(async () => {
        const tokens = await keychain(rig(), ws.id);
        return !signedOut(tokens) && tokens;
      }, { timeout: 20000, what: 'a session in the keychain' });
      const rig = () => h.rig;
      const open = async (service, frame) => (await service.frames((f) => f.id === frame.id && f.connected)).length === 1;

      // The chat of `ws` in the main window: the hostile one is there at the
      // start; the user reaches another with its key, Ctrl and its place in
      // the list, as a person does.
      let shown = null;
      async function showChat(ws) {
        if (shown === null) shown = X;
        const service = serviceOf(ws);
        if (shown === ws) return service.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && !/[?&]conv=/.test(f.location),
          { timeout: 30000, what: 'the chat in the main window' });
        for (let attempt = 1; ; attempt++) {
          const t = Date.now();
          await h.activateMain();
          await rig().xdotool('key', '--clearmodifiers', `ctrl+${place(ws)}`);
          const frame = await service.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && !/[?&]conv=/.test(f.location),
            { after: t, timeout: 5000 * attempt, what: 'the chat in the main window' }).catch((err) => {
            if (attempt >= 3) throw err;
            return null;
          });
          if (frame) {
            await service.waitReceived(frame.id, 'restoreSession');
            shown = ws;
            return frame;
          }
        }
      }

      // The chat of `ws` pops out the conversation `conv` with no gesture;
      // its pop-out's frame, once it has its session.
      async function popOut(ws, conv) {
        const service = serviceOf(ws);
        const chat = await showChat(ws);
        const t = Date.now();
        await service.command(chat.id, { do: 'openWindow', conversationId: conv });
        const frame = await service.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && f.location.includes(`conv=${conv}`),
          { after: t, timeout: 30000, what: `the pop-out of ${ws === U ? "the user's" : 'the hostile'} workspace` });
        const restored = await service.waitReceived(frame.id, 'restoreSession');
        return { frame, token: restored.data.payload.accessToken };
      }

      test('one conversation of both pops out into two windows, each signed in to its own workspace', async () => {
        const x0 = await signedIn(X);
        const u0 = await signedIn(U);
        const theirs = await popOut(X, CONV);
        assert.equal(theirs.token, x0.a);
        const mine = await popOut(U, CONV);
        assert.equal(mine.token, u0.a);
        assert.ok(await open(h.evil, theirs.frame), 'the hostile pop-out is still open beside it');
      });

      // The workspace second in the list signs out in its pop-out first: a
      // sign-out by link code would land on the first one.
      test('a sign-out in a pop-out signs out its own workspace, and revokes its session at its own service only', async () => {
        const [first, second] = h.saved;
        for (const [leave, keep] of [[second, first], [first, null]]) {
          const tokens = await signedIn(leave);
          const kept = keep && (await signedIn(keep));
          const pop = await popOut(leave, CONV2);
          const since = { svc: await h.svc.lastSeq(), evil: await h.evil.lastSeq() };
          const sinceOf = (service) => (service === h.svc ? since.svc : since.evil);
          await serviceOf(leave).send(pop.frame.id, 'onLogout', { reason: 'signedOut' });
          await rig().waitFor(async () => signedOut(await keychain(rig(), leave.id)) || (keep && signedOut(await keychain(rig(), keep.id))),
            { timeout: 20000, what: 'a workspace to be signed out' });
          if (keep) {
            assert.deepEqual(await keychain(rig(), keep.id), kept, 'the other workspace keeps its session');
            assert.deepEqual(await serviceOf(keep).requests(LOGOUT, { since: sinceOf(serviceOf(keep)) }), [],
              'nothing is revoked at the other service');
          }
          const revoked = await serviceOf(leave).waitRequest(LOGOUT, { since: sinceOf(serviceOf(leave)), timeout: 20000 });
          assert.equal(revoked.authorization, `Bearer ${tokens.a}`, 'its own session is revoked at its own service');
          await rig().waitFor(async () => !(await open(serviceOf(leave), pop.frame)), { timeout: 20000, what: 'the signed-out pop-out to close' });
        }
      });
    });
}
