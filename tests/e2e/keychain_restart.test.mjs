// A keyring daemon that dies, in the build users get: killed during a hang
// and a new one started later, or not there at all when the user signs out
// or in and one started later, or started again by the bus itself, locked.
// A sign-out is made and a sign-in kept once a keychain answers, with no
// action of the user; nothing is logged as done that was not; and a restart
// finds the workspace as the user left it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { IDENTIFIER } from './rig.mjs';
import { SHORT_GIVE_UP_MS, TV_USER_BIN, entryOf, keychainRows } from './keychain-user.mjs';

// How long the keychain stays away: the program asks it again meanwhile.
const AWAY_MS = 20_000;
const skip = !TV_USER_BIN && 'TV_USER_BIN is not set';

function rows(options) {
  const ctx = keychainRows(options, { env: { TARNIVELLE_KEYCHAIN_GIVE_UP_MS: String(SHORT_GIVE_UP_MS) } });
  ctx.awayFor = (since) => ctx.rig.waitFor(() => Date.now() - since >= AWAY_MS,
    { timeout: AWAY_MS + 5000, interval: 250, what: 'the keychain to stay away a while' });
  return ctx;
}

describe('the build users get, with a keyring daemon that dies and none the bus could start', { skip }, () => {
  const ctx = rows({ secretsOnDemand: false });

  test('killed during a hang, a new one started later; a sign-out: no entry, signed out', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('killed');
    ring.stop();
    await app.signOut('killed', frame);
    await ring.kill();
    const gone = Date.now();
    await ctx.awayFor(gone);
    await ring.startAgain();
    await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { timeout: 60000, what: 'the entry to be removed' });
    assert.equal(await ctx.afterRestart('killed'), null);
  });

  test('no daemon when the user signs out, one started later: no entry, signed out', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('none-out');
    await ring.kill();
    const since = app.log().length;
    await app.signOut('none-out', frame);
    await app.waitLog(/keychain entry not cleared: /, since, 'the log to say the removal is owed');
    await ctx.awayFor(Date.now());
    assert.doesNotMatch(app.log().slice(since), /keychain entry cleared/, 'nothing logged as done that was not');
    await ring.startAgain();
    await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { timeout: 60000, what: 'the entry to be removed' });
    await app.waitLog(/keychain entry cleared/, since, 'the log to say it is done');
    assert.equal(await ctx.afterRestart('none-out'), null);
  });

  test('no daemon when the user signs in, one started later: the new pair is kept', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('none-in');
    await ring.kill();
    const since = app.log().length;
    const s = await app.signIn('none-in', frame, 'bob');
    await ctx.awayFor(Date.now());
    await ring.startAgain();
    await rig.waitFor(async () => (await entryOf(rig, ws.id))?.a === s.accessToken, { timeout: 60000, what: 'the new pair to be kept' });
    // The status line said so for as long as it was not kept, and no longer.
    await app.waitLog(/status: keychain line: none/, since, 'the status line to stop saying it');
    assert.match(app.log().slice(since), /status: keychain line: No keychain on this computer: sign-ins will not be kept after a restart\n(.*\n)*.* status: keychain line: none/);
    assert.equal(await ctx.afterRestart('none-in'), s.accessToken);
  });
});

// The bus starts a new keyring daemon itself after the old one died; it
// comes up locked, and its unlock prompt cannot be answered here. Neither
// the sign-out nor the sign-in that follows is told as done, and both are
// made once the keyring is unlocked (here: replaced by an unlocked one).
describe('the build users get, with a keyring daemon the bus starts again, locked', { skip }, () => {
  const ctx = rows({});

  test('a sign-out and a sign-in: not logged as done while locked; the new pair once unlocked', async () => {
    const { app, ring, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('locked');
    await ring.kill();
    const since = app.log().length;
    await app.signOut('locked', frame);
    const s = await app.signIn('locked', frame, 'bob');
    await app.waitLog(/keychain write .*held in memory/, since, 'the log to say the write is not made');
    // The entry is still there, locked.
    const search = await rig.exec('secret-tool', ['search', '--all', 'service', IDENTIFIER, 'account', `ws:${ws.id}`]);
    assert.match(`${search.stdout}${search.stderr}`, /\[\//, 'the old entry is still in the keychain');
    assert.doesNotMatch(app.log().slice(since), /keychain entry cleared/, 'nothing logged as done that was not');
    await ring.startAgain({ replace: true });
    await rig.waitFor(async () => (await entryOf(rig, ws.id))?.a === s.accessToken, { timeout: 60000, what: 'the new pair to be kept' });
    assert.equal(await ctx.afterRestart('locked'), s.accessToken);
  });
});
