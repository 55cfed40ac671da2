// A switch and a removal as the user sees them, in the build users get: the
// main window's frames read off the screen (tests/tools/first_frames) while
// a key switches and the remove-link dialog removes, and what typing reaches
// afterwards. The chats of the local chat service take a while with the
// session they are handed (as a chat that checks it with its service first
// does), and draw themselves signed out until they have it: none may be seen
// before it has its session, nor one without its rail, nor the content
// column blank for longer than the loading view's delay.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';

import { TV_TOOLS, startRig } from './rig.mjs';
import { startService } from './service.mjs';

const TV_USER_BIN = process.env.TV_USER_BIN ? path.resolve(process.env.TV_USER_BIN) : '';

// How long a chat takes with the session it is handed.
const RESTORE_MS = 700;
// The loading view's delay, and what a loaded machine may add to it before
// the view is drawn and read off the screen.
const LOADING_VIEW_DELAY_MS = 250;
const DRAWING_SLACK_MS = 300;

// Read off the main window (1200 × 800): the third tile of the chat's rail,
// the unread badge of the chat's first conversation, and the middle, where
// the loading view has the workspace's badge.
const POINTS = [[31, 174], [254, 107], [600, 400]].map(([x, y]) => `${x / 1199},${y / 799}`).join(';');
// The content column with nothing in it.
const BLANK = [246, 244, 239];
const near = (sample, colour, by = 4) => sample.every((v, i) => Math.abs(v - colour[i]) <= by);

// What a reading shows: a chat with its session and rail, the loading view,
// the blank content column, a modal dialog over the chat, or anything else
// (a chat signed out, one without its rail).
function kindOf([rail, badge, middle]) {
  if (badge[0] > 180 && badge[1] < 140 && rail.every((v) => v < 200)) return 'chat';
  if (near(rail, BLANK) && near(badge, BLANK)) return near(middle, BLANK) ? 'blank' : 'loading';
  if (badge[0] > badge[1] + 40 && badge[0] < 170 && rail.every((v) => v < 120)) return 'dialog';
  return 'other';
}

// Readings of the main window from the moment `act` starts until the chat
// shown after it has been read a few times in a row.
async function capture(rig, what, act) {
  const ff = rig.spawn(`first_frames-${what.replace(/\W+/g, '-')}`, path.join(TV_TOOLS, 'first_frames'),
    ['--role', 'main', '--points', POINTS, '--duration', '60000', '--interval', '10']);
  const frames = () => ff.stdout.split('\n').slice(0, -1).filter((l) => l.startsWith('{"t"')).map((l) => JSON.parse(l));
  let from = 0;
  const kinds = () => frames().slice(from).map((f) => kindOf(f.samples));
  try {
    await rig.waitFor(() => kinds().slice(-3).length === 3 && kinds().slice(-3).every((k) => k === 'chat'),
      { timeout: 30000, what: `${what}: the chat before` });
    from = frames().length;
    await act(kinds);
    await rig.waitFor(() => {
      const k = kinds();
      const left = k.findIndex((x) => x !== 'chat' && x !== 'dialog');
      return left >= 0 && k.length - left > 8 && k.slice(-8).every((x) => x === 'chat');
    }, { timeout: 30000, what: `${what}: the next chat on screen` });
  } finally {
    ff.child.kill('SIGTERM');
    await ff.exit;
    await ff.closed;
  }
  return frames().slice(from);
}

// From the first reading that is not the chat left (or a dialog over it):
// only the loading view, the blank content column for no longer than the
// loading view's delay, and the next chat, whole.
function judge(frames, what) {
  const read = frames.map((f) => ({ t: f.t, kind: kindOf(f.samples), samples: f.samples }));
  assert.deepEqual([frames[0].width, frames[0].height], [1200, 800], `${what}: the window's size the points are for`);
  const from = read.findIndex((r) => r.kind !== 'chat' && r.kind !== 'dialog');
  const shown = read.slice(from);
  const told = JSON.stringify(shown.map((r) => `${r.t} ${r.kind}`));
  assert.ok(from >= 0 && shown.some((r) => r.kind === 'blank' || r.kind === 'loading'), `${what}: the chat left went off the screen: ${told}`);
  // A reading made while the window was being redrawn can mix two states.
  const odd = shown.filter((r) => r.kind === 'other' || r.kind === 'dialog');
  assert.ok(odd.length <= 1, `${what}: neither a chat without its session or its rail nor anything else: ${JSON.stringify(odd)}`);
  for (let i = 0; i < shown.length; i++) {
    if (shown[i].kind !== 'blank' || (i > 0 && shown[i - 1].kind === 'blank')) continue;
    let end = i;
    while (end < shown.length && shown[end].kind === 'blank') end++;
    const lasted = (shown[end]?.t ?? Infinity) - shown[i].t;
    assert.ok(lasted <= LOADING_VIEW_DELAY_MS + DRAWING_SLACK_MS, `${what}: blank for ${lasted} ms: ${told}`);
  }
  assert.equal(shown.at(-1).kind, 'chat', `${what}: the next chat`);
}

