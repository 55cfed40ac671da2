// Later launches: the single instance hands their arguments over the session
// bus, deep links reach the page, and the main window comes to the front.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startRig, TV_BIN } from './rig.mjs';

const EVENT = 'deep-link://new-url';
const BUS_NAME = 'com.tarnivelle.desktop.SingleInstance';
const OBJECT_PATH = '/com/tarnivelle/desktop/SingleInstance';

describe('a later launch', () => {
  let rig;
  let xid;
  before(async () => {
    rig = await startRig();
    xid = (await rig.window('main')).xid;
    await rig.listen('main', EVENT);
  });
  after(async () => {
    await rig?.stop();
  });

  // Hides the main window behind the window manager's back (minimized), so
  // that the later launch has something to undo.
  async function minimizeMain() {
    await rig.xdotool('windowminimize', '--sync', String(xid));
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState !== 'IsViewable', {
      what: 'the main window to be minimized',
    });
  }

  async function expectRaised() {
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState === 'IsViewable', {
      what: 'the main window to be shown again',
    });
    await rig.waitFor(async () => (await rig.activeWindow()) === xid, { what: 'the main window to have the focus' });
  }

  async function eventsSoFar() {
    return rig.events('main', EVENT);
  }

  const cases = [
    { name: 'one murvel URL', args: ['murvel://workspace/open?code=abc'], link: 'murvel://workspace/open?code=abc' },
    { name: 'one tarnivelle URL', args: ['tarnivelle:join/xyz'], link: 'tarnivelle:join/xyz' },
    { name: 'an upper-case scheme', args: ['MURVEL://Open/X'], link: 'murvel://Open/X' },
    { name: 'no argument', args: [] },
    { name: 'two URLs', args: ['murvel://a', 'murvel://b'] },
    { name: 'a https URL', args: ['https://chat.tarnivelle.com/x'] },
    { name: 'a plain word', args: ['hello'] },
    { name: 'an option', args: ['--murvel://x'] },
  ];

  for (const c of cases) {
    test(`with ${c.name}: ${c.link ? 'delivers the link' : 'delivers nothing'}, raises the main window, exits 0`, async () => {
      await minimizeMain();
      const before = (await eventsSoFar()).length;
      const r = await rig.launchSecond(c.args);
      assert.equal(r.code, 0, `exit status; stderr: ${r.stderr}`);
      await expectRaised();
      if (c.link) {
        const events = await rig.waitFor(async () => {
          const e = await eventsSoFar();
          return e.length > before && e;
        }, { what: `${EVENT} for ${c.link}` });
        assert.deepEqual(events.slice(before), [[c.link]]);
        const current = await rig.invoke('main', 'plugin:deep-link|get_current');
        assert.deepEqual(current, { ok: true, value: [c.link] });
      } else {
        // The event would have been queued before the raise; a script run
        // after the raise sees it if it was sent at all.
        assert.equal((await eventsSoFar()).length, before);
      }
      // The later launch opened no window of its own.
      assert.deepEqual((await rig.windows()).map((w) => w.label), ['main']);
      // Any window of ours, whether or not its page has renamed it yet.
      const mapped = (await rig.exec('xdotool', ['search', '--onlyvisible', '--name', '^Tarnivelle'])).stdout
        .split('\n').filter(Boolean).map(Number);
      assert.deepEqual(mapped, [xid]);
    });
  }

  test('the same hand-over made with gdbus call delivers the link', async () => {
    await minimizeMain();
    const before = (await eventsSoFar()).length;
    await rig.execOk('gdbus', ['call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
      '--method', 'org.SingleInstance.DBus.ExecuteCallback', `['${TV_BIN}', 'tarnivelle://via-gdbus']`, '/tmp']);
    await expectRaised();
    const events = await rig.waitFor(async () => {
      const e = await eventsSoFar();
      return e.length > before && e;
    }, { what: `${EVENT} from the gdbus call` });
    assert.deepEqual(events.slice(before), [['tarnivelle://via-gdbus']]);
  });

  test('a gdbus call with arguments of the wrong type is refused and changes nothing', async () => {
    const before = (await eventsSoFar()).length;
    const r = await rig.exec('gdbus', ['call', '--session', '--dest', BUS_NAME, '--object-path', OBJECT_PATH,
      '--method', 'org.SingleInstance.DBus.ExecuteCallback', '42', '/tmp']);
    assert.notEqual(r.code, 0);
    assert.equal((await eventsSoFar()).length, before);
    assert.equal(rig.program.exited, null, 'the program still runs');
  });
});

describe('deep link at start', () => {
  test('the start argument is the current link; the page can ask for it', async () => {
    const rig = await startRig({ args: ['murvel://started/with?x=1'] });
    try {
      assert.deepEqual(await rig.invoke('main', 'plugin:deep-link|get_current'), {
        ok: true, value: ['murvel://started/with?x=1'],
      });
    } finally {
      await rig.stop();
    }
  });

  test('without one the current link is null', async () => {
    const rig = await startRig({ args: ['murvel://a', 'murvel://b'] });
    try {
      assert.deepEqual(await rig.invoke('main', 'plugin:deep-link|get_current'), { ok: true, value: null });
    } finally {
      await rig.stop();
    }
  });
});

test('two simultaneous starts give exactly one primary', async () => {
  const rig = await startRig({ start: false });
  try {
    const a = rig.spawnProgram([]);
    const b = rig.spawnProgram([]);
    // One of them hands over and ends with status 0; the other keeps running.
    const first = await Promise.race([a.exit.then(() => a), b.exit.then(() => b), new Promise((r) => setTimeout(r, 30000))]);
    assert.ok(first, 'neither start ended within 30 s');
    assert.deepEqual(first.exited, { code: 0, signal: null }, first.stderr);
    const other = first === a ? b : a;
    const owner = await rig.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', BUS_NAME]);
    assert.equal(Number(owner.match(/uint32 (\d+)/)[1]), other.child.pid);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(other.exited, null, 'the primary keeps running');
  } finally {
    await rig.stop();
  }
});

test('restart relaunches a primary that does not hand over to the dying one', async () => {
  const rig = await startRig();
  try {
    const firstPid = rig.program.child.pid;
    const r = await rig.invoke('main', 'plugin:process|restart').catch((e) => ({ lost: e.message }));
    assert.ok(r.ok || r.lost, JSON.stringify(r));
    const exit = await rig.waitForExit();
    assert.deepEqual(exit, { code: 0, signal: null });
    // The relaunched program opens the hook again and shows its main window.
    rig.hook = null;
    await rig.waitReady();
    const owner = await rig.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', BUS_NAME]);
    const pid = Number(owner.match(/uint32 (\d+)/)[1]);
    assert.notEqual(pid, firstPid);
  } finally {
    await rig.stop();
  }
});

test('without a reachable session bus the program runs on alone', async () => {
  const rig = await startRig({ start: false });
  try {
    await rig.start({ env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${rig.dir}/no-such-bus` } });
    assert.deepEqual((await rig.windows()).map((w) => [w.label, w.visible]), [['main', true]]);
    assert.match(rig.stderr(), /\[single-instance\] no session bus/);
  } finally {
    await rig.stop();
  }
});
