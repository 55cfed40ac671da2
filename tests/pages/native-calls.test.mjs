// www/src/native.ts names every application command exactly as the native
// command table does, so a misspelt or missing name fails here and not as a
// rejected call in a running page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { importTs, repo, stubFetch } from './bundle.mjs';

globalThis.window = new EventTarget();
const native = await importTs('www/src/native.ts');

test('one typed function per command of the table, each calling its own name', async () => {
  const table = [...readFileSync(join(repo, 'src', 'commands.cpp'), 'utf8').matchAll(/\brow\(\s*"([a-z_]+)"/g)].map((m) => m[1]);
  assert.equal(table.length, 46);
  const calls = stubFetch({ status: 200, body: 'null' });
  for (const fn of Object.values(native.commands)) await fn({});
  const called = calls.map((c) => decodeURIComponent(c.url.slice('ipc://localhost/'.length)));
  assert.deepEqual([...called].sort(), [...table].sort());
});

test('events listen and emit by name with their payload', async () => {
  const calls = stubFetch({ status: 200, body: 'null' });
  const seen = [];
  await native.onEvent('tray://set-status', (p) => seen.push(p));
  await native.emitEvent('shell://active-workspace', { id: 'w1' });
  assert.deepEqual(calls.map((c) => c.body), [
    { event: 'tray://set-status' },
    { event: 'shell://active-workspace', payload: { id: 'w1' } },
  ]);
  window.dispatchEvent(Object.assign(new Event('fw:event'), { detail: { event: 'tray://set-status', payload: { state: 'away' } } }));
  assert.deepEqual(seen, [{ state: 'away' }]);
});
