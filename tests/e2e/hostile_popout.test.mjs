// Pop-out windows of two saved links with one code, against the build users
// get: the user's "team" on the local chat service and a hostile "team" on a
// second loopback service. Each pops out the same conversation; each pop-out
// is a window of its own, signed in to its own workspace, and its sign-out
// signs out that workspace alone. Both orders of the list are run, since a
// sign-out that goes by link code lands on whichever comes first. Then a
// hostile chat's pop-outs: one that signs in without end, and bursts of
// pop-outs while another program has the focus.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { FLOOD_LINKS, startHostileRig } from './hostile-rig.mjs';
import { keychain } from './frame-rig.mjs';
import { wmClose } from './surfaces.mjs';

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

// A conversation id of the hostile chat's own link.
const convOf = (n) => `64a1f0c2b3d4e5f6${n.toString(16).padStart(8, '0')}`;

describe('a hostile chat\'s pop-outs', { skip: !process.env.TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let h;
  before(async () => {
    // The hostile workspace shown, with the user's two; many more saved
    // links make every list read a long one.
    h = await startHostileRig({
      links: async (svc, evil, session) => [
        { linkCode: 'lure', name: 'Lure', baseUrl: evil.origin, lastActiveAt: 4, ...(await session(evil, 'mallory', 'lure')) },
        { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 3, ...(await session(svc, 'ann', 'team')) },
        { linkCode: 'club', name: 'Club', baseUrl: svc.origin, lastActiveAt: 2, ...(await session(svc, 'ann', 'club')) },
        ...Array.from({ length: FLOOD_LINKS }, (_, i) => ({ linkCode: `flood${i + 1}`, name: `Flood ${i + 1}`, baseUrl: evil.origin, lastActiveAt: 0 })),
      ],
    });
  });
  after(async () => {
    await h?.stop();
  });

  const log = () => h.rig.sessionLog().split('\n');
  const launched = () => log().filter((l) => / launch v/.test(l));
  const steady = (read, what, quietMs = 1500) => h.steady(read, what, { quietMs, timeout: 30000 });
  const popOutWindows = () => h.popOutWindows();
  // The main page answers a request of the chat it shows; how long it took.
  const answerTime = async (chat, callId) => {
    const t = Date.now();
    const answer = await h.evil.send(chat.id, 'getAppPermissions', undefined, { callId, awaitReply: 5000 });
    assert.ok(answer.reply, `the page answered (${callId})`);
    return Date.now() - t;
  };
  const closeAll = async () => {
    for (const w of await popOutWindows()) wmClose(h.rig, w.xid);
    await h.rig.waitFor(async () => (await popOutWindows()).length === 0, { what: 'the pop-outs to close' });
  };

  // Each sign-in a pop-out saves tells the main page that sessions changed.
  test('a chat in a pop-out signs in without end: the main page reads the list a few times, keeps its start-up lines and answers', async (t) => {
    const { evil, H } = h;
    const chat = await h.hostileChat();
    const t0 = Date.now();
    await evil.command(chat.id, { do: 'openWindow', conversationId: convOf(1) });
    const pop = await evil.waitFrame((f) => f.kind === 'chat' && f.linkCode === H.linkCode && f.location.includes(`conv=${convOf(1)}`),
      { after: t0, timeout: 30000, what: 'the hostile chat\'s pop-out' });
    await evil.waitReceived(pop.id, 'restoreSession', { timeout: 20000 });
    const started = launched();
    assert.ok(started.length >= 1, 'the start-up line is in the log');
    const readsBefore = log().filter((l) => l.includes(' get_workspaces window=main ')).length;

    const s = await evil.session('mallory', H.linkCode);
    const tFlood = Date.now();
    const { until } = await evil.command(pop.id, {
      do: 'toTop', method: 'onLoginSuccess', count: 5, everyMs: 10, forMs: 15000,
      payload: { linkCode: H.linkCode, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: 'mallory' },
    });
    // The pop-out's sign-ins reach the program.
    await h.rig.waitForLog(new RegExp(` login_success window=popout:${H.id} link=${H.linkCode} `), { timeout: 20000 });
    const during = await answerTime(chat, 'during');
    await h.rig.waitFor(() => Date.now() > until + 500, { interval: 200, timeout: 30000, what: 'the end of the flood' });
    const afterwards = await answerTime(chat, 'afterwards');
    t.diagnostic(`answered in ${during} ms while it lasted, ${afterwards} ms after`);
    assert.ok(during < 1000 && afterwards < 1000, `answered in ${during} ms while it lasted, ${afterwards} ms after`);

    await h.rig.waitFor(async () => (await keychain(h.rig, H.id))?.a === s.accessToken, { timeout: 20000, what: 'the sign-in kept' });
    await steady(() => h.rig.sessionLog().length, 'the session log to settle', 2000);
    assert.deepEqual(launched(), started, 'the start-up lines are still there');
    // One line a read, within the main window's budget: a burst, then one
    // every 5 s.
    const reads = log().filter((l) => l.includes(' get_workspaces window=main ')).length - readsBefore;
    const budget = 100 + Math.ceil((Date.now() - tFlood) / 5000) + 1;
    assert.ok(reads <= budget, `${reads} lines of list reads`);
    assert.ok(!log().some((l) => / get_workspaces link=/.test(l)), 'no line per workspace');
    await closeAll();
  });

  // Another program has the focus; the hostile chat in the main window asks
  // for twenty pop-outs at once with no gesture, the user closes them, and
  // it asks for twenty more.
  test('a burst of pop-outs from the chat: at the desktop\'s pace, and the focus stays with the other program', async () => {
    const { evil, H } = h;
    const chat = await h.hostileChat();
    h.rig.spawn('xmessage', 'xmessage', ['-name', 'other-app', 'another program']);
    const other = Number((await h.rig.waitFor(async () => (await h.rig.exec('xdotool', ['search', '--name', 'other-app'])).stdout.trim().split('\n')[0],
      { what: 'the other program\'s window' })));
    const focusOther = async () => {
      await h.rig.xdotool('windowactivate', '--sync', String(other));
      await h.rig.waitFor(async () => (await h.rig.activeWindow()) === other, { what: 'the other program to have the focus' });
    };
    const refused = () => log().filter((l) => /a pop-out the chat asked for was not opened: more than 10 at once|left out \d+ lines from=/.test(l)).length;
    // The burst has been handled once the page has said what it dropped,
    // or a pop-out has opened, and the pop-outs stay as they are.
    const burst = async (first) => {
      const told = refused();
      await evil.command(chat.id, {
        do: 'batch',
        messages: Array.from({ length: 20 }, (_, i) => ({ method: 'openWindow', payload: { url: `${evil.origin}/in/${H.linkCode}?conv=${convOf(first + i)}` } })),
      });
      await h.rig.waitFor(async () => refused() > told || (await popOutWindows()).length > 0,
        { timeout: 20000, what: 'the burst to be handled' });
      return steady(async () => (await popOutWindows()).length, 'the pop-outs to settle');
    };

    await focusOther();
    const t1 = Date.now();
    await burst(100);
    assert.equal(await h.rig.activeWindow(), other, 'none took the focus');
    assert.equal((await popOutWindows()).length, 6, 'six at most are open');
    assert.ok(refused() > 0, 'what lies beyond the pace was dropped and told');

    await closeAll();
    await focusOther();
    await burst(200);
    const again = (await popOutWindows()).length;
    const allowed = Math.floor((Date.now() - t1) / 3000);
    assert.ok(again <= allowed, `${again} opened again; the pace allows ${allowed}`);
    assert.equal(await h.rig.activeWindow(), other, 'none took the focus');
  });
});
