// The page's bounds on how often: the token bucket (as the native one, a
// burst then one per interval), the desktop bounds it shares with the
// program, and the line budget that tells what was dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { importTs } from './bundle.mjs';

const R = await importTs('www/murvel-app-shared/rate-limit.ts');

test('a burst of three, then one a second: the same table as the program\'s own limiter', () => {
  let t = 0;
  const take = R.createRateLimit({ burst: 3, intervalMs: 1000 }, () => t);
  const table = [
    [0, true], [1, true], [2, true], [3, false], [4, false], [999, false],
    [1000, true], [1001, false], [1500, false], [2000, true], [2100, false], [2200, false],
  ];
  assert.deepEqual(table.map(([at]) => { t = at; return take(); }), table.map(([, allowed]) => allowed));
  // A quiet minute fills the bucket again, no further.
  t = 62_000;
  assert.equal(Array.from({ length: 10 }, () => take()).filter(Boolean).length, 3);
  // Time short of a token is kept for the next one.
  t = 62_700;
  assert.equal(take(), false);
  t = 63_000;
  assert.equal(take(), true);
});

test('ready tells whether an attempt would count, and takes nothing', () => {
  let t = 0;
  const take = R.createRateLimit({ burst: 2, intervalMs: 500 }, () => t);
  assert.equal(take.ready(), true);
  assert.equal(take.ready(), true);
  assert.deepEqual([take(), take.ready(), take(), take.ready(), take()], [true, true, true, false, false]);
  t = 499;
  assert.equal(take.ready(), false);
  t = 500;
  assert.deepEqual([take.ready(), take(), take.ready()], [true, true, false]);
});

test('the desktop bounds are the program\'s own', () => {
  const header = fs.readFileSync(new URL('../../framework/core/include/fw/limits.hpp', import.meta.url), 'utf8');
  const bound = (name) => {
    const m = header.match(new RegExp(`RateBound ${name}\\{(\\d+), (\\d+)\\}`));
    assert.ok(m, name);
    return { burst: Number(m[1]), intervalMs: Number(m[2]) };
  };
  assert.deepEqual(R.DESKTOP_NOTIFICATIONS, bound('kNotifications'));
  assert.deepEqual(R.DESKTOP_OPENS, bound('kExternalOpens'));
});

test('the line budget: a few lines per source and second, then one line with the count of the rest', () => {
  let t = 1000;
  const lines = [];
  const timers = [];
  const tell = R.createLineBudget({
    write: (line) => lines.push(line), now: () => t, setTimeout: (fn, ms) => timers.push({ fn, at: t + ms }), sources: 3,
  });
  const advance = (ms) => {
    t += ms;
    for (const timer of timers.filter((x) => x.at <= t)) timers.splice(timers.indexOf(timer), 1) && timer.fn();
  };
  let built = 0;
  const text = (what) => () => { built++; return what; };
  for (let i = 0; i < 100; i++) tell('a', text(`a${i}`));
  tell('b', text('b0'));
  assert.deepEqual(lines, ['a0', 'a1', 'a2', 'b0']);
  assert.equal(built, 4, 'a dropped line is never built');
  assert.equal(timers.length, 1, 'one timer for the count, not one per drop');
  advance(999);
  assert.equal(lines.length, 4);
  advance(1);
  assert.deepEqual(lines.slice(4), ['left out 97 lines from=a']);
  // The next second starts afresh; a quiet second tells nothing.
  for (let i = 0; i < 4; i++) tell('a', text(`again${i}`));
  advance(1000);
  assert.deepEqual(lines.slice(5), ['again0', 'again1', 'again2', 'left out 1 lines from=a']);
  advance(5000);
  assert.equal(lines.length, 9);
  // Sources past the table's room share one count.
  lines.length = 0;
  for (const source of ['c', 'd', 'e', 'f', 'g']) for (let i = 0; i < 2; i++) tell(source, text(source));
  assert.deepEqual(lines, ['c', 'c', 'd', 'd', 'e', 'e', 'f', 'f', 'g']);
  advance(1000);
  assert.deepEqual(lines.slice(9), ['left out 1 lines from=other']);
});
