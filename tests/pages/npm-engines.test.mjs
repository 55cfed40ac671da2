// The README promises that the set-up's `npm ci` works on Node 18.20
// (Debian 12's) and on Node 20. npm warns (EBADENGINE) for every locked
// package whose declared engines leave out the running Node, so every package
// of both lock files must declare engines that take the oldest release of
// each line the README names.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

const SRC = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const LOCKS = ['www/package-lock.json', 'tools/node18/package-lock.json'];
const NODES = ['18.20.0', '20.0.0'];

// npm's range grammar, as far as engine fields use it: comparator sets joined
// by "||"; a set is a hyphen range or blank-separated comparators (<, <=, >,
// >=, =, ^, ~ or none, before a version whose minor and patch may be missing
// or x). Anything else is refused rather than guessed.
function satisfies(version, range) {
  const v = version.split('.').map(Number);
  const cmp = (a) => {
    for (let i = 0; i < 3; i += 1) if (v[i] !== a[i]) return v[i] < a[i] ? -1 : 1;
    return 0;
  };
  const partial = (text) => {
    const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text);
    if (!m) throw new Error(`cannot read the version ${JSON.stringify(text)} of ${JSON.stringify(range)}`);
    const parts = m.slice(1).filter((p) => p !== undefined && !/^[xX*]$/.test(p)).map(Number);
    const fill = (n) => [...parts, 0, 0, 0].slice(0, 3).map((p, i) => (i < parts.length ? p : n));
    // The lowest release it names, and the first release past it.
    const low = fill(0);
    const next = parts.length === 0 ? [Infinity, 0, 0]
      : parts.length === 3 ? [parts[0], parts[1], parts[2] + 1]
      : fill(0).map((p, i) => (i === parts.length - 1 ? p + 1 : p));
    return { parts, low, next };
  };
  const comparator = (token) => {
    const m = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec(token);
    const { parts, low, next } = partial(m[2]);
    switch (m[1] ?? '=') {
      case '>=': return cmp(low) >= 0;
      case '>': return cmp(next) >= 0;
      case '<': return cmp(low) < 0;
      case '<=': return cmp(next) < 0;
      case '=': return cmp(low) >= 0 && cmp(next) < 0;
      case '~': return cmp(low) >= 0 && cmp(parts.length <= 1 ? next : [low[0], low[1] + 1, 0]) < 0;
      default: {
        // ^: up to the next change of the first non-zero part named.
        const first = low.findIndex((p, i) => p !== 0 || i === parts.length - 1 || i === 2);
        const upper = low.map((p, i) => (i < first ? p : i === first ? p + 1 : 0));
        return cmp(low) >= 0 && cmp(parts.length === 0 ? [Infinity, 0, 0] : upper) < 0;
      }
    }
  };
  return range.split('||').some((set) => {
    const text = set.trim();
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
    if (hyphen) return comparator(`>=${hyphen[1]}`) && comparator(`<=${hyphen[2]}`);
    const tokens = text.replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/).filter(Boolean);
    return tokens.every(comparator);
  });
}

describe('the locked npm packages take every Node the README names', () => {
  test('the range reader answers as npm does', () => {
    const cases = [
      ['18.20.0', '>=20.19.0', false], ['20.0.0', '>=20.19.0', false], ['20.19.0', '>=20.19.0', true],
      ['18.20.0', '>=18', true], ['18.20.0', '>= 4', true], ['18.20.0', '>=14.17', true], ['18.20.0', '*', true],
      ['18.20.0', '^18.17.0 || >=20.5.0', true], ['20.0.0', '^18.17.0 || >=20.5.0', false],
      ['18.20.0', '>=16 <18.20', false], ['18.20.0', '<=18.20', true], ['20.0.0', '18 - 20', true],
      ['18.20.0', '~18.19.1', false], ['18.20.0', '18.x', true], ['20.0.0', '^0.12', false],
    ];
    for (const [version, range, want] of cases) assert.equal(satisfies(version, range), want, `${version} in ${range}`);
  });

  for (const lock of LOCKS) {
    test(lock, () => {
      const { packages } = JSON.parse(fs.readFileSync(path.join(SRC, lock), 'utf8'));
      const refused = [];
      for (const [name, pkg] of Object.entries(packages)) {
        const range = pkg.engines?.node;
        if (!name || typeof range !== 'string') continue;
        for (const node of NODES) if (!satisfies(node, range)) refused.push(`${name}@${pkg.version} wants node ${range}, not ${node}`);
      }
      assert.deepEqual(refused, []);
    });
  }
});
