// The program against a hostile frame, odd command calls, planted links,
// damaged and oversized input, a dead web process and a keychain that is
// locked or gone: it keeps its own page, answers with clear errors, keeps
// private data private and loses nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

import { TV_TOOLS, startRig } from './rig.mjs';

const BUS_NAME = 'com.tarnivelle.desktop.SingleInstance';
const OBJECT_PATH = '/com/tarnivelle/desktop/SingleInstance';

// The hostile frame: a link that targets the top, a script that moves the
// top from a click handler, a mailto link to the top and a new window.
function framePage(port) {
  const at = (top) => `position:absolute;left:0;top:${top}px;width:400px;height:50px;display:block;font-size:20px`;
  return `<!doctype html><html><body style="margin:0">
    <a id="top" target="_top" href="http://127.0.0.1:${port}/evil-link.html" style="${at(0)}">top link</a>
    <button id="script" style="${at(60)}" onclick="top.location = 'http://127.0.0.1:${port}/evil-script.html'">script</button>
    <a id="mail" target="_top" href="mailto:someone@example.invalid" style="${at(120)}">mail</a>
    <button id="open" style="${at(180)}" onclick="window.open('http://127.0.0.1:${port}/evil-window.html')">open</button>
  </body></html>`;
}

const mode = (p) => fs.statSync(p).mode & 0o777;

