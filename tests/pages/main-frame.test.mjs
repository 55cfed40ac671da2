// The main page's chat frame as the whole page drives it: which of the
// frame's documents counts while a chat is switched to, what it is allowed
// to use, and where links that wait for a chat go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { BASE, settle, startedPage, workspace } from './main-page-rig.mjs';

const { RELEASED_FOR_MS } = await importTs('www/murvel-app-shared/frame-slot.ts');

const OTHER = 'http://127.0.0.1:7200';
const two = () => [workspace('alpha'), workspace('beta', { baseUrl: OTHER })];

// Features delegated by the frame's allow list, as feature → allowed origin.
const delegated = (page) =>
  Object.fromEntries(page.frame.getAttribute('allow').split(';').map((s) => s.trim().split(/\s+/)).filter((p) => p.length === 2));

// Whether `el` is in the page and drawn.
const onScreen = (page, el) => page.document.contains(el) && !el.hidden && el.style.display !== 'none';

// A switch whose native answer the test gives: `answer()` lets it through.
function heldSwitch() {
  const held = { answer: null };
  held.row = ({ id }) => new Promise((resolve) => {
    held.answer = () => resolve({ ...two().find((w) => w.id === id) });
  });
  return held;
}

test('a switch closes the gate on the page now in the frame before the native side answers: from the rail and from a deep link', async () => {
  const cases = [
    ['the rail', (page) => page.emit('tray://open-workspace', 'id-beta')],
    ['a conversation link', (page) => page.events.get('deep-link://new-url')(['murvel://chat/beta/c1'])],
  ];
  for (const [what, start] of cases) {
    const held = heldSwitch();
    const page = await startedPage({ workspaces: two(), rows: { switchWorkspace: held.row } });
    const alpha = page.frameWindow;
    const alphaFrame = page.frame;
    const before = page.posted.length;
    start(page);
    await settle();
    assert.ok(held.answer, `${what}: the switch was asked for`);
    assert.equal(onScreen(page, alphaFrame), false, `${what}: alpha's page is off the screen at once`);
    // Alpha's page, still in the frame, reports and asks while the switch waits.
    page.fromFrame('onUnreadChange', 42, { source: alpha });
    page.fromFrame('getAppPermissions', undefined, { source: alpha, callId: 'c1' });
    page.advance(RELEASED_FOR_MS);
    await settle();
    assert.deepEqual(page.named('updateUnread'), [], `${what}: no count written`);
    assert.deepEqual(page.posted.slice(before), [], `${what}: no answer to the page being left`);
    assert.equal(page.document.contains(alphaFrame), false, `${what}: alpha's page has left by the bound`);
    held.answer();
    await settle(10);
    // Alpha's element reports a load: it is not beta's.
    page.loadFrame(alphaFrame);
    await settle(10);
    assert.deepEqual(page.posted.slice(before), [], `${what}: no hand-over on the page left's load`);
    assert.match(page.document.title, /BETA/, `${what}: the title names beta`);
    assert.match(page.text('status-text'), /^Connecting · BETA/, `${what}: not connected before beta's page is handed over`);
    assert.match(page.frame.getAttribute('src'), new RegExp(`^${OTHER}/in/beta/app/embed/chat`), `${what}: beta's chat is given`);
    page.loadFrame();
    await settle(10);
    assert.equal(page.posted.slice(before).find((p) => p.message.type === 'MURVEL_APP:init')?.target, OTHER, `${what}: handed over to beta`);
    assert.match(page.text('status-text'), /^Connected · BETA/, `${what}: connected once handed over`);
  }
});

