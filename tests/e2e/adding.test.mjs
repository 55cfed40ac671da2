// ctest: RESOURCE_LOCK port-7100
// Adding workspaces in the real program against the local chat service on
// the built default base: a first start with a deep link, a call link with
// nothing saved, the first-run form typed into, find my chats, and deep links
// of later launches through the real single instance.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { readStore, startRig, TV_SRC } from './rig.mjs';
import { IPC_SPY } from './frame-rig.mjs';
import { DEFAULT_PORT, startService } from './service.mjs';
import { waitCommandChannel } from './surfaces.mjs';

const { SETTINGS } = await import(pathToFileURL(path.join(TV_SRC, 'www', 'build-settings.mjs')).href);
const BASE = `http://127.0.0.1:${DEFAULT_PORT}`;
const CONV = 'a1b2c3d4e5f6a7b8c9d0e1f2';

describe('adding workspaces and deep links', () => {
  let rig;
  let svc;

  const text = (id) => rig.eval('main', `return document.getElementById(${JSON.stringify(id)})?.textContent ?? null`);
  const dialogOpen = (id) => rig.eval('main', `return !!document.getElementById(${JSON.stringify(id)})?.open`);
  const value = (id) => rig.eval('main', `return document.getElementById(${JSON.stringify(id)})?.value ?? null`);
  const click = (id) => rig.eval('main', `document.getElementById(${JSON.stringify(id)}).click(); return true`);
  const calls = (name) => rig.eval('main', `return (window.__ipc || []).filter((c) => c[0] === ${JSON.stringify(name)}).map((c) => c[1])`);
  const stored = () => readStore(rig, 'workspaces.json').workspaces ?? [];

  async function waitText(id, expected, what = `#${id} to read ${expected}`) {
    await rig.waitFor(async () => {
      const t = await text(id);
      return expected instanceof RegExp ? expected.test(t ?? '') : t === expected;
    }, { what });
  }

  // Types into an input as a user would: focused, its text selected, keys sent.
  async function typeInto(id, typed) {
    await rig.eval('main', `const el = document.getElementById(${JSON.stringify(id)}); el.focus(); el.select(); return true`);
    await rig.waitFor(async () => rig.eval('main', `return document.activeElement?.id === ${JSON.stringify(id)}`),
      { what: `#${id} to have the focus` });
    await rig.xdotool('type', '--delay', '15', typed);
  }

  async function key(name) {
    await rig.xdotool('key', name);
  }

  const infoRequests = (code) => svc.requests({ route: 'info', path: `/api/v1/external/chat-links/${code}/info` });

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig, { port: DEFAULT_PORT });
    await rig.start({ args: ['murvel://open/demo-club'] });
    await waitCommandChannel(rig);
    await rig.eval('main', IPC_SPY);
  });
  after(async () => { await rig?.stop(); });

  test('a first start with a link and nothing saved opens the add dialog with it, looked up once', async () => {
    await rig.waitFor(() => dialogOpen('add-workspace-dialog'), { what: 'the add dialog' });
    assert.equal(await value('input-link-code'), 'demo-club');
    await waitText('link-code-error', 'Found Riverside Club · 240 members');
    assert.equal((await infoRequests('demo-club')).length, 1, 'the start link is routed once');
    assert.equal(await rig.eval('main', 'return document.getElementById("btn-dialog-add").disabled'), false);
    await key('Escape');
    await rig.waitFor(async () => !(await dialogOpen('add-workspace-dialog')), { what: 'Escape to close the dialog' });
  });

  test('a call link with nothing saved opens the call page of the default base outside', async () => {
    const r = await rig.launchSecond(['murvel://vorn/room-7']);
    assert.equal(r.code, 0);
    await rig.waitFor(() => rig.opened().some((l) => l.includes(`${BASE}/vorn/room-7`)), { what: 'xdg-open of the call page' });
  });

  test('first run: the prefix, a bad code, the demo code, Enter saves it and its chat loads', async () => {
    assert.equal(await text('first-link-prefix'), '127.0.0.1:7100/in/');
    await typeInto('input-first-link', 'abc');
    await waitText('first-link-result', "That doesn't look like a chat link or code.");
    await typeInto('input-first-link', 'demo-team');
    await waitText('first-link-result', 'Found North Star Team · 12 members');
    const since = await svc.lastSeq();
    await key('Return');
    await rig.waitFor(() => stored().length === 1, { what: 'one saved workspace' });
    const [ws] = stored();
    assert.equal(ws.linkCode, 'demo-team');
    assert.equal(ws.baseUrl, BASE);
    assert.equal(ws.primaryColor, '#D2400B');
    await svc.waitRequest({ route: 'embed', path: '/in/demo-team/app/embed/chat' }, { since, what: 'the chat to load' });
    await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' });
  });

  test('find my chats: the identifier without "@", "Open" for a saved link, "Add all" in the answer order', async () => {
    const added = async () => (await calls('add_workspace')).slice(1).map((a) => a.linkCode);
    await click('btn-find-chats');
    await rig.waitFor(() => dialogOpen('find-chats-dialog'), { what: 'the find dialog' });
    const since = await svc.lastSeq();
    await typeInto('input-find-id', '@demo');
    await key('Return');
    await waitText('find-result', 'Found 3 chat links');
    const [find] = await svc.requests({ route: 'find', method: 'POST' }, { since });
    assert.deepEqual(JSON.parse(find.body), { identifier: 'demo' });
    const rows = await rig.eval('main', `return [...document.querySelectorAll('#find-list .findrow')].map((b) =>
      [b.querySelector('.meta').textContent, b.querySelector('.findrow__go').textContent])`);
    assert.deepEqual(rows, [['/in/demo-team · on this device', 'Open'], ['/in/demo-help', 'Add'], ['/in/demo-club', 'Add']]);

    await rig.eval('main', `document.querySelector('#find-list .findrow').click(); return true`);
    await rig.waitFor(async () => !(await dialogOpen('find-chats-dialog')), { what: 'the pick to close the dialog' });
    assert.deepEqual(await added(), [], 'picking a saved link adds nothing');

    await click('btn-find-chats');
    await typeInto('input-find-id', 'demo');
    await key('Return');
    await waitText('find-result', 'Found 3 chat links');
    assert.equal(await rig.eval('main', 'return document.getElementById("btn-find-all").hidden'), false);
    await click('btn-find-all');
    await waitText('sr-announcer', '3 links added');
    assert.deepEqual(stored().map((w) => w.linkCode), ['demo-team', 'demo-help', 'demo-club']);
    assert.ok(stored().every((w) => w.baseUrl === BASE));
    assert.deepEqual(await added(), ['demo-help', 'demo-club']);
  });

  test('later launches: an unknown chat, a conversation of the loaded chat, another saved chat', async () => {
    let r = await rig.launchSecond(['murvel://chat/no-such-link']);
    assert.equal(r.code, 0);
    await rig.waitFor(() => dialogOpen('add-workspace-dialog'), { what: 'the add dialog' });
    assert.equal(await value('input-link-code'), 'no-such-link');
    await waitText('link-code-error', 'No chat link "no-such-link" on 127.0.0.1:7100. Check the code and try again.');
    await key('Escape');
    await rig.waitFor(async () => !(await dialogOpen('add-workspace-dialog')), { what: 'the dialog to close' });

    const frame = await svc.waitFrame({ kind: 'chat', linkCode: 'demo-team' });
    await svc.waitReceived(frame.id, 'restoreSession');
    const since = await svc.lastSeq();
    const searches = async () => (await svc.received(frame.id, (m) => m.fromParent && m.data?.type === 'MURVEL_APP:openSearchResult'));
    r = await rig.launchSecond([`murvel://chat/demo-team/${CONV}`]);
    assert.equal(r.code, 0);
    await rig.waitFor(async () => (await searches()).length === 1, { what: 'openSearchResult in the frame' });
    assert.deepEqual((await searches())[0].data.payload, { kind: 'conversation', conversationId: CONV });

    // One event that carries another such link twice is routed once.
    const twice = `murvel://chat/demo-team/${CONV.replace('a1', 'f9')}`;
    await rig.invoke('main', 'plugin:event|emit', { event: 'deep-link://new-url', payload: [twice, twice] });
    await rig.waitFor(async () => (await searches()).length === 2, { what: 'the second openSearchResult' });
    // The router finishes a whole event before it takes the next one: a
    // third link after it shows that the repeat was dropped, not late.
    await rig.invoke('main', 'plugin:event|emit', { event: 'deep-link://new-url', payload: [`murvel://chat/demo-team/${CONV.replace('a1', 'e8')}`] });
    await rig.waitFor(async () => (await searches()).length >= 3, { what: 'the third openSearchResult' });
    assert.deepEqual((await searches()).map((m) => m.data.payload.conversationId), [CONV, CONV.replace('a1', 'f9'), CONV.replace('a1', 'e8')]);
    assert.equal((await svc.requests({ route: 'embed' }, { since })).length, 0, 'no new embed request');

    r = await rig.launchSecond([`tarnivelle://in/demo-help/chat?conv=${CONV}`]);
    assert.equal(r.code, 0);
    const load = await svc.waitRequest({ route: 'embed', path: '/in/demo-help/app/embed/chat' }, { since, what: 'demo-help to load' });
    assert.equal(new URLSearchParams(load.query).get('conv'), CONV);
    await rig.waitFor(() => readStore(rig, 'workspaces.json').active_id === stored()[1].id, { what: 'demo-help to be active' });
  });

  test('an https link: on a first-party host it switches, on any other host it does nothing', async () => {
    const [team, , club] = stored();
    const before = (await calls('switch_workspace')).length;
    await rig.invoke('main', 'plugin:event|emit', { event: 'deep-link://new-url', payload: [
      `https://elsewhere.example/go/chats?chatLinkCode=${team.linkCode}`,
      `https://${SETTINGS.MURVEL_DEMO_LINK_HOST}/go/chats?chatLinkCode=${club.linkCode}`,
    ] });
    await rig.waitFor(() => readStore(rig, 'workspaces.json').active_id === club.id, { what: 'the first-party link to switch' });
    assert.deepEqual((await calls('switch_workspace')).slice(before), [{ id: club.id }]);
  });
});
