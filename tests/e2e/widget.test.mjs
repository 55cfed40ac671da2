// The mini chat window of the real program: frameless and above, toggled,
// hidden (never destroyed) by a close request, minimized, traded for the main
// window, and reopened where it stood after a restart.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { readStore, writeStore } from './rig.mjs';
import { startReady, waitMapped, waitPageLoaded, waitShown, wmClose, wmState } from './surfaces.mjs';

const NULL_REPLY = { ok: true, value: null };

async function widgetWindow(rig) {
  return (await rig.windows()).find((w) => w.label === 'widget');
}

async function waitHidden(rig) {
  await rig.waitFor(async () => {
    const w = await widgetWindow(rig);
    return w && !w.visible;
  }, { what: 'the mini window to be hidden' });
}

describe('mini window', () => {
  let rig;
  before(async () => { rig = await startReady(); });
  after(async () => { await rig?.stop(); });

  test('before it was ever opened, hide and minimize succeed and open-full still raises the main window', async () => {
    assert.deepEqual(await rig.invoke('main', 'widget_hide'), NULL_REPLY);
    assert.deepEqual(await rig.invoke('main', 'widget_minimize'), NULL_REPLY);
    const main = await rig.window('main');
    await rig.xdotool('windowminimize', String(main.xid));
    await rig.waitFor(async () => /HIDDEN/.test(await wmState(rig, main.xid)), { what: 'main to be minimized' });
    assert.deepEqual(await rig.invoke('main', 'widget_open_full'), NULL_REPLY);
    await rig.waitFor(async () => !/HIDDEN/.test(await wmState(rig, main.xid)), { what: 'main to come back' });
    assert.equal(await widgetWindow(rig), undefined);
    assert.deepEqual(readStore(rig, 'widget.json'), {});
  });

  test('the first toggle opens it frameless, above the others, at 380 x 560', async () => {
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    const w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    await waitPageLoaded(rig, 'widget');
    const info = await rig.xwininfo(w.xid);
    assert.deepEqual([info.width, info.height], [380, 560]);
    assert.match(await wmState(rig, w.xid), /_NET_WM_STATE_ABOVE/);
    // Motif hints: flags 0x2 (decorations given) with no decorations.
    assert.match(await rig.xprop(w.xid, '_MOTIF_WM_HINTS'), /= 0x2, 0x0, 0x0/);
    assert.match(await rig.xprop(w.xid, 'WM_WINDOW_ROLE'), /"widget"/);
  });

  test('a close request hides it and keeps its page; toggling shows the same page again', async () => {
    await rig.eval('widget', 'window.__kept = 42; return true');
    const w = await widgetWindow(rig);
    wmClose(rig, w.xid);
    await waitHidden(rig);
    assert.equal((await widgetWindow(rig)).xid, w.xid, 'the same window, not a new one');
    const stored = readStore(rig, 'widget.json').bounds;
    assert.deepEqual([stored.w, stored.h], [380, 560]);

    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    await waitShown(rig, 'widget');
    assert.equal(await rig.eval('widget', 'return window.__kept'), 42);
  });

  test('a visible toggle hides it, also when it is only minimized', async () => {
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: false });
    await waitHidden(rig);
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    const w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);

    const before = JSON.stringify(readStore(rig, 'widget.json'));
    assert.deepEqual(await rig.invoke('widget', 'widget_minimize'), NULL_REPLY);
    await rig.waitFor(async () => /HIDDEN/.test(await wmState(rig, w.xid)), { what: 'the mini window to be minimized' });
    assert.equal(JSON.stringify(readStore(rig, 'widget.json')), before, 'minimizing stores nothing');
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: false });
    await waitHidden(rig);
  });

  test('open-full hides it and brings the main window forward', async () => {
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    await waitShown(rig, 'widget');
    const main = await rig.window('main');
    await rig.xdotool('windowminimize', String(main.xid));
    await rig.waitFor(async () => /HIDDEN/.test(await wmState(rig, main.xid)), { what: 'main to be minimized' });
    assert.deepEqual(await rig.invoke('widget', 'widget_open_full'), NULL_REPLY);
    await waitHidden(rig);
    await rig.waitFor(async () => !/HIDDEN/.test(await wmState(rig, main.xid)), { what: 'main to come back' });
  });

  test('it reopens where it stood after a restart', async () => {
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    let w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    await rig.xdotool('windowmove', String(w.xid), '150', '120');
    await rig.waitFor(async () => {
      const i = await rig.xwininfo(w.xid);
      return i.x === 150 && i.y === 120;
    }, { what: 'the move' });
    await rig.xdotool('windowsize', String(w.xid), '500', '600');
    // A move and a resize alone reach the file shortly after, without a hide.
    await rig.waitFor(() => {
      const b = readStore(rig, 'widget.json').bounds;
      return b && b.x === 150 && b.y === 120 && b.w === 500 && b.h === 600;
    }, { what: 'the moved and resized bounds in widget.json' });

    await rig.restart();
    await rig.waitFor(async () => (await rig.invoke('main', 'toggle_widget')).ok, { what: 'the toggle after the restart' });
    w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    const info = await rig.xwininfo(w.xid);
    assert.deepEqual([info.x, info.y, info.width, info.height], [150, 120, 500, 600]);
  });

  test('the system-wide Ctrl+Shift+L toggles it too', async () => {
    const shown = async () => (await widgetWindow(rig))?.visible === true;
    const before = await shown();
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(async () => (await shown()) !== before, { what: 'the hot key to toggle the mini window' });
    await rig.xdotool('key', 'ctrl+shift+l');
    await rig.waitFor(async () => (await shown()) === before, { what: 'the hot key to toggle it back' });
  });

  test('stored bounds are clamped in size and a position is used only when both coordinates are numbers', async () => {
    await rig.stopProgram();
    writeStore(rig, 'widget.json', { bounds: { x: 100, y: 50, w: 200, h: 300 } });
    await rig.start();
    await rig.waitFor(async () => (await rig.invoke('main', 'toggle_widget')).ok, { what: 'the toggle' });
    let w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    let info = await rig.xwininfo(w.xid);
    assert.deepEqual([info.x, info.y, info.width, info.height], [100, 50, 320, 420]);

    await rig.stopProgram();
    writeStore(rig, 'widget.json', { bounds: [1, 2, 3] });
    await rig.start();
    await rig.waitFor(async () => (await rig.invoke('main', 'toggle_widget')).ok, { what: 'the toggle' });
    w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    info = await rig.xwininfo(w.xid);
    assert.deepEqual([info.width, info.height], [380, 560]);
  });
});
