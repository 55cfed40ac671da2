// A rig for the frame-bridge tests: the program and the local chat service
// with two signed-in workspaces, A ("alpha" on the service's main origin,
// active) and B ("beta" on its second origin), and small readers.
import { IDENTIFIER, startRig } from './rig.mjs';
import { startService } from './service.mjs';
import { waitCommandChannel } from './surfaces.mjs';

// The keychain entry of a workspace ({a, r}), or null. `timeout`: how long
// the lookup may take (a keychain that has just answered again is slow).
export async function keychain(rig, id, { timeout } = {}) {
  const r = await rig.exec('secret-tool', ['lookup', 'service', IDENTIFIER, 'account', `ws:${id}`], { timeout });
  return r.code === 0 && r.stdout ? JSON.parse(r.stdout) : null;
}

// Records in window.__ipc every command the page calls ([name, args]) and in
// window.__net every other request with whether it has settled.
export const IPC_SPY = `
  if (!window.__ipc) {
    window.__ipc = [];
    window.__net = [];
    const f = window.fetch;
    window.fetch = (u, i) => {
      const url = String(u);
      if (url.startsWith('ipc://localhost/')) {
        let args = null;
        try { args = JSON.parse((i && i.body) || 'null'); } catch {}
        window.__ipc.push([decodeURIComponent(url.slice(16)), args]);
        return f(u, i);
      }
      const entry = { url, done: false };
      window.__net.push(entry);
      const p = f(u, i);
      p.then(() => { entry.done = true; }, () => { entry.done = true; });
      return p;
    };
  }
  return true;`;

export async function startFrameRig() {
  const rig = await startRig({ start: false });
  const svc = await startService(rig);
  await svc.addLink({ code: 'alpha', name: 'Alpha' });
  await svc.addLink({ code: 'beta', name: 'Beta' });
  const sa = await svc.session('ann', 'alpha');
  const sb = await svc.session('bob', 'beta');
  const now = Date.now();
  const signedIn = (s) => ({ accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: s.username,
    tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000 });
  const [A, B] = svc.seedWorkspaces(rig, [
    { linkCode: 'alpha', name: 'Alpha', ...signedIn(sa) },
    { linkCode: 'beta', name: 'Beta', baseUrl: svc.customOrigin, ...signedIn(sb) },
  ]);
  await rig.start();
  await waitCommandChannel(rig);
  // The start-up's own chat is handed over before a test points the frame
  // elsewhere: a load the page starts later would put a fresh frame element
  // in place of the one the test pointed.
  const first = await svc.waitFrame({ kind: 'chat', linkCode: 'alpha' }, { what: "the start-up's chat of alpha" });
  await svc.waitReceived(first.id, 'restoreSession');
  return { rig, svc, A, B };
}

// Points the main page's frame at a chat (as the test hook may) and answers
// the service's record of the new frame. The page still takes it for the
// page of the workspace it last gave the frame: only that workspace's chat
// (reloaded) is heard, and, as with a chat that loads itself, the page
// learns of the new document only from its load event.
export async function loadMainChat(rig, svc, origin, code) {
  const t0 = Date.now();
  const url = `${origin}/in/${code}/app/embed/chat?theme=system&app=1`;
  await rig.eval('main', `document.getElementById('chat-frame').src = ${JSON.stringify(url)}; return true`);
  return svc.waitFrame({ kind: 'chat', linkCode: code }, { after: t0, what: `the main frame of ${code}` });
}

// Switches the main page to the workspace of `code` the way a person does
// from inside a chat, with a tile of its rail (the chat posts the link), and
// answers the service's record of the new workspace's chat. A second click
// on the tile adds nothing to the switch it started, and one within 200 ms
// of the switch before waits out that time: the tile is "clicked" again
// until the chat comes, as long as the chat is still there. A switch the page took, slow on a loaded machine,
// takes the chat out of the page: it is then waited for.
export async function switchFromChat(svc, frame, origin, code, { targetService = svc } = {}) {
  const t0 = Date.now();
  const stillThere = async () => (await svc.frames((f) => f.id === frame.id && f.connected)).length === 1;
  for (let attempt = 1; ; attempt++) {
    if (attempt === 1 || (await stillThere())) {
      await svc.send(frame.id, 'openExternal', { url: `${origin}/in/${code}` }).catch((err) => {
        if (attempt === 1) throw err;
      });
    }
    try {
      const next = await targetService.waitFrame({ kind: 'chat', linkCode: code }, { after: t0, timeout: 2000 * attempt, what: `the main frame of ${code}` });
      await targetService.waitReceived(next.id, 'restoreSession');
      return next;
    } catch (err) {
      if (attempt >= 4) throw err;
    }
  }
}
