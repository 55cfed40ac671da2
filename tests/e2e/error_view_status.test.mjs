// The status bar and the error view agree: a chat that cannot be reached,
// "Try again" clicked with the mouse and failing again, then do-not-disturb
// turned on and off from the tray's menu (each a routine update of the bar).
// The bar says "Unreachable" throughout, as the view does.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startRig } from './rig.mjs';
import { startService } from './service.mjs';
import { pageWaiter, startProgramWithWatcher, trayClick, waitCommandChannel } from './surfaces.mjs';

const PAGE = `return {
  view: ['empty-state', 'loading-state', 'error-state', 'chat-frame'].find((id) => !document.getElementById(id).hidden),
  note: document.getElementById('error-state-note').hidden ? null : document.getElementById('error-state-note').textContent,
  status: document.getElementById('status-text').textContent,
  dot: document.getElementById('status-connection').getAttribute('data-state'),
  barShown: !document.querySelector('.statusbar').hidden,
  dnd: document.getElementById('status-dnd').hidden ? null : document.getElementById('status-dnd').textContent,
}`;

describe('the status bar while a chat cannot be reached', () => {
  let rig;
  let svc;
  const waitPage = pageWaiter(() => rig, PAGE);
  const unreachable = { status: 'Unreachable · X', dot: 'down', barShown: true };
  const bar = (p) => ({ status: p.status, dot: p.dot, barShown: p.barShown });

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig);
    await svc.addLink({ code: 'x', name: 'X' });
    await svc.script({ route: 'in', key: 'x', status: 503 });
    svc.seedWorkspaces(rig, [{ linkCode: 'x', name: 'X' }]);
    await startProgramWithWatcher(rig);
    await waitCommandChannel(rig);
    await rig.waitFor(() => rig.eval('main', "return !document.getElementById('splash-screen')"), { timeout: 20000, what: 'the splash to go' });
  });
  after(async () => {
    await rig?.stop();
  });

  test('after a failed Try again and routine updates, the bar still says the chat is unreachable', async () => {
    let p = await waitPage((q) => q.view === 'error-state', 'the error view');
    // The page's own work after its first load is done once the bar has
    // settled on what the view says.
    p = await waitPage((q) => q.status === unreachable.status, 'the bar to read Unreachable · X');

    // "Try again", clicked where it is drawn.
    const main = await rig.window('main');
    await rig.xdotool('windowactivate', '--sync', String(main.xid));
    const at = await rig.eval('main', `const r = document.getElementById('btn-retry-load').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
    const since = await svc.lastSeq();
    await rig.xdotool('mousemove', '--window', String(main.xid), String(at.x), String(at.y), 'click', '1');
    await svc.waitRequest({ route: 'in', path: '/in/x' }, { since, what: 'the check of Try again' });
    p = await waitPage((q) => q.view === 'error-state' && q.note, 'the error view after Try again');
    assert.match(p.note, /^Tried again at /);
    assert.deepEqual(bar(p), unreachable, 'after Try again failed');

    // Do-not-disturb from the tray's menu: the bar updates, and still tells
    // the truth about the chat.
    await trayClick(rig, 'For 1 hour');
    p = await waitPage((q) => q.dnd === 'Do not disturb · 1h', 'do-not-disturb on');
    assert.deepEqual(bar(p), unreachable, 'with do-not-disturb on');
    await trayClick(rig, 'Turn off');
    p = await waitPage((q) => q.dnd === null, 'do-not-disturb off');
    assert.deepEqual(bar(p), unreachable, 'with do-not-disturb off again');
    assert.equal(p.view, 'error-state');
  });
});
