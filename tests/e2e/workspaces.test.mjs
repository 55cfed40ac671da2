// Workspaces through the real program: the pages' command channel, the store
// file, the keychain (an unlocked keyring on the rig's private bus) and
// restarts. Bad stored data must give a clear outcome and lose nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { IDENTIFIER, readStore, startRig, storePath, writeStore } from './rig.mjs';

const BASE = 'http://127.0.0.1:9';
const ACCESS = 'acc-e2e-0001';
const REFRESH = 'ref-e2e-0002';

const STORE = 'workspaces.json';

async function call(rig, cmd, args = {}) {
  const reply = await rig.invoke('main', cmd, args);
  assert.ok(reply.ok, `${cmd} was rejected: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

async function keychainLookup(rig, id) {
  const r = await rig.exec('secret-tool', ['lookup', 'service', IDENTIFIER, 'account', `ws:${id}`]);
  return r.code === 0 ? r.stdout : null;
}

// A rig whose services run but whose program starts only after `prepare`.
async function withRig(prepare, body) {
  const rig = await startRig({ start: false });
  try {
    await prepare(rig);
    await rig.start();
    await body(rig);
  } finally {
    await rig.stop();
  }
}

function entry(id, code) {
  return { id, linkCode: code, name: code, primaryColor: '#000000', baseUrl: BASE, unreadCount: 0, lastActiveAt: 1 };
}

test('a sign-in puts the tokens into the keychain, never into the file, and a restart gives them back', async () => {
  await withRig(async () => {}, async (rig) => {
    const ws = await call(rig, 'add_workspace', { linkCode: 'team-42', name: 'Team', baseUrl: BASE });
    const signed = await call(rig, 'login_success', {
      linkCode: 'team-42', userId: 'u1', username: 'ann', accessToken: ACCESS, refreshToken: REFRESH,
      expireInSeconds: 3600,
    });
    assert.equal(signed.accessToken, ACCESS);
    assert.equal(signed.tokenExpiresAt - signed.tokenIssuedAt, 3600000);

    // The entry names the sign-in it belongs to, as the store's record does.
    const entry = JSON.parse(await keychainLookup(rig, ws.id));
    assert.deepEqual({ a: entry.a, r: entry.r }, { a: ACCESS, r: REFRESH });
    const file = fs.readFileSync(storePath(rig, STORE), 'utf8');
    assert.deepEqual(JSON.parse(file).sessions[ws.id], { signedIn: true, generation: entry.g });
    assert.ok(!file.includes(ACCESS) && !file.includes(REFRESH), `tokens in workspaces.json: ${file}`);
    assert.equal(JSON.parse(file).workspaces[0].accessToken, null);
    assert.equal(fs.statSync(rig.sessionLogPath).mode & 0o777, 0o600);

    await rig.restart();
    const list = await call(rig, 'get_workspaces');
    assert.equal(list.activeId, ws.id);
    assert.equal(list.workspaces[0].accessToken, ACCESS);
    assert.equal(list.workspaces[0].refreshToken, REFRESH);

    const log = rig.sessionLog();
    assert.match(log, /login_success window=main link=team-42 found=true refresh=true/);
    assert.ok(!log.includes(ACCESS) && !log.includes(REFRESH), 'no token in the session log');
    assert.ok(!rig.stderr().includes(ACCESS), 'no token on standard error');
  });
});

test('sign-out removes the keychain item', async () => {
  await withRig(async () => {}, async (rig) => {
    const ws = await call(rig, 'add_workspace', { linkCode: 'team-7', name: 'Seven', baseUrl: BASE });
    await call(rig, 'login_success', { linkCode: 'team-7', userId: 'u', username: 'n', accessToken: ACCESS });
    assert.ok(await keychainLookup(rig, ws.id));
    await call(rig, 'on_logout');
    assert.equal(await keychainLookup(rig, ws.id), null);
    const list = await call(rig, 'get_workspaces');
    assert.equal(list.workspaces[0].accessToken, null);
  });
});

const unreadable = [
  ['text that is not JSON', 'this is { not json'],
  ['an entry without a required key', JSON.stringify({ workspaces: [(({ name, ...rest }) => rest)(entry('a', 'alpha'))] })],
  ['one malformed entry among good ones', JSON.stringify({ workspaces: [entry('a', 'alpha'), { ...entry('b', 'beta'), unreadCount: -1 }], active_id: 'a' })],
];

for (const [what, content] of unreadable) {
  test(`a store file holding ${what} is kept aside, not lost`, async () => {
    await withRig(async (rig) => {
      writeStore(rig, STORE, content);
    }, async (rig) => {
      const list = await call(rig, 'get_workspaces');
      assert.deepEqual(list.workspaces, []);
      const added = await call(rig, 'add_workspace', { linkCode: 'fresh', name: 'Fresh', baseUrl: BASE });
      assert.equal(fs.readFileSync(`${storePath(rig, STORE)}.unreadable`, 'utf8'), content, 'the old file is kept byte for byte');
      assert.deepEqual(readStore(rig, STORE).workspaces.map((w) => w.id), [added.id]);
      await rig.waitForLog(/workspaces\.json could not be read; kept it as workspaces\.json\.unreadable/);
    });
  });
}

test('a keychain item with duplicate members loads signed out and stays in the keychain', async () => {
  const secret = '{"a":"x-first","a":"x-second"}';
  await withRig(async (rig) => {
    writeStore(rig, STORE, { workspaces: [entry('dup-1', 'dup')], active_id: 'dup-1' });
    await rig.execOk('secret-tool', ['store', '--label', 'dup', 'service', IDENTIFIER, 'account', 'ws:dup-1'],
      { input: secret });
  }, async (rig) => {
    const list = await call(rig, 'get_workspaces');
    assert.equal(list.workspaces[0].accessToken, null);
    await call(rig, 'set_workspace_muted', { id: 'dup-1', muted: true });   // a save
    assert.equal(await keychainLookup(rig, 'dup-1'), secret);
    await rig.waitForLog(/keychain read failed: the stored secret is not a token pair/);
  });
});

test('commands that a window may not use are refused with their texts', async () => {
  await withRig(async () => {}, async (rig) => {
    await call(rig, 'add_workspace', { linkCode: 'team-9', name: 'Nine', baseUrl: BASE });
    const session = await rig.invoke('main', 'get_workspace_session');
    assert.equal(session.ok, false);
    assert.match(String(session.error), /Refused: only a pop-out reads its own session|not allowed by ACL/);
    const header = await call(rig, 'build_app_header',
      { linkCode: 'team-42', platform: 'desktop-linux', version: '1.2.0', secret: 's3cret' });
    assert.equal(header, 'MURVEL-APP:desktop-linux:1.2.0:8575fe1629e19f4f82ce70fb405ebea61b47cc1f6cbd738d02113e51cf79aa98');
    assert.ok(!rig.sessionLog().includes('s3cret'), 'the header secret is not logged');
  });
});
