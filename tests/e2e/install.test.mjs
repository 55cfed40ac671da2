// The installed program on the desktop: the build's own install rules put it
// into a temporary prefix, the freedesktop tools read its desktop entry and
// metainfo file, and `gio open` (what a browser does with a clicked link)
// starts it or hands the link to the running one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LAYOUT } from '../package/layout.mjs';
import { fatalError, startRig, TV_BIN, TV_TOOLS } from './rig.mjs';

const TV_BUILD = process.env.TV_BUILD ? path.resolve(process.env.TV_BUILD) : path.resolve(TV_BIN, '../..');
const CMAKE = process.env.TV_CMAKE ?? 'cmake';
const REAPER = path.join(TV_TOOLS, 'reap_launch');
const EVENT = 'deep-link://new-url';
const LINK = 'murvel://chat/abcd';

// Every file and folder below `dir`.
function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? [full, ...walk(full)] : [full];
  });
}

// The keys of the entry's [Desktop Entry] group.
function readEntry(file) {
  const keys = {};
  let inGroup = false;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (/^\[.*\]$/.test(line)) inGroup = line === '[Desktop Entry]';
    else if (inGroup && line.includes('=')) keys[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return keys;
}

describe('the installed program', () => {
  let rig;
  let prefix;
  let entry;
  let launches = 0;
  let primary; // the launcher that started the running program
  let primaryPid;

  before(async () => {
    rig = await startRig({ start: false });
    // Characters a shell would act on: the entry must quote the program's path.
    prefix = path.join(rig.dir, 'prefix$(x)`y`');
    await rig.execOk(CMAKE, ['--install', TV_BUILD, '--prefix', prefix], { timeout: 60000 });
    entry = path.join(prefix, 'share/applications/Tarnivelle.desktop');
    // The prefix first, as an installed package's folder would be; the
    // rig's XDG_DATA_HOME and XDG_CONFIG_HOME are empty folders of its own.
    rig.env.XDG_DATA_DIRS = `${path.join(prefix, 'share')}:/usr/local/share:/usr/share`;
  });
  after(async () => {
    await rig?.stop();
  });

  // `gio open <url>` under the reaper. `done` resolves once the launcher and
  // all it left behind have ended, with each ended process as {pid, code,
  // name}. Its time-out starts when a test first asks for it: the program
  // the first launch starts runs on through several tests.
  function gioOpen(url, env = {}) {
    launches += 1;
    const rec = rig.spawn(`gio-open-${launches}`, REAPER, ['gio', 'open', url], { env });
    rec.ended = () => [...rec.stdout.matchAll(/^exit (\d+) (\d+) (\S+)$/gm)]
      .map((m) => ({ pid: Number(m[1]), code: Number(m[2]), name: m[3] }));
    const finished = () => /^done$/m.test(rec.stdout);
    let done = null;
    Object.defineProperty(rec, 'done', {
      get: () => (done ??= rig.waitFor(() => {
        // Its last lines may still be on their way when it has exited.
        if (rec.outputEnded && !finished()) throw fatalError(`the reaper failed: ${rec.stderr.slice(-2000)}`);
        return finished();
      }, { timeout: 20000, what: `gio open ${url} and what it started to end` }).then(() => rec.ended())),
    });
    return rec;
  }

  async function mainXid() {
    return (await rig.window('main')).xid;
  }

  async function wmClass() {
    const text = await rig.xprop(await mainXid(), 'WM_CLASS');
    const m = text.match(/= "([^"]*)", "([^"]*)"/);
    assert.ok(m, text);
    return { instance: m[1], class: m[2] };
  }

  test('installs exactly its layout, nothing writable by others, no set-uid file', () => {
    const files = walk(prefix);
    assert.deepEqual(files.filter((f) => !fs.statSync(f).isDirectory()).map((f) => path.relative(prefix, f)).sort(),
      LAYOUT);
    for (const f of [prefix, ...files]) {
      const mode = fs.statSync(f).mode;
      assert.equal(mode & 0o022, 0, `${f} is writable by group or others (${mode.toString(8)})`);
      assert.equal(mode & 0o6000, 0, `${f} is set-uid or set-gid`);
    }
    assert.equal(fs.statSync(path.join(prefix, 'bin/tarnivelle')).mode & 0o777, 0o755);
  });

  test('the desktop entry and the metainfo file validate', async () => {
    const d = await rig.exec('desktop-file-validate', [entry]);
    assert.deepEqual([d.code, d.stdout + d.stderr], [0, ''], 'desktop-file-validate');
    const metainfo = path.join(prefix, 'share/metainfo/com.tarnivelle.desktop.metainfo.xml');
    const a = await rig.exec('appstreamcli', ['validate', '--pedantic', '--no-net', metainfo]);
    assert.equal(a.code, 0, a.stdout + a.stderr);
    assert.match(fs.readFileSync(metainfo, 'utf8'), /<release version="1\.2\.0"/);
    const keys = readEntry(entry);
    assert.equal(keys.Name, 'Tarnivelle');
    assert.equal(keys.Comment, 'Tarnivelle Desktop App');
    assert.equal(keys.MimeType, 'x-scheme-handler/murvel;x-scheme-handler/tarnivelle;');
    assert.equal(keys.Terminal, 'false');
    assert.ok(fs.existsSync(path.join(prefix, `share/icons/hicolor/128x128/apps/${keys.Icon}.png`)), keys.Icon);
  });

  test('after update-desktop-database the entry handles both schemes', async () => {
    await rig.execOk('update-desktop-database', [path.join(prefix, 'share/applications')]);
    for (const scheme of ['murvel', 'tarnivelle']) {
      const out = await rig.execOk('xdg-mime', ['query', 'default', `x-scheme-handler/${scheme}`]);
      assert.equal(out.trim(), 'Tarnivelle.desktop', scheme);
    }
  });

  test('with none running, gio open starts the installed program, whose page gets the link at start', async () => {
    primary = gioOpen(LINK, { TARNIVELLE_TEST_HOOK: rig.hookPath });
    await rig.waitReady();
    assert.deepEqual(await rig.invoke('main', 'plugin:deep-link|get_current'), { ok: true, value: [LINK] });
    // The launcher itself has ended, well; the program it started runs on,
    // and it is the installed one.
    await rig.waitFor(() => primary.ended().some((p) => p.name === 'gio'), { what: 'gio open to end' });
    assert.deepEqual(primary.ended().map((p) => [p.name, p.code]), [['gio', 0]]);
    const owner = await rig.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
      'com.tarnivelle.desktop.SingleInstance']);
    primaryPid = Number(owner.match(/uint32 (\d+)/)[1]);
    assert.equal(fs.readlinkSync(`/proc/${primaryPid}/exe`), path.join(prefix, 'bin/tarnivelle'));
  });

  test("the main window's WM_CLASS is the entry's StartupWMClass", async () => {
    assert.equal((await wmClass()).class, readEntry(entry).StartupWMClass);
  });

  test('with the program running, gio open hands the link over, raises the main window and ends with 0', async () => {
    const xid = await mainXid();
    await rig.listen('main', EVENT);
    await rig.xdotool('windowminimize', '--sync', String(xid));
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState !== 'IsViewable', { what: 'the main window to minimize' });

    const ended = await gioOpen(LINK).done;
    assert.deepEqual(ended.map((p) => [p.name, p.code]).sort(), [['gio', 0], ['tarnivelle', 0]]);
    await rig.waitFor(async () => (await rig.events('main', EVENT)).length === 1, { what: `${EVENT}` });
    assert.deepEqual(await rig.events('main', EVENT), [[LINK]]);
    await rig.waitFor(async () => (await rig.xwininfo(xid)).mapState === 'IsViewable', { what: 'the main window to show' });
    await rig.waitFor(async () => (await rig.activeWindow()) === xid, { what: 'the main window to have the focus' });
  });

  // %u hands the link over as one argument, never through a shell: only the
  // deep-link rule decides what becomes of it.
  const odd = [
    { name: 'shell characters', url: "murvel://chat/x';touch${IFS}pwned;'$(touch${IFS}pwned)`touch${IFS}pwned`|touch&&echo>pwned", delivered: true },
    { name: 'a blank', url: 'murvel://chat/a b;touch pwned', delivered: false },
  ];
  for (const c of odd) {
    test(`a link with ${c.name} ${c.delivered ? 'reaches the page unchanged' : 'is no deep link'}; nothing runs it`, async () => {
      const before = (await rig.events('main', EVENT)).length;
      const ended = await gioOpen(c.url).done;
      assert.deepEqual(ended.map((p) => [p.name, p.code]).sort(), [['gio', 0], ['tarnivelle', 0]]);
      // The later launch has ended, so its hand-over is done: an event it
      // caused is queued already, and a probe link sent after it comes last.
      await gioOpen('murvel://probe').done;
      const events = await rig.waitFor(async () => {
        const e = await rig.events('main', EVENT);
        return e.at(-1)?.[0] === 'murvel://probe' && e;
      }, { what: 'the probe link' });
      assert.deepEqual(events.slice(before, -1), c.delivered ? [[c.url]] : []);
      assert.ok(!fs.existsSync(path.join(rig.home, 'pwned')), 'a shell ran part of the link');
    });
  }

  test('started under another name, its windows still carry the entry class', async () => {
    process.kill(primaryPid, 'SIGTERM');
    await primary.done;
    rig.hook?.close();
    rig.hook = null;
    fs.rmSync(rig.hookPath, { force: true });
    const renamed = path.join(rig.dir, 'chat-client');
    fs.symlinkSync(path.join(prefix, 'bin/tarnivelle'), renamed);
    rig.spawn('renamed', renamed, [], { env: { TARNIVELLE_TEST_HOOK: rig.hookPath } });
    await rig.waitReady();
    assert.deepEqual(await wmClass(), { instance: 'tarnivelle', class: readEntry(entry).StartupWMClass });
  });
});
