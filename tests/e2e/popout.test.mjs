// Pop-out windows of the real program: the limit of six, bringing an open one
// forward unchanged, the refusals, bounds in popout.json at scale 2, closing
// with the main window, and the first one on a low screen with its title.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { readStore, startRig, writeStore } from './rig.mjs';
import { workspaceRecord } from './service.mjs';
import { closeByWm, startReady, waitCommandChannel, waitMapped, waitPageLoaded, waitShown, wmClose } from './surfaces.mjs';

const conv = (n) => n.toString(16).padStart(24, '0');
// A pop-out is named by its workspace and conversation; one for a link code
// no saved workspace has names no workspace.
const labelOf = (workspaceId, c) => `popout-${workspaceId}-${c.toLowerCase()}`;
const UNSAVED = '';
const TOO_MANY = 'Too many pop-out windows are open. Close one first.';
const NOT_A_CONVERSATION = 'Refused: not a conversation of a chat link';
const BAD_THREAD = 'Refused: bad thread id';

const open = (rig, args, from = 'main') => rig.invoke(from, 'open_popout_window', args);
const popouts = async (rig) => (await rig.windows()).filter((w) => w.label.startsWith('popout-'));

async function closeAllPopouts(rig) {
  for (const w of await popouts(rig)) await closeByWm(rig, w.label);
}