describe('a switch and a removal as the user sees them', { skip: !TV_USER_BIN && 'TV_USER_BIN is not set' }, () => {
  let rig;
  let svc;
  let program;
  let saved;
  let windowId;

  const stored = () => JSON.parse(fs.readFileSync(path.join(rig.appDataDir, 'workspaces.json'), 'utf8'));
  // The chat of `code` the main window shows now, once it has its session.
  const chatWithSession = async (code, after) => {
    const frame = await svc.waitFrame({ kind: 'chat', linkCode: code, location: /^(?!.*[?&]view=widget)/ }, { after, timeout: 30000 });
    await rig.waitFor(async () => (await svc.frameState(frame.id))?.session, { what: `the chat of ${code} with its session` });
    return frame;
  };
  // Typing goes to the chat of `frame`.
  const typingReaches = async (frame, text) => {
    await rig.xdotool('type', '--delay', '20', text);
    await rig.waitFor(async () => (await svc.command(frame.id, { do: 'userState' }))?.typed === text,
      { timeout: 10000, what: `"${text}" typed into the chat` });
  };

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig);
    const now = Date.now();
    const records = [];
    for (const code of ['alpha', 'beta', 'gamma', 'delta']) {
      const name = code[0].toUpperCase() + code.slice(1);
      await svc.addLink({ code, name });
      const s = await svc.session('ann', code);
      records.push({ linkCode: code, name, primaryColor: '#2F6FEB', accessToken: s.accessToken, refreshToken: s.refreshToken,
        userId: s.userId, username: s.username, tokenIssuedAt: now, tokenExpiresAt: now + 3_600_000 });
    }
    saved = svc.seedWorkspaces(rig, records);
    await svc.pageOptions({ restoreDelayMs: RESTORE_MS });
    program = rig.spawn('program-user', TV_USER_BIN, []);
    await chatWithSession('alpha', 0);
    windowId = await rig.waitFor(async () => {
      const found = await rig.exec('xdotool', ['search', '--onlyvisible', '--pid', String(program.child.pid), '--name', '.']);
      return found.code === 0 && found.stdout.trim().split('\n')[0];
    }, { what: 'the main window of the build users get' });
    await rig.xdotool('windowactivate', '--sync', windowId);
  });

  after(async () => {
    await rig?.stop();
  });

  test('a switch by its key: the loading view, then the next chat with its session, which has the focus', async () => {
    const alpha = await chatWithSession('alpha', 0);
    // As the program starts, the focus is in the page, not in the chat.
    assert.equal((await svc.command(alpha.id, { do: 'userState' }))?.focused, false);
    const t0 = Date.now();
    judge(await capture(rig, 'the switch', () => rig.xdotool('key', 'ctrl+2')), 'the switch');
    const beta = await chatWithSession('beta', t0);
    assert.equal(stored().active_id, saved[1].id);
    await typingReaches(beta, 'hello');
  });

  test('removing the workspace shown: the loading view, then the next chat with its session, which has the focus', async () => {
    const beta = await chatWithSession('beta', 0);
    const t0 = Date.now();
    judge(await capture(rig, 'the removal', async (kinds) => {
      await svc.command(beta.id, { do: 'menuAction', id: 'removeLink' });
      await rig.waitFor(() => kinds().at(-1) === 'dialog', { what: 'the remove-link dialog' });
      // "Cancel" has the focus; "Remove" is next.
      await rig.xdotool('key', 'Tab');
      await rig.xdotool('key', 'Return');
    }), 'the removal');
    await rig.waitFor(() => !stored().workspaces.some((w) => w.id === saved[1].id), { what: 'beta removed' });
    const alpha = await chatWithSession('alpha', t0);
    await typingReaches(alpha, 'world');
  });

  test('a switch by its key from inside the chat: the next chat has the focus', async () => {
    const alpha = await chatWithSession('alpha', 0);
    // A click on the chat's open pane puts the focus in the chat, where the
    // key goes to the chat, which hands it to the page.
    await rig.xdotool('mousemove', '--window', windowId, '700', '500', 'click', '1');
    await rig.waitFor(async () => (await svc.command(alpha.id, { do: 'userState' }))?.focused === true, { what: 'the focus in the chat' });
    const t0 = Date.now();
    await rig.xdotool('key', 'ctrl+2');
    const gamma = await chatWithSession('gamma', t0);
    await typingReaches(gamma, 'again');
  });
});
