// What a page in a chat frame reaches on the desktop, against the build users
// get: the microphone of a real sound server, the download folder (on a
// small disk of its own, which the test build lets the test steer),
// the clipboard, and the sessions a sign-in in the mini window or a pop-out
// stores. The user's workspace "team" lives on the local chat service; a
// hostile service saved a link with the same code, first in the list, and
// plays every third-party page. Real clicks and keys come from xdotool.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { keychain } from './frame-rig.mjs';
import { startHostileRig } from './hostile-rig.mjs';

describe('a page in a chat frame and the desktop, in the build users get', { skip: !process.env.TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let h;
  let X; // "team" on the hostile service, first in the list
  let U; // the user's "team", active
  // The user's chat in the main window as it is now (the page may have
  // loaded it again since).
  const mainChat = (f) => f.kind === 'chat' && f.linkCode === 'team' && !/[?&](view|conv)=/.test(f.location);
  const userChat = () => h.svc.waitFrame(mainChat, { timeout: 30000, what: "the user's chat" });
  // A command to the user's chat, sent again when the page loaded the chat
  // anew while it was on its way.
  async function toUserChat(cmd) {
    for (let attempt = 1; ; attempt++) {
      const frame = await userChat();
      try {
        return await h.svc.command(frame.id, cmd);
      } catch (err) {
        if (attempt >= 3 || !/did not acknowledge/.test(err.message)) throw err;
      }
    }
  }

  before(async () => {
    h = await startHostileRig({
      sound: true,
      links: async (svc, evil, session) => {
        await evil.addLink({ code: 'team', name: 'Team' });
        return [
          { linkCode: 'team', name: 'Team', baseUrl: evil.origin, lastActiveAt: 1, ...(await session(evil, 'mallory', 'team')) },
          { linkCode: 'team', name: 'Team', baseUrl: svc.origin, lastActiveAt: 5, ...(await session(svc, 'ann', 'team')) },
        ];
      },
      active: { linkCode: 'team', baseUrl: (svc) => svc.origin },
    });
    [X, U] = h.saved;
    await h.chatOf(U);
  });
  after(async () => {
    await h?.stop();
  });

  const thirdParty = () => `${h.evil.customOrigin}/in/third/app/embed/chat`;

  // The user's chat frame after it followed a link to another site: the
  // third-party page in the main window's frame.
  let stray = null;
  async function strayPage() {
    if (stray && (await h.evil.frames((f) => f.id === stray.id && f.connected)).length) return stray;
    await h.evil.addLink({ code: 'third', name: 'Third' });
    const t0 = Date.now();
    await toUserChat({ do: 'navigate', url: thirdParty() });
    stray = await h.evil.waitFrame({ kind: 'chat', linkCode: 'third' }, { after: t0 });
    return stray;
  }

  // A click at the middle of the main window, where the chat frame is.
  async function clickChat() {
    const best = await h.activateMain();
    await h.rig.xdotool('mousemove', '--window', best.id, String(Math.floor(best.width / 2)), String(Math.floor(best.height / 2)), 'click', '1');
  }
  const clipboard = async () => (await h.rig.exec('xclip', ['-o', '-selection', 'clipboard'])).stdout;
  const setClipboard = (text) => h.rig.execOk('sh', ['-c', 'printf %s "$1" | xclip -selection clipboard >/dev/null 2>&1', 'sh', text]);

  test('the microphone: the workspace\'s own chat gets it; a page it navigates to, or one it embeds, gets none', async () => {
    const { svc, evil } = h;
    await evil.addLink({ code: 'third', name: 'Third' });
    const own = await toUserChat({ do: 'capture' });
    assert.equal(own.granted, true, JSON.stringify(own));
    assert.ok(own.live && own.frames > 0, `a live track that delivered samples: ${JSON.stringify(own)}`);

    // A link preview of another site inside the chat.
    const t0 = Date.now();
    await toUserChat({ do: 'embed', url: thirdParty() });
    const embedded = await evil.waitFrame({ kind: 'chat', linkCode: 'third' }, { after: t0 });
    assert.deepEqual(await evil.command(embedded.id, { do: 'capture' }), { granted: false, error: 'NotAllowedError' });

    // The chat frame follows a link to another site.
    const navigated = await strayPage();
    assert.deepEqual(await evil.command(navigated.id, { do: 'capture' }), { granted: false, error: 'NotAllowedError' });
  });

  test('downloads go into the download folder under free names, never over the user\'s files', async () => {
    const { evil } = h;
    const home = h.rig.home;
    const downloads = path.join(home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    fs.writeFileSync(path.join(downloads, 'report.txt'), 'precious');
    fs.writeFileSync(path.join(home, 'report.txt'), 'precious too');
    // What a download cut short by a crash left: it goes before the first
    // download of this run.
    const left = path.join(h.rig.cacheHome, h.rig.identifier, 'downloads', 'Xy12ab');
    fs.mkdirSync(left, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(left, 'download'), 'cut short');
    const page = await strayPage();
    // Answers that ask to be saved, under names the hostile service chooses.
    const names = ['report.txt', 'report.txt', '../../.bashrc', '.hidden'];
    for (const [i, name] of names.entries()) {
      await evil.script({
        route: 'in', key: `file${i}`, status: 200, rawBody: `from the page as ${name}`, contentType: 'application/octet-stream',
        headers: { 'Content-Disposition': `attachment; filename="${name}"` },
      });
    }
    await evil.command(page.id, { do: 'download', urls: names.map((_, i) => `${evil.customOrigin}/in/file${i}`) });
    const want = ['bashrc', 'hidden', 'report (2).txt', 'report (3).txt', 'report.txt'];
    await h.rig.waitFor(() => want.every((f) => fs.existsSync(path.join(downloads, f)) && fs.statSync(path.join(downloads, f)).size > 0), {
      what: 'the four downloads in the download folder',
    });
    assert.deepEqual(fs.readdirSync(downloads).sort(), want);
    assert.equal(fs.readFileSync(path.join(downloads, 'report.txt'), 'utf8'), 'precious');
    assert.equal(fs.readFileSync(path.join(home, 'report.txt'), 'utf8'), 'precious too');
    assert.equal(fs.readFileSync(path.join(downloads, 'report (3).txt'), 'utf8'), 'from the page as report.txt');
    assert.ok(!fs.existsSync(path.join(home, '.bashrc')) && !fs.existsSync(path.join(home, '.hidden')));
    await h.rig.waitFor(() => h.rig.notifications().filter((n) => n.summary === 'Download finished').length === 4, {
      what: 'a notification for each download',
    });
    const bodies = h.rig.notifications().filter((n) => n.summary === 'Download finished').map((n) => n.body).sort();
    assert.deepEqual(bodies, ['bashrc', 'hidden', 'report (2).txt', 'report (3).txt'].map((f) => `${f} is in Downloads`));
    assert.ok(!fs.existsSync(left), 'the folder a crash left is gone');
  });

  // Where the program has the engine write downloads on their way.
  const inFlight = () => {
    try {
      return fs.readdirSync(path.join(h.rig.cacheHome, h.rig.identifier, 'downloads'));
    } catch {
      return [];
    }
  };
  // The next download the program announces after the `seen` first ones.
  const nextAnnounced = (seen, what) => h.rig.waitFor(
    () => h.rig.notifications().slice(seen).find((n) => /^Download /.test(n.summary)), { timeout: 30000, what });
  // An answer that asks to be saved as `name`.
  const attachment = (name) => ({ 'Content-Disposition': `attachment; filename="${name}"` });
  const MiB = 1 << 20;

  test('a download never writes through a link planted under the name the engine writes to; a click on its announcement opens the folder', async () => {
    const { evil } = h;
    const downloads = path.join(h.rig.home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const notes = path.join(h.rig.home, 'notes of the user.txt');
    fs.writeFileSync(notes, "the user's notes");
    const planted = path.join(downloads, 'notes.txt.wkdownload');
    fs.symlinkSync(notes, planted);
    const before = new Set(fs.readdirSync(downloads));
    const seen = h.rig.notifications().length;
    const page = await strayPage();
    await evil.script({
      route: 'in', key: 'notes', status: 200, rawBody: 'from the page as notes.txt', contentType: 'application/octet-stream',
      headers: attachment('notes.txt'),
    });
    await evil.command(page.id, { do: 'download', urls: [`${evil.customOrigin}/in/notes`] });
    const ended = await nextAnnounced(seen, 'the download announced');
    assert.deepEqual([ended.summary, ended.body], ['Download finished', 'notes.txt is in Downloads']);
    assert.equal(fs.readFileSync(notes, 'utf8'), "the user's notes");
    assert.equal(fs.readlinkSync(planted), notes);
    assert.equal(fs.readFileSync(path.join(downloads, 'notes.txt'), 'utf8'), 'from the page as notes.txt');
    assert.deepEqual(fs.readdirSync(downloads).filter((f) => !before.has(f)), ['notes.txt']);
    assert.deepEqual(inFlight(), []);

    // The server logs a notification before the program has its id back: a
    // click that comes first is not the program's yet, and is made again.
    await h.rig.waitFor(async () => {
      if (h.rig.opened().includes(pathToFileURL(downloads).href)) return true;
      await h.rig.notificationAction(ended.id, 'default');
      return false;
    }, { interval: 500, what: 'the download folder opened' });
  });

  // A server that goes away part-way through a 20 MiB body, announced by
  // its chunks or by its length: the cut falls inside a piece of the body
  // (a chunk, when chunked), so the engine can tell the body ended early.
  // (A chunked body cut between two chunks the engine takes for a whole one,
  // as it does a body with neither: the README says so.)
  test('a download the server cuts off fails, says why and leaves nothing behind', async () => {
    const { evil } = h;
    const downloads = path.join(h.rig.home, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const before = new Set(fs.readdirSync(downloads));
    // A fresh start has the downloads' pace whole.
    await h.restart();
    stray = null;
    const page = await strayPage();
    for (const c of [{ name: 'chunked.bin', length: false }, { name: 'sized.bin', length: true }]) {
      const seen = h.rig.notifications().length;
      const key = c.name.replace('.bin', '');
      await evil.script({ route: 'in', key, status: 200, streamBytes: 20 * MiB, streamLength: c.length, cutAfter: 3 * MiB + 1000,
        headers: attachment(c.name) });
      await evil.command(page.id, { do: 'download', urls: [`${evil.customOrigin}/in/${key}`] });
      const ended = await nextAnnounced(seen, `the end of ${c.name}`);
      assert.deepEqual([ended.summary, ended.body], ['Download failed', `${c.name} was not saved: the connection ended before the whole file arrived`]);
      // Nothing was saved, so there is nothing to open.
      assert.deepEqual(ended.actions, [], `${c.name}: the actions offered`);
      const [request] = await evil.requests({ path: `/in/${key}` });
      assert.equal(request.streamed, 3 * MiB + 1000, `${c.name}: what the server sent`);
      assert.deepEqual(fs.readdirSync(downloads).filter((f) => !before.has(f)), [], c.name);
      assert.deepEqual(inFlight(), [], c.name);
    }
  });

  // The download folder as an empty disk of `size` bytes of its own, which
  // keeps a quarter of a small one free: the test build reads its size from
  // FW_TEST_DOWNLOAD_DISK and counts what the folder's files hold as used.
  // The private folder the downloads arrive in is on another disk, so each
  // finished download is copied there.
  // The download folder's disk as the test build steers it, and the room the
  // program keeps free on it.
  const DISK = 64 * MiB;
  const MARGIN = 16 * MiB;
  async function onSmallDisk(size) {
    const folder = path.join(h.rig.home, 'Small');
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(h.rig.configHome, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Small"\n');
    // A fresh start also has the downloads' pace whole.
    await h.restart({ env: { FW_TEST_DOWNLOAD_DISK: String(size) } });
    stray = null;
    return folder;
  }
  const usedOn = (folder) => fs.readdirSync(folder).reduce((n, f) => n + fs.statSync(path.join(folder, f)).size, 0);

  test('a download that would leave its disk nearly full is stopped as its data arrives and leaves nothing behind', async () => {
    const { evil } = h;
    const downloads = await onSmallDisk(DISK);
    const cases = [
      { name: 'fits.bin', bytes: 8 * MiB, length: false, kept: true },
      // Fits only once the copy before has given back the room it claimed
      // on the disk: 8 MiB written and 36 MiB to come leave 20 MiB free, a
      // claim of 8 MiB left over would leave 12.
      { name: 'fits-after.bin', bytes: 36 * MiB, length: false, kept: true },
      // No length given: only the data as it arrives tells.
      { name: 'endless.bin', bytes: 1024 * MiB, length: false, kept: false },
      { name: 'announced.bin', bytes: 1024 * MiB, length: true, kept: false },
    ];
    const kept = [];
    for (const c of cases) {
      const seen = h.rig.notifications().length;
      const page = await strayPage();
      const key = c.name.replace('.bin', '');
      await evil.script({ route: 'in', key, status: 200, streamBytes: c.bytes, streamLength: c.length, headers: attachment(c.name) });
      await evil.command(page.id, { do: 'download', urls: [`${evil.customOrigin}/in/${key}`] });
      const ended = await nextAnnounced(seen, `the end of ${c.name}`);
      if (c.kept) {
        assert.deepEqual([ended.summary, ended.body], ['Download finished', `${c.name} is in Small`]);
        assert.equal(fs.statSync(path.join(downloads, c.name)).size, c.bytes);
        kept.push(c.name);
      } else {
        assert.deepEqual([ended.summary, ended.body],
          ['Download stopped', `${c.name} was not saved: too little space would be left on the disk`]);
        // Nothing was saved, so there is nothing to open.
        assert.deepEqual(ended.actions, [], `${c.name}: the actions offered`);
        const [request] = await evil.requests({ path: `/in/${key}` });
        assert.ok(request.streamed < 64 * MiB, `${c.name}: ${request.streamed} bytes sent before the download stopped`);
      }
      assert.deepEqual(fs.readdirSync(downloads).sort(), kept.sort(), c.name);
      assert.deepEqual(inFlight(), [], c.name);
      assert.ok(DISK - usedOn(downloads) >= MARGIN, `${c.name}: ${DISK - usedOn(downloads)} bytes left free`);
    }
  });

  // Each fits on its own; together they do not. However they end, the disk
  // keeps its margin, at least one is kept, and the others are stopped.
  for (const [count, each] of [[2, 30 * MiB], [5, 17 * MiB]]) {
    test(`${count} downloads that end together into a small disk of their own leave it its margin`, async () => {
      const { evil } = h;
      const downloads = await onSmallDisk(DISK);
      assert.ok(each <= DISK - MARGIN && count * each > DISK - MARGIN);
      const seen = h.rig.notifications().length;
      const page = await strayPage();
      const endAt = Date.now() + 4000;
      const names = Array.from({ length: count }, (_, i) => `together${count}-${i + 1}.bin`);
      for (const name of names) {
        await evil.script({ route: 'in', key: name, status: 200, streamBytes: each, streamLength: true, endAt, headers: attachment(name) });
      }
      await evil.command(page.id, { do: 'download', urls: names.map((n) => `${evil.customOrigin}/in/${n}`) });
      await h.rig.waitFor(() => h.rig.notifications().slice(seen).filter((n) => /^Download /.test(n.summary)).length >= count, {
        timeout: 60000, what: `the ends of the ${count} downloads`,
      });
      const ended = h.rig.notifications().slice(seen).filter((n) => /^Download /.test(n.summary));
      const kept = fs.readdirSync(downloads).sort();
      const finished = ended.filter((n) => n.summary === 'Download finished').map((n) => n.body).sort();
      const stopped = ended.filter((n) => n.summary === 'Download stopped');
      assert.deepEqual(finished, kept.map((f) => `${f} is in Small`), 'what was announced as kept is what is there');
      assert.ok(kept.length >= 1 && kept.length * each <= DISK - MARGIN, `${kept.length} of ${count} kept`);
      assert.equal(stopped.length, count - kept.length, JSON.stringify(ended.map((n) => n.summary)));
      for (const f of kept) assert.equal(fs.statSync(path.join(downloads, f)).size, each, f);
      assert.ok(DISK - usedOn(downloads) >= MARGIN, `${DISK - usedOn(downloads)} bytes left free`);
      assert.deepEqual(inFlight(), []);
    });
  }

  test('a remote page reads and writes no clipboard; the user\'s own copy and paste work', async () => {
    const { svc, evil } = h;
    await setClipboard('what the user copied');
    const page = await strayPage();
    // No focus at all: nothing is written.
    const wrote = await evil.command(page.id, { do: 'clipboard', action: 'write', text: 'planted' });
    assert.deepEqual(wrote, { command: false, api: false });
    assert.equal(await clipboard(), 'what the user copied');
    // One click into the page, then a paste from script: nothing is read.
    await clickChat();
    const read = await evil.command(page.id, { do: 'clipboard', action: 'read' });
    assert.equal(read.pasted, null);
    assert.equal(read.api, null);

    // Back to the user's chat.
    const t0 = Date.now();
    await evil.command(page.id, { do: 'navigate', url: `${svc.origin}/in/team/app/embed/chat?theme=system&app=1` });
    await svc.waitFrame(mainChat, { after: t0 });
    stray = null;
    // The chat's copy button, clicked.
    await toUserChat({ do: 'userControl', kind: 'copy', text: 'copied by the button' });
    await clickChat();
    await h.rig.waitFor(async () => (await clipboard()) === 'copied by the button', { what: 'the copy button to copy' });
    // Ctrl+V into a field of the chat, then Ctrl+C out of it.
    await toUserChat({ do: 'userControl', kind: 'field', text: '' });
    await clickChat();
    await h.rig.xdotool('key', '--clearmodifiers', 'ctrl+v');
    await h.rig.waitFor(async () => (await toUserChat({ do: 'userState' })).value === 'copied by the button', {
      what: 'the paste into the field',
    });
    await toUserChat({ do: 'userControl', kind: 'field', text: 'typed by the user' });
    await clickChat();
    await h.rig.xdotool('key', '--clearmodifiers', 'ctrl+a', 'ctrl+c');
    await h.rig.waitFor(async () => (await clipboard()) === 'typed by the user', { what: 'Ctrl+C to copy' });
    await toUserChat({ do: 'userControl', kind: 'remove' });
  });

  test('a sign-in in the mini window and a pop-out lands on the workspace it came from', async () => {
    const { svc, evil } = h;
    const x0 = await keychain(h.rig, X.id);
    // The mini window, opened with its key, shows the user's "team".
    const t0 = Date.now();
    await h.rig.xdotool('key', '--clearmodifiers', 'ctrl+shift+l');
    const mini = await svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && /[?&]view=widget/.test(f.location) && f.createdAt >= t0,
      { timeout: 30000, what: 'the mini window\'s chat' });
    await svc.waitReceived(mini.id, 'restoreSession');
    const signedIn = await svc.command(mini.id, { do: 'signIn', username: 'ann' });
    await h.rig.waitFor(async () => (await keychain(h.rig, U.id))?.a === signedIn.accessToken, { what: "the user's new session on the user's workspace" });
    assert.deepEqual(await keychain(h.rig, X.id), x0, 'the other "team" is untouched');

    // A conversation of the user's chat in a window of its own.
    const t1 = Date.now();
    await toUserChat({ do: 'openWindow' });
    const popout = await svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'team' && /[?&]conv=/.test(f.location) && f.createdAt >= t1,
      { timeout: 30000, what: 'the pop-out\'s chat on the user\'s service' });
    const restore = await svc.waitReceived(popout.id, 'restoreSession');
    assert.equal(restore.data.payload.accessToken, signedIn.accessToken);
    assert.equal((await evil.frames((f) => /[?&]conv=/.test(f.location))).length, 0, 'nothing went to the other service');
  });
});