describe('pop-out windows', () => {
  let rig;
  before(async () => { rig = await startReady(); });
  after(async () => { await rig?.stop(); });

  test('every malformed link code, conversation and thread id is refused with its text', async () => {
    const good = conv(1);
    const cases = [
      [{ linkCode: '', conversationId: good }, NOT_A_CONVERSATION],
      [{ linkCode: 'a'.repeat(65), conversationId: good }, NOT_A_CONVERSATION],
      [{ linkCode: 'a.b', conversationId: good }, NOT_A_CONVERSATION],
      [{ linkCode: 'a b', conversationId: good }, NOT_A_CONVERSATION],
      [{ linkCode: 'Team', conversationId: good.slice(1) }, NOT_A_CONVERSATION],
      [{ linkCode: 'Team', conversationId: good + '0' }, NOT_A_CONVERSATION],
      [{ linkCode: 'Team', conversationId: 'g'.repeat(24) }, NOT_A_CONVERSATION],
      [{ linkCode: 'a.b', conversationId: good, threadId: 'x' }, NOT_A_CONVERSATION],
      [{ linkCode: 'Team', conversationId: good, threadId: '' }, BAD_THREAD],
      [{ linkCode: 'Team', conversationId: good, threadId: conv(5) + '1' }, BAD_THREAD],
      [{ linkCode: 'Team', conversationId: good, threadId: 'z'.repeat(24) }, BAD_THREAD],
    ];
    for (const [args, text] of cases) {
      const r = await open(rig, args);
      assert.deepEqual(r, { ok: false, error: text, status: r.status }, JSON.stringify(args));
    }
    assert.equal((await popouts(rig)).length, 0);
  });

  test('six open, a seventh is refused, an open one still comes forward', async () => {
    for (let i = 1; i <= 6; i++) {
      const r = await open(rig, { linkCode: 'Team_7', conversationId: conv(i).toUpperCase(), threadId: null });
      assert.deepEqual(r, { ok: true, value: null });
    }
    assert.equal((await popouts(rig)).length, 6);
    const seventh = await open(rig, { linkCode: 'Team_7', conversationId: conv(7) });
    assert.equal(seventh.ok, false);
    assert.equal(seventh.error, TOO_MANY);
    assert.deepEqual(await open(rig, { linkCode: 'Team_7', conversationId: conv(3) }), { ok: true, value: null });
    assert.equal((await popouts(rig)).length, 6);
    await closeAllPopouts(rig);
  });

  test('requests made at the same moment never exceed six nor build one conversation twice', async () => {
    const same = await Promise.all([1, 2, 3].map(() => open(rig, { linkCode: 'Race', conversationId: conv(40) })));
    assert.deepEqual(same, [1, 2, 3].map(() => ({ ok: true, value: null })));
    assert.equal((await popouts(rig)).length, 1);
    const many = await Promise.all([41, 42, 43, 44, 45, 46, 47].map((n) => open(rig, { linkCode: 'Race', conversationId: conv(n) })));
    assert.equal(many.filter((r) => r.ok).length, 5);
    assert.deepEqual(many.filter((r) => !r.ok).map((r) => r.error), [TOO_MANY, TOO_MANY]);
    assert.equal((await popouts(rig)).length, 6);
    await closeAllPopouts(rig);
  });

  test('re-requesting an open conversation brings it forward with its size and page unchanged', async () => {
    const c = conv(20);
    const label = labelOf(UNSAVED, c);
    assert.deepEqual(await open(rig, { linkCode: 'Abc', conversationId: c }), { ok: true, value: null });
    const w = await waitShown(rig, label);
    await waitMapped(rig, w.xid);
    await waitPageLoaded(rig, label);
    const page = await rig.eval(label, 'return location.pathname + location.search');
    assert.equal(page, `/popout.html?link=Abc&conv=${c}`);

    await rig.xdotool('windowsize', String(w.xid), '700', '800');
    await rig.waitFor(async () => (await rig.xwininfo(w.xid)).width === 700, { what: 'the resize' });
    await rig.waitFor(() => {
      const b = readStore(rig, 'popout.json')[label];
      return b && b.w === 700 && b.h === 800;
    }, { what: 'the new size in popout.json' });
    await rig.xdotool('windowminimize', String(w.xid));
    await rig.waitFor(async () => /_NET_WM_STATE_HIDDEN/.test(await rig.xprop(w.xid, '_NET_WM_STATE')),
      { what: 'the pop-out to be minimized' });

    // Asked for again from the main window, which has the focus (a pop-out
    // takes the focus only from it).
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
    await rig.waitFor(async () => (await rig.eval('main', 'return document.hasFocus()')) === true,
      { what: 'the main window to have the focus' });
    const again = await open(rig, { linkCode: 'Abc', conversationId: c.toUpperCase(), threadId: conv(99), width: 400, height: 500 });
    assert.deepEqual(again, { ok: true, value: null });
    await rig.waitFor(async () => !/_NET_WM_STATE_HIDDEN/.test(await rig.xprop(w.xid, '_NET_WM_STATE')),
      { what: 'the pop-out to leave the minimized state' });
    await waitMapped(rig, w.xid);
    const info = await rig.xwininfo(w.xid);
    assert.deepEqual([info.width, info.height], [700, 800]);
    assert.equal(await rig.eval(label, 'return location.pathname + location.search'), page);
    assert.equal((await popouts(rig)).length, 1);
    // The pop-out itself is frameful, titled, and carries its label as role.
    assert.match(await rig.xprop(w.xid, 'WM_WINDOW_ROLE'), new RegExp(`"${label}"`));
    await closeAllPopouts(rig);
  });

  test('a pop-out hands the sign-out of its own workspace to the main page; other windows are refused', async () => {
    const added = await rig.invoke('main', 'add_workspace', { linkCode: 'Sig-n', name: 'Sig-n', baseUrl: 'http://127.0.0.1:9' });
    const id = added.value.id;
    const label = labelOf(id, conv(30));
    await open(rig, { linkCode: 'Sig-n', conversationId: conv(30), workspaceId: id });
    await waitShown(rig, label);
    await waitPageLoaded(rig, label);
    // The main page takes the notes itself on "shell://notes"; record what it took.
    await rig.eval('main', `window.__notesTaken = [];
      const f = window.fetch;
      window.fetch = async (u, i) => {
        const r = await f(u, i);
        if (String(u).endsWith('/take_shell_notes') && r.ok) {
          r.clone().json().then((v) => { if (Array.isArray(v)) window.__notesTaken.push(...v); }, () => {});
        }
        return r;
      };
      return true`);
    await rig.invoke('main', 'take_shell_notes');
    const other = await rig.invoke(label, 'popout_request_signout', { workspaceId: 'another-workspace' });
    assert.deepEqual(other, { ok: false, error: 'Refused: this window does not own that workspace', status: other.status });
    assert.deepEqual(await rig.invoke(label, 'popout_request_signout', { workspaceId: id }), { ok: true, value: null });
    assert.deepEqual(await rig.invoke(label, 'popout_request_signout', { workspaceId: id }), { ok: true, value: null });
    const taken = await rig.waitFor(async () => {
      const notes = await rig.eval('main', 'return window.__notesTaken');
      return notes.length > 0 && notes;
    }, { what: 'the main page to take the sign-out request' });
    for (const note of taken) assert.deepEqual(note, { kind: 'signOutRequested', id, linkCode: 'Sig-n' });
    // The main window is not granted the command at all.
    const fromMain = await rig.invoke('main', 'popout_request_signout', { workspaceId: id });
    assert.equal(fromMain.ok, false);
    assert.deepEqual(await rig.invoke('main', 'take_shell_notes'), { ok: true, value: [] });
    assert.deepEqual(await rig.invoke('main', 'remove_workspace', { id }), { ok: true, value: null });
    await closeAllPopouts(rig);
  });


  test('closing the main window closes every pop-out, each saving where it stood', async () => {
    const a = conv(50);
    const b = conv(51);
    await open(rig, { linkCode: 'Team', conversationId: a });
    await open(rig, { linkCode: 'Team', conversationId: b });
    const wa = await waitShown(rig, labelOf(UNSAVED, a));
    await waitShown(rig, labelOf(UNSAVED, b));
    await waitMapped(rig, wa.xid);
    await rig.xdotool('windowmove', String(wa.xid), '333', '222');
    await rig.waitFor(() => {
      const s = readStore(rig, 'popout.json')[labelOf(UNSAVED, a)];
      return s && s.x === 333 && s.y === 222;
    }, { what: 'the moved position in popout.json' });

    const main = await rig.window('main');
    wmClose(rig, main.xid);
    // The program may end with its main window; either way no pop-out stays.
    await rig.waitFor(async () => {
      try {
        return (await popouts(rig)).length === 0;
      } catch {
        return true;
      }
    }, { what: 'the pop-outs to close' });
    const stored = readStore(rig, 'popout.json')[labelOf(UNSAVED, a)];
    assert.equal(stored.x, 333);
    assert.equal(stored.y, 222);
    assert.equal(stored.w, 520);
    assert.equal(stored.h, 760);
  });
});

