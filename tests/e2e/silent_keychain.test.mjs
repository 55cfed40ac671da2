// ctest: RESOURCE_LOCK port-7100
// A Secret Service that is registered on the session bus but never answers
// (tests/tools/slow_secrets --silent): adding the first workspace takes
// effect at once, even with Add pressed twice, a sign-in in its chat holds
// well past the time the keychain client itself gives up on each call, and
// the status bar says the keychain is not answering, not that there is none.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { readStore, startRig } from './rig.mjs';
import { DEFAULT_PORT, startService } from './service.mjs';

const TV_USER_BIN = process.env.TV_USER_BIN ?? '';
const SILENT = 'The keychain is not answering: sign-ins may not be kept after a restart';
const NONE = 'No keychain on this computer: sign-ins will not be kept after a restart';
// The program waits 4 s for a keychain answer; a loaded machine adds its own
// delays on top. The keychain client gives up on a call after 25 s.
const PROMPT_MS = 12_000;
const CLIENT_GIVES_UP_MS = 25_000;

const stored = (rig) => readStore(rig, 'workspaces.json').workspaces ?? [];

describe('the build users get, with a keychain that never answers', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let rig;
  let svc;
  let program;

  before(async () => {
    rig = await startRig({ start: false, silentSecrets: true });
    svc = await startService(rig, { port: DEFAULT_PORT });
    // A first start with a link: the add dialog opens with it and looks it up.
    program = rig.spawn('program-user', TV_USER_BIN, ['murvel://open/demo-team']);
    await rig.waitFor(async () => {
      if (program.exited) throw new Error(`the program ended: ${program.stderr.slice(-2000)}`);
      return (await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.'])).code === 0;
    }, { timeout: 30000, what: 'the main window of the build users get' });
  });
  after(async () => { await rig?.stop(); });

  test('Add pressed twice adds the workspace at once, and the sign-in in its chat is not lost', async () => {
    await svc.waitRequest({ route: 'info', path: '/api/v1/external/chat-links/demo-team/info' },
      { timeout: 30000, what: 'the add dialog to look the link up' });
    const pressedAt = Date.now();
    await rig.xdotool('key', 'Return');
    await rig.xdotool('key', 'Return');
    await rig.waitFor(() => stored(rig).length === 1, { timeout: 60000, what: 'the workspace to be saved' });
    const savedAt = Date.now();
    assert.ok(savedAt - pressedAt < PROMPT_MS, `saved ${savedAt - pressedAt} ms after Add`);
    const [ws] = stored(rig);
    assert.equal(ws.linkCode, 'demo-team');
    const frame = await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' }, { timeout: PROMPT_MS });
    await svc.waitReceived(frame.id, 'restoreSession');

    const session = await svc.command(frame.id, { do: 'signIn', username: 'ann' });
    const signedInAt = Date.now();
    await rig.waitFor(() => rig.unansweredSecretCalls().length > 0, { what: 'the keychain to be asked, and not answer' });
    // Past the time the keychain client gives up on every call made so far,
    // the chat keeps its session and no chat is loaded signed out.
    const sessions = new Set();
    await rig.waitFor(async () => {
      sessions.add((await svc.frameState(frame.id)).session?.accessToken ?? null);
      return Date.now() - signedInAt > CLIENT_GIVES_UP_MS + 5000;
    }, { timeout: CLIENT_GIVES_UP_MS + 30000, interval: 500, what: 'the keychain client to give up on its calls' });
    assert.deepEqual([...sessions], [session.accessToken], 'the chat keeps its session throughout');
    const chats = await svc.frames({ kind: 'chat', linkCode: 'demo-team' });
    for (const chat of chats) {
      const restores = await svc.received(chat.id, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:restoreSession');
      const last = restores.at(-1)?.data?.payload;
      assert.ok(chat.id === frame.id || last?.accessToken === session.accessToken,
        `a chat loaded later gets the session: ${JSON.stringify(last)}`);
    }
    assert.equal(stored(rig).length, 1, 'one workspace for two presses of Add');
    assert.equal(program.exited, null);
  });
});

describe('the status bar with a keychain that never answers', () => {
  let rig;
  let svc;
  let frame;

  before(async () => {
    rig = await startRig({ start: false, silentSecrets: true });
    svc = await startService(rig);
    svc.seedWorkspaces(rig, [{ linkCode: 'demo-team', name: 'Team' }]);
    await rig.start();
    frame = await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' }, { timeout: 30000 });
    await svc.waitReceived(frame.id, 'restoreSession', { timeout: 30000 });
  });
  after(async () => { await rig?.stop(); });

  test('a sign-in is told as held while the keychain does not answer, never as no keychain, and holds', async () => {
    const status = () => rig.eval('main', "return document.getElementById('status-text').textContent");
    const seen = new Set();
    const session = await svc.command(frame.id, { do: 'signIn', username: 'ann' });
    const signedInAt = Date.now();
    await rig.waitFor(async () => {
      const text = await status();
      seen.add(text);
      return text === SILENT;
    }, { timeout: PROMPT_MS, what: 'the status line about the keychain not answering' });
    assert.ok(Date.now() - signedInAt < PROMPT_MS);
    const list = await rig.invoke('main', 'get_workspaces');
    assert.equal(list.value.workspaces[0].accessToken, session.accessToken, 'the session holds for this run');
    await rig.waitFor(async () => {
      seen.add(await status());
      return Date.now() - signedInAt > CLIENT_GIVES_UP_MS + 5000;
    }, { timeout: CLIENT_GIVES_UP_MS + 30000, interval: 500, what: 'the keychain client to give up on its calls' });
    assert.ok(!seen.has(NONE), `never "${NONE}": ${JSON.stringify([...seen])}`);
    assert.match(rig.sessionLog(), /keychain write not answered, held in memory until it is: the keychain is not answering/);
    const again = await rig.invoke('main', 'get_workspaces');
    assert.equal(again.value.workspaces[0].accessToken, session.accessToken, 'still signed in');
    assert.equal((await svc.frameState(frame.id)).session?.accessToken, session.accessToken);
  });
});
