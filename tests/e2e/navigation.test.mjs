// In-app navigation of the real main page against the local chat service as
// the real frame: links the chat asks to open (account pages, the browser,
// the sign-in page, chat links on a custom domain), joining a call and the
// calendar sign-in hand-back through later launches.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { startFrameRig } from './frame-rig.mjs';
import { readStore, TV_SRC } from './rig.mjs';

const { SETTINGS } = await import(pathToFileURL(path.join(TV_SRC, 'www', 'build-settings.mjs')).href);
const NOT_STARTED = 'That calendar link did not start on this computer, so it was ignored';

describe('in-app navigation', () => {
  let rig;
  let svc;

  const text = (id) => rig.eval('main', `return document.getElementById(${JSON.stringify(id)})?.textContent ?? null`);
  const hidden = (id) => rig.eval('main', `return !!document.getElementById(${JSON.stringify(id)})?.hidden`);
  const dialogOpen = (id) => rig.eval('main', `return !!document.getElementById(${JSON.stringify(id)})?.open`);
  const stored = () => readStore(rig, 'workspaces.json').workspaces ?? [];
  const fromShell = (frame, method) =>
    svc.received(frame.id, (m) => m.fromParent && m.data?.type === `MURVEL_APP:${method}`);

  async function waitText(id, expected) {
    await rig.waitFor(async () => (await text(id)) === expected, { what: `#${id} to read "${expected}"` });
  }

  // The newest chat frame of a link once its hand-over arrived.
  async function chatFrame(linkCode, after = 0) {
    const frame = await svc.waitFrame({ kind: 'chat', linkCode }, { after });
    await svc.waitReceived(frame.id, 'restoreSession');
    return frame;
  }

  const openFromFrame = (frame, url) => svc.send(frame.id, 'openExternal', { url });

  async function closeAddDialog() {
    await rig.eval('main', `document.getElementById('btn-dialog-cancel').click(); return true`);
    await rig.waitFor(async () => !(await dialogOpen('add-workspace-dialog')), { what: 'the add dialog to close' });
  }

  before(async () => {
    ({ rig, svc } = await startFrameRig());
    await svc.addLink({ code: 'gamma', name: 'Gamma', listener: 'custom' });
  });
  after(async () => { await rig?.stop(); });

  test('links to the browser; other schemes are dropped; the sign-in page with an unknown code opens the add dialog', async () => {
    const frame = await chatFrame('alpha');
    await openFromFrame(frame, 'ftp://h/x');
    await openFromFrame(frame, 'mailto:a@b.example');
    await openFromFrame(frame, 'https://elsewhere.example/x');
    await rig.waitFor(() => rig.opened().some((l) => l.includes('https://elsewhere.example/x')), { what: 'xdg-open of the web link' });
    const opened = rig.opened();
    assert.ok(opened.some((l) => l.includes('mailto:a@b.example')), 'the mail link went outside');
    assert.ok(!opened.some((l) => l.includes('ftp:')), 'the ftp link went nowhere');
    assert.notEqual(await text('status-text'), "Couldn't open that link");

    await openFromFrame(frame, '/public/chat-login?chatLinkCode=nope-code');
    await rig.waitFor(() => dialogOpen('add-workspace-dialog'), { what: 'the add dialog' });
    // On the chat's own service, which is not the default one here.
    assert.equal(await rig.eval('main', 'return document.getElementById("input-link-code").value'), `${svc.origin}/in/nope-code`);
    await closeAddDialog();
  });

  test('an account page loads in the frame with its back bar and status; "Back to chats" loads the chat again', async () => {
    const frame = await chatFrame('alpha');
    const since = await svc.lastSeq();
    await openFromFrame(frame, '/my/settings');
    const page = await svc.waitRequest({ route: 'my', path: '/my/settings' }, { since, what: 'the account page' });
    const q = new URLSearchParams(page.query);
    assert.ok(['light', 'dark', 'system'].includes(q.get('theme')), page.query);
    assert.equal(q.get('app'), '1');
    assert.equal(await hidden('frame-back'), false);
    await waitText('status-text', 'Your account · Alpha');

    const back = await svc.lastSeq();
    await rig.eval('main', `document.getElementById('btn-frame-back').click(); return true`);
    await svc.waitRequest({ route: 'embed', path: '/in/alpha/app/embed/chat' }, { since: back, what: 'a new embed request' });
    await rig.waitFor(() => hidden('frame-back'), { what: 'the back bar to hide' });
  });

  test('a call link with the chat loaded is handed to the frame', async () => {
    const frame = await chatFrame('alpha');
    const r = await rig.launchSecond(['murvel://vorn/room-9']);
    assert.equal(r.code, 0);
    await rig.waitFor(async () => (await fromShell(frame, 'vornJoin')).length === 1, { what: 'vornJoin in the frame' });
    assert.deepEqual((await fromShell(frame, 'vornJoin'))[0].data.payload, { conversationCode: 'room-9' });
  });

  test('calendar hand-back: refused without a start, handed to the frame after one', async () => {
    const frame = await chatFrame('alpha');
    let r = await rig.launchSecond([`tarnivelle://calendar-sync/done?code=${'n'.repeat(24)}`]);
    assert.equal(r.code, 0);
    await waitText('status-text', NOT_STARTED);

    const start = `https://${SETTINGS.MURVEL_PRODUCTION_LINK_HOST}/api/v1/calendar-sync/start`;
    await openFromFrame(frame, start);
    await rig.waitFor(() => rig.opened().some((l) => l.includes(start)), { what: 'the start address outside' });
    await svc.send(frame.id, 'sessionReady', { linkCode: 'alpha' });
    const code = 'Kc9'.repeat(8);
    r = await rig.launchSecond([`tarnivelle://calendar-sync/done?code=${code}`]);
    assert.equal(r.code, 0);
    await rig.waitFor(async () => (await fromShell(frame, 'calendarSyncDone')).length === 1, { what: 'calendarSyncDone in the frame' });
    assert.deepEqual((await fromShell(frame, 'calendarSyncDone'))[0].data.payload, { code });
  });

  test('a custom domain: a chat link only it knows is checked and saved there; an unknown one opens the add dialog', async () => {
    const since = await svc.lastSeq();
    const r = await rig.launchSecond(['tarnivelle://in/beta/chat']);
    assert.equal(r.code, 0);
    const frame = await chatFrame('beta', Date.now() - 1000);
    assert.equal(new URL(frame.location).origin, svc.customOrigin);

    await openFromFrame(frame, '/in/gamma');
    const check = await svc.waitRequest({ route: 'in', path: '/in/gamma' }, { since, what: 'the link check' });
    assert.equal(check.listener, 'custom');
    await rig.waitFor(() => stored().some((w) => w.linkCode === 'gamma'), { what: 'gamma to be saved' });
    assert.equal(stored().find((w) => w.linkCode === 'gamma').baseUrl, svc.customOrigin);
    const load = await svc.waitRequest({ route: 'embed', path: '/in/gamma/app/embed/chat' }, { since, what: 'gamma to load' });
    assert.equal(load.listener, 'custom');

    const gamma = await chatFrame('gamma');
    await openFromFrame(gamma, '/in/unknown-x');
    await rig.waitFor(() => dialogOpen('add-workspace-dialog'), { what: 'the add dialog' });
    assert.equal(await rig.eval('main', 'return document.getElementById("input-link-code").value'), `${svc.customOrigin}/in/unknown-x`);
    assert.equal(stored().length, 3);
  });
});
