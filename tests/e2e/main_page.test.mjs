// The main page of the real program against the local chat service: the
// first run, loading the active workspace's signed chat, switching from the
// tray, removal of a link that vanished, a failed switch, the error view and
// its time-out, the maximize button, the theme, and screenshots in light and
// dark.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { IDENTIFIER, readStore, startRig } from './rig.mjs';
import { APP_SECRET, startService } from './service.mjs';
import { pageWaiter, waitCommandChannel } from './surfaces.mjs';

const SHOTS = process.env.TV_E2E_SHOTS;

async function keychain(rig, id) {
  const r = await rig.exec('secret-tool', ['lookup', 'service', IDENTIFIER, 'account', `ws:${id}`]);
  return r.code === 0 && r.stdout ? r.stdout : null;
}

// Records what the page shows over time: every text of the live region,
// every status with its dot and whether the bar showed, and whether the error
// view ever showed. A status can stand for less than one look of the test.
const WATCH = `
  if (!window.__seen) {
    window.__seen = { announced: [], statuses: [], errorShown: false };
    const region = document.getElementById('sr-announcer');
    new MutationObserver(() => { if (region.textContent) window.__seen.announced.push(region.textContent); })
      .observe(region, { childList: true, characterData: true, subtree: true });
    const status = document.getElementById('status-text');
    const dot = document.getElementById('status-connection');
    const bar = document.querySelector('.statusbar');
    const noteStatus = () => window.__seen.statuses.push(
      { text: status.textContent, dot: dot.getAttribute('data-state'), barHidden: bar.hidden });
    const statusWatch = new MutationObserver(noteStatus);
    statusWatch.observe(status, { childList: true, characterData: true, subtree: true });
    statusWatch.observe(dot, { attributes: true });
    statusWatch.observe(bar, { attributes: true });
    const error = document.getElementById('error-state');
    new MutationObserver(() => { if (!error.hidden) window.__seen.errorShown = true; })
      .observe(error, { attributes: true });
  }
  return true;`;

const PAGE = `return {
  title: document.title,
  bar: document.querySelector('.titlebar__title').textContent,
  status: document.getElementById('status-text').textContent,
  dot: document.getElementById('status-connection').getAttribute('data-state'),
  barHidden: document.querySelector('.statusbar').hidden,
  view: ['empty-state', 'loading-state', 'error-state', 'chat-frame'].find((id) => !document.getElementById(id).hidden),
  frame: document.getElementById('chat-frame').getAttribute('src'),
  errorTitle: document.getElementById('error-state-title').textContent,
  errorMessage: document.getElementById('error-state-message').textContent,
  errorCode: document.getElementById('error-state-code').hidden ? null : document.getElementById('error-state-code').textContent,
  errorNote: document.getElementById('error-state-note').hidden ? null : document.getElementById('error-state-note').textContent,
  statusPageHidden: document.getElementById('btn-status-page').hidden,
  seen: window.__seen || null,
}`;

