// What the web views' engine settings (rendering path, media settings) could
// break, on the program as it starts: a page paints, theme colours reach the
// screen, a call page in a pop-out gets the microphone from the mock capture
// device, a notification goes out, WebGL draws. The rendering choice is
// logged once.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startReady, waitPageLoaded, waitShown } from './surfaces.mjs';

// Whether this machine offers a render node the program may draw with.
function renderNode() {
  try {
    return fs.readdirSync('/dev/dri').some((n) => {
      if (!n.startsWith('renderD')) return false;
      try {
        fs.accessSync(path.join('/dev/dri', n), fs.constants.R_OK | fs.constants.W_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

describe('engine settings keep every feature', () => {
  let rig;
  let shots = 0;
  before(async () => {
    rig = await startReady();
  });
  after(async () => {
    await rig?.stop();
  });

  // A screenshot of a window: its number of distinct colours and its mean
  // colour.
  async function look(label) {
    const file = path.join(rig.dir, `engine-${label}-${++shots}.png`);
    await rig.screenshot(file, label);
    if (process.env.TV_E2E_SHOTS) fs.copyFileSync(file, path.join(process.env.TV_E2E_SHOTS, path.basename(file)));
    const colours = Number(await rig.execOk('identify', ['-format', '%k', file]));
    const mean = await rig.execOk('convert', [file, '-scale', '1x1!', '-format', '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]', 'info:']);
    return { colours, mean: mean.trim().split(/\s+/).map(Number) };
  }
  const brightness = ([r, g, b]) => (r + g + b) / 3;

  test('the rendering choice is logged once, before the launch line', async () => {
    await rig.waitForLog(/launch v/);
    const lines = rig.sessionLog().split('\n').filter((l) => / rendering: /.test(l));
    assert.equal(lines.length, 1, rig.sessionLog());
    // Under Xvfb without a render node drawing would be software: the GL
    // compositing is off. With a usable GPU either choice may stand.
    if (!renderNode()) assert.match(lines[0], /^\d+ rendering: GL compositing off: no usable render node/);
    else assert.match(lines[0], /^\d+ rendering: GL compositing (on|off)/);
  });

  test('the main page paints, and its theme colours reach the screen', async () => {
    const set = (theme) => rig.eval('main', `
      document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)});
      document.documentElement.style.colorScheme = ${JSON.stringify(theme)};
      return getComputedStyle(document.body).backgroundColor;`);
    const lightBg = await set('light');
    const light = await rig.waitFor(async () => {
      const seen = await look('main');
      return seen.colours > 1 && brightness(seen.mean) > 150 ? seen : null;
    }, { what: 'the light main page on the screen' });
    assert.ok(light.colours > 1, 'not blank');
    const darkBg = await set('dark');
    assert.notEqual(darkBg, lightBg, 'the theme has colours of its own');
    await rig.waitFor(async () => {
      const seen = await look('main');
      return seen.colours > 1 && brightness(seen.mean) < 100;
    }, { what: `the dark main page (${darkBg}) on the screen` });
    await set('light');
  });

  test('a call page in a pop-out paints and gets a live microphone stream from the mock device', async () => {
    const id = '7'.repeat(24);
    const label = `popout--${id}`; // no saved workspace has the code
    assert.deepEqual(await rig.invoke('main', 'open_popout_window', { linkCode: 'Call', conversationId: id }),
      { ok: true, value: null });
    await waitShown(rig, label);
    await waitPageLoaded(rig, label);
    const stream = await rig.eval(label, `
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const [track] = stream.getAudioTracks();
      const out = { tracks: stream.getAudioTracks().length, state: track.readyState, kind: track.kind,
                    label: track.label };
      stream.getTracks().forEach((t) => t.stop());
      return out;`);
    assert.equal(stream.tracks, 1);
    assert.equal(stream.state, 'live');
    assert.equal(stream.kind, 'audio');
    assert.ok(stream.label.length > 0, 'the mock device has a name');
    await rig.waitFor(async () => (await look(label)).colours > 1, { what: 'the pop-out page on the screen' });
  });

  test('a notification is sent', async () => {
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|notify', { title: 'Engine', body: 'still there' }),
      { ok: true, value: null });
    await rig.waitFor(() => rig.notifications().some((n) => n.method === 'Notify' && n.summary === 'Engine'),
      { what: 'the notification' });
  });

  test('WebGL gives a context that draws', async () => {
    const drawn = await rig.eval('main', `
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 4;
      const gl = canvas.getContext('webgl');
      if (!gl) return null;
      gl.clearColor(1, 0.5, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      const px = new Uint8Array(4);
      gl.readPixels(1, 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      return Array.from(px);`);
    assert.ok(drawn, 'a WebGL context');
    assert.deepEqual(drawn.map((v) => Math.round(v / 8)), [32, 16, 0, 32]);
  });

  test('the mini window paints; the choice stays logged once with more windows open', async () => {
    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    await waitShown(rig, 'widget');
    await waitPageLoaded(rig, 'widget');
    await rig.waitFor(async () => (await look('widget')).colours > 1, { what: 'the mini window on the screen' });
    assert.equal(rig.sessionLog().split('\n').filter((l) => / rendering: /.test(l)).length, 1);
  });
});
