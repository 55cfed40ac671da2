// Helpers shared by the end-to-end tests of the desktop surfaces (pop-outs,
// mini window, main-window commands): finding windows by label and a window
// manager's close request. The store files are read with rig.mjs's helpers.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';

import { fatalError, startRig, TV_TOOLS } from './rig.mjs';

// The rig's status-notifier watcher (tests/tools/sni_watcher), which reads
// the program's tray item over the private bus.
export const WATCHER = path.join(TV_TOOLS, 'sni_watcher');

// Starts the watcher and then the program (of a rig made with start: false),
// so that the program's tray item registers with it; resolves once it has.
// The watcher ends with the rig.
export async function startProgramWithWatcher(rig) {
  const watcher = rig.spawn('sni_watcher', WATCHER);
  await rig.waitFor(() => {
    if (watcher.exited) throw fatalError(`the status-notifier watcher ended: ${watcher.stderr.slice(-2000)}`);
    return watcher.stdout.includes('ready\n');
  }, { what: 'the status-notifier watcher' });
  await rig.start();
  await rig.waitFor(() => /registered \S+ \S+/.test(watcher.stdout), { what: 'the tray item to register' });
}

// Whether another X client can take a global key combination (e.g.
// 'ctrl+shift', 'k'), that is whether the program does not hold it.
export async function isFree(rig, modifiers, key) {
  const r = await rig.exec(path.join(TV_TOOLS, 'grab_key'), [modifiers, key, '--once']);
  return r.code === 0 && r.stdout.includes('grabbed');
}

// Waits until the main page's command channel answers (open_system_settings
// always refuses, so any answer will do).
export async function waitCommandChannel(rig) {
  await rig.waitFor(async () => (await rig.invoke('main', 'open_system_settings', { pane: '' })).ok === false,
    { what: 'the command channel' });
}

// Starts a rig and waits until the main page's command channel answers.
export async function startReady(options) {
  const rig = await startRig(options);
  await waitCommandChannel(rig);
  return rig;
}

// A wait on what `script` reads off a window's page: `waitPage(check, what,
// timeout)` resolves with the first reading that `check` passes, and a
// time-out tells the last reading. `rig` is a getter, so that the waiter can
// be made before the rig is started.
export function pageWaiter(rig, script, window = 'main') {
  let last = null;
  return (check, what, timeout = 15000) => rig().waitFor(async () => {
    last = await rig().eval(window, script);
    return check(last) && last;
  }, { what, timeout }).catch((err) => {
    err.message += `\npage: ${JSON.stringify(last)}`;
    throw err;
  });
}

export async function waitShown(rig, label) {
  return rig.waitFor(async () => (await rig.windows()).find((w) => w.label === label && w.visible),
    { timeout: 15000, what: `window ${label} to be shown` });
}

export async function waitMapped(rig, xid) {
  await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState === 'IsViewable',
    { what: `window ${xid} to be mapped` });
}

export async function waitPageLoaded(rig, label) {
  await rig.waitFor(async () => rig.eval(label,
    "return location.origin === 'app://localhost' && document.readyState === 'complete'"),
  { what: `the page of ${label} to load` });
}

// The window's _NET_WM_STATE atoms as one text.
export async function wmState(rig, xid) {
  return rig.xprop(xid, '_NET_WM_STATE');
}

// A window manager's close request (WM_DELETE_WINDOW), not a destroy.
export function wmClose(rig, xid) {
  execFileSync(path.join(TV_TOOLS, 'wm_close'), [String(xid)], { env: rig.env, stdio: 'ignore', timeout: 10000 });
}

export async function closeByWm(rig, label) {
  const w = await rig.window(label);
  wmClose(rig, w.xid);
  await rig.waitFor(async () => !(await rig.windows()).some((x) => x.label === label),
    { what: `window ${label} to close` });
}

// Holds a combination as another X client would; resolves once the server has
// accepted the grabs. `release()` ends the holder.
export async function holdKey(rig, modifiers, key) {
  const child = spawn(path.join(TV_TOOLS, 'grab_key'), [modifiers, key], {
    env: rig.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let out = '';
  let exited = null;
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  // Once its output has all arrived, which may be a moment after it exited.
  child.on('close', (code) => { exited = code; });
  await rig.waitFor(() => {
    if (exited !== null) throw Object.assign(new Error(`grab_key ${modifiers} ${key} ended: ${out}`), { fatal: true });
    return out.includes('grabbed');
  }, { what: `grab_key ${modifiers} ${key}` });
  return {
    release() {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    },
  };
}

// The tray's menu as the watcher reads it, a click on an entry, and the
// entry with a label (depth first).
export async function trayLayout(rig) {
  return JSON.parse(await rig.execOk(WATCHER, ['layout']));
}

export async function trayClick(rig, label) {
  await rig.execOk(WATCHER, ['click', label]);
}

export function trayEntry(node, label) {
  if (node.props.label === label) return node;
  for (const child of node.children) {
    const found = trayEntry(child, label);
    if (found) return found;
  }
  return null;
}
