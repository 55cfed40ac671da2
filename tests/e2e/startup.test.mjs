// Start-up of the real program: the main window, its page, the page policy,
// the session log's launch line, and the failure without a display.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { startRig } from './rig.mjs';

// The compiled-in content-security policy (301 characters).
const POLICY = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' data: https: http:; connect-src 'self' ipc://localhost https: http: wss: ws:; " +
  "frame-src https: http:; font-src 'self' data:; media-src 'self' blob: https: http: mediastream:; " +
  "frame-ancestors 'none'";

describe('a normal start', () => {
  let rig;
  before(async () => {
    rig = await startRig();
  });
  after(async () => {
    await rig?.stop();
  });

  test('opens exactly one undecorated 1200x800 window, centred, that the page titles with the build\'s name', async () => {
    const windows = await rig.windows();
    assert.deepEqual(windows.map((w) => [w.label, w.visible]), [['main', true]]);
    const xid = windows[0].xid;
    const info = await rig.waitFor(async () => {
      const i = await rig.xwininfo(xid);
      return i.mapState === 'IsViewable' && i;
    }, { what: 'the main window to be mapped' });
    assert.equal(info.width, 1200);
    assert.equal(info.height, 800);
    // Centred on the 1920x1080 screen (a pixel of rounding either way).
    assert.ok(Math.abs(info.x - 360) <= 1 && Math.abs(info.y - 140) <= 1, `at ${info.x},${info.y}`);

    // The main page names the window after the build ("-C" for a
    // development build) once it has started.
    const props = await rig.waitFor(async () => {
      const text = await rig.xprop(xid, '_NET_WM_NAME', '_MOTIF_WM_HINTS');
      return /_NET_WM_NAME\(UTF8_STRING\) = "Tarnivelle-C"/.test(text) && text;
    }, { what: 'the window title Tarnivelle-C' });
    // Motif hints: flags, functions, decorations (0: no title bar or frame).
    const motif = props.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/);
    assert.ok(motif, props);
    const fields = motif[1].split(',').map((v) => Number(v.trim()));
    assert.ok(fields[0] & 2, `decorations flag set in ${motif[1]}`);
    assert.equal(fields[2], 0, `no decorations in ${motif[1]}`);

    // No other top-level window of ours is mapped.
    const mapped = (await rig.exec('xdotool', ['search', '--onlyvisible', '--name', '^Tarnivelle'])).stdout
      .split('\n').filter(Boolean);
    assert.deepEqual(mapped.map(Number), [xid]);
  });

  test('shows the main page; a screenshot of the window can be taken', async () => {
    const page = await rig.eval('main', 'return { href: location.href, title: document.title, frame: !!document.getElementById("chat-frame") }');
    assert.deepEqual(page, { href: 'app://localhost/index.html', title: 'Tarnivelle-C', frame: true });
    const shot = path.join(rig.dir, 'main.png');
    await rig.screenshot(shot);
    const keep = process.env.TV_E2E_SHOTS;
    if (keep) fs.copyFileSync(shot, path.join(keep, 'startup-main.png'));
    const size = await rig.execOk('identify', ['-format', '%w %h', shot]);
    assert.equal(size.trim(), '1200 800');
  });

  test('session.log ends with the launch line', async () => {
    await rig.waitForLog(/launch v1\.2\.0\n$/);
    const last = rig.sessionLog().trimEnd().split('\n').pop();
    assert.match(last, /^\d+ launch v1\.2\.0$/);
    const seconds = Number(last.split(' ')[0]);
    assert.ok(Math.abs(seconds - Date.now() / 1000) < 120, `time stamp ${seconds}`);
  });

  test('the page policy runs the hashed inline script and refuses an unhashed one', async () => {
    const result = await rig.eval('main', `
      const hashedRan = document.documentElement.dataset.theme === 'light' || document.documentElement.dataset.theme === 'dark';
      window.__unhashedRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__unhashedRan = true;';
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      return { hashedRan, unhashedRan: window.__unhashedRan };
    `);
    assert.deepEqual(result, { hashedRan: true, unhashedRan: false });
  });

  test('every page carries the configured policy with its script hashes added to script-src', async () => {
    const pages = await rig.eval('main', `
      const out = {};
      for (const p of ['index.html', 'popout.html', 'widget.html', 'styles.css']) {
        const r = await fetch('app://localhost/' + p);
        out[p] = { policy: r.headers.get('Content-Security-Policy'), text: await r.text() };
      }
      return out;
    `);
    assert.equal(pages['styles.css'].policy, null);
    const hashLists = {};
    for (const name of ['index.html', 'popout.html', 'widget.html']) {
      const { policy, text } = pages[name];
      const hashes = policy.match(/'sha256-[^']+'/g) ?? [];
      // Without the hashes it is exactly the configured policy.
      assert.equal(policy.replace(/ 'sha256-[^']+'/g, ''), POLICY, name);
      assert.match(policy, /script-src 'self' 'unsafe-inline'( 'sha256-[^']+')+; style-src/, name);
      // Each inline script of the page is admitted by its own hash.
      const inline = [...text.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
      assert.ok(inline.length > 0, `${name} has an inline script`);
      for (const body of inline) {
        const hash = `'sha256-${crypto.createHash('sha256').update(body, 'utf8').digest('base64')}'`;
        assert.ok(hashes.includes(hash), `${name}: ${hash} missing from ${policy}`);
      }
      hashLists[name] = hashes;
    }
    // The shared hashes come first and in the same order on every page; the
    // page's own follow.
    const lists = Object.values(hashLists);
    let shared = 0;
    while (lists.every((l) => l[shared] !== undefined && l[shared] === lists[0][shared])) shared += 1;
    assert.ok(shared > 0, JSON.stringify(hashLists));
  });

  test('an unknown path serves index.html', async () => {
    const same = await rig.eval('main', `
      const index = await (await fetch('app://localhost/index.html')).text();
      const other = await fetch('app://localhost/no/such/page');
      return { status: other.status, same: (await other.text()) === index, hasFrame: index.includes('id="chat-frame"') };
    `);
    assert.deepEqual(same, { status: 200, same: true, hasFrame: true });
  });
});

test('without a display the program stops with status 101', async () => {
  const rig = await startRig({ display: false, start: false });
  try {
    const r = await rig.launch([], { env: { DISPLAY: undefined } });
    assert.equal(r.code, 101, r.stderr);
    assert.match(r.stderr, /error while building Tarnivelle Desktop/);
    assert.equal(rig.sessionLog(), '');
  } finally {
    await rig.stop();
  }
});
