// The real program's main page against the local chat service, in the real
// engine: what the page's requests look like at the service (origin, cache
// mode, preflights, keep-alive), how a refused CORS answer shows, and the
// window messages between the page and the service's bridge page.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startRig, TV_SRC } from './rig.mjs';
import { APP_SECRET, startService } from './service.mjs';

const APP_ORIGIN = 'app://localhost';

let rig;
let svc;

before(async () => {
  rig = await startRig({ start: false });
  svc = await startService(rig);
  await svc.addLink({ code: 'down-link' });
  await rig.start();
});

after(async () => {
  await rig?.stop();
});

// Runs `fn`'s body in the main page with `svc` as the service origin.
function inPage(script) {
  return rig.eval('main', `const svc = ${JSON.stringify(svc.origin)};\n${script}`);
}

describe('requests from the main page', () => {
  test('a no-store GET of /in/{code} reads 200, 404 and 503 and arrives with the page origin', async () => {
    await svc.script({ route: 'in', key: 'down-link', status: 503, body: { message: 'maintenance' } });
    const since = await svc.lastSeq();
    const statuses = await inPage(`
      const out = [];
      for (const code of ['demo-team', 'no-such-link', 'down-link']) {
        const r = await fetch(svc + '/in/' + code, { cache: 'no-store' });
        out.push(r.status);
      }
      return out;`);
    assert.deepEqual(statuses, [200, 404, 503]);
    const seen = await svc.requests({ method: 'GET', route: 'in' }, { since });
    assert.deepEqual(seen.map((r) => r.path), ['/in/demo-team', '/in/no-such-link', '/in/down-link']);
    for (const r of seen) {
      assert.equal(r.origin, APP_ORIGIN);
      assert.match(`${r.cacheControl} ${r.pragma}`, /no-cache/, 'a no-store request asks past every cache');
    }
  });

  test('without CORS headers the fetch fails in the page and the refusal shows in the output', async () => {
    await svc.script({ route: 'in', key: 'demo-help', noCors: true });
    const outcome = await inPage(`
      try {
        const r = await fetch(svc + '/in/demo-help', { cache: 'no-store' });
        return 'read ' + r.status;
      } catch (e) {
        return 'failed ' + e.name;
      }`);
    assert.equal(outcome, 'failed TypeError');
    await svc.waitRequest({ path: '/in/demo-help', origin: APP_ORIGIN });
    await rig.waitForOutput(/Access-Control-Allow-Origin/i, { what: 'the CORS refusal on the program output' });
  });

  test('a PUT with Authorization is preflighted, then sent with its token', async () => {
    const session = await svc.session('pat');
    const [link] = (await svc.links()).filter((l) => l.code === 'demo-team');
    const since = await svc.lastSeq();
    const status = await inPage(`
      const r = await fetch(svc + '/api/v1/chat-users/me/links/${link._id}/notify', {
        method: 'PUT',
        headers: { Authorization: 'Bearer ${session.accessToken}', 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ level: 'mentions' }),
      });
      return r.status;`);
    assert.equal(status, 200);
    const seen = await svc.requests({ path: `/api/v1/chat-users/me/links/${link._id}/notify` }, { since });
    assert.deepEqual(seen.map((r) => r.method), ['OPTIONS', 'PUT']);
    assert.equal(seen[0].requestMethod, 'PUT');
    assert.match(seen[0].requestHeaders, /authorization/i);
    assert.equal(seen[0].authorization, null, 'the preflight carries no token');
    assert.equal(seen[1].authorization, `Bearer ${session.accessToken}`);
    assert.equal(seen[1].body, '{"level":"mentions"}');
    assert.deepEqual(Object.values(await svc.notifyLevels()), ['mentions']);
  });

  test('a keep-alive POST with a Bearer token reaches the service though the page reloads at once', async () => {
    const token = `keepalive-${process.pid}`;
    await inPage(`
      fetch(svc + '/api/v1/chat-users/logout', {
        method: 'POST', keepalive: true,
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ${token}' },
      }).catch(() => {});
      setTimeout(() => location.reload(), 0);
      return true;`);
    const seen = await svc.waitRequest({ method: 'POST', path: '/api/v1/chat-users/logout', authorization: `Bearer ${token}` },
      { timeout: 15000 });
    assert.equal(seen.origin, APP_ORIGIN);
    await rig.waitReady();
  });

  test('the page is a Linux page, its user agent gives desktop-linux, and it is online', async () => {
    const facts = await inPage(`
      const ua = navigator.userAgent;
      return {
        linux: document.documentElement.classList.contains('platform-linux'),
        platform: ua.includes('Mac') ? 'desktop-macos' : ua.includes('Win') ? 'desktop-windows' : 'desktop-linux',
        online: navigator.onLine,
      };`);
    assert.deepEqual(facts, { linux: true, platform: 'desktop-linux', online: true });
  });
});

