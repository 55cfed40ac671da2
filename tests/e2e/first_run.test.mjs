// A fresh start as a new user has it, with real keys: the first-run view is
// ready for typing, and "Skip to content", reached with Shift+Tab, is drawn
// in the program's colours where it covers nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startRig } from './rig.mjs';

// The skip link as drawn now, beside the program's tokens (resolved by a
// probe element) and what it might cover.
const SKIP = `const skip = document.querySelector('.skip-link');
  const probe = document.createElement('div');
  probe.style.color = 'var(--text)';
  probe.style.backgroundColor = 'var(--surface-raised)';
  document.body.appendChild(probe);
  const tokens = getComputedStyle(probe);
  const want = { color: tokens.color, background: tokens.backgroundColor };
  probe.remove();
  const s = getComputedStyle(skip);
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const link = box(skip);
  const covered = [...document.querySelectorAll('header, header *, main, .statusbar')]
    .filter((el) => el.getClientRects().length && overlaps(link, box(el)))
    .map((el) => el.id || el.className || el.tagName);
  return {
    focused: document.activeElement === skip,
    color: s.color === want.color,
    background: s.backgroundColor === want.background,
    decoration: s.textDecorationLine,
    visible: link.bottom > 0 && link.right > 0 && link.bottom - link.top > 0,
    covered,
  };`;

describe('the first-run view of a fresh start', () => {
  let rig;
  const page = (script) => rig.eval('main', script);
  const active = () => page('const a = document.activeElement; return a && a !== document.body ? (a.id || a.className) : null');
  // A key that moves the focus, and where the focus went (the page takes the
  // key after xdotool has sent it).
  const press = async (keys) => {
    const from = await active();
    await rig.xdotool('key', keys);
    return rig.waitFor(async () => {
      const to = await active();
      return to !== from && to;
    }, { what: `${keys} to move the focus from ${from}` });
  };

  before(async () => {
    rig = await startRig();
    await rig.waitFor(() => page("return !document.getElementById('splash-screen')"), { timeout: 20000, what: 'the splash to go' });
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
  });
  after(async () => {
    await rig?.stop();
  });

  test('the link field takes what the user types at once', async () => {
    assert.equal(await page("return document.getElementById('empty-state').hidden"), false);
    await rig.xdotool('type', 'acme-team');
    await rig.waitFor(() => page("return document.getElementById('input-first-link').value === 'acme-team'"), {
      what: 'the typed link in the field',
    }).catch(async (err) => {
      err.message += `; the focus is on ${await active()}`;
      throw err;
    });
    assert.equal(await active(), 'input-first-link');
  });

  test('"Skip to content" with the focus: the program\'s colours, no underline, covering nothing', async () => {
    const seen = [];
    for (let i = 0; i < 12 && seen.at(-1) !== 'skip-link'; i++) seen.push(await press('shift+Tab'));
    assert.equal(seen.at(-1), 'skip-link', `Shift+Tab went ${JSON.stringify(seen)}`);
    const skip = await page(SKIP);
    assert.deepEqual(skip, { focused: true, color: true, background: true, decoration: 'none', visible: true, covered: [] });
    // Tab goes on to the title bar, and the skip link goes out of sight.
    assert.equal(await press('Tab'), 'btn-quick-switch');
    assert.ok(await page("return document.querySelector('.skip-link').getBoundingClientRect().bottom <= 0"));
  });
});
