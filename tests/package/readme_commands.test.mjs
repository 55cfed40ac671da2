// The README's build and install commands, as written: the package build
// builds the program and nothing of the tests, the install for one user
// works right after tools/run.sh has built the program alone, and run.sh
// builds for users unless asked, also in a build folder an older run left.
// Each configures a build folder of its own from the source tree (a second
// or two); the program itself is not compiled again: the install takes this
// build's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LAYOUT } from './layout.mjs';

const SRC = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const TV_BUILD = path.resolve(process.env.TV_BUILD ?? 'build-test');
const CMAKE = process.env.TV_CMAKE ?? 'cmake';
const NINJA = process.env.TV_NINJA ?? 'ninja';

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, { cwd: SRC, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 120000, ...options });
}

// The README's indented command lines that start with `start`, split into
// words (they hold no quoting).
function readmeCommand(start) {
  const line = fs.readFileSync(path.join(SRC, 'README.md'), 'utf8').split('\n')
    .find((l) => l.startsWith(`    ${start}`));
  assert.ok(line, `the README has no command starting "${start}"`);
  return line.trim().split(/\s+/);
}

// Runs the configure line of tools/run.sh as the script does, with its
// folders `here` (the source tree) and `build`, and `env` besides a newcomer's
// environment (no TV_APP_ENV).
function runScriptConfigure(build, env = {}) {
  const line = fs.readFileSync(path.join(SRC, 'tools/run.sh'), 'utf8').split('\n')
    .find((l) => /^cmake -S "\$here" -B "\$build" /.test(l));
  assert.ok(line, 'tools/run.sh has no configure line');
  const { TV_APP_ENV, ...rest } = process.env;
  run('bash', ['-c', `set -euo pipefail; here="$1"; build="$2"; ${line.replace(/^cmake /, '"$3" ')}`, 'run.sh', SRC, build, CMAKE],
    { env: { ...rest, ...env } });
}

// A value in a build folder's CMake cache.
function cached(build, name) {
  const line = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8').split('\n').find((l) => l.startsWith(`${name}:`));
  return line?.slice(line.indexOf('=') + 1);
}

// Every program and module that building `target` links, relative to the
// build folder.
function linked(build, target) {
  const commands = run(NINJA, ['-C', build, '-t', 'commands', target]).split('\n').filter((c) => !/ -c /.test(c));
  return [...new Set(commands.flatMap((c) => [...c.matchAll(/ -o (\S+)/g)].map((m) => m[1])))].sort();
}

// Every file below `dir`, relative to it, sorted.
function files(dir) {
  return fs.readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => !e.isDirectory())
    .map((e) => path.relative(dir, path.join(e.parentPath ?? e.path, e.name))).sort();
}

describe("the README's build and install commands", () => {
  let dir;
  before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-readme-')); });
  after(() => { if (dir) fs.rmSync(dir, { recursive: true, force: true }); });

  test('the package build builds the program, and no test', () => {
    const configure = readmeCommand('cmake -S . -B build ');
    const build = path.join(dir, 'package');
    configure[configure.indexOf('-B') + 1] = build;
    run(CMAKE, configure.slice(1));
    assert.deepEqual(readmeCommand('cmake --build build'), ['cmake', '--build', 'build']);
    assert.deepEqual(linked(build, 'all'), ['src/page_bindings', 'src/tarnivelle']);
  });

  test('the install for one user works right after the build of tools/run.sh', () => {
    const build = path.join(dir, 'run');
    runScriptConfigure(build);
    // What run.sh builds: the program alone (with the generator of its page
    // wrappers). This build's program stands in for it; every other file the
    // install takes must be there already.
    assert.deepEqual(linked(build, 'tarnivelle'), ['src/page_bindings', 'src/tarnivelle']);
    fs.mkdirSync(path.join(build, 'src'), { recursive: true });
    fs.copyFileSync(path.join(TV_BUILD, 'src/tarnivelle'), path.join(build, 'src/tarnivelle'));

    const install = readmeCommand('cmake --install build ');
    assert.deepEqual(install, ['cmake', '--install', 'build', '--prefix', '~/.local']);
    const prefix = path.join(dir, 'home/.local');
    run(CMAKE, ['--install', build, '--prefix', prefix]);
    assert.deepEqual(files(prefix), LAYOUT);
  });

  test('run.sh builds for users unless asked, also over a development build an older run left', () => {
    const build = path.join(dir, 'old-run');
    run(CMAKE, ['-S', SRC, '-B', build, '-G', 'Ninja', '-DTV_TEST_HOOKS=OFF', '-DTV_BUILD_TESTS=OFF', '-DAPP_ENV=code']);
    assert.equal(cached(build, 'APP_ENV'), 'code');
    runScriptConfigure(build);
    assert.equal(cached(build, 'APP_ENV'), 'release');
    runScriptConfigure(build, { TV_APP_ENV: 'code' });
    assert.equal(cached(build, 'APP_ENV'), 'code');
  });
});
