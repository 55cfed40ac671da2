// The Debian package: CPack builds it from the install rules of this build
// into a temporary folder; dpkg-deb reads it back and lintian checks it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { LAYOUT } from './layout.mjs';

const TV_BUILD = path.resolve(process.env.TV_BUILD ?? 'build-test');
const CPACK = process.env.TV_CPACK ?? 'cpack';
const FILE = 'murvel-desktop_1.2.0_amd64.deb';

function run(cmd, args, options = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, timeout: 240000, ...options });
}

describe('the Debian package', () => {
  let out;
  let deb;
  before(() => {
    out = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-deb-'));
    run(CPACK, ['-G', 'DEB', '--config', path.join(TV_BUILD, 'CPackConfig.cmake'), '-B', out]);
    deb = path.join(out, FILE);
  });
  after(() => {
    if (out) fs.rmSync(out, { recursive: true, force: true });
  });

  const field = (name) => run('dpkg-deb', ['--field', deb, name]).trim();

  test(`is ${FILE}: its dependencies come from the program; the run-time-loaded libraries and a Secret Service are recommended`, () => {
    assert.ok(fs.existsSync(deb), fs.readdirSync(out).join(', '));
    assert.deepEqual(['Package', 'Version', 'Architecture'].map(field), ['murvel-desktop', '1.2.0', 'amd64']);
    const depends = field('Depends').split(/,\s*/).map((d) => d.split(' ')[0]);
    for (const lib of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsoup-3.0-0', 'libsecret-1-0', 'libx11-6']) {
      assert.ok(depends.includes(lib), `Depends lacks ${lib}: ${depends}`);
    }
    assert.equal(field('Recommends'),
      'libayatana-appindicator3-1 | libappindicator3-1, libunity9, gnome-keyring | libkf5wallet-bin (>= 5.97) | keepassxc');
    assert.equal(field('Description').split('\n')[0], 'Tarnivelle Desktop App');
  });

  test('holds the install layout under /usr, owned by root, nothing writable by others, no set-uid file', () => {
    const rows = run('dpkg-deb', ['--contents', deb]).trim().split('\n').map((line) => {
      const [mode, owner, , , , name] = line.split(/\s+/);
      return { mode, owner, name };
    });
    const files = rows.filter((r) => !r.mode.startsWith('d')).map((r) => r.name).sort();
    assert.deepEqual(files, LAYOUT.map((f) => `./usr/${f}`));
    for (const r of rows) {
      assert.equal(r.owner, 'root/root', r.name);
      assert.match(r.mode, /^[-d]r[-w][-x]r-[-x]r-[-x]$/, `${r.name}: ${r.mode}`);
    }
    assert.equal(rows.find((r) => r.name === './usr/bin/tarnivelle').mode, '-rwxr-xr-x');
  });

  test('has no maintainer scripts', () => {
    const control = run('tar', ['-t'], { input: execFileSync('dpkg-deb', ['--ctrl-tarfile', deb]) });
    assert.deepEqual(control.trim().split('\n').map((n) => n.replace(/^\.\//, '')).filter(Boolean).sort(),
      ['control', 'md5sums']);
  });

  test('its desktop entry starts /usr/bin/tarnivelle with the link as one argument', () => {
    const entry = run('tar', ['-xO', './usr/share/applications/Tarnivelle.desktop'],
      { input: execFileSync('dpkg-deb', ['--fsys-tarfile', deb], { maxBuffer: 256 << 20 }) });
    assert.match(entry, /^Exec=\/usr\/bin\/tarnivelle %u$/m);
  });

  test('lintian finds no error', (t) => {
    let report;
    try {
      report = run('lintian', ['--fail-on', 'error', deb], { stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (err) {
      assert.fail(`lintian failed (${err.status}):\n${err.stdout}${err.stderr}`);
    }
    for (const line of report.split('\n').filter(Boolean)) t.diagnostic(line);
  });
});
