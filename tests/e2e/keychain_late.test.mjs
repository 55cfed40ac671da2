// The saved sign-ins come back, in the build users get: from a keychain that
// answers only after the program gave up on its first read (the keyring
// daemon stopped at the start and resumed past the give-up bound, which the
// test build shortens), the chat on screen signs in without a restart and
// the status line stops promising; and from a store and keychain an earlier
// version wrote, every saved sign-in loads as before.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { IDENTIFIER, readStore } from './rig.mjs';
import { SHORT_GIVE_UP_MS, TV_USER_BIN, entryOf, keychainRows } from './keychain-user.mjs';

// Past the give-up bound and the first times the program asks again.
const SILENT_MS = SHORT_GIVE_UP_MS + 12_000;

describe('the build users get, and the saved sign-ins', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  const ctx = keychainRows({}, { env: { TARNIVELLE_KEYCHAIN_GIVE_UP_MS: String(SHORT_GIVE_UP_MS) } });

  test('a start with the daemon stopped, resumed past the give-up bound: the chat signs in without a restart', async () => {
    const { app, ring, rig, svc } = ctx;
    await svc.addLink({ code: 'late', name: 'late' });
    const [ws] = svc.seedWorkspaces(rig, [{ linkCode: 'late', name: 'late' }]);
    let t = await app.start();
    const s = await app.signIn('late', await app.chat('late', t));
    await rig.waitFor(async () => (await entryOf(rig, ws.id))?.a === s.accessToken, { what: 'the sign-in in the keychain' });
    await app.quit();

    ring.stop();
    const since = app.log().length;
    t = await app.start();
    const frame = await app.chat('late', t);
    assert.equal(await app.access(frame), null);
    await app.waitLog(/status: the keychain is not answering/, since, 'the status line to promise the saved sign-ins');
    await rig.waitFor(() => Date.now() - t >= SILENT_MS, { timeout: SILENT_MS + 5000, interval: 250, what: 'the keychain to stay silent' });
    const resumed = Date.now();
    ring.resume();
    const reloaded = await app.chat('late', resumed, { timeout: 90000 });
    assert.notEqual(reloaded.id, frame.id, 'the chat loads again');
    assert.equal(await app.access(reloaded), s.accessToken, 'with the saved session');
    await app.waitLog(/status: the keychain answers again/, since, 'the status line to stop promising');
    await app.quit();
  });

  test('a store and keychain of an earlier version: every saved sign-in loads, before and after a restart', async () => {
    const { app, rig, svc } = ctx;
    const codes = ['old-a', 'old-b', 'old-c'];
    for (const code of codes) await svc.addLink({ code, name: code });
    const seeded = svc.seedWorkspaces(rig, codes.map((code) => ({ linkCode: code, name: code })));
    const pairs = {};
    for (const ws of seeded.slice(0, 2)) {
      const s = await svc.session(`u-${ws.linkCode}`, ws.linkCode);
      pairs[ws.linkCode] = { a: s.accessToken, r: s.refreshToken };
      await rig.execOk('secret-tool', ['store', '--label', 'session', 'service', IDENTIFIER, 'account', `ws:${ws.id}`],
        { input: JSON.stringify(pairs[ws.linkCode]) });
    }
    // Each list read writes one line with its counts: the two workspaces
    // with an entry (and only they have one) carry their pairs.
    const loaded = (since) => {
      const m = app.log().slice(since).match(/get_workspaces window=main workspaces=(\d+) access=(\d+) refresh=(\d+)/);
      return m && { workspaces: Number(m[1]), access: Number(m[2]), refresh: Number(m[3]) };
    };
    for (const round of [1, 2]) {
      const since = app.log().length;
      const t = await app.start();
      const chat = await app.chat('old-a', t);
      assert.equal(await app.access(chat), pairs['old-a'].a, `round ${round}: the chat of the active workspace`);
      await app.waitLog(/get_workspaces window=main workspaces=3 /, since, 'the list read');
      assert.deepEqual(loaded(since), { workspaces: 3, access: 2, refresh: 2 }, `round ${round}`);
      await app.quit();
    }
    // Nothing of theirs was written again.
    for (const ws of seeded.slice(0, 2)) assert.deepEqual(await entryOf(rig, ws.id), pairs[ws.linkCode]);
    assert.equal(readStore(rig, 'workspaces.json').sessions[seeded[0].id].signedIn, true);
  });
});