test('the page left stays, hidden, until the next chat\'s frame takes its place in one step with its address', async () => {
  const held = heldSwitch();
  const page = await startedPage({ workspaces: two(), rows: { switchWorkspace: held.row } });
  const alphaFrame = page.frame;
  page.emit('tray://open-workspace', 'id-beta');
  await settle();
  page.advance(0);
  // A frame element made while no address is given would make the engine
  // build a frame and load a blank page in it while the switch waits for
  // its answers; removing alpha's would tear its page down there.
  const frames = [...page.document.querySelectorAll('iframe')];
  assert.deepEqual(frames.map((f) => f === alphaFrame), [true], 'alpha\'s element only, while no address is given');
  assert.equal(onScreen(page, alphaFrame), false, 'and it is hidden');
  const entered = [];
  const replaceWith = alphaFrame.replaceWith;
  alphaFrame.replaceWith = function (next) {
    const before = [next.tagName, next.getAttribute('src'), next.getAttribute('allow')];
    replaceWith.call(this, next);
    entered.push([...before, page.document.contains(alphaFrame), page.document.contains(next)]);
  };
  held.answer();
  await settle(10);
  assert.equal(entered.length, 1);
  const [tag, src, allow, alphaIn, nextIn] = entered[0];
  assert.equal(tag, 'IFRAME');
  assert.match(src ?? '', new RegExp(`^${OTHER}/in/beta/app/embed/chat`), 'the address is there before the frame enters');
  assert.match(allow ?? '', new RegExp(`camera ${OTHER}`), 'and so are its delegations');
  assert.deepEqual([alphaIn, nextIn], [false, true], 'alpha\'s page leaves in the step in which beta\'s frame enters');
  // Until it has loaded, the chat view hides it (a frame drawn while its
  // address is asked for holds the page's thread up); it never carries the
  // hiding of the page left.
  assert.deepEqual([page.frame.id, page.frame.getAttribute('class'), page.frame.hidden, page.frame.style.display || undefined],
    [alphaFrame.id, alphaFrame.getAttribute('class'), true, undefined], 'beta\'s frame takes the view\'s place, not the page left\'s hiding');
  page.loadFrame();
  await settle(10);
  assert.equal(onScreen(page, page.frame), false, 'loaded, but beta\'s chat has not said it has its session');
  page.chatReady();
  await settle(10);
  assert.equal(onScreen(page, page.frame), true, 'beta\'s chat shows once it has its session');
  assert.equal(page.frame.getAttribute('tabindex'), null, 'the chat stays in the Tab order');
  assert.equal(alphaFrame.getAttribute('sandbox'), '', 'what the page left navigated to would have run no script');
  assert.match(page.frame.getAttribute('sandbox'), /^allow-scripts allow-same-origin /, 'beta\'s frame has the page\'s sandbox');
});

// A switch gives the next chat the focus when it shows, as selecting a tab
// gives its page the focus, wherever the focus was (the chat left, the
// page itself, the title bar's button the quick switcher gives it back
// to); not when the user went elsewhere, or a dialog opened, meanwhile.
test('after a switch the next chat has the focus once it shows, unless the user went elsewhere meanwhile', async () => {
  const cases = [
    // [what, focus before the switch, what the user does while it loads, beta's chat has the focus]
    ['from the chat left', (page) => page.frame.focus(), null, true],
    ['from nowhere', () => {}, null, true],
    ['from the title bar', (page) => page.el('btn-quick-switch').focus(), null, true],
    ['the user went to a button meanwhile', (page) => page.frame.focus(), (page) => page.el('btn-maximize').focus(), false],
    ['a dialog opened meanwhile', () => {}, (page) => page.emit('shortcut://quick-switcher'), false],
  ];
  for (const [what, before, meanwhile, inChat] of cases) {
    const page = await startedPage({ workspaces: two() });
    before(page);
    page.emit('tray://open-workspace', 'id-beta');
    await settle(10);
    const beta = page.frame;
    assert.match(beta.getAttribute('src') ?? '', /\/in\/beta\/app\/embed\/chat/, what);
    assert.notEqual(page.document.activeElement, beta, `${what}: not while it is hidden`);
    meanwhile?.(page);
    page.loadFrame();
    await settle(10);
    assert.notEqual(page.document.activeElement, beta, `${what}: not before it has its session`);
    page.chatReady();
    await settle(10);
    assert.equal(onScreen(page, beta), true, what);
    assert.equal(page.document.activeElement === beta, inChat, `${what}: ${inChat ? 'the focus in beta\'s chat' : 'the focus stays where it went'}`);
  }
});

