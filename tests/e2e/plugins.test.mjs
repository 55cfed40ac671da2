// The framework plugins as the pages reach them: notifications, the opener
// and its link-click handling, the updater, the store and process exit.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { readStore, startRig } from './rig.mjs';

const TRICKY = 'Fish & <b>chips</b> "now"';

describe('with a plain-text notification server', () => {
  let rig;
  before(async () => {
    rig = await startRig();
  });
  after(async () => {
    await rig?.stop();
  });

  test('permission is granted without asking', async () => {
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|is_permission_granted'), { ok: true, value: true });
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|request_permission'), { ok: true, value: 'granted' });
  });

  test('notify sends title and body as they are, in both argument shapes', async () => {
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|notify', { options: { title: 'T1', body: TRICKY } }),
      { ok: true, value: null });
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|notify', { title: 'T2', body: 'plain' }),
      { ok: true, value: null });
    const sent = rig.notifications().filter((n) => n.method === 'Notify');
    assert.deepEqual(sent.map((n) => [n.summary, n.body]), [['T1', TRICKY], ['T2', 'plain']]);
  });

  test('a notification names the program (name, icon, desktop entry); a click on it brings the main window forward', async () => {
    const since = rig.notifications().length;
    assert.deepEqual(await rig.invoke('main', 'notify', { title: 'Ann', body: 'Lunch?' }), { ok: true, value: null });
    const [n] = await rig.waitFor(() => rig.notifications().slice(since).length && rig.notifications().slice(since),
      { what: 'the notification' });
    assert.deepEqual([n.app_name, n.app_icon, n.hints['desktop-entry'], n.actions], ['Tarnivelle', 'tarnivelle', 'Tarnivelle', ['default', 'Open']]);
    // The hint names the entry the package installs.
    const install = fs.readFileSync(path.join(process.env.TV_BUILD, 'packaging', 'install-generated.cmake'), 'utf8');
    assert.match(install, new RegExp(`^set\\(TV_DESKTOP_ENTRY "${n.hints['desktop-entry']}"\\)$`, 'm'));

    const { xid } = await rig.window('main');
    const hidden = async () => /_NET_WM_STATE_HIDDEN/.test(await rig.xprop(xid, '_NET_WM_STATE'));
    assert.equal((await rig.invoke('main', 'window_minimize')).ok, true);
    await rig.waitFor(hidden, { what: 'the main window minimized' });
    await rig.notificationAction(n.id, 'default');
    await rig.waitFor(async () => !(await hidden()) && (await rig.activeWindow()) === xid, { what: 'the main window forward and active' });
  });

  test('notify with bad arguments is refused and sends nothing', async () => {
    const before = rig.notifications().length;
    for (const args of [{}, { title: 5 }, { options: { title: 'x', body: [1] } }]) {
      const r = await rig.invoke('main', 'plugin:notification|notify', args);
      assert.equal(r.ok, false, JSON.stringify(args));
      assert.match(r.error, /^invalid args/);
    }
    assert.equal(rig.notifications().length, before);
  });

  test('open_url opens web, mail and phone links with xdg-open and refuses the rest', async () => {
    const allowed = ['https://127.0.0.1/a?b=c&d', 'http://127.0.0.1:9/', 'mailto:someone@example.invalid', 'tel:+10000'];
    for (const url of allowed) {
      assert.deepEqual(await rig.invoke('main', 'plugin:opener|open_url', { url }), { ok: true, value: null }, url);
    }
    for (const url of ['file:///etc/passwd', 'ftp://127.0.0.1/', 'javascript:alert(1)', '-https://x', '']) {
      assert.deepEqual(await rig.invoke('main', 'plugin:opener|open_url', { url }),
        { ok: false, error: `Not allowed to open url ${url}`, status: 400 }, url);
    }
    // Each allowed URL reached the opener as one argument, and nothing
    // else did. The openers run side by side, so their lines come in any order.
    await rig.waitFor(() => rig.opened().length >= allowed.length, { what: 'xdg-open to be called for every allowed URL' });
    assert.deepEqual([...(await rig.openedSettled())].sort(), [...allowed].sort());
  });

  test('link clicks: new-window and Ctrl clicks go to the opener, handled clicks do not', async () => {
    const already = rig.opened().length;
    await rig.eval('main', `
      const add = (id, href, target, handled) => {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.textContent = id;
        if (target) a.target = target;
        if (handled) a.addEventListener('click', (e) => e.preventDefault());
        a.style.cssText = 'position:fixed;left:20px;top:' + (40 + 40 * document.querySelectorAll('a.t').length) + 'px;font-size:20px;z-index:9999;background:#fff';
        a.className = 't';
        document.body.appendChild(a);
      };
      add('handled', 'https://127.0.0.1/handled', '_blank', true);
      add('blank', 'https://127.0.0.1/blank', '_blank', false);
      add('ctrl', 'https://127.0.0.1/ctrl', '', false);
      add('mail', 'mailto:x@example.invalid', '_blank', false);
      return true;
    `);
    const xid = (await rig.window('main')).xid;
    await rig.xdotool('windowactivate', '--sync', String(xid));
    const click = async (id, modifier) => {
      const r = await rig.eval('main', `const b = document.getElementById(${JSON.stringify(id)}).getBoundingClientRect();
        return { x: Math.round(b.left + 5), y: Math.round(b.top + b.height / 2) };`);
      const keys = modifier ? ['keydown', modifier] : [];
      const up = modifier ? ['keyup', modifier] : [];
      await rig.xdotool('mousemove', '--window', String(xid), String(r.x), String(r.y), ...keys, 'click', '1', ...up);
    };
    // Each click's link reaches the opener before the next click: the
    // openers are processes of their own, and two started a moment apart
    // write their lines in either order.
    const opens = async (id, modifier, url) => {
      await click(id, modifier);
      await rig.waitFor(() => rig.opened().slice(already).includes(url), { what: `the ${id} click to reach xdg-open` });
    };
    await click('handled');
    await opens('blank', null, 'https://127.0.0.1/blank');
    await opens('ctrl', 'ctrl', 'https://127.0.0.1/ctrl');
    await opens('mail', null, 'mailto:x@example.invalid');
    // Had the handled click gone to the opener, its opener would have
    // started before the next click's: once none runs, its line would be there.
    assert.deepEqual((await rig.openedSettled()).slice(already),
      ['https://127.0.0.1/blank', 'https://127.0.0.1/ctrl', 'mailto:x@example.invalid']);
    // The page stayed where it was.
    assert.equal(await rig.eval('main', 'return location.href'), 'app://localhost/index.html');
  });

  test('reveal_item_in_dir is refused politely', async () => {
    const r = await rig.invoke('main', 'plugin:opener|reveal_item_in_dir', { path: '/tmp' });
    assert.equal(r.ok, false);
    assert.match(r.error, /not supported/);
  });

  test('the updater finds nothing and never downloads', async () => {
    assert.deepEqual(await rig.invoke('main', 'plugin:updater|check'), { ok: true, value: null });
    for (const cmd of ['download', 'install', 'download_and_install']) {
      assert.deepEqual(await rig.invoke('main', `plugin:updater|${cmd}`),
        { ok: false, error: 'no update source is configured', status: 400 });
    }
  });

  test('the store keeps values in its file and refuses paths', async () => {
    const call = (cmd, args) => rig.invoke('main', `plugin:store|${cmd}`, args);
    assert.deepEqual(await call('load', { path: 'e2e.json' }), { ok: true, value: 'e2e.json' });
    assert.deepEqual(await call('set', { rid: 'e2e.json', key: 'k', value: { n: [1, 2] } }), { ok: true, value: null });
    assert.deepEqual(await call('get', { rid: 'e2e.json', key: 'k' }), { ok: true, value: { n: [1, 2] } });
    assert.deepEqual(await call('length', { rid: 'e2e.json' }), { ok: true, value: 1 });
    assert.deepEqual(readStore(rig, 'e2e.json'), { k: { n: [1, 2] } });
    for (const rid of ['../escape.json', '/tmp/x.json', '..']) {
      const r = await call('set', { rid, key: 'k', value: 1 });
      assert.equal(r.ok, false, rid);
      assert.match(r.error, /^Store error: /);
    }
    assert.ok(!fs.existsSync(path.join(rig.dataHome, 'escape.json')));
    // The program's own files are not the pages' to open or write.
    for (const rid of ['workspaces.json', 'popout.json', 'widget.json', 'settings.json', 'window.json']) {
      for (const [cmd, args] of [['load', { path: rid }], ['set', { rid, key: 'accessToken', value: 'x' }], ['get', { rid, key: 'workspaces' }]]) {
        assert.deepEqual(await call(cmd, args),
          { ok: false, error: `Refused: the store file ${rid} is kept by the program`, status: 400 }, `${cmd} ${rid}`);
      }
    }
    assert.ok(!fs.existsSync(path.join(rig.dataHome, 'settings.json')));
    // Nor are its folders: a store named like the log folder would move it
    // aside at its first save.
    await rig.invoke('main', 'session_log', { line: 'before' });
    for (const rid of ['logs', 'webview']) {
      assert.deepEqual(await call('set', { rid, key: 'k', value: 1 }),
        { ok: false, error: `Refused: the store file ${rid} is kept by the program`, status: 400 }, rid);
      assert.deepEqual(await call('save', { rid }),
        { ok: false, error: `Refused: the store file ${rid} is kept by the program`, status: 400 }, rid);
    }
    assert.ok(fs.statSync(path.join(rig.appDataDir, 'logs')).isDirectory());
    assert.ok(!fs.existsSync(path.join(rig.appDataDir, 'logs.unreadable')));
    await rig.invoke('main', 'session_log', { line: 'after' });
    assert.match(rig.sessionLog(), / shell before\n.* shell after\n/s);
  });

  test('exit ends the program with the given status', async () => {
    await rig.invoke('main', 'plugin:process|exit', { code: 3 }).catch(() => {});
    assert.deepEqual(await rig.waitForExit(), { code: 3, signal: null });
  });
});

