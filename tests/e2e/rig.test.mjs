// The rig itself: when the program never listens on its test hook socket,
// the failed wait says why (how the program ended, or that it still runs and
// where its threads wait; its last output; the X server's state).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startRig } from './rig.mjs';

let rig;
before(async () => {
  rig = await startRig({ start: false });
});
after(async () => {
  await rig?.stop();
});

const cases = [
  {
    name: 'a program that ends at once: the wait ends with its exit status and last output',
    env: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: 'tv-rig-no-such-display' },
    timeout: 30000,
    says: [/the program ended before it listened/, /exited with status [1-9]/, /its last output:\n.*display/i,
      /Xvfb \(display :\d+\) is running/],
    within: 15000,
  },
  {
    name: 'a program that runs without listening: the time-out says it still runs and where it waits',
    env: { TARNIVELLE_TEST_HOOK: '' },
    timeout: 2000,
    says: [/timed out after \d+ ms waiting for the test hook socket/, /the program is still running: pid \d+; main thread: \S+ [RSD]/,
      /Xvfb \(display :\d+\) is running; \/tmp\/\.X11-unix\/X\d+ exists/],
  },
];

for (const c of cases) {
  test(c.name, async () => {
    await rig.start({ env: c.env, waitReady: false });
    const started = Date.now();
    const err = await rig.waitReady({ timeout: c.timeout }).then(() => null, (e) => e);
    const took = Date.now() - started;
    await rig.stopProgram();
    assert.ok(err, 'the wait failed');
    for (const pattern of c.says) assert.match(err.message, pattern);
    if (c.within) assert.ok(took < c.within, `the wait ended after ${took} ms`);
  });
}
