// A quit while the keyring daemon is stopped (SIGSTOP), in the build users
// get: what the user did lasts through it. A sign-out made in the hang is
// never undone, whether the daemon resumes before the next start or after
// it; a sign-in made in it is kept, or the next start names its workspace
// (never an older sign-in comes back); "Clear app data" in the hang leaves
// no entry of the program once the keychain answers. Each row checks the
// keychain once it works again, with no action of the user, and the chat
// after a restart.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { IDENTIFIER } from './rig.mjs';
import { QUIT_WITHIN_MS, TV_USER_BIN, accountsInKeychain, entryOf, keychainRows } from './keychain-user.mjs';

describe('the build users get, quit while the keyring daemon is stopped', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  const ctx = keychainRows();
  const signedIn = (code) => ctx.signedIn(code);

  const quit = async () => {
    const took = await ctx.app.quit();
    assert.ok(took < QUIT_WITHIN_MS, `the quit took ${took} ms`);
  };

  test('a sign-out, then a quit; the daemon resumes before the next start: no entry, signed out', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await signedIn('out-before');
    ring.stop();
    await app.signOut('out-before', frame);
    await quit();
    ring.resume();
    const t = await app.start();
    const chat = await app.chat('out-before', t);
    assert.equal(await app.access(chat), null, 'the chat is not handed the signed-out pair');
    await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { what: 'the entry to be removed' });
    await quit();
  });

  test('a sign-out, then a quit; the daemon resumes after the next start: no entry, signed out', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await signedIn('out-after');
    ring.stop();
    await app.signOut('out-after', frame);
    await quit();
    let t = await app.start();
    const chat = await app.chat('out-after', t);
    assert.equal(await app.access(chat), null);
    ring.resume();
    // No action of the user: the keychain removes the entry once it answers.
    await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { timeout: 60000, what: 'the entry to be removed' });
    await quit();
    t = await app.start();
    assert.equal(await app.access(await app.chat('out-after', t)), null, 'signed out after a restart');
    await quit();
  });

  test('two sign-ins, then a quit: the next start has the last pair, or names the workspace; never an earlier one', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame, s: before } = await signedIn('in-hang');
    ring.stop();
    // The first write waits at the stopped daemon; the second is not even
    // made.
    const first = await app.signIn('in-hang', frame, 'bob');
    const last = await app.signIn('in-hang', frame, 'cy');
    const since = app.log().length;
    await quit();
    ring.resume();
    const t = await app.start();
    const chat = await app.chat('in-hang', t);
    const access = await app.access(chat);
    assert.notEqual(access, before.accessToken, 'the sign-in before the hang is not back');
    assert.notEqual(access, first.accessToken, 'the first sign-in of the hang is not back');
    if (access === null) {
      await app.waitLog(/status: sign-ins not kept: 1/, since, 'the start to name the workspace');
      await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { what: 'the stale entry to be removed' });
    } else {
      assert.equal(access, last.accessToken);
      assert.equal((await entryOf(rig, ws.id)).a, last.accessToken);
    }
    await quit();
  });

  test('"Clear app data", then a quit; the daemon resumes; a start: no entry of the program is left', async () => {
    const { app, ring, rig, svc } = ctx;
    await svc.addLink({ code: 'clear-b', name: 'clear-b' });
    const { ws, frame } = await signedIn('clear-a');
    await quit();
    // A second workspace whose entry an earlier version wrote.
    const seeded = svc.seedWorkspaces(rig, [{ linkCode: 'clear-a', name: 'clear-a' }, { linkCode: 'clear-b', name: 'clear-b' }]);
    const other = seeded[1];
    await rig.execOk('secret-tool', ['store', '--label', 'session', 'service', IDENTIFIER, 'account', `ws:${other.id}`],
      { input: JSON.stringify({ a: 'old-a', r: 'old-r' }) });
    const t = await app.start();
    const chat = await app.chat('clear-a', t);
    assert.ok(await app.access(chat), 'signed in from the keychain');
    assert.ok(frame);
    ring.stop();
    await app.clearAppData(chat);
    await quit();
    ring.resume();
    await app.start();
    await rig.waitFor(async () => (await accountsInKeychain(rig)).length === 0,
      { timeout: 60000, what: 'no entry of the program to be left' });
    assert.equal(await entryOf(rig, ws.id), null);
    await quit();
  });
});