test('with a markup notification server the body is escaped', async () => {
  const rig = await startRig({ notifyCapabilities: ['body', 'body-markup'] });
  try {
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|notify', { options: { title: 'T', body: TRICKY } }),
      { ok: true, value: null });
    const [n] = rig.notifications();
    assert.equal(n.summary, 'T');
    assert.equal(n.body, 'Fish &amp; &lt;b&gt;chips&lt;/b&gt; &quot;now&quot;');
  } finally {
    await rig.stop();
  }
});

test('without a notification server notify fails with a message and the program goes on', async () => {
  const rig = await startRig({ notifyd: false });
  try {
    const r = await rig.invoke('main', 'plugin:notification|notify', { title: 'T', body: 'B' });
    assert.equal(r.ok, false);
    assert.match(r.error, /^Notification error: /);
    assert.deepEqual(await rig.invoke('main', 'plugin:notification|is_permission_granted'), { ok: true, value: true });
  } finally {
    await rig.stop();
  }
});

test('a slow notification server does not hold up other commands', async () => {
  // The server takes 5 s; a command that waited for it would take more
  // than 4.5 s, so a loaded machine has plenty of room below that.
  const rig = await startRig({ notifyDelayMs: 5000 });
  try {
    const result = await rig.eval('main', `
      const call = (cmd, args) => fetch('ipc://localhost/' + encodeURIComponent(cmd),
        { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      const t0 = performance.now();
      const notified = call('plugin:notification|notify', { title: 'slow', body: 'B' }).then(() => performance.now() - t0);
      await new Promise((r) => setTimeout(r, 200));
      const t1 = performance.now();
      await call('plugin:app|version', {});
      const other = performance.now() - t1;
      return { other, notify: await notified };
    `);
    assert.ok(result.other < 3000, `another command took ${result.other} ms while Notify was pending`);
    assert.ok(result.notify >= 4500, `notify answered after ${result.notify} ms, before the server did`);
  } finally {
    await rig.stop();
  }
});
