// A keychain that refuses writes and removals for a few seconds around a
// sign-out or a sign-in (tests/tools/slow_secrets answering them with
// AccessDenied), in the build users get: the program asks again, and once
// the keychain takes it, with no action of the user, it holds no entry
// after the sign-out and the new pair after the sign-in; the status line
// says a sign-in was refused, never that there is no keychain, and stops
// saying it once it is kept; a restart finds the workspace as the user left
// it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { TV_USER_BIN, entryOf, keychainRows } from './keychain-user.mjs';

const REFUSED_MS = 5000;
const WRITES = ['CreateItem', 'SetSecret', 'Delete'];

describe('the build users get, with a keychain that refuses for a few seconds', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  const ctx = keychainRows({ slowSecrets: true, slowCalls: WRITES });

  // Refuses from now on for REFUSED_MS; answers when it stopped.
  async function refuseAround(action) {
    const { rig } = ctx;
    const from = Date.now();
    rig.setSecretsDelay('refuse');
    await action();
    await rig.waitFor(() => Date.now() - from >= REFUSED_MS, { timeout: REFUSED_MS + 5000, interval: 100, what: 'the refusals to go on' });
    rig.setSecretsDelay(0);
    assert.ok(rig.refusedSecretCalls().some((c) => c.at >= from), 'the keychain refused');
  }

  test('refused around a sign-out: no entry once it takes it, signed out after a restart', async () => {
    const { app, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('refused-out');
    await refuseAround(() => app.signOut('refused-out', frame));
    await rig.waitFor(async () => (await entryOf(rig, ws.id)) === null, { timeout: 60000, what: 'the entry to be removed' });
    assert.equal(await ctx.afterRestart('refused-out'), null);
  });

  test('refused around a sign-in: the new pair once it takes it, and after a restart', async () => {
    const { app, rig } = ctx;
    const { ws, frame } = await ctx.signedIn('refused-in');
    const since = app.log().length;
    let s;
    await refuseAround(async () => { s = await app.signIn('refused-in', frame, 'bob'); });
    await rig.waitFor(async () => (await entryOf(rig, ws.id))?.a === s.accessToken, { timeout: 60000, what: 'the new pair to be kept' });
    await app.waitLog(/status: keychain line: none/, since, 'the status line to stop saying it');
    const said = app.log().slice(since);
    assert.match(said, /status: keychain line: The keychain refused a sign-in: asking it again/);
    assert.doesNotMatch(said, /No keychain on this computer/);
    assert.equal(await ctx.afterRestart('refused-in'), s.accessToken);
  });
});
