// The pages' TypeScript, the page-side interface included, type-checks
// strictly. esbuild strips types without looking at them, so without this a
// type error would only show in an editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { www } from './bundle.mjs';

test('tsc --noEmit over the pages', () => {
  const tsc = join(www, 'node_modules', 'typescript', 'bin', 'tsc');
  const run = spawnSync(process.execPath, [tsc, '--noEmit', '-p', www], { encoding: 'utf8', timeout: 200_000 });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
