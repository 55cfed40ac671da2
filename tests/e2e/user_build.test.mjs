// The program as users get it (built without the test hook): what can be
// seen from outside a page holds there too. Planted links, a settings file
// nested too deep, folders left open, a flood over the bus and a dead web
// process. The checks that need a page to call commands run in
// hardening.test.mjs against the test build, whose program code is the same.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { TV_TOOLS, startRig } from './rig.mjs';

const TV_USER_BIN = process.env.TV_USER_BIN ? path.resolve(process.env.TV_USER_BIN) : '';
const BUS_NAME = 'com.tarnivelle.desktop.SingleInstance';
const OBJECT_PATH = '/com/tarnivelle/desktop/SingleInstance';

const mode = (p) => fs.statSync(p).mode & 0o777;

describe('the build users get', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let rig;
  let program;
  const victim = () => path.join(rig.dir, 'victim');

  // The web processes the program runs now.
  const webProcesses = async () => {
    const ps = await rig.exec('ps', ['-o', 'pid=,comm=', '--ppid', String(program.child.pid)]);
    return ps.stdout.split('\n').filter((l) => /WebKitWebProces/.test(l)).map((l) => Number(l.trim().split(/\s+/)[0]));
  };

  before(async () => {
    rig = await startRig({ start: false });
    fs.writeFileSync(victim(), 'precious');
    fs.chmodSync(victim(), 0o644);
    const logs = path.join(rig.appDataDir, 'logs');
    fs.mkdirSync(logs, { recursive: true, mode: 0o755 });
    fs.chmodSync(rig.appDataDir, 0o755);
    fs.symlinkSync(victim(), path.join(logs, 'session.log'));
    fs.writeFileSync(path.join(rig.appDataDir, 'settings.json'), `{"a":${'['.repeat(500000)}${']'.repeat(500000)}}`);
    program = rig.spawn('program-user', TV_USER_BIN, []);
    await rig.waitFor(async () => {
      if (program.exited) throw new Error(`the program ended: ${program.stderr.slice(-2000)}`);
      return (await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.'])).code === 0;
    }, { timeout: 30000, what: 'the main window of the build users get' });
  });

  after(async () => {
    await rig?.stop();
  });

  test('it has no test hook', () => {
    assert.ok(!fs.existsSync(rig.hookPath));
    assert.ok(!fs.readFileSync(TV_USER_BIN).includes('TARNIVELLE_TEST_HOOK'));
  });

  test('a settings file nested too deep, planted links and open folders: it starts, writes through nothing, closes the folders', async () => {
    await rig.waitForLog(/launch v1\.2\.0/);
    assert.equal(fs.readFileSync(victim(), 'utf8'), 'precious');
    assert.equal(mode(victim()), 0o644);
    assert.ok(!fs.lstatSync(rig.sessionLogPath).isSymbolicLink());
    assert.equal(mode(rig.appDataDir), 0o700);
    assert.equal(mode(path.join(rig.cacheHome, 'com.tarnivelle.desktop')), 0o700);
  });

  test('a huge command line over the bus is refused and the program still answers', async () => {
    const r = await rig.execOk(path.join(TV_TOOLS, 'bus_flood'), [BUS_NAME, OBJECT_PATH, String(30 * 1024 * 1024)], { timeout: 60000 });
    assert.match(r, /Refused: an argument is longer than 65536 bytes/);
    const small = await rig.execOk(path.join(TV_TOOLS, 'bus_flood'), [BUS_NAME, OBJECT_PATH, '20'], { timeout: 30000 });
    assert.equal(small.trim(), 'ok');
  });

  test('a dead web process comes back: the window loads its page in a new one', async () => {
    const dead = await webProcesses();
    assert.ok(dead.length > 0);
    for (const p of dead) process.kill(p, 'SIGKILL');
    await rig.waitForOutput(/the web process of main crashed; reloading its page in \d+ ms/);
    await rig.waitFor(async () => (await webProcesses()).some((p) => !dead.includes(p)), {
      timeout: 20000, what: 'a new web process for the main window',
    });
    assert.equal(program.exited, null, 'the program runs on');
  });
});
