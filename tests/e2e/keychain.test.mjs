// The program's keychain vault against a real Secret Service: a private
// session bus with an unlocked keyring, and a session bus that has no Secret
// Service at all. Drives tests/tools/keychain_probe.cpp (secure_tokens::OsKeychain).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const probe = join(process.env.TV_TOOLS ?? 'build/tests', 'keychain_probe');
const service = 'com.tarnivelle.desktop';

// Runs `script` with bash inside its own dbus-run-session; HOME and the XDG
// folders point into a fresh temporary folder.
function onPrivateBus(script, { busConfig } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tv-keychain-'));
  try {
    for (const d of ['home', 'data', 'run']) mkdirSync(join(root, d));
    chmodSync(join(root, 'run'), 0o700);
    const args = [];
    if (busConfig) {
      writeFileSync(join(root, 'bus.conf'), busConfig);
      args.push(`--config-file=${join(root, 'bus.conf')}`);
    }
    const run = spawnSync('dbus-run-session', [...args, '--', 'bash', '-c', script], {
      env: { PATH: process.env.PATH, PROBE: probe, SERVICE: service, HOME: join(root, 'home'),
             XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run') },
      encoding: 'utf8',
      timeout: 60_000,
    });
    assert.equal(run.error, undefined, `the session did not finish: ${run.error}`);
    return run;
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// Lines "step: <name> rc=<status> out=<stdout>" of a script built from steps.
function steps(list) {
  return list.map(([name, cmd]) =>
    `out=$(${cmd} 2>/dev/null); echo "step: ${name} rc=$? out=$out"`).join('\n');
}
function parse(stdout) {
  const out = {};
  for (const line of stdout.split('\n')) {
    const m = /^step: (\S+) rc=(\d+) out=(.*)$/.exec(line);
    if (m) out[m[1]] = { rc: Number(m[2]), out: m[3] };
  }
  return out;
}

const lookup = (id) => `secret-tool lookup service "$SERVICE" account ws:${id}`;

test('the vault stores, finds and deletes entries that secret-tool sees', () => {
  const run = onPrivateBus(`
    echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ${steps([
      ['set', '"$PROBE" set w1 acc-1 ref-1'],
      ['lookup', lookup('w1')],
      ['get', '"$PROBE" get w1'],
      ['replace', '"$PROBE" set w1 acc-2 ref-2'],
      ['lookup2', lookup('w1')],
      ['delete', '"$PROBE" delete w1'],
      ['gone', lookup('w1')],
      ['getGone', '"$PROBE" get w1'],
      ['deleteMissing', '"$PROBE" delete w1'],
      ['storeDup', `printf '%s' '{"a":"x","a":"y"}' | secret-tool store --label dup service "$SERVICE" account ws:dup`],
      ['getDup', '"$PROBE" get dup'],
      ['dupStays', lookup('dup')],
    ])}`);
  const s = parse(run.stdout);
  assert.deepEqual(s.set, { rc: 0, out: 'stored' });
  assert.deepEqual(s.lookup, { rc: 0, out: '{"a":"acc-1","r":"ref-1"}' });
  assert.deepEqual(s.get, { rc: 0, out: 'found {"a":"acc-1","r":"ref-1"}' });
  assert.deepEqual(s.lookup2, { rc: 0, out: '{"a":"acc-2","r":"ref-2"}' }, 'a second write replaces the secret');
  assert.deepEqual(s.delete, { rc: 0, out: 'deleted' });
  assert.notEqual(s.gone.rc, 0, 'the entry is gone');
  assert.deepEqual(s.getGone, { rc: 0, out: 'missing' });
  assert.deepEqual(s.deleteMissing, { rc: 0, out: 'deleted' }, 'a missing entry counts as deleted');
  assert.equal(s.storeDup.rc, 0);
  assert.deepEqual(s.getDup, { rc: 0, out: 'unreadable' });
  assert.deepEqual(s.dupStays, { rc: 0, out: '{"a":"x","a":"y"}' }, 'reading never changes the entry');
});

// A session bus without service directories: nothing can start a Secret Service.
const bareBus = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>`;

test('without a Secret Service every operation fails with a text', () => {
  const run = onPrivateBus(`
    for op in "get w1" "set w1 tok-a-123 tok-r-456" "delete w1"; do
      err=$("$PROBE" $op 2>&1 >/dev/null); echo "step: \${op%% *} rc=$? out=$err"
    done`, { busConfig: bareBus });
  const s = parse(run.stdout);
  for (const op of ['get', 'set', 'delete']) {
    assert.equal(s[op].rc, 1, `${op} fails`);
    assert.match(s[op].out, /org\.freedesktop\.secrets/, `${op} says why`);
    assert.doesNotMatch(s[op].out, /tok-a-123|tok-r-456/, 'no token in the failure text');
  }
});
