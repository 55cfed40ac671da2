// Takes the README's pictures from the real program: the main window with a
// chat of the local chat service, and the quick switcher over it finding
// conversations of every saved link. Runs the test build under the
// end-to-end rig (Xvfb, window manager, private bus):
//
//   TV_BIN=build-test/src/tarnivelle TV_TOOLS=build-test/tests node tools/readme-shots.mjs [folder]
//
// (The README's own were taken with a build that has the test hook and
// -DAPP_ENV=release, whose title bar shows the product's name.)
// The local chat service runs on the built default base (port 7100, which
// must be free). The pictures land in docs/ (or the folder given), scaled
// down and reduced to a palette so that they stay small.
import fs from 'node:fs';
import path from 'node:path';

import { startRig } from '../tests/e2e/rig.mjs';
import { DEFAULT_PORT, startService } from '../tests/e2e/service.mjs';
import { waitCommandChannel } from '../tests/e2e/surfaces.mjs';

const out = path.resolve(process.argv[2] ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'docs'));
fs.mkdirSync(out, { recursive: true });

const rig = await startRig({ start: false, screen: '1400x900' });
try {
  const svc = await startService(rig, { port: DEFAULT_PORT });
  const links = [['acme-team', 'Acme Team', 'team'], ['acme-help', 'Acme Help', 'brand'], ['makers', 'Makers Club', 'community']];
  const now = Date.now();
  const records = [];
  for (const [code, name, kind] of links) {
    await svc.addLink({ code, name, kind, memberCount: 12 });
    const s = await svc.session('ann', code);
    records.push({ linkCode: code, name, accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId,
      username: s.username, tokenIssuedAt: now, tokenExpiresAt: now + s.expireInSeconds * 1000, unreadCount: code === 'makers' ? 3 : 0 });
  }
  svc.seedWorkspaces(rig, records);
  await rig.start();
  await waitCommandChannel(rig);
  const frame = await svc.waitFrame({ kind: 'chat', linkCode: 'acme-team' }, { timeout: 30000 });
  await rig.waitFor(async () => (await svc.frameState(frame.id)).session, { what: 'the chat signed in' });
  await rig.waitFor(() => rig.eval('main', "return !document.getElementById('splash-screen')"), { what: 'the splash to go' });
  const { xid } = await rig.window('main');
  await rig.xdotool('windowactivate', '--sync', String(xid));

  const shoot = async (name) => {
    await rig.eval('main', "if (!document.querySelector('dialog[open]')) document.activeElement?.blur(); return true");
    const raw = path.join(rig.dir, `${name}.png`);
    await rig.execOk('import', ['-window', String(xid), raw]);
    await rig.execOk('convert', [raw, '-resize', '75%', '+dither', '-colors', '64', '-strip', `PNG8:${path.join(out, `${name}.png`)}`]);
    console.log(path.join(out, `${name}.png`));
  };
  const openSwitcher = async () => {
    await rig.eval('main', "document.getElementById('btn-quick-switch').focus(); return true");
    await rig.xdotool('key', 'ctrl+k');
    await rig.waitFor(() => rig.eval('main', "return document.getElementById('quick-switcher').open"), { what: 'the quick switcher' });
  };
  // A conversation opened as a user would: through the switcher's search.
  await openSwitcher();
  await rig.xdotool('type', 'general');
  await rig.waitFor(() => rig.eval('main', "return document.querySelector('#palette-list .palette__item strong')?.textContent === 'General'"),
    { what: 'the chat\'s answer' });
  await rig.xdotool('key', 'Return');
  await rig.waitFor(() => rig.eval('main', "return !document.getElementById('quick-switcher').open"), { what: 'the switcher to close' });
  await new Promise((resolve) => setTimeout(resolve, 500));
  await shoot('main-window');

  // The switcher searching the conversations of every link, above the
  // workspace whose name matches too.
  await openSwitcher();
  await rig.xdotool('type', 'help');
  await rig.waitFor(() => rig.eval('main', `const rows = [...document.querySelectorAll('#palette-list .palette__item')];
    return rows.filter((r) => r.querySelector('.palette__badge')).length === 3 && rows.length === 4`), { what: 'the chat\'s answer from every link' });
  await new Promise((resolve) => setTimeout(resolve, 500));
  await shoot('quick-switcher');
} finally {
  await rig.stop();
}
