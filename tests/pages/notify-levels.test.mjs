// Link notification levels on the main page: changing one (with the mute
// fall-back), the sync state in local storage, and the sync with the
// service: its throttle, dirty levels that wait for a push, levels changed
// on the service, and a level changed again while its push runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeNative, memoryStorage, settle } from './frame-pages-rig.mjs';

const nl = await importTs('www/src/main/notify-levels.ts');
const loading = await importTs('www/src/main/loading.ts');

const BASE = 'http://svc.test';
const ID_A = 'a'.repeat(24);
const ID_B = 'b'.repeat(24);
const wsA = (over = {}) => ({ id: 'A', linkCode: 'alpha', name: 'Alpha', baseUrl: BASE, accessToken: 'ta', ...over });
const wsB = (over = {}) => ({ id: 'B', linkCode: 'beta', name: 'Beta', baseUrl: BASE, accessToken: 'tb', ...over });

// The service: each token's links with their levels; PUTs recorded and
// answered with `putStatus`. `holdNext('GET' | 'PUT')` holds the next such
// request back; the returned function releases it.
function fakeService() {
  const svc = {
    levels: { [ID_A]: 'all', [ID_B]: 'all' },
    codes: { [ID_A]: 'alpha', [ID_B]: 'beta' },
    putStatus: 200,
    gets: [],
    puts: [],
    holds: { GET: [], PUT: [] },
    holdNext(method) {
      let release;
      svc.holds[method].push(new Promise((r) => { release = r; }));
      return release;
    },
  };
  svc.io = {
    timeout: () => undefined,
    fetch: async (url, init) => {
      const u = new URL(url);
      const held = svc.holds[init.method].shift();
      if (init.method === 'PUT') {
        const linkId = u.pathname.split('/')[6];
        const level = JSON.parse(init.body).level;
        svc.puts.push({ linkId, level, auth: init.headers.Authorization });
        await held;
        if (svc.putStatus < 300) svc.levels[linkId] = level;
        return new Response('{}', { status: svc.putStatus });
      }
      svc.gets.push(init.headers.Authorization);
      await held;
      const results = Object.entries(svc.codes).map(([_id, code]) => ({ code, _id, role: 'owner', kind: 'team', memberCount: 3, notifyLevel: svc.levels[_id] }));
      return new Response(JSON.stringify({ data: { results } }), { status: 200 });
    },
  };
  return svc;
}

function rig({ workspaces = [wsA(), wsB()], rows = {}, storage = memoryStorage(), svc = fakeService() } = {}) {
  let now = 1_000_000;
  const native = fakeNative({ setWorkspaceNotify: ({ level }) => level, ...rows });
  const calls = [];
  const state = { workspaces, activeId: 'A' };
  const levels = nl.createNotifyLevels({
    state, native: native.native, storage, now: () => now, io: svc.io,
    hooks: {
      patchTile: () => calls.push('patch'),
      refreshStatus: () => calls.push('refresh'),
      announce: (t) => calls.push(t),
      setStatus: (t, s) => calls.push([t, s]),
    },
  });
  return { state, native, levels, calls, storage, svc, advance: (ms) => { now += ms; } };
}

const saved = (storage) => JSON.parse(storage.getItem('murvel-notify-sync'));

test('setNotifyLevel: the level command, its fall-back to the mute flag, and both failing', async () => {
  const cases = [
    // [asked, native rows, level in force, muted, announcement or failure]
    ['mentions', {}, 'mentions', true, 'Alpha: mentions only on this computer'],
    ['off', {}, 'off', true, 'Alpha: off on this computer'],
    ['all', {}, 'all', false, 'Alpha: all messages on this computer'],
    ['mentions', { setWorkspaceNotify: new Error('Workspace not found') }, 'off', true, 'Alpha: off on this computer'],
    ['all', { setWorkspaceNotify: new Error('Workspace not found') }, 'all', false, 'Alpha: all messages on this computer'],
    ['off', { setWorkspaceNotify: new Error('x'), setWorkspaceMuted: new Error('y') }, undefined, undefined, ["Couldn't change notifications for Alpha", 'down']],
  ];
  for (const [asked, rows, level, muted, said] of cases) {
    const r = rig({ rows, workspaces: [wsA({ notify: 'all', muted: false, notifySynced: true, linkId: ID_A })] });
    r.state.workspaces[0].notify = undefined;
    r.state.workspaces[0].muted = undefined;
    await r.levels.setNotifyLevel(r.state.workspaces[0], asked);
    const ws = r.state.workspaces[0];
    const label = JSON.stringify([asked, Object.keys(rows)]);
    assert.deepEqual([ws.notify, ws.muted], [level, muted], label);
    assert.deepEqual(r.calls.find((c) => typeof c !== 'string' || c.includes(':')), said, label);
    if (level === undefined) {
      assert.equal(r.svc.puts.length, 0, 'nothing pushed when nothing changed');
      assert.equal(ws.notifyDirty, undefined);
      continue;
    }
    assert.equal(r.calls[0], 'patch', label);
    if (rows.setWorkspaceNotify) assert.deepEqual(r.native.named('setWorkspaceMuted')[0][1], { id: 'A', muted: asked !== 'all' });
    // Pushed at once with the workspace's own token, then synced.
    assert.deepEqual(r.svc.puts, [{ linkId: ID_A, level, auth: 'Bearer ta' }], label);
    assert.deepEqual([ws.notifyDirty, ws.notifySynced], [false, true], label);
    assert.deepEqual(saved(r.storage).A, { linkId: ID_A, dirty: false, synced: true }, label);
  }
});

