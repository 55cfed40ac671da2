// The generated page wrappers (www/src/native/*.gen.ts) under the pages'
// strict type check: well-typed calls pass, and a wrong argument kind, a
// misspelt command, a missing argument, a misused reply or a wrong event
// payload each fail. The cases are written to a temporary folder, never into
// the tree, and checked in one tsc run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repo, www } from './bundle.mjs';

const gen = join(www, 'src', 'native');
const head = `import * as native from '${join(gen, 'commands.gen')}';\n` +
  `import { onEvent } from '${join(gen, 'events.gen')}';\nvoid onEvent;\n`;

// name -> [source, the tsc error code it must raise (null: none)]
const cases = {
  good: [`async function f() {
  const w = await native.addWorkspace({ linkCode: 'a', name: 'b', baseUrl: 'https://x' });
  const list = await native.getWorkspaces();
  const first: string | undefined = list.workspaces[0]?.id;
  const on: boolean = await native.autostartSet({ on: true });
  await native.setBadge({ total: 3 });
  await native.windowSetTheme({ value: 'dark' });
  await native.commands.switchWorkspace({ id: w.id });
  await onEvent('tray://open-workspace', (id: string) => void id);
  return [first, on];
}
void f;`, null],
  wrongKind: [`void native.setWorkspaceMuted({ id: 'w', muted: 'yes' });`, 'TS2322'],
  wrongNumberKind: [`void native.updateUnread({ count: '3' });`, 'TS2322'],
  misspeltCommand: [`void native.switchWorkspaces({ id: 'w' });`, 'TS2551'],
  missingArgument: [`void native.removeWorkspace({});`, 'TS2345'],
  unknownArgument: [`void native.getWorkspaces({ id: 'w' });`, 'TS2554'],
  replyMisused: [`async function f() { const n: number = await native.autostartGet(); return n; }\nvoid f;`, 'TS2322'],
  wrongPayload: [`void onEvent('tray://open-workspace', (n: number) => void n);`, 'TS2345'],
  unknownEvent: [`void onEvent('tray://no-such-event', () => {});`, 'TS2345'],
};

test('tsc accepts well-typed calls and rejects each wrong one', () => {
  const dir = mkdtempSync(join(tmpdir(), 'tv-bindings-'));
  try {
    for (const [name, [body]] of Object.entries(cases)) writeFileSync(join(dir, `${name}.ts`), head + body + '\n');
    writeFileSync(join(dir, 'tsconfig.json'), JSON.stringify({
      extends: join(www, 'tsconfig.json'),
      compilerOptions: { baseUrl: www, paths: { '@fw/*': [join(repo, 'framework', 'js', '*')] } },
      include: [join(dir, '*.ts'), join(www, 'globals.d.ts')],
    }));
    const tsc = join(www, 'node_modules', 'typescript', 'bin', 'tsc');
    const run = spawnSync(process.execPath, [tsc, '--noEmit', '--pretty', 'false', '-p', dir],
                          { encoding: 'utf8', timeout: 50_000 });
    const errors = {};
    for (const line of run.stdout.split('\n')) {
      const m = /([A-Za-z]+)\.ts\(\d+,\d+\): error (TS\d+)/.exec(line);
      if (m) (errors[m[1]] ??= []).push(m[2]);
    }
    for (const [name, [, code]] of Object.entries(cases)) {
      if (code === null) assert.equal(errors[name], undefined, `${name}: ${run.stdout}`);
      else assert.ok(errors[name]?.includes(code), `${name} should fail with ${code}: ${run.stdout}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
