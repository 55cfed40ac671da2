// Main-window and desktop commands of the real program (title, maximize,
// external links, unread count, clipboard), and the media and permission
// policy of the web views.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';

import { readStore, startRig, writeStore } from './rig.mjs';
import {
  startProgramWithWatcher, startReady, waitCommandChannel, waitMapped, waitPageLoaded, waitShown, WATCHER, wmState,
} from './surfaces.mjs';

const NULL_REPLY = { ok: true, value: null };
const REFUSED_LINK = 'Refused: only http(s), mailto and tel links open externally';

// The tray item's title as the status-notifier watcher of the rig reads it.
function trayTitle(rig) {
  return JSON.parse(execFileSync(WATCHER, ['prop', 'Title'], { env: rig.env, encoding: 'utf8', timeout: 10000 }));
}

describe('main-window and desktop commands', () => {
  let rig;
  before(async () => {
    rig = await startRig({ start: false });
    writeStore(rig, 'workspaces.json', {
      active_id: 'w2',
      workspaces: [{ id: 'w1', unreadCount: 3 }, 'not an object', { id: 'w2' }, { id: 'w2', unreadCount: 9 }],
    });
    // The tray item registers with a watcher, so that its title (the
    // tooltip) can be read back.
    await startProgramWithWatcher(rig);
    await waitCommandChannel(rig);
  });
  after(async () => {
    await rig?.stop();
  });

  test('set_badge titles the main window and the tray with the count and the recording mark', async () => {
    const main = await rig.window('main');
    const cases = [
      [{ total: 150, recording: true }, 'Tarnivelle (99+) \u00b7 Recording'],
      [{ total: 7, appName: 'Tarnivelle-C' }, 'Tarnivelle-C (7)'],
      [{ total: 0, appName: null, recording: null }, 'Tarnivelle'],
      // Totals out of range are clamped, not refused.
      [{ total: 2 ** 40 }, 'Tarnivelle (99+)'],
      [{ total: -1 }, 'Tarnivelle'],
    ];
    for (const [args, title] of cases) {
      assert.deepEqual(await rig.invoke('main', 'set_badge', args), NULL_REPLY);
      const want = `_NET_WM_NAME(UTF8_STRING) = ${JSON.stringify(title)}`;
      await rig.waitFor(async () => (await rig.xprop(main.xid, '_NET_WM_NAME')).trim() === want,
        { what: `the title ${title}` });
      assert.equal(trayTitle(rig), title, 'the tray tooltip');
    }
    for (const total of ['7', 1.5, null]) assert.equal((await rig.invoke('main', 'set_badge', { total })).ok, false, JSON.stringify(total));
  });

  test('window_maximize toggles the main window', async () => {
    const main = await rig.window('main');
    const maximized = async () => /_NET_WM_STATE_MAXIMIZED_VERT/.test(await wmState(rig, main.xid));
    assert.equal(await maximized(), false);
    assert.deepEqual(await rig.invoke('main', 'window_maximize'), NULL_REPLY);
    await rig.waitFor(maximized, { what: 'the main window to be maximized' });
    assert.deepEqual(await rig.invoke('main', 'window_maximize'), NULL_REPLY);
    await rig.waitFor(async () => !(await maximized()), { what: 'the main window to be restored' });
  });

  test('open_external opens the four schemes as given and refuses every other link', async () => {
    assert.deepEqual(await rig.invoke('main', 'open_external', { url: '  HTTPS://x' }), NULL_REPLY);
    assert.deepEqual(await rig.invoke('main', 'open_external', { url: 'tel:' }), NULL_REPLY);
    await rig.waitFor(() => rig.opened().length === 2, { what: 'xdg-open to be called twice' });
    assert.deepEqual(rig.opened().sort(), ['  HTTPS://x', 'tel:'].sort());
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://x', '', '   ']) {
      const r = await rig.invoke('main', 'open_external', { url });
      assert.equal(r.ok, false, url);
      assert.equal(r.error, REFUSED_LINK, url);
    }
    assert.equal((await rig.openedSettled()).length, 2, 'nothing refused reached xdg-open');
  });

  test('update_unread writes the count into the first active workspace only', async () => {
    assert.deepEqual(await rig.invoke('main', 'update_unread', { count: 12, appName: 'x' }), NULL_REPLY);
    assert.deepEqual(readStore(rig, 'workspaces.json').workspaces,
      [{ id: 'w1', unreadCount: 3 }, 'not an object', { id: 'w2', unreadCount: 12 }, { id: 'w2', unreadCount: 9 }]);
    assert.equal((await rig.invoke('main', 'update_unread', { count: 1.5 })).ok, false);
    // Only a colour is stored as the chat's colour.
    assert.deepEqual(await rig.invoke('main', 'theme_loaded', { primaryColor: '#2f6feb' }), NULL_REPLY);
    for (const primaryColor of ['', 'x'.repeat(1 << 20), 'red; x']) {
      assert.deepEqual(await rig.invoke('main', 'theme_loaded', { primaryColor }), { ok: false, error: 'Refused: not a colour', status: 400 });
    }
    assert.equal(readStore(rig, 'workspaces.json').theme_primary_color, '#2f6feb');
  });

  test('set_clipboard puts the text on the desktop clipboard', async () => {
    const text = 'a "quoted" \\ line\nand a tab\t and \u00e9\u2028 </script>';
    assert.deepEqual(await rig.invoke('main', 'set_clipboard', { text }), NULL_REPLY);
    const out = await rig.execOk('xclip', ['-o', '-selection', 'clipboard']);
    assert.equal(out, text);
  });

  test('open_system_settings always refuses', async () => {
    assert.deepEqual(await rig.invoke('main', 'open_system_settings', { pane: 'privacy' }),
      { ok: false, error: 'No system settings page on this OS', status: 400 });
  });

  test('window_close is a close request: the main window goes and takes the pop-outs along', async () => {
    const label = 'popout--' + 'b'.repeat(24); // no saved workspace has the code
    assert.deepEqual(await rig.invoke('main', 'open_popout_window', { linkCode: 'Bye', conversationId: 'B'.repeat(24) }), NULL_REPLY);
    await waitShown(rig, label);
    await rig.invoke('main', 'window_close').catch(() => null);
    await rig.waitFor(async () => {
      try {
        return !(await rig.windows()).some((w) => w.label === 'main' || w.label === label);
      } catch {
        return true;   // the program ended with its main window
      }
    }, { what: 'the main window and the pop-out to close' });
    assert.ok(readStore(rig, 'popout.json')[label], 'the pop-out stored its bounds on the way');
  });
});