test('hydrate and save of the sync state', () => {
  const storage = memoryStorage({ 'murvel-notify-sync': JSON.stringify({
    A: { linkId: ID_A, dirty: true, synced: 'yes' },
    B: 'junk',
    C: { linkId: 7, dirty: 1, synced: true },
    gone: { linkId: ID_B, dirty: true, synced: true },
  }) });
  const r = rig({ storage, workspaces: [wsA(), wsB(), { id: 'C', linkCode: 'gamma' }, { id: 'D', linkCode: 'delta' }] });
  r.levels.hydrateNotifySync();
  const flags = r.state.workspaces.map((w) => [w.linkId, w.notifyDirty, w.notifySynced]);
  assert.deepEqual(flags, [[ID_A, true, false], [undefined, undefined, undefined], [undefined, false, true], [undefined, undefined, undefined]]);
  r.levels.saveNotifySync();
  assert.deepEqual(saved(storage), {
    A: { linkId: ID_A, dirty: true, synced: false },
    C: { linkId: null, dirty: false, synced: true },
  }, 'entries only for workspaces with a link id or a flag; the whole object replaced');
  for (const raw of [null, 'not json', '[1,2]', '"text"']) {
    const s = memoryStorage(raw === null ? {} : { 'murvel-notify-sync': raw });
    const fresh = rig({ storage: s });
    fresh.levels.hydrateNotifySync();
    assert.deepEqual(fresh.state.workspaces.map((w) => w.notifyDirty), [undefined, undefined], String(raw));
  }
  // Storage that throws loses nothing else.
  const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
  const b = rig({ storage: broken });
  b.levels.hydrateNotifySync();
  b.levels.saveNotifySync();
});

test('syncNotifyLevels: the 60 s throttle of unforced syncs', async () => {
  const r = rig();
  const cases = [
    // [advance ms, forced, fetches after]
    [0, true, 2],
    [30_000, false, 2],
    [29_999, false, 2],
    [1, false, 4],
    [10, true, 6],
    [59_000, false, 6],
  ];
  for (const [ms, force, gets] of cases) {
    r.advance(ms);
    await r.levels.syncNotifyLevels(force);
    assert.equal(r.svc.gets.length, gets, JSON.stringify([ms, force]));
  }
});

test('syncNotifyLevels: dirty levels wait for a push; once pushed, the service\'s changes are taken over', async () => {
  const r = rig();
  r.svc.putStatus = 500;
  await r.levels.setNotifyLevel(r.state.workspaces[0], 'off');
  assert.deepEqual(r.svc.puts.map((p) => [p.level, p.auth]), [['off', 'Bearer ta']], 'its sync found the link id and pushed');
  r.advance(60_000);
  await r.levels.syncNotifyLevels(false);
  assert.equal(r.svc.puts.length, 2, 'pushed again at the next sync');
  assert.equal(r.state.workspaces[0].notify, 'off', 'the service\'s "all" does not overwrite a dirty level');
  assert.deepEqual(saved(r.storage).A, { linkId: ID_A, dirty: true, synced: false });

  // A restart: a new page hydrates and pushes again at its first sync.
  const restarted = rig({ storage: r.storage, svc: r.svc, workspaces: [wsA({ notify: 'off', muted: true }), wsB()] });
  restarted.levels.hydrateNotifySync();
  r.svc.putStatus = 200;
  await restarted.levels.syncNotifyLevels(true);
  const a = restarted.state.workspaces[0];
  assert.deepEqual([a.notify, a.notifyDirty, a.notifySynced, r.svc.levels[ID_A]], ['off', false, true, 'off']);

  // Another device changes the level; the next sync takes it over and stores it natively.
  r.svc.levels[ID_A] = 'mentions';
  restarted.advance(60_000);
  await restarted.levels.syncNotifyLevels(false);
  assert.deepEqual([a.notify, a.muted], ['mentions', true]);
  assert.deepEqual(restarted.native.named('setWorkspaceNotify').map((c) => c[1]), [{ id: 'A', level: 'mentions' }]);
  assert.ok(restarted.calls.includes('patch'));
  assert.equal(restarted.calls.at(-1), 'refresh');
  // Fresh workspaces whose level is "all" take the service's level and are synced without a push.
  assert.equal(restarted.state.workspaces[1].notifySynced, true);
  assert.equal(r.svc.puts.filter((p) => p.linkId === ID_B).length, 0);
});

