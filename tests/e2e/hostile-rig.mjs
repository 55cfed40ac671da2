// A rig for the hostile-service tests: the build users get (no test hook),
// the local chat service as the user's service with two signed-in links,
// and a second loopback chat service playing the hostile one: two saved
// links of it ("lure", active and first, and "lure2"), and a few more links
// it can point the page to. Everything is driven and read from outside: the
// services' test control drives their chats, the store files, the keychain,
// the notification server and the opener's log show what the program did.
import fs from 'node:fs';

import { startRig } from './rig.mjs';
import { switchFromChat } from './frame-rig.mjs';
import { startService } from './service.mjs';

export const TV_USER_BIN = process.env.TV_USER_BIN ?? '';
export const FLOOD_LINKS = 25;

// `links(svc, evil, session)` may answer the saved records in place of the
// default ones (their order is the list's; `active` names the active one's
// link code and service). `userPort`: the user's service on that port (the
// built default base is DEFAULT_PORT), else on a free one.
export async function startHostileRig({ sound = false, links = null, active = null, userPort = 0 } = {}) {
  const rig = await startRig({ start: false, sound });
  const svc = await startService(rig, { port: userPort });
  const evil = await startService(rig);
  await svc.addLink({ code: 'team', name: 'Team' });
  await svc.addLink({ code: 'club', name: 'Club' });
  for (const code of ['lure', 'lure2', ...Array.from({ length: FLOOD_LINKS }, (_, i) => `flood${i + 1}`)]) {
    await evil.addLink({ code, name: code });
  }
  const now = Date.now();
  const session = async (service, username, code) => {
    const s = await service.session(username, code);
    return { accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: s.username,
      tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000 };
  };
  // Tokens in the file move to the keychain at the first start, as an older
  // version's file would have them.
  const records = links ? await links(svc, evil, session) : [
    { linkCode: 'lure', name: 'Lure', baseUrl: evil.origin, lastActiveAt: 4, ...(await session(evil, 'mallory', 'lure')) },
    { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 3, ...(await session(svc, 'ann', 'team')) },
    { linkCode: 'club', name: 'Club', baseUrl: svc.origin, lastActiveAt: 2, ...(await session(svc, 'ann', 'club')) },
    { linkCode: 'lure2', name: 'Lure 2', baseUrl: evil.origin, lastActiveAt: 1, ...(await session(evil, 'mallory', 'lure2')) },
  ];
  const seeded = records.map((r, i) => ({ ...r, id: r.id ?? `00000000-0000-4000-8000-${String(i + 1).padStart(12, '0')}` }));
  const activeRecord = active ? seeded.find((r) => r.linkCode === active.linkCode && r.baseUrl === active.baseUrl(svc, evil)) : seeded[0];
  const saved = svc.seedWorkspaces(rig, seeded, { activeId: activeRecord.id });
  const [H, U1, U2, H2] = saved;

  let program = null;
  let launches = 0;
  const watchers = [];

  function launch(env = {}) {
    launches += 1;
    program = rig.spawn(`program-user-${launches}`, TV_USER_BIN, [], { env });
    return program;
  }

  const h = {
    rig, svc, evil, H, U1, U2, H2, saved,
    get program() {
      return program;
    },
    serviceOf: (ws) => (ws.baseUrl === evil.origin || ws.baseUrl === evil.customOrigin ? evil : svc),
    stored: () => {
      try {
        return JSON.parse(fs.readFileSync(`${rig.appDataDir}/workspaces.json`, 'utf8'));
      } catch {
        return {};
      }
    },
    activeId: () => h.stored().active_id ?? null,

    // The chat of `ws` as the main window shows it: the one loaded now when
    // `ws` is active, else the page switches to it the way a person does
    // from inside a chat, with a tile of its rail.
    async chatOf(ws) {
      const service = h.serviceOf(ws);
      if (h.activeId() === ws.id) {
        const frame = await service.waitFrame({ kind: 'chat', linkCode: ws.linkCode }, { timeout: 30000 });
        await service.waitReceived(frame.id, 'restoreSession');
        return frame;
      }
      const active = (h.stored().workspaces ?? []).find((w) => w.id === h.activeId());
      if (!active) throw new Error('no active workspace is saved');
      const current = await h.serviceOf(active).waitFrame({ kind: 'chat', linkCode: active.linkCode }, { timeout: 30000 });
      return switchFromChat(h.serviceOf(active), current, service.origin, ws.linkCode, { targetService: service });
    },
    hostileChat: () => h.chatOf(H),

    // The main window, brought forward: the largest visible window of the
    // program (the pop-outs and the mini window are smaller).
    // A window that closes while the search walks the window tree fails the
    // walk (BadWindow), as does a look at a window gone since: the search is
    // then made again.
    async activateMain() {
      const best = await rig.waitFor(async () => {
        const found = await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.']);
        if (found.code !== 0) throw new Error(`xdotool search failed (${found.code}): ${found.stderr}`);
        let largest = null;
        for (const id of found.stdout.trim().split('\n')) {
          const g = await rig.xwininfo(id);
          if (!largest || g.width * g.height > largest.width * largest.height) largest = { id, ...g };
        }
        return largest;
      }, { what: 'the main window among the program\'s windows' });
      await rig.xdotool('windowactivate', '--sync', best.id);
      return best;
    },

    // The program's pop-out windows, mapped or not: their X ids and labels.
    async popOutWindows() {
      const r = await rig.exec('xdotool', ['search', '--pid', String(program.child.pid), '--name', '.']);
      const found = [];
      for (const xid of r.stdout.trim().split('\n').filter(Boolean)) {
        const role = await rig.exec('xprop', ['-id', xid, 'WM_WINDOW_ROLE']);
        const label = (role.stdout.match(/"([^"]*)"/) || [])[1];
        if (label?.startsWith('popout-')) found.push({ xid: Number(xid), label });
      }
      return found;
    },

    // Waits until `read` (sync or async) gives the same values for
    // `quietMs` on end.
    steady(read, what, { quietMs = 500, timeout = 15000 } = {}) {
      let last = null;
      let since = 0;
      return rig.waitFor(async () => {
        const now = JSON.stringify(await read());
        if (now !== last) {
          last = now;
          since = Date.now();
          return false;
        }
        return Date.now() - since >= quietMs;
      }, { interval: 100, timeout, what });
    },

    // Counts the writes of a store file from now on (each save renames a
    // new file into place).
    countWrites(name) {
      let count = 0;
      const watcher = fs.watch(rig.appDataDir, (event, file) => {
        if (event === 'rename' && file === name) count += 1;
      });
      watchers.push(watcher);
      return () => count;
    },

    // A later launch of the program with `args` (a link the desktop opens);
    // resolves when it has handed them to the running one and exited.
    async secondLaunch(args) {
      launches += 1;
      const later = rig.spawn(`program-user-${launches}`, TV_USER_BIN, args);
      const result = await Promise.race([later.exit, new Promise((resolve) => setTimeout(() => resolve(null), 20000))]);
      if (!result) throw new Error(`the later launch ${JSON.stringify(args)} did not exit`);
      return result;
    },

    // `env`: what the new program's environment adds.
    async restart({ env = {} } = {}) {
      const old = program;
      try {
        process.kill(-old.child.pid, 'SIGTERM');
      } catch {
        // Gone already.
      }
      await old.exit;
      launch(env);
    },

    async stop() {
      for (const w of watchers) w.close();
      await rig.stop();
    },
  };
  launch();
  return h;
}
