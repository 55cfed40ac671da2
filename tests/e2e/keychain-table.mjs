// The keychain-hang table, run by keychain_hang.test.mjs (the keyring
// daemon stopped) and keychain_hold.test.mjs (slow_secrets holding the
// calls), in the build users get: sign-ins and sign-outs made while the
// keychain hangs last. Once the keychain answers again, with no action of
// the user and no restart, it holds the last thing asked for each
// workspace, and a restart finds exactly that. One rig runs the rows side by
// side, one workspace each, during one hang, with a switch between the chats:
//   alpha  added during the hang, then signed in   -> its pair
//   beta   signed in, then signed out              -> no entry
//   gamma  signed in, then removed from the app    -> no entry
//   delta  signed in from the keychain, signed out, then in again -> the second pair
// Then a start while the keychain is silent: the status line says so (the
// page writes it to the session log, which is what this build shows), and
// when it answers, the chat on screen gets its saved session.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';

import { IDENTIFIER, readStore, startRig } from './rig.mjs';
import { DEFAULT_PORT, startService } from './service.mjs';
import { keychain as keychainEntry } from './frame-rig.mjs';

const TV_USER_BIN = process.env.TV_USER_BIN ? path.resolve(process.env.TV_USER_BIN) : '';
const GIVE_UP_MS = 60_000; // the program's own give-up bound
const SHORT_GIVE_UP_MS = 8_000; // the test build's, from the environment
// A start's silence: past the time the program waits for an answer.
const SILENT_START_MS = 7_000;
const WRITES = ['CreateItem', 'SetSecret', 'Delete'];
const READS = ['GetSecrets', 'GetSecret'];