describe('web view media and permission policy', () => {
  let rig;
  let server;
  let origin;
  before(async () => {
    // A loopback page standing in for a foreign frame: it asks for the
    // location and for the microphone and reports both outcomes upwards.
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><script>
        const report = (kind, value) => parent.postMessage({ kind, value }, '*');
        navigator.geolocation.getCurrentPosition(
          () => report('geo', 'granted'), (e) => report('geo', 'error ' + e.code), { timeout: 10000 });
        navigator.mediaDevices.getUserMedia({ audio: true }).then(
          (s) => { report('mic', s.getAudioTracks().length); s.getTracks().forEach((t) => t.stop()); },
          (e) => report('mic', 'error ' + e.name));
      </script>`);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    rig = await startReady();
  });
  after(async () => {
    await rig?.stop();
    server?.close();
  });

  const microphone = `
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    const tracks = stream.getAudioTracks().length;
    stream.getTracks().forEach((t) => t.stop());
    return tracks;`;

  test('our pages in a pop-out and in the mini window get the microphone without a prompt', async () => {
    const label = 'popout--' + '1'.repeat(24); // no saved workspace has the code
    assert.deepEqual(await rig.invoke('main', 'open_popout_window', { linkCode: 'Call', conversationId: '1'.repeat(24) }), NULL_REPLY);
    await waitShown(rig, label);
    await waitPageLoaded(rig, label);
    assert.equal(await rig.eval(label, microphone), 1);

    assert.deepEqual(await rig.invoke('main', 'toggle_widget'), { ok: true, value: true });
    const w = await waitShown(rig, 'widget');
    await waitMapped(rig, w.xid);
    await waitPageLoaded(rig, 'widget');
    assert.equal(await rig.eval('widget', microphone), 1);
  });

  test('a loopback frame inside our page gets the microphone but never the location', async () => {
    const outcome = await rig.eval('main', `
      const seen = {};
      const done = new Promise((resolve) => {
        addEventListener('message', (e) => {
          if (e.origin !== ${JSON.stringify(origin)}) return;
          seen[e.data.kind] = e.data.value;
          if ('geo' in seen && 'mic' in seen) resolve(seen);
        });
      });
      const frame = document.createElement('iframe');
      frame.allow = 'geolocation; microphone';
      frame.src = ${JSON.stringify(origin + '/')};
      document.body.appendChild(frame);
      const result = await Promise.race([done, new Promise((r) => setTimeout(() => r({ timedOut: seen }), 12000))]);
      frame.remove();
      return result;`, { timeout: 20000 });
    assert.deepEqual(outcome, { geo: 'error 1', mic: 1 });
  });
});
