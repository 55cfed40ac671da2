// The build users get beside a keychain that misbehaves as a user's does:
// the keyring daemon stopped (SIGSTOP) and resumed, killed and started
// again, not there at all, replaced, or behind tests/tools/slow_secrets
// refusing writes and removals; the program quit as a user quits it (the
// window manager closes its main window), and started again. Shared by the
// keychain_quit, keychain_restart, keychain_refused and keychain_late
// tests. Everything is seen from outside the program: its windows, its
// session log, the chat service's frames and the keychain itself.
import path from 'node:path';
import { after, before, beforeEach } from 'node:test';

import { IDENTIFIER, readStore, startRig } from './rig.mjs';
import { startService } from './service.mjs';
import { wmClose } from './surfaces.mjs';

export const TV_USER_BIN = process.env.TV_USER_BIN ? path.resolve(process.env.TV_USER_BIN) : '';
// The give-up bound of a keychain call in the test build (the program's own
// is 60 s).
export const SHORT_GIVE_UP_MS = 8000;
// How long a quit may take while the keychain owes something: the program
// gives it 3 s, after a command that may still wait its 4 s for it; the
// rest is the machine's.
export const QUIT_WITHIN_MS = 15000;

// The keychain entry of a workspace ({a, r, g}), or null.
export async function entryOf(rig, id, { timeout = 30000 } = {}) {
  const r = await rig.exec('secret-tool', ['lookup', 'service', IDENTIFIER, 'account', `ws:${id}`], { timeout });
  return r.code === 0 && r.stdout ? JSON.parse(r.stdout) : null;
}

// The accounts of every entry of the program, locked or not.
export async function accountsInKeychain(rig, { timeout = 30000 } = {}) {
  const r = await rig.exec('secret-tool', ['search', '--all', 'service', IDENTIFIER], { timeout });
  return [...`${r.stdout}\n${r.stderr}`.matchAll(/^attribute\.account = (\S+)$/gm)].map((m) => m[1]);
}

// The keyring daemon of the rig.
export function keyring(rig) {
  return {
    stop: () => process.kill(rig.keyring.child.pid, 'SIGSTOP'),
    resume: () => process.kill(rig.keyring.child.pid, 'SIGCONT'),
    async kill() {
      const gone = rig.keyring;
      process.kill(gone.child.pid, 'SIGKILL');
      await rig.waitFor(() => gone.exited, { what: 'the keyring daemon to end' });
    },
    // A new daemon, unlocked with the keyring's password, in place of
    // whatever owns the name now (one the bus started, locked).
    async startAgain({ replace = false } = {}) {
      if (!replace) return rig.startKeyring();
      rig.keyring = rig.spawn(`keyring-${Date.now()}`, 'gnome-keyring-daemon',
        ['--replace', '--foreground', '--unlock', '--components=secrets'], { input: 'pw' });
      await rig.waitFor(async () => {
        const r = await rig.exec('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
          '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'], { timeout: 5000 });
        return r.code === 0 && r.stdout.includes(`(uint32 ${rig.keyring.child.pid},)`);
      }, { what: 'the new keyring daemon to own the name' });
    },
  };
}

