// The program's keychain vault against a real Secret Service: a private
// session bus with an unlocked keyring, and a session bus that has no Secret
// Service at all. Drives tests/tools/keychain_probe.cpp (secure_tokens::OsKeychain).
// Then the whole program with a Secret Service that holds a secret read
// past the time the program waits for it (tests/tools/slow_secrets in front
// of the keyring).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { IDENTIFIER, startRig } from './rig.mjs';
import { startService } from './service.mjs';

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
  assert.deepEqual(s.lookup, { rc: 0, out: '{"a":"acc-1","r":"ref-1","i":"w1"}' }, 'the secret names its workspace');
  assert.deepEqual(s.get, { rc: 0, out: 'found {"a":"acc-1","r":"ref-1"}' });
  assert.deepEqual(s.lookup2, { rc: 0, out: '{"a":"acc-2","r":"ref-2","i":"w1"}' }, 'a second write replaces the secret');
  assert.deepEqual(s.delete, { rc: 0, out: 'deleted' });
  assert.notEqual(s.gone.rc, 0, 'the entry is gone');
  assert.deepEqual(s.getGone, { rc: 0, out: 'missing' });
  assert.deepEqual(s.deleteMissing, { rc: 0, out: 'deleted' }, 'a missing entry counts as deleted');
  assert.equal(s.storeDup.rc, 0);
  assert.deepEqual(s.getDup, { rc: 0, out: 'unreadable' });
  assert.deepEqual(s.dupStays, { rc: 0, out: '{"a":"x","a":"y"}' }, 'reading never changes the entry');
});