test('session_log through the page-side invoke writes a lone surrogate as U+FFFD', async () => {
  // The framework's page-side command call, bundled as the pages bundle it.
  const esbuild = createRequire(path.join(TV_SRC, 'www', 'package.json'))('esbuild');
  const built = await esbuild.build({
    entryPoints: [path.join(TV_SRC, 'framework', 'js', 'core.ts')],
    bundle: true, format: 'iife', globalName: 'fwCore', target: 'es2020', write: false, logLevel: 'error',
  });
  const marker = `surrogate-${process.pid}`;
  const reply = await rig.eval('main', `${built.outputFiles[0].text}
    return await fwCore.invoke('session_log', { line: '${marker} ends in \\uD800' });`);
  assert.equal(reply, null);
  await rig.waitForLog(new RegExp(` shell ${marker} ends in \uFFFD\n`));
});

describe('window messages with the bridge page', () => {
  let frameId;

  let frameQuery;

  before(async () => {
    // Signed as the pages sign the chat address, with the build's secret.
    const signed = await rig.invoke('main', 'build_app_header',
      { linkCode: 'demo-team', platform: 'desktop-linux', version: '1.2.0', secret: APP_SECRET });
    assert.equal(signed.ok, true);
    frameQuery = `theme=dark&app=1&_app_sig=${encodeURIComponent(signed.value)}`;
    const opened = Date.now() - 1000;
    await inPage(`
      window.__tvMessages = [];
      const frame = document.createElement('iframe');
      frame.id = 'tv-service-frame';
      frame.src = svc + '/in/demo-team/app/embed/chat?${frameQuery}';
      window.addEventListener('message', (e) => window.__tvMessages.push({
        origin: e.origin, fromFrame: e.source === frame.contentWindow, data: e.data,
      }));
      document.body.appendChild(frame);
      return true;`);
    frameId = (await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' }, { after: opened })).id;
  });

  const pageMessages = () => inPage('return window.__tvMessages');
  const waitPageMessage = (type) => rig.waitFor(async () => (await pageMessages()).find((m) => m.data?.type === type),
    { what: `the page to receive ${type}` });

  test('the service checks the signed chat address with the build\'s secret', async () => {
    const load = await svc.waitRequest({ route: 'embed', path: '/in/demo-team/app/embed/chat' });
    assert.equal(load.query, frameQuery);
    assert.equal(load.origin, null, 'a frame navigation sends no Origin');
    assert.equal(load.sigVerified, APP_SECRET ? true : null);
  });

  test('the bridge page reports its load in the frame, after its request, on the rig\'s own clock', async () => {
    const load = await svc.waitRequest({ route: 'embed', path: '/in/demo-team/app/embed/chat' });
    const frame = await rig.waitFor(async () => (await svc.frames()).find((f) => f.id === frameId && f.loadedMono !== null),
      { what: 'the frame to report its load' });
    assert.equal(frame.top, false);
    assert.ok(load.mono < frame.loadedMono && frame.loadedMono <= Number(process.hrtime.bigint()) / 1e6,
      `request ${load.mono}, loaded ${frame.loadedMono}`);
  });

  test('"ready" comes from the service origin and from the frame\'s own window', async () => {
    const ready = await waitPageMessage('MURVEL_APP:ready');
    assert.deepEqual(ready, { origin: svc.origin, fromFrame: true, data: { type: 'MURVEL_APP:ready' } });
  });

  test('a message posted with the frame\'s origin is recorded; one posted to another origin is not', async () => {
    await inPage(`
      const w = document.getElementById('tv-service-frame').contentWindow;
      w.postMessage({ type: 'MURVEL_APP:wrong-origin' }, 'http://127.0.0.1:9');
      w.postMessage({ type: 'MURVEL_APP:init', payload: { origin: '${APP_ORIGIN}' } }, svc);
      return true;`);
    const init = await svc.waitReceived(frameId, 'init');
    assert.equal(init.origin, APP_ORIGIN);
    assert.equal(init.fromParent, true);
    assert.equal(init.location, `${svc.origin}/in/demo-team/app/embed/chat?${frameQuery}`);
    assert.deepEqual(init.data, { type: 'MURVEL_APP:init', payload: { origin: APP_ORIGIN } });
    assert.deepEqual((await svc.received(frameId)).map((m) => m.data?.type), ['MURVEL_APP:init']);

    // After init the frame reports its theme to the page's origin.
    const theme = await waitPageMessage('MURVEL_APP:onThemeLoaded');
    assert.equal(theme.fromFrame, true);
    assert.equal(theme.data.payload.mode, 'dark');
  });

  test('the bridge page answers the shell as the chat does', async () => {
    const post = (type, extra) => inPage(`
      document.getElementById('tv-service-frame').contentWindow.postMessage(${JSON.stringify({ type: `MURVEL_APP:${type}`, ...extra })}, svc);
      return true;`);
    const fromFrame = async (type, pick = () => true) => (await rig.waitFor(async () => (await pageMessages())
      .filter((m) => m.fromFrame && m.data?.type === `MURVEL_APP:${type}` && pick(m.data)).at(-1), { what: `the frame to post ${type}` })).data;

    await post('restoreSession', { payload: { accessToken: null } });
    assert.match((await svc.frameState(frameId)).text, /Sign in to North Star Team/);
    const session = await svc.command(frameId, { do: 'signIn', username: 'dana' });
    const login = await fromFrame('onLoginSuccess');
    assert.equal(login.payload.accessToken, session.accessToken);
    assert.equal(login.payload.refreshToken, session.refreshToken);
    assert.deepEqual([login.payload.linkCode, login.payload.username, login.payload.expireInSeconds], ['demo-team', 'dana', 3600]);
    assert.equal(JSON.parse(Buffer.from(session.accessToken.split('.')[1], 'base64url')).username, 'dana');
    assert.equal((await fromFrame('onUnreadChange')).payload, 3);

    const { conversationId } = await svc.command(frameId, { do: 'arrive' });
    assert.match(conversationId, /^[0-9a-f]{24}$/);
    assert.equal((await fromFrame('onUnreadChange', (d) => d.payload === 4)).payload, 4);
    assert.deepEqual((await fromFrame('notify')).payload,
      { title: 'General', body: 'New message 1 in General', linkCode: 'demo-team', conversationId });
    await svc.command(frameId, { do: 'openWindow', conversationId });
    assert.equal((await fromFrame('openWindow')).payload.url, `${svc.origin}/in/demo-team/app/embed/chat?conv=${conversationId}`);

    await post('searchConversations', { payload: { q: 'lunch', requestId: 'r-7' } });
    const results = (await fromFrame('searchResults')).payload;
    assert.equal(results.requestId, 'r-7');
    assert.deepEqual(results.items.map((i) => i.name), ['Random']);

    await post('workspaces', { payload: { items: [{ linkCode: 'demo-team', name: 'North Star Team', unread: 4, current: true }] } });
    await post('appMenu', { payload: { items: [{ id: 'notifications', label: 'Desktop notifications', kind: 'toggle', checked: true }] } });
    await post('theme', { mode: 'light' });
    const state = await rig.waitFor(async () => {
      const st = await svc.frameState(frameId);
      return st.theme === 'light' && st.menu.length === 1 && st.workspaces.length === 1 && st;
    }, { what: 'the frame to take the rail, the menu and the theme' });
    assert.equal(state.themeMode, 'light');
    assert.equal((await fromFrame('onThemeLoaded', (d) => d.payload.mode === 'light')).payload.themeMode, 'light');
    await svc.command(frameId, { do: 'menuAction', id: 'notifications' });
    assert.deepEqual((await fromFrame('appMenuAction')).payload, { id: 'notifications' });

    // With the user's links on the rail, a search covers those this service
    // serves and that are active, each row naming its link as the rail does.
    await post('workspaces', { payload: { items: [
      { linkCode: 'demo-team', name: 'North Star Team', unread: 4, current: true },
      { linkCode: 'demo-paused', name: 'Paused', unread: 0, current: false },
      { linkCode: 'elsewhere', name: 'Not served here', unread: 0, current: false },
      { linkCode: 'demo-help', name: 'Help', unread: 0, current: false },
      { linkCode: 'demo-team', name: 'Same code again', unread: 0, current: false },
    ] } });
    await rig.waitFor(async () => (await svc.frameState(frameId)).workspaces.length === 5, { what: 'the frame to take the wider rail' });
    await post('searchConversations', { payload: { q: 'random', requestId: 'r-8' } });
    const across = (await fromFrame('searchResults', (d) => d.payload.requestId === 'r-8')).payload;
    assert.equal(across.linkName, 'North Star Team');
    assert.deepEqual(across.items.map((i) => [i.kind, i.name, i.linkName]),
      [['conversation', 'Random', 'North Star Team'], ['conversation', 'Random', 'Help']]);
    const [own, help] = across.items.map((i) => i.conversationId);
    assert.notEqual(own, help);

    // Opening a row of another link asks the host to open that link's
    // address with the conversation; a row of its own link opens here.
    await post('openSearchResult', { payload: { kind: 'conversation', conversationId: help, messageId: null, parentMessageId: null } });
    assert.equal((await fromFrame('openExternal', (d) => d.payload.url.includes('conv='))).payload.url, `${svc.origin}/in/demo-help?conv=${help}`);
    await post('openSearchResult', { payload: { kind: 'conversation', conversationId: own, messageId: null, parentMessageId: null } });
    await rig.waitFor(async () => (await svc.frameState(frameId)).selected === own, { what: 'the own conversation to open in the frame' });
    assert.equal((await pageMessages()).filter((m) => m.data?.type === 'MURVEL_APP:openExternal').length, 1);
  });

  test('the control makes the frame, a nested frame and a sandboxed child post', async () => {
    const before = (await pageMessages()).length;
    await svc.send(frameId, 'openExternal', { url: 'https://example.com/' }, { callId: 'c-1' });
    await svc.send(frameId, 'notify', { title: 'from a nested frame' }, { via: 'nested' });
    await svc.send(frameId, 'notify', { title: 'from a sandbox' }, { via: 'sandboxed', targetOrigin: '*' });
    const seen = await rig.waitFor(async () => {
      const list = (await pageMessages()).slice(before).filter((m) => /openExternal|notify/.test(m.data?.type));
      return list.length === 3 && list;
    }, { what: 'three messages from the frame and its children' });
    assert.deepEqual(seen.map((m) => [m.data.type, m.origin, m.fromFrame]), [
      ['MURVEL_APP:openExternal', svc.origin, true],
      ['MURVEL_APP:notify', svc.origin, false],
      ['MURVEL_APP:notify', 'null', false],
    ]);
    assert.equal(seen[0].data.callId, 'c-1');
  });
});