describe('hardening of the test build', () => {
  let rig;
  let server;
  let port;
  const requested = [];
  const victim = () => path.join(rig.dir, 'victim');
  const logsDir = () => path.join(rig.appDataDir, 'logs');

  before(async () => {
    server = http.createServer((req, res) => {
      requested.push(req.url);
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(req.url === '/frame.html' ? framePage(port) : '<p>remote page</p>');
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
    rig = await startRig({ start: false });
    // Links planted where the program writes, and folders left open by an
    // older version: set up before the first start.
    fs.writeFileSync(victim(), 'precious');
    fs.chmodSync(victim(), 0o644);
    fs.mkdirSync(logsDir(), { recursive: true, mode: 0o755 });
    fs.chmodSync(rig.appDataDir, 0o755);
    fs.symlinkSync(victim(), path.join(logsDir(), 'session.log'));
    fs.symlinkSync(victim(), path.join(rig.appDataDir, 'workspaces.json.tmp'));
    fs.mkdirSync(path.join(rig.configHome, 'autostart'), { recursive: true });
    fs.symlinkSync(victim(), path.join(rig.configHome, 'autostart', 'tarnivelle.desktop'));
    // A settings file nested far too deep for any reader that recurses.
    fs.writeFileSync(path.join(rig.appDataDir, 'settings.json'), `{"a":${'['.repeat(500000)}${']'.repeat(500000)}}`);
    await rig.start();
  });

  after(async () => {
    await rig?.stop();
    server?.close();
  });

  test('the data and cache folders are the user\'s alone', async () => {
    await rig.eval('main', "localStorage.setItem('k', 'v'); return true");
    assert.equal(mode(rig.appDataDir), 0o700);
    assert.equal(mode(path.join(rig.cacheHome, 'com.tarnivelle.desktop')), 0o700);
  });

  test('saves, the session log and the autostart entry never write through a planted link', async () => {
    const added = await rig.invoke('main', 'add_workspace', { linkCode: 'alpha', name: 'Alpha', baseUrl: 'https://chat.example' });
    assert.equal(added.ok, true, JSON.stringify(added));
    assert.ok(!fs.lstatSync(path.join(rig.appDataDir, 'workspaces.json')).isSymbolicLink());
    assert.equal((await rig.invoke('main', 'session_log', { line: 'a line' })).ok, true);
    const autostart = await rig.invoke('main', 'autostart_set', { on: true });
    assert.equal(autostart.ok, false);
    assert.match(autostart.error, /symbolic links/);
    assert.equal(fs.readFileSync(victim(), 'utf8'), 'precious');
    assert.equal(mode(victim()), 0o644, 'no other file changes its mode');
  });

  test('a settings file nested too deep starts the program, and is kept aside', async () => {
    // The program is up (before() waited for its page) despite the file.
    const set = await rig.invoke('main', 'quick_switcher_set', { accelerator: 'Ctrl+Shift+K' });
    assert.equal(set.ok, true, JSON.stringify(set));
    assert.ok(fs.existsSync(path.join(rig.appDataDir, 'settings.json.unreadable')));
    assert.ok(JSON.parse(fs.readFileSync(path.join(rig.appDataDir, 'settings.json'), 'utf8')));
  });

  test('command bodies of every kind are read or refused with 400', async () => {
    const outcomes = await rig.eval('main', `
      const call = async (body, extra = {}) => {
        try {
          const r = await fetch('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body, ...extra });
          return r.status + ' ' + await r.text();
        } catch (e) { return 'failed ' + e.name; }
      };
      const form = new FormData();
      form.append('file', new File(['x'], 'a.txt'));
      const stream = new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode('{}')); c.close(); } });
      const xhr = await new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('POST', 'ipc://localhost/plugin%3Aapp%7Cversion');
        x.onload = () => resolve(x.status + ' ' + x.responseText);
        x.onerror = () => resolve('xhr failed');
        x.send(new Blob(['{}'], { type: 'application/json' }));
      });
      return {
        blob: await call(new Blob(['{}'], { type: 'application/json' })),
        form: await call(form),
        stream: await call(stream, { duplex: 'half' }),
        request: await fetch(new Request('ipc://localhost/plugin%3Aapp%7Cversion', { method: 'POST', body: new Blob(['{}']) }))
          .then((r) => String(r.status)),
        xhr,
      };
    `);
    assert.deepEqual(outcomes, {
      blob: '200 "1.2.0"',
      form: '400 "the request body could not be read"',
      stream: '200 "1.2.0"',
      request: '200',
      xhr: '200 "1.2.0"',
    });
  });

  test('deep JSON and names that are not UTF-8 are refused with a plain text', async () => {
    const replies = await rig.eval('main', `
      const send = async (name, body) => {
        const r = await fetch('ipc://localhost/' + name, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        return r.status + ' ' + await r.text();
      };
      const deep = '{"rid":"x.json","key":"k","value":' + '['.repeat(200000) + ']'.repeat(200000) + '}';
      return [await send('plugin%3Astore%7Cset', deep), await send('session_log', '{"line":"a","ignored":' + '{"a":'.repeat(100000) + '1' + '}'.repeat(100000) + '}'),
        await send('%FF%FE', '{}')];
    `);
    assert.deepEqual(replies, [
      '400 "the arguments are nested deeper than 64 levels"',
      '400 "the arguments are nested deeper than 64 levels"',
      '400 "invalid command name"',
    ]);
  });

  test('a failed save answers the failure and changes nothing', async () => {
    const blocker = path.join(rig.appDataDir, 'workspaces.json.tmp');
    fs.rmSync(blocker, { force: true });
    fs.mkdirSync(path.join(blocker, 'x'), { recursive: true });
    const before = fs.readFileSync(path.join(rig.appDataDir, 'workspaces.json'), 'utf8');
    const added = await rig.invoke('main', 'add_workspace', { linkCode: 'beta', name: 'Beta', baseUrl: 'https://chat.example' });
    assert.deepEqual(added, { ok: false, error: 'cannot save workspaces.json: File exists', status: 400 });
    const list = await rig.invoke('main', 'get_workspaces');
    assert.deepEqual(list.value.workspaces.map((w) => w.linkCode), ['alpha']);
    assert.equal(fs.readFileSync(path.join(rig.appDataDir, 'workspaces.json'), 'utf8'), before);
    fs.rmSync(blocker, { recursive: true });
  });

  test('page log lines that look like tokens are not written', async () => {
    for (const line of ['hex 9f86d081884c7d659a2feaa0c55ad015', 'b64 Xq3_vB9-kLm2Pz7wYt4R', 'plain marker-line']) {
      assert.equal((await rig.invoke('main', 'session_log', { line })).ok, true);
    }
    await rig.waitForLog(/shell plain marker-line/);
    assert.doesNotMatch(rig.sessionLog(), /9f86d081|Xq3_vB9/);
  });

  test('a chat frame cannot take the main window', async () => {
    await rig.eval('main', `
      window.__kept = 'the same document';
      const f = document.createElement('iframe');
      f.id = 'hostile';
      f.src = 'http://127.0.0.1:${port}/frame.html';
      f.style.cssText = 'position:fixed;left:0;top:0;width:420px;height:260px;z-index:99999;border:0;background:#fff';
      document.body.appendChild(f);
      await new Promise((resolve) => f.addEventListener('load', resolve, { once: true }));
      return true;
    `);
    const xid = (await rig.window('main')).xid;
    await rig.xdotool('windowactivate', '--sync', String(xid));
    const windowsBefore = (await rig.windows()).length;
    const openedBefore = rig.opened().length;
    // One click at a time, each waiting for what it leads to: a click that
    // starts a navigation of the top document before the one before it was
    // decided would cancel that one in the engine, whatever the program does.
    const click = (y) => rig.xdotool('mousemove', '--window', String(xid), '100', String(y), 'click', '1');
    const openedSince = () => rig.opened().slice(openedBefore);
    // The followed link and the mail address go to the desktop; the script's
    // navigation of the top document is refused and logged.
    await click(25);
    await rig.waitFor(() => openedSince().includes(`http://127.0.0.1:${port}/evil-link.html`),
      { what: 'the followed link to reach xdg-open' });
    const refusals = () => (rig.stderr() + rig.stdout())
      .split('\n').filter((l) => l.includes("refused to show a page other than the application's in main")).length;
    const refusedBefore = refusals();
    await click(85);
    await rig.waitFor(() => refusals() > refusedBefore, { what: "the script's navigation to be refused" });
    await click(145);
    await rig.waitFor(() => openedSince().includes('mailto:someone@example.invalid'),
      { what: 'the mail address to reach xdg-open' });
    await click(205);
    // Let every navigation the clicks started settle with a round trip.
    await rig.invoke('main', 'plugin:app|version');
    assert.equal(await rig.eval('main', 'return location.href + " " + window.__kept'),
      'app://localhost/index.html the same document');
    assert.equal((await rig.windows()).length, windowsBefore, 'no window was opened');
    await rig.eval('main', "document.getElementById('hostile').remove(); return true");
  });

  test('a huge command line from another bus client is refused and the program stays responsive', async () => {
    const r = await rig.execOk(path.join(TV_TOOLS, 'bus_flood'), [BUS_NAME, OBJECT_PATH, String(30 * 1024 * 1024)], { timeout: 60000 });
    assert.match(r, /Refused: an argument is longer than 65536 bytes/);
    assert.deepEqual(await rig.invoke('main', 'plugin:app|version'), { ok: true, value: '1.2.0' });
  });

  test('a notification of megabytes reaches the desktop cut, its title one clean line', async () => {
    const big = 'x'.repeat(3 * 1024 * 1024);
    assert.equal((await rig.invoke('main', 'notify', { title: `\u202E${big}`, body: big })).ok, true);
    const shown = await rig.waitFor(() => rig.notifications().find((n) => n.summary?.startsWith(big.slice(0, 16))), {
      what: 'the notification to reach the desktop',
    });
    assert.equal(shown.summary, 'x'.repeat(80), 'cleaned and cut as the tray\'s labels');
    assert.equal(Buffer.byteLength(shown.body), 16 * 1024);
  });

  test('a dead web process comes back with its page', async () => {
    const pid = rig.program.child.pid;
    const ps = await rig.execOk('ps', ['-o', 'pid=,comm=', '--ppid', String(pid)]);
    const web = ps.split('\n').filter((l) => /WebKitWebProces/.test(l)).map((l) => Number(l.trim().split(/\s+/)[0]));
    assert.ok(web.length > 0, ps);
    await rig.eval('main', "window.__before = 'old page'; return true");
    for (const p of web) process.kill(p, 'SIGKILL');
    await rig.waitForOutput(/the web process of main crashed; reloading its page in \d+ ms/);
    await rig.waitReady();
    assert.equal(await rig.eval('main', 'return String(window.__before)'), 'undefined', 'a fresh page');
    assert.deepEqual(await rig.invoke('main', 'plugin:app|version'), { ok: true, value: '1.2.0' });
  });

  test('the keychain tells the truth: locked is not missing, gone is held in memory', async () => {
    const signedIn = await rig.invoke('main', 'login_success', {
      linkCode: 'alpha', userId: 'u1', username: 'ann', accessToken: 'secret-access', refreshToken: 'secret-refresh',
    });
    assert.equal(signedIn.ok, true, JSON.stringify(signedIn));
    const id = signedIn.value.id;
    const search = async () => rig.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets',
      '--object-path', '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.SearchItems',
      `{'service': 'com.tarnivelle.desktop', 'account': 'ws:${id}'}`]);
    // Lock every collection, then start afresh so the token must be read.
    const collections = (await rig.execOk('gdbus', ['introspect', '--session', '--dest', 'org.freedesktop.secrets',
      '--object-path', '/org/freedesktop/secrets/collection'])).match(/node [^/\s]\S*/g).map((n) => `'/org/freedesktop/secrets/collection/${n.slice(5)}'`);
    await rig.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path',
      '/org/freedesktop/secrets', '--method', 'org.freedesktop.Secret.Service.Lock', `[${collections.join(', ')}]`]);
    const logBefore = rig.sessionLog().length;
    await rig.restart();
    const list = await rig.invoke('main', 'get_workspaces');
    assert.equal(list.value.workspaces[0].accessToken, null);
    await rig.waitForLog(/keychain read failed: the keychain is locked/);
    assert.equal((await rig.invoke('main', 'set_workspace_muted', { id, muted: true })).ok, true);
    assert.match(await search(), /\(@ao \[\], \[objectpath '[^']+'\]\)/, 'the locked entry is still there');
    assert.doesNotMatch(rig.sessionLog().slice(logBefore), /keychain entry cleared/);

    // With the keychain gone, a sign-in holds its tokens in memory until a
    // keychain takes them, and the main page is told why: the keychain is
    // not there (or the one the bus starts in its place is locked); it does
    // not fall silent.
    rig.keyring.child.kill('SIGKILL');
    await rig.keyring.exit;
    await rig.listen('main', 'shell://keychain-state');
    const again = await rig.invoke('main', 'login_success', { linkCode: 'alpha', userId: 'u1', username: 'ann', accessToken: 'new-access' });
    assert.equal(again.ok, true, JSON.stringify(again));
    await rig.waitForLog(/keychain write not made, held in memory until it is: /);
    const told = await rig.waitFor(async () => (await rig.events('main', 'shell://keychain-state')).at(-1), {
      what: 'the keychain-state event',
    });
    assert.ok(['absent', 'locked'].includes(told.signIns), JSON.stringify(told));
    assert.doesNotMatch(fs.readFileSync(path.join(rig.appDataDir, 'workspaces.json'), 'utf8'), /new-access/);
  });
});
