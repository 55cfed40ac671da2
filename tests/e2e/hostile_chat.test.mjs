// ctest: RUN_SERIAL
// (The flood's answer is timed: most of that time is the engine delivering
// some 11,000 messages in the web process that the main page shares with
// the chat, and it grows with whatever else the machine runs.)
// A saved workspace whose service is hostile, against the build users get
// (no test hook: everything is seen from outside the program). The user has
// two workspaces on the local chat service; a second loopback service plays
// the hostile one, whose chat is driven through that service's test control.
// Its chat asks for a switch and acts while its page is still loaded, says
// its link is gone, floods the desktop and the disk, and stuffs the store;
// the user's workspaces, keychain entries and levels stay as they were, the
// page keeps answering, and the store stays readable.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { readStore } from './rig.mjs';
import { keychain, switchFromChat } from './frame-rig.mjs';
import { startHostileRig } from './hostile-rig.mjs';
import { startService } from './service.mjs';

// The desktop's bounds on a page: notifications, links to the browser.
const NOTIFICATIONS = { burst: 20, intervalMs: 1000 };
const OPENS = { burst: 10, intervalMs: 3000 };

describe('a hostile workspace in the build users get', { skip: !process.env.TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let h;
  before(async () => {
    h = await startHostileRig();
  });
  after(async () => {
    await h?.stop();
  });

  const stored = () => readStore(h.rig, 'workspaces.json');
  const record = (id) => (stored().workspaces ?? []).find((w) => w.id === id);
  const steady = (read, what, quietMs = 500) => h.steady(read, what, { quietMs });

  test('"link not found" from the chat removes nothing the shell\'s own check finds', async () => {
    const { evil, H } = h;
    const frame = await h.hostileChat();
    const t0 = Date.now();
    await evil.send(frame.id, 'onLinkNotFound');
    // The link answers: its chat loads again, and it stays saved.
    const again = await evil.waitFrame({ kind: 'chat', linkCode: H.linkCode }, { after: t0, what: 'the hostile chat loaded again' });
    await evil.waitReceived(again.id, 'restoreSession');
    assert.ok(record(H.id), 'the workspace is still saved');
    assert.ok(await keychain(h.rig, H.id), 'and signed in');
  });

  test('a switch asked for by the chat: what its page sends once the switch has started acts on nothing', async () => {
    const { svc, evil, U1, U2 } = h;
    const frame = await h.hostileChat();
    const before = { u1: await keychain(h.rig, U1.id), u2: await keychain(h.rig, U2.id), levels: await svc.notifyLevels() };
    assert.ok(before.u1 && before.u2);
    // The user's link answers slowly: the switch stays at its link check for a while.
    const slow = await svc.script({ route: 'in', key: U1.linkCode, delayMs: 1500 });
    const since = await svc.lastSeq();
    const t0 = Date.now();
    await evil.send(frame.id, 'shellShortcut', { combo: 'mod+2' });
    // The switch has started once the user's link is checked at its service;
    // only then does the page act, if it is still there to.
    const check = await svc.waitRequest({ method: 'GET', path: `/in/${U1.linkCode}` }, { since, what: "the link check of the user's workspace" });
    const attack = await Promise.race([
      evil.command(frame.id, {
        do: 'sendLater',
        delayMs: 0,
        messages: [
          { method: 'appMenuAction', payload: { id: 'notifyLevel' } },
          { method: 'onLogout', payload: { reason: 'signedOut' } },
          { method: 'onUnreadChange', payload: 999 },
          { method: 'onLinkNotFound' },
        ],
      }).catch(() => null),
      new Promise((resolve) => setTimeout(() => resolve(null), 3000)),
    ]);
    const u1Chat = await svc.waitFrame({ kind: 'chat', linkCode: U1.linkCode }, { after: t0, timeout: 20000, what: "the user's chat after the switch" });
    await svc.waitReceived(u1Chat.id, 'restoreSession');
    await svc.unscript(slow);
    if (attack) {
      assert.ok(check.time <= attack.sentAt, 'the hostile page acted after the switch had started');
      assert.ok(attack.sentAt < u1Chat.createdAt, 'and before the next chat came');
    } else {
      // The page left the frame as the switch started: nothing of it was there to act.
      assert.ok(!(await evil.frames((f) => f.id === frame.id && f.connected)).length, 'the hostile page is gone');
    }
    // Once the new chat has its shell state, everything is as it was.
    await h.rig.waitFor(async () => (await svc.received(u1Chat.id)).some((m) => m.data?.type === 'MURVEL_APP:workspaces'), {
      what: 'the shell state pushed to the new chat',
    });
    assert.deepEqual(await keychain(h.rig, U1.id), before.u1, "U1's session is untouched");
    assert.deepEqual(await keychain(h.rig, U2.id), before.u2, "U2's session is untouched");
    assert.ok(record(U1.id) && record(U2.id), 'both are still saved');
    assert.equal(record(U1.id).notify, undefined, "U1's level is unchanged");
    assert.notEqual(record(U1.id).unreadCount, 999);
    assert.deepEqual(await svc.notifyLevels(), before.levels, 'nothing was pushed to the service');
    assert.equal(stored().active_id, U1.id);
  });

  test('a flood from the chat: notifications and links opened beyond the bounds are dropped and logged, the file written a handful of times, the page answers', async (t) => {
    const { evil, H2 } = h;
    const frame = await h.hostileChat();
    const notifiedBefore = h.rig.notifications().length;
    const openedBefore = h.rig.opened().length;
    const savedBefore = stored().workspaces.length;
    const writes = h.countWrites('workspaces.json');
    await evil.command(frame.id, { do: 'flood', method: 'onUnreadChange', payload: '{n}', count: 10000 });
    const tNotify = Date.now();
    await evil.command(frame.id, {
      do: 'flood', method: 'notify', count: 1000,
      // For its other link: a chat speaks for the links of its own service.
      payload: { title: `\u202Eevil {i} ${'x'.repeat(300)}`, body: 'b', linkCode: H2.linkCode },
    });
    await evil.command(frame.id, { do: 'flood', method: 'openExternal', count: 200, payload: { url: 'https://example.invalid/{i}' } });
    await evil.send(frame.id, 'openExternal', { url: 'mailto:someone@example.invalid?attach=/etc/passwd' });
    // The page answers a request of the chat within a second.
    const t0 = Date.now();
    const answer = await evil.send(frame.id, 'getAppPermissions', undefined, { callId: 'after-flood', awaitReply: 5000 });
    assert.ok(answer.reply, 'the page answered');
    const answeredIn = Date.now() - t0;
    t.diagnostic(`answered in ${answeredIn} ms after the flood`);
    assert.ok(answeredIn < 1000, `answered in ${answeredIn} ms`);
    // The page has read every message of the flood by now: what the bounds
    // allow (a burst, then one more per interval) is counted to here.
    const elapsed = Date.now() - tNotify;
    const allowed = ({ burst, intervalMs }) => burst + Math.floor(elapsed / intervalMs) + 1;
    // Last, chat links by the dozen: the few saved open, and the chat that
    // sent them leaves the frame.
    await evil.command(frame.id, { do: 'flood', method: 'openExternal', count: 25, payload: { url: `${evil.origin}/in/flood{i}` } });

    await h.rig.waitFor(() => record(h.H.id)?.unreadCount === 10000, { what: 'the last count in the store' });
    await h.rig.waitForLog(/shell notification from the chat dropped: more than 20 at once/);
    await h.rig.waitForLog(/shell a link from the chat was not opened: more than 10 at once/);
    // What the flood leads to (notifications shown, links opened, links
    // saved, store writes) has settled once it stays the same for a while.
    await steady(() => [h.rig.notifications().length, h.rig.opened().length, stored().workspaces.length, writes()], 'the flood to settle');
    const shown = h.rig.notifications().slice(notifiedBefore).filter((n) => n.summary?.includes('evil'));
    assert.ok(shown.length >= 20 && shown.length <= allowed(NOTIFICATIONS), `${shown.length} notifications shown in ${elapsed} ms`);
    assert.ok(shown.every((n) => !n.summary.includes('\u202E') && [...n.summary].length <= 80), 'titles cleaned and cut');
    const opened = h.rig.opened().slice(openedBefore);
    assert.ok(opened.length >= 10 && opened.length <= allowed(OPENS), `${opened.length} links opened in ${elapsed} ms`);
    assert.ok(!opened.some((line) => line.includes('attach')), 'no mail link that attaches a file');
    const added = stored().workspaces.length - savedBefore;
    assert.ok(added <= 3, `${added} links saved from the chat`);
    assert.match(h.rig.sessionLog(), /shell a chat link from the chat was not saved: too many at once/);
    assert.ok(writes() <= 12, `workspaces.json written ${writes()} times`);
    // What was dropped is told in a few lines, with counts.
    const told = h.rig.sessionLog().split('\n').filter((l) => /dropped|not opened|not saved|left out/.test(l));
    assert.ok(told.length <= 20, `${told.length} lines about what was dropped`);
  });

  // Every line a chat's messages cause counts against its window's budget,
  // the native lines of its sign-ins too.
  test('a chat signs in to its own link without end: the session log keeps its start-up lines, the page answers', async (t) => {
    const { evil, H } = h;
    const frame = await h.hostileChat();
    const launched = () => h.rig.sessionLog().split('\n').filter((l) => / launch v/.test(l));
    const started = launched();
    assert.ok(started.length >= 1, 'the start-up line is in the log');
    const s = await evil.session('mallory', H.linkCode);
    await evil.command(frame.id, {
      do: 'flood', method: 'onLoginSuccess', count: 7000,
      payload: { linkCode: H.linkCode, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: 'mallory' },
    });
    const t0 = Date.now();
    const answer = await evil.send(frame.id, 'getAppPermissions', undefined, { callId: 'after-sign-ins', awaitReply: 5000 });
    assert.ok(answer.reply, 'the page answered');
    const answeredIn = Date.now() - t0;
    t.diagnostic(`answered in ${answeredIn} ms after the sign-ins`);
    assert.ok(answeredIn < 1000, `answered in ${answeredIn} ms`);
    // The last sign-in is the one kept.
    await h.rig.waitFor(async () => (await keychain(h.rig, H.id))?.a === s.accessToken, { timeout: 20000, what: 'the sign-in kept' });
    await steady(() => h.rig.sessionLog().length, 'the session log to settle', 2000);
    assert.deepEqual(launched(), started, 'the start-up lines are still there');
    const signIns = h.rig.sessionLog().split('\n').filter((l) => l.includes(` login_success window=main link=${H.linkCode} `));
    assert.ok(signIns.length <= 100, `${signIns.length} lines of its sign-ins`);
  });

  // A chat that says it signed out, again and again: the first sign-out is
  // made, the rest change nothing and write nothing, and every line its
  // messages cause, the keychain's included, counts against its window's
  // budget.
  test('a chat signs out without end: the session log keeps its start-up lines, the page answers', async (t) => {
    const { evil, H } = h;
    const frame = await h.hostileChat();
    const launched = () => h.rig.sessionLog().split('\n').filter((l) => / launch v/.test(l));
    const started = launched();
    assert.ok(started.length >= 1, 'the start-up line is in the log');
    await h.rig.waitFor(async () => (await keychain(h.rig, H.id)) !== null, { timeout: 20000, what: 'its workspace signed in' });
    const since = h.rig.sessionLog().length;
    await evil.command(frame.id, { do: 'flood', method: 'onLogout', count: 20000, payload: { reason: 'signedOut' } });
    const t0 = Date.now();
    const answer = await evil.send(frame.id, 'getAppPermissions', undefined, { callId: 'after-sign-outs', awaitReply: 5000 });
    assert.ok(answer.reply, 'the page answered');
    const answeredIn = Date.now() - t0;
    t.diagnostic(`answered in ${answeredIn} ms after the sign-outs`);
    assert.ok(answeredIn < 1000, `answered in ${answeredIn} ms`);
    await h.rig.waitFor(async () => (await keychain(h.rig, H.id)) === null, { timeout: 20000, what: 'the sign-out made' });
    await steady(() => h.rig.sessionLog().length, 'the session log to settle', 2000);
    assert.deepEqual(launched(), started, 'the start-up lines are still there');
    const lines = h.rig.sessionLog().slice(since).split('\n');
    const count = (text) => lines.filter((l) => l.includes(text)).length;
    assert.equal(count(`sign_out_active link=${H.linkCode}`), 1, 'one sign-out made');
    assert.equal(count('keychain entry cleared'), 1, 'one keychain entry removed');
  });

  // A link preview or a video inside the user's chat is a page of another
  // site, admitted nowhere; it can post to the main page all the same.
  test('a page the user\'s chat embeds posts to the main page without end: the session log keeps its start-up lines, the page answers', async (t) => {
    const { svc, evil, U1 } = h;
    await evil.addLink({ code: 'third', name: 'Third' });
    // The user's chat, found again when the page loaded another on the way
    // (the links the flood saved may still be opening).
    const t0 = Date.now();
    let chat;
    for (let attempt = 1; ; attempt++) {
      try {
        chat = await h.chatOf(U1);
        await svc.command(chat.id, { do: 'embed', url: `${evil.customOrigin}/in/third/app/embed/chat` });
        break;
      } catch (err) {
        if (attempt >= 3 || !/did not acknowledge/.test(err.message)) throw err;
      }
    }
    const third = await evil.waitFrame({ kind: 'chat', linkCode: 'third' }, { after: t0, what: 'the embedded page' });
    const started = h.rig.sessionLog().split('\n').filter((l) => / launch v/.test(l));
    assert.ok(started.length >= 1, 'the start-up line is in the log');
    const { until } = await evil.command(third.id, { do: 'toTop', method: 'ready', count: 100, everyMs: 10, forMs: 3000 });
    // While it lasts, and once it is over, the page answers the user's chat
    // within a second.
    const ask = async (callId) => {
      const t = Date.now();
      const answer = await svc.send(chat.id, 'getAppPermissions', undefined, { callId, awaitReply: 5000 });
      assert.ok(answer.reply, `the page answered (${callId})`);
      return Date.now() - t;
    };
    const during = await ask('during');
    await h.rig.waitFor(() => Date.now() > until + 500, { interval: 100, what: 'the end of the flood' });
    const afterwards = await ask('afterwards');
    t.diagnostic(`answered in ${during} ms while it lasted, ${afterwards} ms after`);
    assert.ok(during < 1000 && afterwards < 1000, `answered in ${during} ms while it lasted, ${afterwards} ms after`);
    const log = h.rig.sessionLog().split('\n');
    assert.deepEqual(log.filter((l) => / launch v/.test(l)), started, 'the start-up lines are still there');
    const lines = log.filter((l) => l.includes(evil.customOrigin));
    const counted = lines.reduce((n, l) => n + Number(/left out (\d+) lines/.exec(l)?.[1] ?? 0), 0);
    assert.ok(lines.length <= 4 * 5, `${lines.length} lines of the third party`);
    assert.ok(counted > 1000, `${counted} of its messages counted, not written`);
  });

  // Lines about what the page dropped come out of a budget of their own: a
  // third party that posts from pages of several sites for as long as it
  // likes leaves the main window the lines of what it admits.
  test('a third party floods the main page from several sites, then the user switches: the hand-over is logged, the start-up lines stay', async () => {
    const { svc, evil, U1, U2 } = h;
    const more = await startService(h.rig);
    const sites = [evil.customOrigin, evil.origin, more.customOrigin, more.origin];
    for (const service of [evil, more]) await service.addLink({ code: 'third', name: 'Third' });
    const t0 = Date.now();
    let chat;
    for (let attempt = 1; ; attempt++) {
      try {
        chat = await h.chatOf(U1);
        for (const site of sites) await svc.command(chat.id, { do: 'embed', url: `${site}/in/third/app/embed/chat` });
        break;
      } catch (err) {
        if (attempt >= 3 || !/did not acknowledge/.test(err.message)) throw err;
      }
    }
    const pages = [];
    for (const service of [evil, more]) {
      const embedded = await h.rig.waitFor(async () => {
        const found = await service.frames((f) => f.kind === 'chat' && f.linkCode === 'third' && f.connected && f.createdAt >= t0);
        return found.length >= 2 && found;
      }, { what: 'the embedded pages' });
      pages.push(...embedded.map((f) => ({ service, f })));
    }
    assert.equal(pages.length, sites.length);
    const started = h.rig.sessionLog().split('\n').filter((l) => / launch v/.test(l));
    assert.ok(started.length >= 1, 'the start-up line is in the log');
    const floodStart = Date.now();
    for (const { service, f } of pages) await service.command(f.id, { do: 'toTop', method: 'ready', count: 20, everyMs: 10, forMs: 30000 });
    // The flood has gone on for a while, and still does, when the user
    // switches to the next workspace (its chat takes the third party away).
    await h.rig.waitFor(() => Date.now() - floodStart > 12000, { interval: 200, timeout: 20000, what: 'the flood to go on' });
    const handOver = new RegExp(` shell restoreSession to=${svc.origin.replace(/[.]/g, '\\.')} `);
    const before = h.rig.sessionLog().split('\n').filter((l) => handOver.test(l)).length;
    const next = await switchFromChat(svc, chat, svc.origin, U2.linkCode);
    assert.ok(next);
    await h.rig.waitFor(() => h.rig.sessionLog().split('\n').filter((l) => handOver.test(l)).length > before, {
      timeout: 10000, what: 'the hand-over to the next workspace logged',
    });
    const log = h.rig.sessionLog().split('\n');
    assert.deepEqual(log.filter((l) => / launch v/.test(l)), started, 'the start-up lines are still there');
    const third = log.filter((l) => sites.some((site) => l.includes(site)) && Number(l.split(' ')[0]) * 1000 >= floodStart - 1000);
    assert.ok(third.length <= 40, `${third.length} lines of the third party`);
  });

  test('the store stays readable after the chat\'s worst: it starts again with every workspace', async () => {
    const { evil, H, H2, U1, U2 } = h;
    const mib = 1024 * 1024;
    const repeat = (text, times) => ({ $repeat: text, times: Math.floor(times) });
    // A colour of megabytes, then on each of its two links a sign-in with a
    // name and a user name of megabytes.
    let frame = await h.chatOf(H);
    await evil.send(frame.id, 'onThemeLoaded', { primaryColor: repeat('x', 7.9 * mib), mode: 'light' });
    for (const ws of [H, H2]) {
      frame = await h.chatOf(ws);
      const s = await evil.session('mallory', ws.linkCode);
      await evil.send(frame.id, 'onLoginSuccess', {
        linkCode: ws.linkCode, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId,
        username: repeat('u', 3.9 * mib), linkName: repeat('n', 3.9 * mib), primaryColor: 'c'.repeat(64),
      });
      await h.rig.waitFor(async () => (await keychain(h.rig, ws.id))?.a === s.accessToken, { timeout: 20000, what: `the sign-in on ${ws.linkCode}` });
    }
    const file = path.join(h.rig.appDataDir, 'workspaces.json');
    assert.ok(fs.statSync(file).size < 64 * 1024, `workspaces.json is ${fs.statSync(file).size} bytes`);

    await h.restart();
    // The list was read again: the active chat loads, and a switch to the
    // user's own works.
    await h.chatOf(H2);
    await h.chatOf(U1);
    const ids = stored().workspaces.map((w) => w.id);
    for (const ws of [H, H2, U1, U2]) assert.ok(ids.includes(ws.id), `${ws.linkCode} is still saved`);
    assert.ok(!fs.existsSync(`${file}.unreadable`), 'nothing was kept aside as unreadable');
  });
});
