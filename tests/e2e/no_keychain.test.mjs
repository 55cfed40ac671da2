// A desktop without any Secret Service (none running, none the session bus
// could start): a sign-in in the chat works for this run, the status bar
// says that sign-ins will not be kept after a restart for as long as no
// keychain takes it, and the session log says what happened to the
// keychain, including a sign-out whose keychain entry could not be cleared.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startRig } from './rig.mjs';
import { startService } from './service.mjs';

const TOLD = 'No keychain on this computer: sign-ins will not be kept after a restart';

const PAGE = `return {
  status: document.getElementById('status-text').textContent,
  dot: document.getElementById('status-connection').getAttribute('data-state'),
  barHidden: document.querySelector('.statusbar').hidden,
}`;

describe('without a Secret Service', () => {
  let rig;
  let svc;
  let frame;

  before(async () => {
    rig = await startRig({ start: false, keyring: false });
    svc = await startService(rig);
    svc.seedWorkspaces(rig, [{ linkCode: 'demo-team', name: 'Team' }]);
    await rig.start();
    frame = await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' });
    await svc.waitReceived(frame.id, 'init');
  });
  after(async () => { await rig?.stop(); });

  test('a sign-in works for this run and the status bar says it will not be kept', async () => {
    await rig.waitForLog(/keychain read failed: .*org\.freedesktop\.secrets/);
    const logBefore = rig.sessionLog().length;
    await svc.command(frame.id, { do: 'signIn', username: 'ann' });
    const page = await rig.waitFor(async () => {
      const p = await rig.eval('main', PAGE);
      return p.status === TOLD && p;
    }, { what: 'the status line about sign-ins not kept' });
    assert.deepEqual(page, { status: TOLD, dot: 'down', barHidden: false });
    await rig.waitForLog(/keychain write not made, held in memory until it is: no keychain is there .*org\.freedesktop\.secrets/);
    const list = await rig.invoke('main', 'get_workspaces');
    assert.equal(list.value.workspaces[0].username, 'ann');
    assert.equal(typeof list.value.workspaces[0].accessToken, 'string', 'the session holds for this run');
    assert.equal(list.value.keychain.signIns, 'absent');
    // The line stays for as long as no keychain has the sign-in, through
    // the page's routine updates.
    await rig.eval('main', "window.dispatchEvent(new CustomEvent('online')); return true");
    assert.equal((await rig.eval('main', PAGE)).status, TOLD);
    assert.doesNotMatch(rig.sessionLog().slice(logBefore), /keychain entry cleared/);
  });

  test('a sign-out says the keychain entry was not cleared', async () => {
    const logBefore = rig.sessionLog().length;
    await svc.send(frame.id, 'onLogout', { reason: 'signedOut' });
    await rig.waitForLog(/sign_out_active link=demo-team/);
    const log = await rig.waitFor(() => {
      const text = rig.sessionLog().slice(logBefore);
      return /keychain entry not cleared: /.test(text) && text;
    }, { what: 'the log line of the failed clear' });
    assert.match(log, /keychain entry not cleared: .*org\.freedesktop\.secrets/);
    assert.doesNotMatch(log, /keychain entry cleared/);
    const list = await rig.invoke('main', 'get_workspaces');
    assert.equal(list.value.workspaces[0].accessToken, null, 'signed out for this run');
  });
});