// The ways the keychain hangs: `hang` is 'stopped' (the keyring daemon
// stopped and resumed) or 'held' (slow_secrets holds the calls); a hang
// lasts at least `holdMs`; `env` goes to the program.
export const MODES = {
  stoppedPast: { name: 'the keyring daemon stopped past the give-up bound', hang: 'stopped', holdMs: GIVE_UP_MS + 5_000 },
  stoppedShort: { name: 'the keyring daemon stopped short of the give-up bound', hang: 'stopped', holdMs: 7_000 },
  heldPast: { name: 'writes and removals held past a shortened give-up bound', hang: 'held', holdMs: SHORT_GIVE_UP_MS + 4_000,
    env: { TARNIVELLE_KEYCHAIN_GIVE_UP_MS: String(SHORT_GIVE_UP_MS) } },
  heldShort: { name: 'writes and removals held short of the give-up bound', hang: 'held', holdMs: 7_000 },
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function keychainTable(modes) {
  for (const mode of modes) {
    describe(`the build users get, with ${mode.name}`, { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
      let rig;
      let svc;
      let program = null;
      let launches = 0;
      const ids = {};

      // The keychain stops answering, and answers again.
      const hang = {
        begin() {
          if (mode.hang === 'stopped') process.kill(rig.keyring.child.pid, 'SIGSTOP');
          else rig.setSecretsDelay('hold');
          hang.since = Date.now();
        },
        // The hang lasts at least `ms`.
        async end(ms) {
          await sleep(Math.max(0, hang.since + ms - Date.now()));
          if (mode.hang === 'stopped') process.kill(rig.keyring.child.pid, 'SIGCONT');
          else rig.setSecretsDelay(0);
        },
      };

      const startProgram = async (args = []) => {
        launches += 1;
        program = rig.spawn(`program-user-${launches}`, TV_USER_BIN, args, { env: mode.env ?? {} });
        await rig.waitFor(async () => {
          if (program.exited) throw new Error(`the program ended: ${program.stderr.slice(-2000)}`);
          return (await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.'])).code === 0;
        }, { timeout: 30000, what: 'the main window of the build users get' });
      };
      const stopProgram = async () => {
        try { process.kill(-program.child.pid, 'SIGTERM'); } catch { /* gone */ }
        await rig.waitFor(() => program.exited, { timeout: 30000, what: 'the program to end' });
      };
      // A later launch with a link hands it to the running program.
      const open = async (code) => {
        launches += 1;
        const later = rig.spawn(`launch-${launches}`, TV_USER_BIN, [`murvel://open/${code}`], { env: mode.env ?? {} });
        await rig.waitFor(() => later.exited, { timeout: 30000, what: `the later launch with ${code} to hand it over and end` });
      };

      const log = () => rig.sessionLog();
      const waitLog = (regex, since, what, timeout = 45000) =>
        rig.waitFor(() => log().slice(since).match(regex), { timeout, what });
      const isMainFrame = (code) => (f) => f.kind === 'chat' && f.linkCode === code && !/[?&](conv|view)=/.test(f.location);
      const chat = async (code, after) => {
        const frame = await svc.waitFrame(isMainFrame(code), { after, timeout: 45000, what: `the chat of ${code}` });
        await svc.waitReceived(frame.id, 'restoreSession', { timeout: 45000 });
        return frame;
      };
      const stored = () => readStore(rig, 'workspaces.json').workspaces ?? [];
      const keychain = (id) => keychainEntry(rig, id, { timeout: 30000 });
      const signIn = async (code, frame, username) => {
        const since = log().length;
        const session = await svc.command(frame.id, { do: 'signIn', username });
        await waitLog(new RegExp(`login_success window=main link=${code} found=true`), since, `the sign-in of ${code}`);
        return session;
      };
      const signOut = async (code, frame) => {
        const since = log().length;
        await svc.send(frame.id, 'onLogout', { reason: 'signedOut' });
        await waitLog(new RegExp(`sign_out_active link=${code}`), since, `the sign-out of ${code}`);
      };
      // What a restart reads, from the page's list call: how many
      // workspaces, and how many of them with a session.
      const accessAtStart = (since) => {
        const read = /get_workspaces window=main workspaces=(\d+) access=(\d+)/.exec(log().slice(since));
        return read && { workspaces: Number(read[1]), signedIn: Number(read[2]) };
      };

      before(async () => {
        rig = await startRig({ start: false, slowSecrets: mode.hang === 'held', slowCalls: [...WRITES, ...READS] });
        svc = await startService(rig, { port: DEFAULT_PORT });
        for (const code of ['alpha', 'beta', 'gamma', 'delta']) await svc.addLink({ code, name: code });
        const first = await svc.session('dan', 'delta');
        const seeded = svc.seedWorkspaces(rig, ['beta', 'gamma', 'delta'].map((code) => ({ linkCode: code, name: code })));
        for (const ws of seeded) ids[ws.linkCode] = ws.id;
        await rig.execOk('secret-tool', ['store', '--label', 'session', 'service', IDENTIFIER, 'account', `ws:${ids.delta}`],
          { input: JSON.stringify({ a: first.accessToken, r: first.refreshToken }) });
        await startProgram();
        await chat('beta');
      });
      after(async () => { await rig?.stop(); });

      test('what is asked while the keychain hangs is what it holds once it answers, and after a restart', async () => {
        const pairs = {};
        hang.begin();

        // alpha: added during the hang (the add dialog opens with the link),
        // then signed in.
        let t = Date.now();
        let since = log().length;
        await open('alpha');
        await svc.waitRequest({ route: 'info', path: '/api/v1/external/chat-links/alpha/info' },
          { timeout: 20000, what: 'the add dialog to look alpha up' });
        // The dialog takes Return once its look-up has answered, which this
        // build does not show the test: a key that came before it is pressed
        // again. An add taken answers within the keychain's bound.
        for (let press = 1; ; press += 1) {
          await rig.xdotool('key', 'Return');
          try {
            await rig.waitFor(() => stored().some((w) => w.linkCode === 'alpha'), { timeout: 10000, what: 'alpha to be saved' });
            break;
          } catch (err) {
            if (press === 3) throw err;
          }
        }
        ids.alpha = stored().find((w) => w.linkCode === 'alpha').id;
        const s = await signIn('alpha', await chat('alpha', t), 'ann');
        pairs.alpha = { a: s.accessToken, r: s.refreshToken };

        // beta: signed in, then out.
        t = Date.now();
        await open('beta');
        let frame = await chat('beta', t);
        await signIn('beta', frame, 'bob');
        await signOut('beta', frame);

        // gamma: signed in, then removed: its link is gone from the service,
        // which the chat reports and the page's own check confirms.
        t = Date.now();
        await open('gamma');
        frame = await chat('gamma', t);
        await signIn('gamma', frame, 'gil');
        await svc.removeLink('gamma');
        await svc.send(frame.id, 'onLinkNotFound', {});
        await rig.waitFor(() => !stored().some((w) => w.linkCode === 'gamma'), { timeout: 20000, what: 'gamma to be removed' });

        // delta: out, then in again.
        t = Date.now();
        await open('delta');
        frame = await chat('delta', t);
        await signOut('delta', frame);
        const again = await signIn('delta', frame, 'dan');
        pairs.delta = { a: again.accessToken, r: again.refreshToken };

        await hang.end(mode.holdMs);

        // No action of the user: the program asks again on its own.
        const want = { alpha: pairs.alpha, beta: null, gamma: null, delta: pairs.delta };
        // The pair of each entry (the entry also names its sign-in).
        const pairOf = (entry) => (entry ? { a: entry.a, r: entry.r } : null);
        const found = async () => Object.fromEntries(
          await Promise.all(Object.keys(want).map(async (code) => [code, pairOf(await keychain(ids[code]))])));
        await rig.waitFor(async () => JSON.stringify(await found()) === JSON.stringify(want),
          { timeout: 100_000, interval: 1000, what: 'the keychain to hold the last thing asked for each workspace' });
        // It stays so.
        await sleep(3000);
        assert.deepEqual(await found(), want);

        since = log().length;
        await stopProgram();
        await startProgram();
        await waitLog(/get_workspaces window=main /, since, 'the list read after the restart');
        // alpha and delta, whose pairs the keychain holds (above), not beta.
        assert.deepEqual(accessAtStart(since), { workspaces: 3, signedIn: 2 });
      });

      test('a start while the keychain is silent says so, and the saved session comes back without a restart', async () => {
        await stopProgram();
        const since = log().length;
        const t = Date.now();
        hang.begin();
        await startProgram();
        const frame = await chat('delta', t);
        await waitLog(/status: the keychain is not answering/, since, 'the status line about the keychain');
        assert.match(log().slice(since), /restoreSession to=\S+ access=false/);
        const answered = Date.now();
        await hang.end(SILENT_START_MS);
        await waitLog(/status: the keychain answers again/, since, 'the status line back', 100_000);
        const reloaded = await chat('delta', answered);
        assert.notEqual(reloaded.id, frame.id, 'the chat loads again');
        const restore = (await svc.received(reloaded.id, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:restoreSession')).at(-1);
        assert.equal(restore.data.payload.accessToken, (await keychain(ids.delta)).a);
        assert.match(log().slice(since), /keychain answered late; its tokens are in use/);
      });
    });
  }
}
