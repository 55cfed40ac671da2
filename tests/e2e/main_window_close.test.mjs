// Closing the main window with its own close button ends the program, in
// the build users get: whether or not the mini window was shown in the run,
// and while it shows, no process, window or tray icon stays behind without
// a main window, and the mini window keeps where it stood. Real keys and
// clicks come from xdotool; the windows are read from outside.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import path from 'node:path';

import { readStore, startRig } from './rig.mjs';
import { WATCHER } from './surfaces.mjs';

const TV_USER_BIN = process.env.TV_USER_BIN ? path.resolve(process.env.TV_USER_BIN) : '';

describe('closing the main window, in the build users get', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let rig;
  let watcher;
  let launches = 0;

  before(async () => {
    rig = await startRig({ start: false });
    // The desktop's status area, so that the tray icon is there to go.
    watcher = rig.spawn('sni_watcher', WATCHER);
    await rig.waitFor(() => watcher.stdout.includes('ready\n'), { what: 'the status-notifier watcher' });
  });
  after(async () => {
    await rig?.stop();
  });

  // The program's windows by their role (the window's label), mapped or not.
  async function windowsOf(program) {
    const r = await rig.exec('xdotool', ['search', '--pid', String(program.child.pid), '--name', '.']);
    const found = [];
    for (const id of r.stdout.trim().split('\n').filter(Boolean)) {
      const role = await rig.exec('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
      const label = (role.stdout.match(/"([^"]*)"/) || [])[1];
      if (!label) continue;
      const info = await rig.xwininfo(id).catch(() => null);
      if (info) found.push({ label, xid: id, ...info });
    }
    return found;
  }
  const mapped = async (program, label) =>
    (await windowsOf(program)).find((w) => w.label === label && w.mapState === 'IsViewable') ?? null;

  async function launch() {
    launches += 1;
    const registered = (watcher.stdout.match(/registered \S+ \S+/g) ?? []).length;
    const program = rig.spawn(`program-user-${launches}`, TV_USER_BIN, []);
    await rig.waitFor(async () => {
      if (program.exited) throw new Error(`the program ended: ${program.stderr.slice(-2000)}`);
      return mapped(program, 'main');
    }, { timeout: 30000, what: 'the main window' });
    await rig.waitFor(() => (watcher.stdout.match(/registered \S+ \S+/g) ?? []).length > registered,
      { what: 'the tray icon to register' });
    return program;
  }

  // Ctrl+Shift+L, and the mini window shown or hidden after it.
  async function miniKey(program, shown) {
    await rig.xdotool('key', '--clearmodifiers', 'ctrl+shift+l');
    await rig.waitFor(async () => !!(await mapped(program, 'widget')) === shown,
      { timeout: 20000, what: `the mini window to be ${shown ? 'shown' : 'hidden'}` });
  }

  // A click on the title bar's close button (the right-most 46 px of the
  // 38 px bar), until the program ends. The page may still be wiring its
  // buttons when the window first maps.
  async function clickClose(program) {
    const main = await mapped(program, 'main');
    assert.ok(main, 'the main window is there to close');
    for (let attempt = 0; attempt < 10 && !program.exited; attempt++) {
      await rig.xdotool('mousemove', '--window', main.xid, String(main.width - 23), '19', 'click', '1');
      const ended = await Promise.race([program.exit, new Promise((r) => setTimeout(() => r(null), 3000))]);
      if (ended) break;
      if (!(await windowsOf(program)).some((w) => w.label === 'main')) break;
    }
    const result = await Promise.race([program.exit, new Promise((r) => setTimeout(() => r(null), 20000))]);
    const left = result ? [] : (await windowsOf(program)).map((w) => `${w.label} ${w.mapState}`);
    assert.ok(result, `the program still runs after its main window closed; its windows: ${JSON.stringify(left)}`);
    assert.deepEqual(result, { code: 0, signal: null });
  }

  const cases = [
    // [what, what happens before the close]
    ['the mini window never shown', async () => {}],
    ['the mini window shown once and hidden again', async (p) => {
      await miniKey(p, true);
      await miniKey(p, false);
    }],
    ['the mini window showing, moved by the user', async (p) => {
      await miniKey(p, true);
      const mini = await mapped(p, 'widget');
      await rig.xdotool('windowmove', mini.xid, '140', '120');
      await rig.waitFor(async () => {
        const now = await mapped(p, 'widget');
        return now && now.x === 140 && now.y === 120;
      }, { what: 'the mini window at its new place' });
    }],
  ];

  for (const [what, before] of cases) {
    test(`${what}: the close button ends the program`, async () => {
      const program = await launch();
      await before(program);
      await clickClose(program);
    });
  }

  test('the mini window kept the place it was moved to, for the next start', () => {
    const bounds = readStore(rig, 'widget.json').bounds;
    assert.equal(bounds.x, 140);
    assert.equal(bounds.y, 120);
    assert.deepEqual([bounds.w, bounds.h], [380, 560]);
  });
});