test('a level changed again while its push runs is pushed again, not overwritten', async () => {
  const r = rig({ workspaces: [wsA({ linkId: ID_A, notifySynced: true, notify: 'all' })] });
  const releasePush = r.svc.holdNext('PUT');
  const first = r.levels.setNotifyLevel(r.state.workspaces[0], 'mentions');
  await settle();
  assert.deepEqual(r.svc.puts.map((p) => p.level), ['mentions']);
  const releaseFetch = r.svc.holdNext('GET'); // the second sync's fetch
  const second = r.levels.setNotifyLevel(r.state.workspaces[0], 'off');
  await settle();
  releasePush();
  await first;
  releaseFetch();
  await second;
  const ws = r.state.workspaces[0];
  assert.deepEqual(r.svc.puts.map((p) => p.level), ['mentions', 'off']);
  assert.equal(r.svc.levels[ID_A], 'off');
  assert.deepEqual([ws.notify, ws.notifyDirty, ws.notifySynced], ['off', false, true]);
});

test('a switch keeps the level\'s sync state: a dirty "all" is still pushed, not overwritten', async () => {
  const svc = fakeService();
  svc.levels[ID_B] = 'off';
  const r = rig({ svc, workspaces: [wsA(), wsB({ notify: 'all', linkId: ID_B, notifyDirty: true, role: 'owner' })] });
  const loader = loading.createLoader({
    state: r.state,
    native: { getWorkspaces: async () => ({}), switchWorkspace: async ({ id }) => ({ ...wsB({ notify: 'all', muted: false }), id, lastActiveAt: 5 }) },
    view: { setView() {}, isShowing: () => false, hideView() {} },
    frame: { setSrc() {}, notReady: () => () => {} },
    themeQueue: { markReady() {}, markNotReady() {}, isReady: () => true },
    timers: { setTimeout: () => 0, clearTimeout() {} },
    now: () => 1_000_000,
    defaultOrigin: BASE,
    frameBase: () => BASE,
    checkLink: () => new Promise(() => {}),
    signUrl: () => async () => '',
    hooks: { trustOrigins() {}, broadcastActive() {}, syncFrameShell() {}, refreshStatus() {}, setStatus() {}, announce() {},
      displayName: (w) => w.name, leaveAccountMode() {}, keychainAnswers() {}, removeWorkspaceSilent: async () => {},
      focused: () => null, chatShown() {} },
  });
  await loader.switchWorkspace('B');
  const b = r.state.workspaces[1];
  assert.deepEqual([b.lastActiveAt, b.linkId, b.notifyDirty, b.role], [5, ID_B, true, undefined], 'the record is new but for its sync state');
  await r.levels.syncNotifyLevels(true);
  assert.deepEqual([b.notify, r.svc.levels[ID_B], b.notifyDirty], ['all', 'all', false]);
});

test('a sync with one account per workspace merges each answer into its own workspace, going over the list once', async () => {
  // Merging every answer into the whole list went over it once per answer:
  // with a long list that was the page's longest task when the sync ended.
  const count = 300;
  const hex = (i) => i.toString(16).padStart(24, '0');
  const reads = { baseUrl: 0 };
  const workspaces = Array.from({ length: count }, (_, i) => new Proxy(
    { id: `w${i}`, linkCode: `code-${i}`, name: `W${i}`, baseUrl: BASE, accessToken: `token-${i}` },
    { get: (t, k) => { if (k === 'baseUrl') reads.baseUrl++; return t[k]; } },
  ));
  const io = {
    timeout: () => undefined,
    fetch: async (url, init) => {
      const i = Number(init.headers.Authorization.replace('Bearer token-', ''));
      const results = [{ code: `code-${i}`, _id: hex(i), role: 'member', kind: 'team', memberCount: 2, notifyLevel: i % 2 ? 'mentions' : 'all' }];
      return new Response(JSON.stringify({ results }), { status: 200 });
    },
  };
  const r = rig({ workspaces, svc: { io } });
  await r.levels.syncNotifyLevels(true);
  const levelOf = (ws) => [ws.linkId, ws.notify ?? 'all', ws.notifySynced];
  assert.deepEqual([levelOf(workspaces[7]), levelOf(workspaces[8])], [[hex(7), 'mentions', true], [hex(8), 'all', true]]);
  assert.ok(reads.baseUrl < 10 * count, `the list was read ${reads.baseUrl} times for ${count} workspaces`);
});