test('when no address follows, the page left goes at the bound, an element holding no document in its place, and never returns', async () => {
  const held = heldSwitch();
  const page = await startedPage({ workspaces: two(), rows: { switchWorkspace: held.row } });
  const alphaFrame = page.frame;
  const before = page.posted.length;
  page.emit('tray://open-workspace', 'id-beta');
  await settle();
  page.advance(RELEASED_FOR_MS - 1);
  assert.equal(page.document.contains(alphaFrame), true, 'its teardown waits for the next frame');
  assert.equal(onScreen(page, alphaFrame), false, 'hidden meanwhile');
  page.fromFrame('onUnreadChange', 7, { source: alphaFrame.contentWindow });
  page.advance(1);
  await settle();
  assert.equal(page.document.contains(alphaFrame), false, 'gone at the bound');
  assert.equal(page.document.querySelectorAll('iframe').length, 0, 'no frame while no address is given');
  assert.deepEqual([page.frame.tagName, page.frame.id], ['DIV', alphaFrame.id], 'a placeholder holds its place');
  assert.deepEqual(page.named('updateUnread'), [], 'nothing it sent was written');
  held.answer();
  await settle(10);
  assert.equal(page.document.contains(alphaFrame), false, 'it does not come back with the next address');
  assert.notEqual(page.frame, alphaFrame);
  assert.match(page.frame.getAttribute('src'), new RegExp(`^${OTHER}/in/beta/app/embed/chat`));
  assert.deepEqual(page.posted.slice(before), [], 'nothing posted before beta loads');
});

test('the frame\'s allow list names the new workspace\'s origin after a switch, and delegates nothing once blank', async () => {
  const page = await startedPage({ workspaces: two(), http: { '/in/beta': [503, {}] } });
  assert.equal(delegated(page).camera, BASE);
  page.emit('tray://open-workspace', 'id-beta');
  await settle(10);
  const given = delegated(page);
  assert.equal(page.frame.getAttribute('src'), 'about:blank', 'the link check failed: no chat address');
  // The error view's frame is blank: no capture, no sensor, nothing.
  for (const [feature, allowed] of Object.entries(given)) {
    if (!['autoplay', 'fullscreen', 'picture-in-picture', 'encrypted-media'].includes(feature)) {
      assert.equal(allowed, "'none'", `${feature} after a blank`);
    }
  }
  assert.ok(!/clipboard/.test(page.frame.getAttribute('allow')));
  // Back to a switch that loads: every own feature names beta's origin only.
  const ok = await startedPage({ workspaces: two() });
  ok.emit('tray://open-workspace', 'id-beta');
  await settle(10);
  const allow = ok.frame.getAttribute('allow');
  for (const feature of ['camera', 'microphone', 'display-capture', 'geolocation']) assert.equal(delegated(ok)[feature], OTHER, feature);
  assert.ok(!allow.includes(BASE), 'nothing for the workspace left');
  assert.ok(!/clipboard/.test(allow), 'no clipboard');
});

test('the page left reloading itself during a switch is not handed over, and a call join waits for the workspace it is for', async () => {
  const page = await startedPage({ workspaces: two() });
  const alphaFrame = page.frame;
  page.hold('/in/beta');
  // A call link for beta, opened while alpha shows.
  page.events.get('deep-link://new-url')(['murvel://vorn/room1?link=beta']);
  await settle(10);
  assert.deepEqual(page.named('switchWorkspace').at(-1), { id: 'id-beta' });
  const before = page.posted.length;
  // Alpha's page reloads itself while beta's link is being checked.
  page.loadFrame(alphaFrame);
  await settle(10);
  assert.equal(page.document.contains(alphaFrame), false, 'a page left that loads again goes at that load');
  page.fromFrame('ready', undefined, { source: alphaFrame.contentWindow });
  await settle(10);
  assert.deepEqual(page.posted.slice(before), [], 'nothing posted to the page left');
  page.release('/in/beta');
  await settle(10);
  assert.notEqual(page.frame, alphaFrame, 'beta gets a frame of its own');
  page.loadFrame();
  await settle(10);
  const sent = page.posted.slice(before).map((p) => [p.message.type.replace('MURVEL_APP:', ''), p.target]);
  assert.deepEqual(sent.filter(([t]) => ['init', 'restoreSession', 'vornJoin'].includes(t)),
    [['init', OTHER], ['restoreSession', OTHER], ['vornJoin', OTHER]]);
});

