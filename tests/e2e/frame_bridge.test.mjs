// The main page's frame bridge against the local chat service as the real
// frame: the hand-over, token renewal answered to the frame, sign-ins per
// origin, the messages that are dropped, unread counts, system settings,
// the media probe, and downloads the chat starts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { readStore } from './rig.mjs';
import { IPC_SPY, keychain, loadMainChat, startFrameRig, switchFromChat } from './frame-rig.mjs';

const REPLY_MS = 8000;
const INIT = 'MURVEL_APP:init';
const SESSION = 'MURVEL_APP:restoreSession';
const GRANTS = 'MURVEL_APP:restoreGrants';
const SHELL_PUSH = ['MURVEL_APP:workspaces', 'MURVEL_APP:appMenu'];
const typeOf = (m) => m.data?.type;

describe('main page frame bridge', () => {
  let rig;
  let svc;
  let A;
  let B;

  const ipc = async (name) => (await rig.eval('main', 'return window.__ipc || []')).filter((c) => c[0] === name);
  const storedA = () => (readStore(rig, 'workspaces.json').workspaces ?? []).find((w) => w.id === A.id);

  const loadChat = (origin, code) => loadMainChat(rig, svc, origin, code);
  const refresh = (frame, callId) => svc.send(frame.id, 'requestTokenRefresh', {}, { callId, awaitReply: REPLY_MS });

  // What the page posted to a chat's document from its "init" on, once the
  // hand-over up to `last` and the shell's state after it are there. A
  // document the page gave its address to hears nothing before "init"
  // (`given`). One the frame loaded by itself, as `loadChat`'s, is known to
  // the page only from its load event: a shell-state push the page made for
  // the document before may reach it first (the chat drops it), and comes
  // again after the hand-over.
  async function handedOver(frameId, last, { given = false } = {}) {
    await svc.waitReceived(frameId, last);
    const { before, from } = await rig.waitFor(async () => {
      const all = await svc.received(frameId, (m) => m.fromParent);
      const at = all.findIndex((m) => typeOf(m) === INIT);
      const from = at < 0 ? [] : all.slice(at);
      return SHELL_PUSH.every((t) => from.some((m) => typeOf(m) === t)) && { before: all.slice(0, at).map(typeOf), from };
    }, { what: `the hand-over of frame ${frameId} and the shell's state after it` });
    const stray = given ? before : before.filter((t) => !SHELL_PUSH.includes(t));
    assert.deepEqual(stray, [], `before "init": ${before}`);
    return from;
  }

  before(async () => {
    ({ rig, svc, A, B } = await startFrameRig());
    await rig.eval('main', IPC_SPY);
  });
  after(async () => { await rig?.stop(); });

  test('hand-over: init, restoreSession with the expiry, restoreGrants only with grants, then the shell\'s state; no token in the log', async () => {
    let frame = await loadChat(svc.origin, 'alpha');
    const [init, restore] = await handedOver(frame.id, 'restoreSession');
    assert.deepEqual(init.data.payload.shortcuts.length, 13);
    assert.equal(init.data.payload.popOutWindow, true);
    assert.equal(init.data.payload.tokenRefresh, true);
    assert.equal(init.data.payload.origin, 'app://localhost');
    assert.equal(init.origin, 'app://localhost');
    assert.equal(typeOf(restore), SESSION);
    assert.equal(restore.data.payload.accessToken, A.accessToken);
    assert.ok(restore.data.payload.expireInSeconds > 3500 && restore.data.payload.expireInSeconds <= 3600);
    assert.ok(!(await svc.received(frame.id, (m) => m.fromParent)).some((m) => typeOf(m) === GRANTS), 'no grants stored yet');

    await svc.send(frame.id, 'grantUpdate', { kind: 'camera', granted: true });
    await svc.send(frame.id, 'grantUpdate', { kind: 'has blank', granted: true });
    await rig.waitFor(() => rig.eval('main', "return localStorage.getItem('murvel-bridge-grants') === '{\"camera\":true}'"), { what: 'the grant to be stored' });
    frame = await loadChat(svc.origin, 'alpha');
    const handOver = async (id, options) => (await handedOver(id, 'restoreGrants', options)).slice(0, 3);
    const withGrants = await handOver(frame.id);
    assert.deepEqual(withGrants.map(typeOf), [INIT, SESSION, GRANTS]);
    assert.deepEqual(withGrants[2].data.payload, { camera: true });
    // The chats the page itself gives the frame, on a switch to B and back.
    const frameB = await switchFromChat(svc, frame, svc.customOrigin, 'beta');
    const frameA = await switchFromChat(svc, frameB, svc.origin, 'alpha');
    for (const { id } of [frameB, frameA]) {
      const given = await handOver(id, { given: true });
      assert.deepEqual(given.map(typeOf), [INIT, SESSION, GRANTS]);
      assert.deepEqual(given[2].data.payload, { camera: true });
    }

    const log = await rig.waitForLog(new RegExp(`shell restoreSession to=${svc.origin.replace(/\./g, '\\.')} access=true refresh=true secs=\\d+`));
    assert.ok(log);
    assert.ok(!rig.sessionLog().includes(A.accessToken) && !rig.sessionLog().includes(A.refreshToken), 'no token in session.log');
  });

  test('renewal asked by the frame: rotation, retry after 500, odd lifetimes and refresh tokens, then 401', async () => {
    const frame = await loadChat(svc.origin, 'alpha');
    await svc.waitReceived(frame.id, 'restoreSession');

    // Rotation: new tokens in the reply and the keychain, none in the file, the spent one refused.
    const spent = (await keychain(rig, A.id)).r;
    const rotated = await refresh(frame, 'r1');
    assert.equal(rotated.reply.data.result.ok, true);
    assert.notEqual(rotated.reply.data.result.refreshToken, spent);
    await rig.waitFor(async () => (await keychain(rig, A.id))?.r === rotated.reply.data.result.refreshToken, { what: 'the rotated token in the keychain' });
    assert.equal(storedA().refreshToken ?? null, null);
    assert.equal(storedA().accessToken ?? null, null);
    const again = await fetch(`${svc.origin}/api/v1/chat-users/refresh-token`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ refreshToken: spent }) });
    assert.equal(again.status, 401);

    // 500, then 200: two requests at least 1 s apart.
    const since = await svc.lastSeq();
    await svc.script({ route: 'refresh', failNext: 1 });
    const retried = await refresh(frame, 'r2');
    assert.equal(retried.reply.data.result.ok, true);
    const tries = await svc.requests({ route: 'refresh', method: 'POST' }, { since });
    assert.equal(tries.length, 2);
    assert.ok(tries[1].time - tries[0].time >= 1000, `${tries[1].time - tries[0].time} ms apart`);

    // A fractional or quoted lifetime still stores the rotated token, and it renews next.
    for (const expireInSeconds of [3600.5, '3600']) {
      const pair = await svc.session('ann', 'alpha');
      await svc.script({ route: 'refresh', failNext: 1, status: 200, body: { accessToken: pair.accessToken, refreshToken: pair.refreshToken, expireInSeconds } });
      const odd = await refresh(frame, `odd-${expireInSeconds}`);
      assert.equal(odd.reply.data.result.ok, true, String(expireInSeconds));
      await rig.waitFor(async () => (await keychain(rig, A.id))?.r === pair.refreshToken, { what: `the token after ${expireInSeconds}` });
      const next = await refresh(frame, `next-${expireInSeconds}`);
      assert.equal(next.reply.data.result.ok, true, `renewal after ${expireInSeconds}`);
    }

    // A numeric refresh token goes as null: the new access token is kept with the old refresh token.
    const before = await keychain(rig, A.id);
    await svc.script({ route: 'refresh', failNext: 1, status: 200, body: { accessToken: 'access-with-odd-refresh', refreshToken: 12345 } });
    const numeric = await refresh(frame, 'num');
    assert.equal(numeric.reply.data.result.ok, true);
    await rig.waitFor(async () => (await keychain(rig, A.id))?.a === 'access-with-odd-refresh', { what: 'the new access token' });
    assert.equal((await keychain(rig, A.id)).r, before.r);

    // 401: one request, {ok: false, dead: true}, and the next hand-over is signed out.
    const since401 = await svc.lastSeq();
    await svc.script({ route: 'refresh', failNext: 1, status: 401 });
    const dead = await refresh(frame, 'dead');
    assert.deepEqual(dead.reply.data.result, { ok: false, dead: true });
    assert.equal((await svc.requests({ route: 'refresh', method: 'POST' }, { since: since401 })).length, 1);
    await rig.waitFor(async () => (await keychain(rig, A.id)) === null, { what: 'the session to leave the keychain' });
    const reloaded = await loadChat(svc.origin, 'alpha');
    const restore = await svc.waitReceived(reloaded.id, 'restoreSession');
    assert.deepEqual(restore.data.payload, { accessToken: null });
    const noSession = await refresh(reloaded, 'none');
    assert.deepEqual(noSession.reply.data.result, { ok: false, dead: true });
  });

  test('sign-ins: only on the workspace whose chat the frame shows; a token about to expire is renewed before the hand-over', async () => {
    const frameA = await loadChat(svc.origin, 'alpha');
    await svc.waitReceived(frameA.id, 'restoreSession');
    const b0 = await keychain(rig, B.id);
    const foreign = await svc.session('mallory', 'beta');
    await svc.send(frameA.id, 'onLoginSuccess', { linkCode: 'beta', accessToken: foreign.accessToken, refreshToken: foreign.refreshToken, userId: 'm', username: 'm' });
    await rig.waitForLog(/shell login_success refused/);
    assert.deepEqual(await keychain(rig, B.id), b0, "B's record is untouched");
    assert.equal(await keychain(rig, A.id), null, "A's record is untouched");

    // B's chat pointed at by hand, while the page showed A: not heard.
    const stray = await loadChat(svc.customOrigin, 'beta');
    const own = await svc.session('bob', 'beta');
    const ownLogin = { linkCode: 'beta', accessToken: own.accessToken, refreshToken: own.refreshToken, userId: 'ub', username: 'bob', expireInSeconds: '600' };
    await svc.send(stray.id, 'onLoginSuccess', ownLogin);
    // Once the page has switched to B, B's own chat updates B only.
    const frameB = await switchFromChat(svc, await loadChat(svc.origin, 'alpha'), svc.customOrigin, 'beta');
    assert.deepEqual(await keychain(rig, B.id), b0, 'the stray chat changed nothing');
    await svc.send(frameB.id, 'onLoginSuccess', ownLogin);
    await rig.waitFor(async () => (await keychain(rig, B.id))?.a === own.accessToken, { what: "B's new session" });
    assert.equal(await keychain(rig, A.id), null);
    await switchFromChat(svc, frameB, svc.origin, 'alpha');

    // A sign-in on A's frame with 3 s left: the next load renews first.
    const frame = await loadChat(svc.origin, 'alpha');
    await svc.waitReceived(frame.id, 'restoreSession');
    const short = await svc.session('ann', 'alpha');
    await svc.send(frame.id, 'onLoginSuccess', { linkCode: 'alpha', accessToken: short.accessToken, refreshToken: short.refreshToken, userId: 'ua', username: 'ann', expireInSeconds: 3 });
    await rig.waitFor(async () => (await keychain(rig, A.id))?.a === short.accessToken, { what: "A's short session" });
    await rig.waitForLog(/shell login_success ok/);
    const since = await svc.lastSeq();
    const next = await loadChat(svc.origin, 'alpha');
    const restore = await svc.waitReceived(next.id, 'restoreSession');
    const [renewal] = await svc.requests({ route: 'refresh', method: 'POST' }, { since });
    assert.ok(renewal, 'a renewal went out');
    assert.ok(renewal.time <= restore.time, 'before restoreSession');
    assert.notEqual(restore.data.payload.accessToken, short.accessToken);
    assert.ok(restore.data.payload.expireInSeconds > 5);
  });

  test('dropped messages, unread counts, system settings and the media probe', async () => {
    const frame = await loadChat(svc.origin, 'alpha');
    await svc.waitReceived(frame.id, 'restoreSession');
    const since = await svc.lastSeq();
    const sends = [
      ['onUnreadChange', 9, { via: 'nested' }],
      ['onUnreadChange', 9, { via: 'sandboxed' }],
      ['onUnreadChange', 9, { type: 'MURVEL_APP:onunreadchange' }],
      ['onUnreadChange', 9, { type: 'MURVEL_APP:' }],
    ];
    for (const [method, payload, options] of sends) await svc.send(frame.id, method, payload, options);
    for (const via of ['nested', 'sandboxed']) {
      const r = await svc.send(frame.id, 'requestTokenRefresh', {}, { callId: `drop-${via}`, via, awaitReply: 1500 });
      assert.equal(r.reply ?? null, null, `no reply to a ${via} request`);
    }
    await svc.send(frame.id, 'onUnreadChange', 5.7);
    await rig.waitFor(() => storedA()?.unreadCount === 5, { what: 'the unread count 5' });
    await svc.send(frame.id, 'onUnreadChange', -2);
    await rig.waitFor(() => storedA()?.unreadCount === 0, { what: 'the unread count 0' });
    const counts = (await ipc('update_unread')).map((c) => c[1].count);
    assert.deepEqual(counts.slice(-2), [5, 0]);
    assert.ok(!counts.includes(9), `no dropped count reached the command: ${counts}`);
    assert.equal((await svc.requests({ route: 'refresh' }, { since })).length, 0);

    const settings = await svc.send(frame.id, 'openSystemSettings', { pane: 'bluetooth' }, { callId: 's1', awaitReply: REPLY_MS });
    assert.equal(settings.reply.data.error, 'No system settings page on this OS');
    assert.deepEqual((await ipc('open_system_settings')).at(-1)[1], { pane: 'privacy' });
    const probe = await svc.send(frame.id, 'requestMediaPermissions', { video: true }, { callId: 'm1', awaitReply: 30000 });
    assert.deepEqual(probe.reply.data.result, { granted: true, mic: 'prompt', cam: 'granted' });
  });

  // Last in the file: it uses up the pages' notifications.
  test('downloads the chat starts: five at once, the rest cancelled and logged; each saved file is announced all the same', async () => {
    // A page's notifications beyond their bound are dropped; the downloads'
    // announcements do not wait for them.
    for (let i = 0; i < 25; i++) await rig.invoke('main', 'notify', { title: `flood ${i}`, body: 'b' });
    await rig.waitForOutput(/\[notification\] more than 20 notifications at once/);
    const names = Array.from({ length: 8 }, (_, i) => `file${i}.txt`);
    for (const [i, name] of names.entries()) {
      await svc.script({
        route: 'in', key: `dl${i}`, status: 200, rawBody: `file ${i}`, contentType: 'application/octet-stream',
        headers: { 'Content-Disposition': `attachment; filename="${name}"` },
      });
    }
    const frame = await loadChat(svc.origin, 'alpha');
    await svc.command(frame.id, { do: 'download', urls: names.map((_, i) => `${svc.origin}/in/dl${i}`) });
    await rig.waitForOutput(/\[fw\] more than 5 downloads at once: cancelling them/);
    const folder = path.join(rig.home, 'Downloads');
    const saved = () => (fs.existsSync(folder) ? fs.readdirSync(folder).sort() : []);
    const announced = () => rig.notifications().filter((n) => n.summary === 'Download finished').map((n) => n.body).sort();
    await rig.waitFor(() => announced().length >= 5 && announced().length === saved().length, {
      timeout: 20000, what: 'each saved download announced',
    });
    const files = saved();
    // All eight start within moments: the bound lets five through (a sixth
    // only if they were spread over more than five seconds).
    assert.ok(files.length === 5 || files.length === 6, `${files.length} saved: ${files}`);
    assert.deepEqual(announced(), files.map((f) => `${f} is in Downloads`));
    for (const f of files) assert.equal(fs.readFileSync(path.join(folder, f), 'utf8'), `file ${names.indexOf(f)}`, f);
  });
});