describe('the main page', () => {
  let rig;
  let svc;
  let A;
  let B;
  let C;
  let X;

  const page = () => rig.eval('main', PAGE);
  const waitPage = pageWaiter(() => rig, PAGE);
  // Spaced as a person's requests are: a switch within 200 ms of the last
  // one waits out the rest of that time.
  let lastOpen = 0;
  const openWorkspace = async (...ids) => {
    await rig.waitFor(() => Date.now() - lastOpen >= 300, { what: 'a pause between switches' });
    lastOpen = Date.now();
    return emitOpen(ids);
  };
  const emitOpen = (ids) => rig.eval('main', `
    const emit = (id) => fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'tray://open-workspace', payload: id }) });
    // All requests go out at once, in order: a round trip each would space
    // them past the switch guard on a loaded machine.
    await Promise.all(${JSON.stringify(ids)}.map(emit));
    return true`);
  // The main window's chat of a link; the mini window, once opened, loads
  // the active workspace's chat too.
  const mainChat = (code) => ({ kind: 'chat', linkCode: code, location: /^(?!.*[?&]view=widget)/ });
  const chatRequests = (code, since) => svc.requests({ route: 'embed', path: `/in/${code}/app/embed/chat` }, { since });
  const sample = async (file, x, y) => {
    const out = await rig.execOk('convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:']);
    return out.trim();
  };

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig);
    for (const [code, name] of [['a', 'A'], ['b', 'B'], ['c', 'C'], ['x', 'X']]) await svc.addLink({ code, name });
    await rig.start();
    await waitCommandChannel(rig);
  });
  after(async () => { await rig?.stop(); });

  test('an empty profile shows the first-run view with the bar hidden', async () => {
    const marks = await rig.waitFor(() => rig.eval('main', `return document.getElementById('splash-screen') ? null : {
      mod: document.querySelector('[data-mod-key]').textContent,
      platform: document.documentElement.classList.contains('platform-linux'),
    }`), { what: 'the splash to go' });
    assert.deepEqual(marks, { mod: 'Ctrl K', platform: true });
    const p = await page();
    assert.equal(p.view, 'empty-state');
    assert.equal(p.title, 'Tarnivelle-C');
    assert.equal(p.bar, 'Tarnivelle-C');
    assert.equal(p.barHidden, true);
  });

  test('the active workspace loads its checked, signed chat and gets the hand-over', async () => {
    const sa = await svc.session('ann', 'a');
    const now = Date.now();
    [A, B, C, X] = svc.seedWorkspaces(rig, [
      { linkCode: 'a', name: 'A', accessToken: sa.accessToken, refreshToken: sa.refreshToken, userId: sa.userId,
        username: sa.username, tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000, lastActiveAt: 10 },
      { linkCode: 'b', name: 'B', lastActiveAt: 5 },
      { linkCode: 'c', name: 'C', lastActiveAt: 4 },
      { linkCode: 'x', name: 'X', baseUrl: svc.customOrigin, lastActiveAt: 3 },
    ]);
    const since = await svc.lastSeq();
    await rig.restart();
    await waitCommandChannel(rig);
    await rig.eval('main', WATCH);
    // Handed over, and shown once it has its session.
    const p = await waitPage((q) => q.status.startsWith('Connected · A') && q.view === 'chat-frame', 'the status to read Connected · A', 30000);
    assert.equal(p.bar, 'Tarnivelle-C — A');
    assert.equal(p.title, 'Tarnivelle-C — A');
    assert.equal(p.view, 'chat-frame');
    const check = await svc.waitRequest({ route: 'in', path: '/in/a' }, { since });
    assert.equal(check.method, 'GET');
    // A no-store request goes out with no-cache request headers.
    assert.equal(check.cacheControl, 'no-cache');
    assert.equal(check.pragma, 'no-cache');
    const [chat] = await chatRequests('a', since);
    assert.ok(chat.seq > check.seq, 'the chat is asked for after the link check');
    if (APP_SECRET) {
      assert.match(chat.query, /^theme=system&app=1&_app_sig=[^&]+$/);
      assert.equal(chat.sigVerified, true);
    } else {
      assert.equal(chat.query, 'theme=system&app=1');
    }
    const frame = await svc.waitFrame(mainChat('a'));
    const restore = await svc.waitReceived(frame.id, 'restoreSession');
    assert.equal(restore.data.payload.accessToken, sa.accessToken);
    await svc.waitReceived(frame.id, 'init');
    // The user's links (one request per signed-in workspace) are asked for
    // once the chat is shown, so that they never hold its request back.
    const links = await svc.waitRequest({ route: 'myLinks', method: 'GET' }, { since });
    assert.ok(links.seq > chat.seq, 'the link refresh comes after the chat');
  });

  test('two tray requests in one go: the last one is the one that shows', async () => {
    const since = await svc.lastSeq();
    await openWorkspace(B.id, C.id);
    await waitPage((q) => q.status.startsWith('Connected · C') && q.view === 'chat-frame', 'the status to read Connected · C');
    assert.equal((await chatRequests('c', since)).length, 1);
    assert.ok((await chatRequests('b', since)).length <= 1);
    assert.equal(readStore(rig, 'workspaces.json').active_id, C.id);
  });

  test('a link that answers 404 is removed and the most recent other workspace loads; the mini window follows', async () => {
    await openWorkspace(A.id);
    await waitPage((q) => q.status.startsWith('Connected · A'), 'the status to read Connected · A');
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    await rig.waitFor(() => rig.eval('widget', "return document.readyState === 'complete'"), { what: 'the mini window page' });
    await rig.waitFor(() => rig.listen('widget', 'shell://active-workspace'), { what: 'the mini window to listen' });
    await svc.script({ route: 'in', key: 'b', status: 404 });
    const since = await svc.lastSeq();
    await rig.eval('main', 'window.__seen.announced = []; window.__seen.errorShown = false; return true');
    await openWorkspace(B.id);
    const p = await waitPage((q) => q.seen.announced.includes('B was removed — the link no longer exists') && q.status.startsWith('Connected · A'),
      'B to be removed and A to load again');
    assert.equal(p.seen.errorShown, false);
    assert.ok(!(readStore(rig, 'workspaces.json').workspaces ?? []).some((w) => w.id === B.id));
    assert.equal(await keychain(rig, B.id), null);
    assert.deepEqual(await chatRequests('b', since), []);
    await svc.waitFrame(mainChat('a'), { after: Date.now() - 15000 });
    await rig.waitFor(async () => (await rig.events('widget', 'shell://active-workspace')).includes(A.id),
      { what: 'the mini window to be told A is active' });
    await rig.invoke('main', 'toggle_widget');
  });

  // The chat on screen left the frame as the switch started: it loads again.
  test('a switch the native side refuses loads the chat again, which reads Connected once it is there', async () => {
    assert.equal((await rig.invoke('main', 'remove_workspace', { id: C.id })).ok, true);
    await rig.eval('main', 'window.__seen.statuses = []; return true');
    const t0 = Date.now();
    await openWorkspace(C.id);
    const failed = { text: 'Failed to switch workspace', dot: 'down', barHidden: false };
    let p = await waitPage((q) => q.seen.statuses.some((s) => s.text === failed.text), 'the switch failure');
    assert.ok(p.seen.statuses.some((s) => s.text === failed.text && s.dot === failed.dot && s.barHidden === failed.barHidden),
      `the failure shown with its dot and bar: ${JSON.stringify(p.seen.statuses)}`);
    await waitPage((q) => /\/in\/a\/app\/embed\/chat/.test(q.frame ?? ''), "A's chat to be given again");
    const frame = await svc.waitFrame(mainChat('a'), { after: t0 });
    await svc.waitReceived(frame.id, 'restoreSession');
    p = await waitPage((q) => q.status.startsWith('Connected · A'), 'Connected · A once the chat is there again');
    assert.equal(p.dot, 'ok');
    // The chat loaded again reports its own count as its session starts; a
    // count sent after that is the one shown.
    await rig.waitFor(async () => {
      await svc.send(frame.id, 'onUnreadChange', 2);
      return (await page()).status === 'Connected · A · 2 unread across workspaces';
    }, { interval: 500, what: 'the count the chat sent last' });
    await svc.send(frame.id, 'onUnreadChange', 0);
  });

  test('503 shows the error view; Try again asks again; a chat held back gives the time-out', async () => {
    await svc.script({ route: 'in', key: 'x', status: 503 });
    let since = await svc.lastSeq();
    await rig.eval('main', 'performance.clearResourceTimings(); return true');
    await openWorkspace(X.id);
    let p = await waitPage((q) => q.view === 'error-state', 'the error view');
    assert.equal(p.errorTitle, "Can't reach X");
    assert.equal(p.errorMessage, 'The server returned an error. Your other workspaces still work.');
    assert.equal(p.status, 'Unreachable · X');
    assert.equal(p.dot, 'down');
    assert.equal(p.statusPageHidden, true);
    assert.equal(p.errorCode, `${new URL(svc.customOrigin).host} · x`);
    assert.equal(p.frame, 'about:blank');
    // One check by the main page (the mini window makes its own).
    assert.equal(await rig.eval('main', "return performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === '/in/x').length"), 1);
    assert.equal(p.errorNote, null);
    // "Remove workspace" stands apart, below the view's own buttons.
    const apart = await rig.eval('main', `const retry = document.getElementById('btn-retry-load');
      const remove = document.getElementById('btn-remove-errored');
      return { sameGroup: retry.parentElement === remove.parentElement,
        gap: remove.getBoundingClientRect().top - retry.getBoundingClientRect().bottom }`);
    assert.equal(apart.sameGroup, false);
    assert.ok(apart.gap >= 24, `the gap is ${apart.gap} px`);

    // Try again while the service still fails: the loading view shows, then
    // the error view again, saying that it tried.
    since = await svc.lastSeq();
    const seen = [];
    await rig.eval('main', `window.__views = [];
      new MutationObserver(() => window.__views.push(['loading-state', 'error-state'].find((id) => !document.getElementById(id).hidden)))
        .observe(document.getElementById('main-content'), { attributes: true, subtree: true, attributeFilter: ['hidden'] });
      document.getElementById('btn-retry-load').click(); return true`);
    await svc.waitRequest({ route: 'in', path: '/in/x' }, { since });
    p = await waitPage((q) => q.view === 'error-state' && q.errorNote, 'the error view after the retry');
    assert.match(p.errorNote, /^Tried again at \d{1,2}:\d{2}/);
    seen.push(...await rig.eval('main', 'return window.__views'));
    assert.equal(seen[0], 'loading-state', `views: ${JSON.stringify(seen)}`);
    // Coming back online while the error view shows tries again by itself.
    since = await svc.lastSeq();
    await rig.eval('main', "window.__views = []; window.dispatchEvent(new Event('online')); return true");
    await svc.waitRequest({ route: 'in', path: '/in/x' }, { since });
    await rig.waitFor(() => rig.eval('main', "return window.__views.includes('loading-state') && window.__views.at(-1) === 'error-state'"),
      { what: 'the error view again after the automatic retry' });

    await svc.clearScripts();
    await svc.script({ route: 'embed', key: 'x', delayMs: 25000 });
    since = await svc.lastSeq();
    await rig.eval('main', "document.getElementById('btn-retry-load').click(); return true");
    await svc.waitRequest({ route: 'in', path: '/in/x' }, { since });
    await waitPage((q) => q.view === 'loading-state', 'the loading view');
    const started = Date.now();
    p = await waitPage((q) => q.view === 'error-state', 'the time-out', 40000);
    assert.ok(Date.now() - started >= 15000, 'the time-out came after about 20 s');
    assert.equal(p.errorMessage, 'The workspace is taking too long to load. Your other workspaces still work.');
    assert.equal(p.frame, 'about:blank');
    await svc.clearScripts();
    await openWorkspace(A.id);
    await waitPage((q) => q.status.startsWith('Connected · A'), 'A again');
  });

  test('the maximize button follows the window, also when something else restores it', async () => {
    const label = () => rig.eval('main', "return document.getElementById('btn-maximize').getAttribute('aria-label')");
    assert.equal(await label(), 'Maximize window');
    await rig.eval('main', "document.getElementById('btn-maximize').click(); return true");
    await rig.waitFor(async () => (await label()) === 'Restore window', { what: 'Restore window' });
    // Restored by another hand than the button (the native toggle): the
    // button follows the window.
    assert.equal((await rig.invoke('main', 'window_maximize')).ok, true);
    await rig.waitFor(async () => (await label()) === 'Maximize window', { what: 'Maximize window after the window was restored' });
  });

  test('theme: a stored raw dark paints dark and asks the chat for dark; the chat can hand it back to the system', async () => {
    if (SHOTS) fs.mkdirSync(SHOTS, { recursive: true });
    const shoot = async (name) => {
      const file = path.join(SHOTS ?? rig.dir, `main-${name}.png`);
      await rig.screenshot(file);
      return file;
    };
    // A notice shows the status bar for the pictures.
    const notice = async () => {
      await rig.eval('main', `await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), { method: 'POST',
        headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ event: 'tray://check-updates', payload: null }) });
        return true`);
      await waitPage((q) => !q.barHidden, 'the status bar to show');
    };
    await rig.waitFor(async () => (await rig.xwininfo((await rig.window('main')).xid)).width === 1200, { what: 'the window at its own size' });
    // The page lays itself out at that size too, before it is pictured.
    await rig.waitFor(() => rig.eval('main', 'return innerWidth === 1200 && innerHeight === 800'), { what: 'the page at the window\'s size' });
    await notice();
    const light = await shoot('light');
    const bottom = 800 - 12;
    assert.deepEqual([await sample(light, 300, 10), await sample(light, 300, bottom)], ['srgb(237,234,227)', 'srgb(237,234,227)']);
    assert.equal(await sample(light, 1100, 300), 'srgb(255,255,255)');

    const since = await svc.lastSeq();
    await rig.eval('main', "localStorage.setItem('murvel-shell-theme', 'dark'); location.reload(); return true");
    await waitCommandChannel(rig);
    const chat = await svc.waitRequest({ route: 'embed', path: '/in/a/app/embed/chat' }, { since, timeout: 30000 });
    assert.match(chat.query, /^theme=dark&app=1/);
    const marks = await rig.eval('main', "return [document.documentElement.getAttribute('data-theme'), getComputedStyle(document.body).backgroundColor]");
    assert.deepEqual(marks, ['dark', 'rgb(19, 18, 16)']);
    await waitPage((q) => q.status.startsWith('Connected · A'), 'A loaded in dark');
    const frame = await svc.waitFrame(mainChat('a'), { after: Date.now() - 30000 });
    // The chat reports its own theme after loading; it is told dark here so
    // that the picture does not race that report.
    await svc.send(frame.id, 'onThemeLoaded', { themeMode: 'dark', mode: 'dark' });
    await rig.waitFor(() => rig.eval('main', "return localStorage.getItem('murvel-shell-theme') === '\"dark\"' && document.documentElement.getAttribute('data-theme') === 'dark'"),
      { what: 'the page to stay dark' });
    await rig.waitFor(() => rig.eval('main', "return !document.getElementById('splash-screen')"), { what: 'the splash to go after the reload' });
    await notice();
    const dark = await shoot('dark');
    assert.deepEqual([await sample(dark, 300, 10), await sample(dark, 300, bottom)], ['srgb(14,13,12)', 'srgb(14,13,12)']);

    await svc.send(frame.id, 'onThemeLoaded', { primaryColor: '#112233', themeMode: 'system', mode: 'dark' });
    await rig.waitFor(() => readStore(rig, 'workspaces.json').theme_primary_color === '#112233', { what: 'theme_primary_color' });
    await rig.waitFor(() => rig.eval('main', "return localStorage.getItem('murvel-shell-theme')").then((v) => v === '"system"'),
      { what: 'the stored mode "system"' });
    assert.equal(await rig.eval('main', "return document.documentElement.getAttribute('data-theme')"), 'dark');
    // The native window follows the desktop again (light under the rig).
    assert.equal((await rig.invoke('main', 'plugin:window|theme')).value, 'light');
  });

  test('a switch amid the start-up\'s link-level requests checks its link at once; they go out two at a time', async () => {
    // Ten signed-in workspaces, each with a session of its own: ten requests
    // of the user's links, which the service holds for 4 s each.
    const list = [];
    for (let i = 0; i < 10; i++) {
      await svc.addLink({ code: `s${i}`, name: `S${i}` });
      const s = await svc.session(`user${i}`, `s${i}`);
      list.push({ linkCode: `s${i}`, name: `S${i}`, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId,
        username: s.username, tokenIssuedAt: Date.now(), tokenExpiresAt: Date.now() + 3_600_000, lastActiveAt: 100 - i });
    }
    const records = svc.seedWorkspaces(rig, list);
    const held = await svc.script({ route: 'myLinks', delayMs: 4000 });
    try {
      const since = await svc.lastSeq();
      await rig.restart();
      await waitCommandChannel(rig);
      await svc.waitRequest({ route: 'myLinks', method: 'GET' }, { since, timeout: 30000, what: 'the link-level sync to start' });
      const switchedAt = await svc.lastSeq();
      await openWorkspace(records[5].id);
      // On its way at once: neither the check nor the chat waits for the
      // held requests to be answered.
      const check = await svc.waitRequest({ route: 'in', path: '/in/s5' }, { since: switchedAt, timeout: 3000, what: 'the switch\'s link check' });
      const chat = await svc.waitRequest({ route: 'embed', path: '/in/s5/app/embed/chat' }, { since: switchedAt, timeout: 3000, what: 'the switch\'s chat' });
      const links = await svc.requests({ route: 'myLinks', method: 'GET' }, { since });
      assert.ok(links.every((r) => r.monoDone === null || r.monoDone > chat.mono), 'the switch went out while every held request was still held');
      assert.ok(check.seq < chat.seq);
      assert.equal(links.length, 2, 'two of the ten requests at once');
      // The rest follow in the list's order, two at a time.
      const all = await rig.waitFor(async () => {
        const got = await svc.requests({ route: 'myLinks', method: 'GET' }, { since });
        return got.length >= 4 && got;
      }, { what: 'the next two requests of the user\'s links', timeout: 15000 });
      const firstAnswered = Math.min(...all.slice(0, 2).map((r) => r.monoDone ?? Infinity));
      assert.ok(all.slice(2, 4).every((r) => r.mono >= firstAnswered), 'the next ones once a held one was answered');
      // The page starts the two of a turn together, in the list's order; on
      // their own connections they can reach the service in either order.
      const tokens = records.map((w) => w.accessToken);
      const turn = (from) => all.slice(from, from + 2).map((r) => tokens.indexOf(r.authorization.slice('Bearer '.length))).sort((a, b) => a - b);
      assert.deepEqual([turn(0), turn(2)], [[0, 1], [2, 3]]);
    } finally {
      await svc.unscript(held);
    }
  });
});
