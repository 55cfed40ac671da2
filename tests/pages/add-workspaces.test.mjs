// Adding workspaces on the main page's own document: the first-run form, the
// add dialog, the find dialog and how found links are saved.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';
import { fakeTimers, heldFetch, indexDocument, settle, type } from './page-kit.mjs';

const { createAddWorkspaces } = await importTs('www/src/main/add-workspaces.ts');
const BASE = 'http://127.0.0.1:7100';
const OTHER = 'http://127.0.0.1:7200';

async function page({ workspaces = [], rows = {} } = {}) {
  const { document, window } = await indexDocument();
  // An empty list shows the first-run view, as the page's start-up does.
  if (workspaces.length === 0) document.getElementById('empty-state').hidden = false;
  const log = [];
  const state = { workspaces: workspaces.map((w) => ({ ...w })), activeId: workspaces[0]?.id ?? null };
  let next = 1;
  const invoke = async (cmd, args) => {
    log.push([cmd, args]);
    const row = rows[cmd];
    if (row instanceof Error) throw row.message;
    if (typeof row === 'function') return row(args);
    if (cmd === 'add_workspace') return { id: `id${next++}`, ...args };
    return row ?? null;
  };
  // The typed wrappers, recorded by command name.
  const native = { addWorkspace: (args) => invoke('add_workspace', args), switchWorkspace: (args) => invoke('switch_workspace', args) };
  const rec = (name, fn) => (...args) => { log.push([name, ...args]); return fn?.(...args); };
  const timers = fakeTimers();
  const net = heldFetch();
  const add = createAddWorkspaces({
    doc: document, state, native, defaultBase: BASE, io: net.io, timers,
    hooks: {
      trustOrigins: rec('trustOrigins'),
      renderSidebar: rec('renderSidebar'),
      leaveFrame: rec('leaveFrame'),
      switchWorkspace: rec('switchWorkspace', (id) => { state.activeId = id; }),
      syncFrameShell: rec('syncFrameShell'),
      announce: rec('announce'),
      setStatus: rec('setStatus'),
    },
  });
  add.setupAddForms();
  add.setupFindChats();
  const $ = (id) => document.getElementById(id);
  const submit = (form) => form.dispatchEvent(new window.Event('submit', { cancelable: true }));
  return { document, window, log, state, timers, net, add, $, submit, names: () => log.map((e) => e[0]) };
}

test('first run: prefix, live check, saving and loading the found link', async () => {
  const p = await page();
  assert.equal(p.$('first-link-prefix').textContent, '127.0.0.1:7100/in/');
  const input = p.$('input-first-link');
  type(input, 'abc');
  p.timers.advance(450);
  assert.equal(p.$('first-link-result').textContent, "That doesn't look like a chat link or code.");

  type(input, 'demo-team');
  p.timers.advance(450);
  p.net.calls[0].answer({ body: { code: 'demo-team', name: 'Demo Team', icon: 'https://i.example/d.png', memberCount: 4 } });
  await settle();
  assert.equal(p.$('first-link-result').textContent, 'Found Demo Team · 4 members');

  p.submit(p.$('first-run-form'));
  await settle();
  assert.equal(p.net.calls.length, 1, 'the settled result is reused');
  assert.deepEqual(p.log, [
    ['add_workspace', { linkCode: 'demo-team', name: 'Demo Team', logo: 'https://i.example/d.png', primaryColor: '#D2400B', baseUrl: BASE }],
    ['trustOrigins'],
    ['leaveFrame'],
    ['switch_workspace', { id: 'id1' }],
    ['renderSidebar'],
    ['announce', 'Demo Team added'],
  ]);
  assert.equal(p.state.activeId, 'id1');
  assert.equal(p.state.workspaces.length, 1);
  assert.equal(input.value, '', 'the first-run checker is reset');
});

test('first run: an unknown code keeps the user on the form', async () => {
  const p = await page();
  const input = p.$('input-first-link');
  type(input, 'nope-code');
  p.submit(p.$('first-run-form'));
  p.net.calls[0].answer({ status: 404 });
  await settle();
  assert.deepEqual(p.log, []);
  assert.equal(p.document.activeElement, input);
  assert.equal(p.$('first-link-result').textContent, 'No chat link "nope-code" on 127.0.0.1:7100. Check the code and try again.');
});

test('add dialog: filled from a code, Add enabled only when found, failures stay in the dialog', async () => {
  const p = await page({ rows: { switch_workspace: new Error('Workspace not found') } });
  const trigger = p.$('btn-find-chats');
  trigger.focus();
  p.add.openAddDialog('team-x');
  const dialog = p.$('add-workspace-dialog');
  const button = p.$('btn-dialog-add');
  assert.equal(dialog.open, true);
  assert.equal(p.$('input-link-code').value, 'team-x');
  assert.equal(p.document.activeElement, p.$('input-link-code'));
  assert.equal(button.disabled, true);
  p.timers.advance(450);
  assert.equal(p.net.calls.length, 1, 'the check starts as if typed');
  p.net.calls[0].answer({ body: { name: 'Team X' } });
  await settle();
  assert.equal(button.disabled, false);
  type(p.$('input-link-code'), 'team-xy');
  assert.equal(button.disabled, true, 'typing voids the result');
  p.timers.advance(450);
  p.net.calls[1].answer({ body: { name: 'Team XY' } });
  await settle();

  p.submit(p.$('add-workspace-form'));
  await settle();
  assert.equal(p.$('link-code-error').textContent, 'Could not save the workspace. Try again.');
  assert.equal(dialog.open, true);

  p.$('btn-dialog-cancel').click();
  assert.equal(dialog.open, false);
  assert.equal(p.$('input-link-code').value, '');
  assert.equal(button.disabled, true);
  assert.equal(p.document.activeElement, trigger, 'focus goes back');

  p.add.openAddDialog();
  dialog.dispatchEvent(new p.window.Event('cancel', { cancelable: true }));
  assert.equal(dialog.open, false, 'Escape closes');
});