test('the bulk read finds every entry of the service at once, with the read rules of single entries', () => {
  const store = (account, secret, service = '"$SERVICE"') =>
    `printf '%s' '${secret}' | secret-tool store --label x service ${service} account ${account}`;
  const many = Array.from({ length: 30 }, (_, i) => `"$PROBE" set m${i} acc-${i} ref-${i} >/dev/null`).join('; ');
  const run = onPrivateBus(`
    echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$PROBE" all; echo "empty rc=$?"
    ${many}
    ${store('ws:junk', 'not json')}
    ${store('ws:older', '{"a":"5","r":null,"g":3}')}
    ${store('ws:twice', '{"a":"1","r":null}')}
    printf '%s' '{"a":"2","r":null}' | secret-tool store --label other service "$SERVICE" account ws:twice extra 1
    ${store('other', '{"a":"3","r":null}')}
    ${store('ws:elsewhere', '{"a":"4","r":null}', 'another.service')}
    "$PROBE" all`);
  assert.match(run.stdout, /^empty rc=0$/m, 'an empty keychain reads as no entries');
  const lines = run.stdout.split('\n').filter((l) => l && !l.startsWith('empty'));
  const expected = [
    ...Array.from({ length: 30 }, (_, i) => `m${i} found {"a":"acc-${i}","r":"ref-${i}"}`),
    'junk unreadable',
    'older found {"a":"5","r":null,"g":3}',
    'unsure twice',
  ];
  assert.deepEqual([...lines].sort(), [...expected].sort(),
    'only this service\'s "ws:" entries, named in the secret or, written before it was, by the account; an account found twice is left unsure');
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

// Page scripts of the slow-keychain test. CALL is the page's own command
// request; the timings are taken inside the page, so the test hook's own
// hops are not in them.
const CALL = `
  const call = async (cmd, args = {}) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
    const text = await r.text();
    if (r.status !== 200) throw new Error(cmd + ' failed: ' + text);
    return JSON.parse(text);
  };`;

// Asks for the list (it answers once the waiting read is done), listens for
// the echo event and covers the page in one colour.
const START = `${CALL}
  window.__slow = { call, list: null, listAt: null };
  const settle = (list) => { window.__slow.list = list; window.__slow.listAt = Date.now(); };
  call('get_workspaces').then(settle, (err) => settle({ error: String(err) }));
  await call('plugin:event|listen', { event: 'rig://echo' });
  const cover = document.createElement('div');
  cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:rgb(255,0,255)';
  document.body.append(cover);
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  return true`;

// Five rounds of window_minimize, a theme query and an event that goes
// through the native side and back to this page; each round's times in ms
// and its end on the wall clock.
const ROUNDS = `
  const { call } = window.__slow;
  const echo = (n) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('echo ' + n + ' never came back')), 10000);
    const heard = (e) => {
      if (e.detail?.event !== 'rig://echo' || e.detail.payload !== n) return;
      removeEventListener('fw:event', heard);
      clearTimeout(timer);
      resolve();
    };
    addEventListener('fw:event', heard);
    call('plugin:event|emit', { event: 'rig://echo', payload: n }).catch(reject);
  });
  const timed = async (step) => { const t = performance.now(); await step(); return performance.now() - t; };
  const rounds = [];
  for (let n = 0; n < 5; n++) {
    rounds.push({
      minimize: await timed(() => call('window_minimize')),
      theme: await timed(() => call('plugin:window|theme')),
      event: await timed(() => echo(n)),
      endedAt: Date.now(),
    });
  }
  return { rounds, listAt: window.__slow.listAt }`;

describe('a Secret Service that answers after the program stopped waiting', () => {
  let rig;
  let session;
  let A;

  before(async () => {
    rig = await startRig({ start: false, slowSecrets: true });
    const svc = await startService(rig);
    await svc.addLink({ code: 'alpha', name: 'Alpha' });
    session = await svc.session('ann', 'alpha');
    const now = Date.now();
    // Signed in, with the tokens where a previous run left them: in the
    // keychain only, so this run must read them from there.
    [A] = svc.seedWorkspaces(rig, [{ linkCode: 'alpha', name: 'Alpha', userId: session.userId,
      username: session.username, tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000 }]);
    await rig.execOk('secret-tool', ['store', '--label', 'session', 'service', IDENTIFIER, 'account', `ws:${A.id}`],
      { input: JSON.stringify({ a: session.accessToken, r: session.refreshToken }) });
    // The read is held until the test has seen the window at work and the
    // list answered without it: the program reads ahead as it starts, so on
    // a slow machine a fixed delay could end before the page is up.
    rig.setSecretsDelay('hold');
    await rig.start();
  });
  after(async () => { await rig?.stop(); });

  test('while the tokens are read, the main window answers, hears events and redraws; the late tokens are taken', async () => {
    // The main page's own start-up asks for the list, which reads A's tokens.
    await rig.waitFor(() => rig.heldSecretReads().length > 0, { what: 'the program to read the tokens' });
    await rig.eval('main', START);
    const { xid } = await rig.window('main');
    const file = join(rig.dir, 'slow-keychain.png');
    const middle = await rig.xwininfo(xid);
    const shownAt = await rig.waitFor(async () => {
      await rig.screenshot(file);
      const out = await rig.execOk('convert', [file, '-format',
        `%[pixel:p{${Math.floor(middle.width / 2)},${Math.floor(middle.height / 2)}}]`, 'info:']);
      return /^(magenta|fuchsia|srgb\(255,0,255\))$/.test(out.trim()) && Date.now();
    }, { what: 'the window to show the covered page' });
    const { rounds } = await rig.eval('main', ROUNDS);
    const [held] = rig.heldSecretReads();
    // The list does not wait for the held read beyond the program's bound.
    await rig.waitFor(() => rig.eval('main', 'return window.__slow.listAt !== null'), { what: 'the list', timeout: 20000 });
    const { list, listAt } = await rig.eval('main', 'return { list: window.__slow.list, listAt: window.__slow.listAt }');
    await rig.listen('main', 'shell://session-updated');
    assert.equal(rig.heldSecretReads().at(-1).answeredAt, null, 'the read is still held');
    rig.setSecretsDelay(0);
    const reads = await rig.waitFor(() => rig.heldSecretReads().every((r) => r.answeredAt) && rig.heldSecretReads(),
      { what: 'the held read to be answered' });

    // A blocked main loop would hold each of these until the read is released.
    // A loaded machine with tests beside this one can stall anything once,
    // so each step must answer within 100 ms at the median of the rounds and
    // within 1 s every time.
    const [read] = reads;
    const times = JSON.stringify(rounds);
    assert.ok(rounds.every((r) => r.endedAt < read.answeredAt),
      `every round ran while the tokens were being read (held ${read.heldAt}, answered ${read.answeredAt}): ${times}`);
    assert.ok(listAt < read.answeredAt, `the list came while the read was held (${listAt} < ${read.answeredAt})`);
    const median = (values) => values.sort((x, y) => x - y)[Math.floor(values.length / 2)];
    for (const step of ['minimize', 'theme', 'event']) {
      assert.ok(median(rounds.map((r) => r[step])) < 100, `${step} within 100 ms at the median: ${times}`);
      assert.ok(rounds.every((r) => r[step] < 1000), `${step} within 1 s every time: ${times}`);
    }
    assert.ok(shownAt < read.answeredAt, `the window redrew while the tokens were read (${shownAt} < ${read.answeredAt})`);
    await rig.waitFor(async () => (await rig.invoke('main', 'plugin:window|is_minimized')).value === true,
      { what: 'the window to be minimized' });

    // The list came without the tokens; the read's late answer brings them,
    // the main page hears of it, and one read served every command.
    assert.deepEqual([list.workspaces[0].id, list.workspaces[0].accessToken], [A.id, null]);
    await rig.waitFor(async () => (await rig.events('main', 'shell://session-updated')).length > 0,
      { what: 'the main page to hear of the late tokens' });
    const [ws] = (await rig.invoke('main', 'get_workspaces')).value.workspaces;
    assert.deepEqual([ws.id, ws.accessToken, ws.refreshToken], [A.id, session.accessToken, session.refreshToken]);
    assert.ok(reads.length === 1, JSON.stringify(reads));
  });
});
