// Which window may call what, from the real pages of all three kinds of
// window: a refused call is answered with the table's text and never reaches
// its handler.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startReady, waitPageLoaded, waitShown } from './surfaces.mjs';

const LINK = 'team-42';
const CONVERSATION = '0123456789abcdef01234567';
// No saved workspace has the link code: the pop-out names none.
const POPOUT = `popout--${CONVERSATION}`;

const refused = (cmd) => ({ ok: false, error: `Command ${cmd} not allowed by ACL`, status: 400 });

describe('grants by window label', () => {
  let rig;
  before(async () => {
    rig = await startReady();
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    await waitShown(rig, 'widget');
    await waitPageLoaded(rig, 'widget');
    assert.equal((await rig.invoke('main', 'open_popout_window', { linkCode: LINK, conversationId: CONVERSATION })).ok, true);
    await waitShown(rig, POPOUT);
    await waitPageLoaded(rig, POPOUT);
  });
  after(async () => {
    await rig?.stop();
  });

  test('a pop-out is refused what only the main and mini windows may do, and nothing runs', async () => {
    const title = (await rig.invoke('main', 'plugin:window|title')).value;
    for (const [cmd, args] of [
      ['get_workspaces', {}],
      ['switch_workspace', { id: 'x' }],
      ['notify', { title: 't', body: 'b' }],
      ['set_badge', { total: 7 }],
      ['session_log', { line: 'popout-marker' }],
      ['plugin:event|listen', { event: 'shell://notes' }],
      ['plugin:window|close', {}],
    ]) {
      assert.deepEqual(await rig.invoke(POPOUT, cmd, args), refused(cmd), cmd);
    }
    // set_badge would have retitled the main window; session_log written a line.
    assert.equal((await rig.invoke('main', 'plugin:window|title')).value, title);
    assert.doesNotMatch(rig.sessionLog(), /popout-marker/);
  });

  test('a pop-out is admitted to its own commands', async () => {
    const header = await rig.invoke(POPOUT, 'build_app_header',
      { linkCode: LINK, platform: 'desktop-linux', version: '1.2.0', secret: 's3cret' });
    assert.equal(header.ok, true);
    assert.match(header.value, /^MURVEL-APP:desktop-linux:1\.2\.0:[0-9a-f]{64}$/);
    // Admitted by the table; the handler answers for itself (no workspace yet).
    const session = await rig.invoke(POPOUT, 'get_workspace_session');
    assert.notEqual(session.error, `Command get_workspace_session not allowed by ACL`);
    assert.equal((await rig.invoke(POPOUT, 'plugin:window|set_theme', { value: 'dark' })).ok, true);
  });

  test('the mini and main windows are refused the pop-out-only commands', async () => {
    for (const from of ['widget', 'main']) {
      assert.deepEqual(await rig.invoke(from, 'get_workspace_session'), refused('get_workspace_session'), from);
      assert.deepEqual(await rig.invoke(from, 'popout_request_signout'), refused('popout_request_signout'), from);
    }
  });

  test('the mini window is admitted like the main window', async () => {
    assert.deepEqual(await rig.invoke('widget', 'check_vorn_permissions'),
      { ok: true, value: { mic: 'prompt', cam: 'prompt', screen: 'prompt' } });
    assert.equal((await rig.invoke('widget', 'session_log', { line: 'widget-marker' })).ok, true);
    await rig.waitForLog(/ shell widget-marker\n/);
  });
});