test('addFoundLink: one record per code and origin', async () => {
  const saved = [{ id: 'S', linkCode: 'team1', baseUrl: BASE }, { id: 'T', linkCode: 'team2', baseUrl: OTHER }];
  const cases = [
    ['saved on the default base: switch, nothing added', { linkCode: 'team1', name: 'One' }, true, undefined,
      [['switchWorkspace', 'S']]],
    ['saved, not opening', { linkCode: 'team1', name: 'One' }, false, undefined, []],
    ['same code on another origin is another link', { linkCode: 'team2', name: 'Two' }, false, undefined,
      [['add_workspace', { linkCode: 'team2', name: 'Two', logo: null, primaryColor: '#D2400B', baseUrl: BASE }], ['trustOrigins'], ['syncFrameShell']]],
    ['saved on the given origin', { linkCode: 'team2', name: 'Two' }, true, OTHER, [['switchWorkspace', 'T']]],
    ['new on the given origin, opened', { linkCode: 'team3', name: 'team3' }, true, OTHER,
      [['add_workspace', { linkCode: 'team3', name: 'team3', logo: null, primaryColor: '#D2400B', baseUrl: OTHER }], ['trustOrigins'], ['leaveFrame'], ['switch_workspace', { id: 'id1' }], ['renderSidebar']]],
  ];
  for (const [what, link, open, origin, expected] of cases) {
    const p = await page({ workspaces: saved });
    await p.add.addFoundLink(link, open, origin);
    assert.deepEqual(p.log, expected, what);
  }
  const p = await page({ rows: { add_workspace: () => null } });
  await assert.rejects(p.add.addFoundLink({ linkCode: 'x1', name: 'x1' }, true));
});

test('find dialog: pick, Add all in order, failures', async () => {
  const p = await page({ workspaces: [{ id: 'S', linkCode: 'team2', baseUrl: BASE }] });
  const all = p.$('btn-find-all');
  p.add.openFindDialog();
  assert.equal(p.$('find-chats-dialog').open, true);
  assert.equal(p.document.activeElement, p.$('input-find-id'));
  type(p.$('input-find-id'), '@me');
  p.submit(p.$('find-chats-form'));
  await settle();
  assert.deepEqual(p.net.calls[0].body, { identifier: 'me' });
  p.net.calls[0].answer({ body: { data: [{ code: 'team1', name: 'One' }, { code: 'team2', name: 'Two' }, { code: 'team3', name: 'Three' }] } });
  await settle();
  assert.equal(p.$('find-result').textContent, 'Found 3 chat links');
  assert.equal(all.hidden, false);
  const rows = [...p.$('find-list').querySelectorAll('button')];
  assert.equal(rows[1].querySelector('.findrow__go').textContent, 'Open');

  rows[1].click();
  await settle();
  assert.deepEqual(p.log, [['switchWorkspace', 'S'], ['announce', 'Two opened']], 'picking a saved link adds nothing');
  assert.equal(p.$('find-chats-dialog').open, false);

  p.add.openFindDialog();
  assert.equal(all.hidden, true, 'opening resets the dialog');
  type(p.$('input-find-id'), 'me');
  p.submit(p.$('find-chats-form'));
  await settle();
  p.net.calls[1].answer({ body: [{ code: 'team1', name: 'One' }, { code: 'team2', name: 'Two' }, { code: 'team3', name: 'Three' }] });
  await settle();
  p.log.length = 0;
  all.click();
  await settle();
  assert.deepEqual(p.log.filter((e) => e[0] === 'add_workspace').map((e) => e[1].linkCode), ['team1', 'team3']);
  assert.deepEqual(p.state.workspaces.map((w) => w.linkCode), ['team2', 'team1', 'team3'], 'saved in the answer order');
  assert.deepEqual(p.log.slice(-2), [['switchWorkspace', 'id1'], ['announce', '3 links added']], 'the first is opened');

  const one = await page({ rows: { add_workspace: new Error('Store error: full') } });
  one.add.openFindDialog();
  type(one.$('input-find-id'), 'me');
  one.submit(one.$('find-chats-form'));
  await settle();
  one.net.calls[0].answer({ body: [{ code: 'team1', name: 'One' }] });
  await settle();
  assert.equal(one.$('btn-find-all').hidden, true, 'one link hides Add all');
  one.$('find-list').querySelector('button').click();
  await settle();
  assert.deepEqual(one.log.at(-1), ['setStatus', 'Could not add One', 'down']);
  assert.equal(one.$('find-chats-dialog').open, true, 'the dialog stays');
});