describe('pop-out bounds at scale factor 2', () => {
  let rig;
  // At scale 2 the rig's 1920x1080 screen is 960x540 logical pixels, too low
  // for a pop-out of the least height (480) at y 50 plus its title bar: the
  // window manager would push it up. The display gets a taller screen here.
  before(async () => { rig = await startReady({ screen: '1920x1600', env: { GDK_SCALE: '2' } }); });
  after(async () => { await rig?.stop(); });

  test('stored values beyond any screen are clamped, not passed on', async () => {
    const c = conv(61);
    const label = labelOf(UNSAVED, c);
    writeStore(rig, 'popout.json', { [label]: { x: 1e300, y: -1e300, w: 1e9, h: 'tall' } });
    assert.deepEqual(await open(rig, { linkCode: 'Far', conversationId: c }), { ok: true, value: null });
    const w = await waitShown(rig, label);
    await waitMapped(rig, w.xid);
    await closeByWm(rig, label);
    const stored = readStore(rig, 'popout.json')[label];
    assert.ok(Math.abs(stored.x) < 40000 && Math.abs(stored.y) < 40000, JSON.stringify(stored));
  });

  test('a pop-out moved to logical (100, 50) is stored in logical pixels and reopens there without drift', async () => {
    const c = conv(60);
    const label = labelOf(UNSAVED, c);
    assert.deepEqual(await open(rig, { linkCode: 'Scaled', conversationId: c, width: 400, height: 480 }), { ok: true, value: null });
    let w = await waitShown(rig, label);
    await waitMapped(rig, w.xid);
    // xdotool speaks physical pixels: (200, 100) is logical (100, 50).
    await rig.xdotool('windowmove', String(w.xid), '200', '100');
    await rig.waitFor(() => {
      const s = readStore(rig, 'popout.json')[label];
      return s && s.x === 100 && s.y === 50;
    }, { what: 'the logical position in popout.json' });
    await closeByWm(rig, label);
    assert.deepEqual(readStore(rig, 'popout.json')[label], { x: 100, y: 50, w: 400, h: 480 });

    for (let round = 0; round < 2; round++) {
      assert.deepEqual(await open(rig, { linkCode: 'Scaled', conversationId: c, width: 900, height: 900 }), { ok: true, value: null });
      w = await waitShown(rig, label);
      await waitMapped(rig, w.xid);
      const info = await rig.xwininfo(w.xid);
      assert.deepEqual([info.width, info.height], [800, 960], 'the inner size in physical pixels');
      await closeByWm(rig, label);
      assert.deepEqual(readStore(rig, 'popout.json')[label], { x: 100, y: 50, w: 400, h: 480 }, `after reopening ${round + 1}`);
    }
  });
});

describe('a pop-out on a low screen that no window manager arranges', () => {
  let rig;
  before(async () => {
    // No window manager: nothing but the program fits the window to the screen.
    rig = await startRig({ start: false, screen: '1280x720', wm: false });
    writeStore(rig, 'workspaces.json', { active_id: null, workspaces: [workspaceRecord('http://127.0.0.1:9', { linkCode: 'Small', name: 'Small Talk' })] });
    await rig.start();
    await waitCommandChannel(rig);
  });
  after(async () => { await rig?.stop(); });

  test('the first pop-out lies wholly on the screen and its window carries its page\'s title', async () => {
    const { id } = workspaceRecord('http://127.0.0.1:9', { linkCode: 'Small' });
    const label = labelOf(id, conv(70));
    assert.deepEqual(await open(rig, { linkCode: 'Small', conversationId: conv(70), width: 520, height: 760, workspaceId: id }), { ok: true, value: null });
    const w = await waitShown(rig, label);
    await waitMapped(rig, w.xid);
    const wmName = async () => {
      const out = await rig.xprop(w.xid, '_NET_WM_NAME');
      return JSON.parse(out.slice(out.indexOf('=') + 1).trim());
    };
    await rig.waitFor(async () => (await wmName()) === 'Small Talk \u2014 Tarnivelle', { what: 'the page\'s title on the window' });
    const box = await rig.xwininfo(w.xid);
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1280 && box.y + box.height <= 720, box.raw);
  });
});
