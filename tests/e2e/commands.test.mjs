// The command surface seen from a real page: the permission refusal, the
// argument rejections, the call-feature answers (member order kept in the
// reply text), bytes bodies and task replies, all through the channel.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startRig } from './rig.mjs';

// The reply exactly as the channel wrote it: status and body text.
function rawCall(cmd, body, contentType = 'application/json') {
  return `
    const r = await fetch('ipc://localhost/' + encodeURIComponent(${JSON.stringify(cmd)}), {
      method: 'POST',
      headers: { 'Content-Type': ${JSON.stringify(contentType)} },
      body: ${JSON.stringify(body)},
    });
    return { status: r.status, text: await r.text() };`;
}

describe('commands from the main page', () => {
  let rig;
  before(async () => {
    rig = await startRig();
  });
  after(async () => {
    await rig?.stop();
  });

  test('check_vorn_permissions answers mic, cam, screen in that order', async () => {
    for (const args of ['{}', '{"anything":[1,2]}']) {
      const reply = await rig.eval('main', rawCall('check_vorn_permissions', args));
      assert.deepEqual(reply, { status: 200, text: '{"mic":"prompt","cam":"prompt","screen":"prompt"}' });
    }
  });

  test('the call-feature notifications answer null and ignore their members', async () => {
    for (const cmd of ['vorn_start_call', 'vorn_end_call', 'vorn_recording_started', 'vorn_recording_stopped']) {
      assert.deepEqual(await rig.invoke('main', cmd, { callId: 'c1', video: true }), { ok: true, value: null });
    }
    assert.deepEqual(await rig.invoke('main', 'webinar_promote_audio', { enabled: false }), { ok: true, value: null });
  });

  test('argument rejections name the key and the command', async () => {
    const prefix = 'invalid args `enabled` for command `webinar_promote_audio`: ';
    let reply = await rig.invoke('main', 'webinar_promote_audio', {});
    assert.equal(reply.ok, false);
    assert.equal(reply.error, prefix + 'command webinar_promote_audio missing required key enabled');
    reply = await rig.invoke('main', 'webinar_promote_audio', { enabled: 'true' });
    assert.equal(reply.error, prefix + 'invalid type: string "true", expected a boolean');
    // Arguments that are not an object hold no keys.
    reply = await rig.eval('main', rawCall('webinar_promote_audio', '[true]'));
    assert.equal(JSON.parse(reply.text), prefix + 'command webinar_promote_audio missing required key enabled');
    // A bytes body carries no keys either, and says so.
    reply = await rig.eval('main', rawCall('webinar_promote_audio', 'enabled', 'application/octet-stream'));
    assert.notEqual(reply.status, 200);
    assert.equal(JSON.parse(reply.text),
      prefix + 'command webinar_promote_audio expected a value for key enabled but the IPC call used a bytes payload');
  });

  test('request_vorn_permission answers from its task', async () => {
    assert.deepEqual(await rig.invoke('main', 'request_vorn_permission', { kind: '' }), { ok: true, value: true });
    const reply = await rig.invoke('main', 'request_vorn_permission', { kind: 5 });
    assert.equal(reply.error,
      'invalid args `kind` for command `request_vorn_permission`: invalid type: integer `5`, expected a string');
  });

  test('names that differ from a command, and ungranted keys, are refused by the table', async () => {
    for (const cmd of ['Check_vorn_permissions', 'check_vorn_permissions ', 'no_such_command',
                       'get_workspace_session', 'popout_request_signout', 'plugin:window|close',
                       'plugin:global-shortcut|register', 'plugin:opener|open_path']) {
      const reply = await rig.invoke('main', cmd, {});
      assert.deepEqual(reply, { ok: false, error: `Command ${cmd} not allowed by ACL`, status: reply.status }, cmd);
      assert.notEqual(reply.status, 200);
    }
  });
});