// The build users get, started and quit as a user does.
export function userProgram(rig, svc, { env = {} } = {}) {
  let program = null;
  let launches = 0;
  const log = () => rig.sessionLog();
  const stored = () => readStore(rig, 'workspaces.json');

  async function mainXid() {
    const r = await rig.exec('xdotool', ['search', '--pid', String(program.child.pid), '--name', '.']);
    for (const id of r.stdout.trim().split('\n').filter(Boolean)) {
      const role = await rig.exec('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
      if ((role.stdout.match(/"([^"]*)"/) || [])[1] === 'main') return id;
    }
    return null;
  }

  const isMainFrame = (code) => (f) => f.kind === 'chat' && f.linkCode === code && !/[?&](conv|view)=/.test(f.location);

  const app = {
    get running() { return !!program && !program.exited; },
    log,
    stored,
    async start() {
      launches += 1;
      program = rig.spawn(`program-user-${launches}`, TV_USER_BIN, [], { env });
      await rig.waitFor(async () => {
        if (program.exited) throw new Error(`the program ended: ${program.stderr.slice(-2000)}`);
        return (await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.'])).code === 0;
      }, { timeout: 30000, what: 'the main window of the build users get' });
      return Date.now();
    },
    // Ends a program a failed test left running.
    async stop() {
      if (!app.running) return;
      try { process.kill(-program.child.pid, 'SIGKILL'); } catch { /* gone */ }
      await rig.waitFor(() => program.exited, { what: 'the program to end' });
    },
    // Closes the main window as the window manager does; answers how long
    // the program took to end.
    async quit() {
      const xid = await rig.waitFor(mainXid, { what: 'the main window' });
      const at = Date.now();
      wmClose(rig, xid);
      await rig.waitFor(() => program.exited, { timeout: 40000, what: 'the program to quit' });
      return Date.now() - at;
    },
    // The chat of `code` loaded after `after`, once the shell has handed it
    // its session (or none).
    async chat(code, after = 0, { timeout = 45000 } = {}) {
      const frame = await svc.waitFrame(isMainFrame(code), { after, timeout, what: `the chat of ${code}` });
      await svc.waitReceived(frame.id, 'restoreSession', { timeout });
      return frame;
    },
    // The access token the shell last handed the chat (null: signed out).
    async access(frame) {
      const restores = await svc.received(frame.id, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:restoreSession');
      return restores.at(-1)?.data?.payload?.accessToken ?? null;
    },
    waitLog(regex, since, what, timeout = 45000) {
      return rig.waitFor(() => log().slice(since).match(regex), { timeout, what });
    },
    async signIn(code, frame, username = 'ann') {
      const since = log().length;
      const session = await svc.command(frame.id, { do: 'signIn', username });
      await app.waitLog(new RegExp(`login_success window=main link=${code} found=true`), since, `the sign-in of ${code}`);
      return session;
    },
    async signOut(code, frame) {
      const since = log().length;
      await svc.send(frame.id, 'onLogout', { reason: 'signedOut' });
      await app.waitLog(new RegExp(`sign_out_active link=${code}`), since, `the sign-out of ${code}`);
    },
    // "Clear app data" from the chat's account menu, confirmed with the
    // keyboard once its dialog has taken the focus from the chat.
    async clearAppData(frame) {
      await svc.command(frame.id, { do: 'focus' });
      await svc.command(frame.id, { do: 'menuAction', id: 'clearData' });
      await rig.waitFor(async () => (await svc.frameState(frame.id)).focused === false, { what: 'the clear-data dialog' });
      await rig.xdotool('key', 'shift+Tab');
      await rig.xdotool('key', 'Return');
      await rig.waitFor(() => !(stored().workspaces ?? []).length, { timeout: 20000, what: 'the app data to be cleared' });
    },
  };
  return app;
}

// The rows of one rig (its `options`), for a describe block: the rig, the
// chat service, the build users get (`env` for it) and the keyring. Each row
// starts with the program not running and a keyring daemon running; a row
// has one saved workspace of its own, signed in through its chat
// (signedIn), and reads the chat after a restart (afterRestart).
export function keychainRows(options = {}, { env = {} } = {}) {
  const ctx = {};
  before(async () => {
    ctx.rig = await startRig({ start: false, ...options });
    ctx.svc = await startService(ctx.rig);
    ctx.app = userProgram(ctx.rig, ctx.svc, { env });
    ctx.ring = keyring(ctx.rig);
  });
  beforeEach(async () => {
    await ctx.app.stop();
    if (ctx.rig.slowSecrets) ctx.rig.setSecretsDelay(0);
    if (ctx.rig.keyring.exited) await ctx.ring.startAgain();
    else ctx.ring.resume();
  });
  after(async () => {
    if (ctx.rig?.keyring && !ctx.rig.keyring.exited) ctx.ring.resume();
    await ctx.rig?.stop();
  });
  ctx.signedIn = async (code) => {
    const { rig, svc, app } = ctx;
    await svc.addLink({ code, name: code });
    const [ws] = svc.seedWorkspaces(rig, [{ linkCode: code, name: code }]);
    const t = await app.start();
    const frame = await app.chat(code, t);
    const s = await app.signIn(code, frame, 'ann');
    await rig.waitFor(async () => (await entryOf(rig, ws.id))?.a === s.accessToken, { what: `the sign-in of ${code} in the keychain` });
    return { ws, frame, s };
  };
  // Quits, starts again and answers the access token the chat is handed.
  ctx.afterRestart = async (code) => {
    await ctx.app.quit();
    const t = await ctx.app.start();
    const access = await ctx.app.access(await ctx.app.chat(code, t));
    await ctx.app.quit();
    return access;
  };
  return ctx;
}