test('a call join waits for its own workspace: a refused switch loads the other chat again, which gets nothing; the next switch to it gets the join', async () => {
  let refuse = true;
  const page = await startedPage({
    workspaces: two(),
    rows: { switchWorkspace: ({ id }) => (refuse ? Promise.reject('Store error: disk full') : { ...two().find((w) => w.id === id) }) },
  });
  const before = page.posted.length;
  page.events.get('deep-link://new-url')(['murvel://vorn/room1?link=beta']);
  await settle(10);
  assert.deepEqual(page.named('switchWorkspace').at(-1), { id: 'id-beta' });
  // The switch was refused: alpha's chat loads again and is handed over.
  assert.match(page.frame.getAttribute('src'), new RegExp(`^${BASE}/in/alpha/app/embed/chat`));
  page.loadFrame();
  await settle(10);
  page.fromFrame('ready', undefined, { source: page.frameWindow });
  await settle(10);
  const sent = () => page.posted.slice(before).map((p) => [p.message.type.replace('MURVEL_APP:', ''), p.target])
    .filter(([t]) => ['init', 'vornJoin'].includes(t));
  assert.deepEqual(sent(), [['init', BASE]], 'alpha is handed over, without the join');
  // The user switches to beta: its chat gets the join.
  refuse = false;
  page.advance(1000);
  page.emit('tray://open-workspace', 'id-beta');
  await settle(10);
  page.loadFrame();
  await settle(10);
  assert.deepEqual(sent(), [['init', BASE], ['init', OTHER], ['vornJoin', OTHER]]);
});

// Five Ctrl+digit presses in quick succession, the page's requests answered
// in another order each time (the native side's records of the switches and
// the link checks): the workspace of the last key is the one that shows,
// and the native side's last record names it too.
test('of five fast switches answered in any order, the last one asked for shows', async () => {
  const codes = ['alpha', 'beta', 'gamma', 'delta', 'epsilon'];
  const cases = [
    // [what, presses as [ms since the first, digit], order of the native answers, order of the link checks]
    ['answered in order', [[0, 2], [40, 3], [80, 4], [260, 5], [300, 3]], (n) => n, (c) => c],
    ['answered last first', [[0, 2], [40, 3], [80, 4], [260, 5], [300, 3]], (n) => n.reverse(), (c) => c.reverse()],
    ['the first switch answered last', [[0, 5], [250, 2], [500, 4], [750, 1], [1000, 3]], (n) => [...n.slice(1), n[0]], (c) => [...c.slice(1), c[0]]],
    ['back to the workspace shown at first', [[0, 3], [30, 4], [60, 2], [90, 5], [120, 1]], (n) => n.reverse(), (c) => c],
    ['all within the guard', [[0, 2], [20, 3], [40, 4], [60, 5], [80, 4]], (n) => n.reverse(), (c) => c.reverse()],
  ];
  for (const [what, presses, nativeOrder, checkOrder] of cases) {
    const answers = [];
    const page = await startedPage({
      workspaces: codes.map((code, i) => workspace(code, { lastActiveAt: 10 - i })),
      rows: {
        switchWorkspace: ({ id }) => new Promise((resolve) => {
          answers.push(() => {
            page.state.activeId = id;
            resolve({ ...page.state.workspaces.find((w) => w.id === id) });
          });
        }),
      },
    });
    for (const code of codes) page.hold(`/in/${code}`);
    let at = 0;
    for (const [ms, digit] of presses) {
      page.advance(ms - at);
      at = ms;
      const e = new page.window.Event('keydown', { cancelable: true, bubbles: true });
      Object.assign(e, { key: String(digit), ctrlKey: true, metaKey: false, shiftKey: false, altKey: false });
      page.document.dispatchEvent(e);
      await settle();
    }
    // Whatever waits out the guard starts.
    page.advance(1_000);
    await settle(10);
    for (const answer of nativeOrder([...answers])) {
      answer();
      await settle(10);
    }
    for (const code of checkOrder(codes.filter((c) => page.log.includes(`http GET /in/${c}`)))) {
      page.release(`/in/${code}`);
      await settle(10);
    }
    const last = codes[presses.at(-1)[1] - 1];
    assert.equal(page.pageState.activeId, `id-${last}`, `${what}: the page's active workspace`);
    assert.equal(page.named('switchWorkspace').at(-1)?.id, `id-${last}`, `${what}: the native side's last record`);
    assert.match(page.frame.getAttribute('src') ?? '', new RegExp(`/in/${last}/app/embed/chat`), `${what}: the chat given to the frame`);
    page.loadFrame();
    page.chatReady();
    await settle(10);
    assert.equal(onScreen(page, page.frame), true, `${what}: shown`);
    assert.match(page.document.title, new RegExp(last.toUpperCase()), `${what}: the title`);
  }
});
