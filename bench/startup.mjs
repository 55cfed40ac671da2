#!/usr/bin/env node
// Start-up benchmark: time from exec to the main page's first contentful
// paint and the resident memory of the program with its web processes,
// against the floor (bench/floor.cpp: the smallest WebKitGTK program showing
// the same page), as ratios; and the command round-trip time.
//
// Needs the test build (the program is measured through its test hook) with
// the floor program:
//   cmake -S . -B build-test -G Ninja -DTV_TEST_HOOKS=ON -DTV_BUILD_BENCH=ON && ninja -C build-test
//   node bench/startup.mjs [--runs 5] [--bin P] [--floor P] [--pages DIR]
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const opts = { runs: 5, bin: 'build-test/src/tarnivelle', floor: 'build-test/bench/floor', pages: 'build-test/www/dist' };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opts)) {
    console.error(`unknown option ${process.argv[i]}`);
    process.exit(2);
  }
  opts[key] = key === 'runs' ? Number(process.argv[i + 1]) : path.resolve(process.argv[i + 1]);
}
for (const k of ['bin', 'floor', 'pages']) opts[k] = path.resolve(root, opts[k]);
process.env.TV_BIN = opts.bin;
process.env.TV_TOOLS = process.env.TV_TOOLS ?? path.join(path.dirname(opts.bin), '..', 'tests');

const { startRig, waitFor } = await import('../tests/e2e/rig.mjs');

const FIRST_PAINT = `const e = performance.getEntriesByName('first-contentful-paint')[0] || performance.getEntriesByType('paint')[0];
  return e ? performance.timeOrigin + e.startTime : 0;`;

// Resident memory of every live process in a process group, in KiB.
function groupMemory(pgid) {
  let rss = 0;
  let pss = 0;
  let count = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid || fields[0] === 'Z') continue;
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      rss += Number((status.match(/VmRSS:\s+(\d+)/) || [0, 0])[1]);
      const rollup = fs.readFileSync(`/proc/${entry}/smaps_rollup`, 'utf8');
      pss += Number((rollup.match(/^Pss:\s+(\d+)/m) || [0, 0])[1]);
      count += 1;
    } catch {
      // The process ended while we looked.
    }
  }
  return { rss, pss, count };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measureOurs(rig) {
  const t0 = Date.now();
  await rig.start({ waitReady: false });
  await rig.connectHook(30000);
  const paint = await waitFor(async () => {
    const w = (await rig.windows()).find((x) => x.label === 'main');
    if (!w) return 0;
    const href = await rig.eval('main', 'return location.origin');
    return href === 'app://localhost' && rig.eval('main', FIRST_PAINT);
  }, { timeout: 30000, interval: 10, what: 'the first paint of the main page' });
  await sleep(2000);
  const memory = groupMemory(rig.program.child.pid);
  const roundTrip = await rig.eval('main', `
    const call = () => fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'),
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then((r) => r.text());
    for (let i = 0; i < 20; i++) await call();
    const n = 300;
    const t = performance.now();
    for (let i = 0; i < n; i++) await call();
    return (performance.now() - t) / n;
  `);
  await rig.stopProgram();
  return { firstPaintMs: paint - t0, memory, roundTripMs: roundTrip };
}

async function measureFloor(rig) {
  const t0 = Date.now();
  const child = rig.spawn(`floor-${Date.now()}`, opts.floor, [opts.pages]);
  const paint = await waitFor(() => {
    if (child.exited) throw Object.assign(new Error(`floor ended: ${child.stderr}`), { fatal: true });
    const m = child.stdout.match(/first-paint (\d+(\.\d+)?)/);
    return m && Number(m[1]);
  }, { timeout: 30000, interval: 10, what: 'the floor program to paint' });
  await sleep(2000);
  const memory = groupMemory(child.child.pid);
  try { process.kill(-child.child.pid, 'SIGKILL'); } catch { /* gone */ }
  await child.exit;
  return { firstPaintMs: paint - t0, memory };
}

for (const f of [opts.bin, opts.floor, path.join(opts.pages, 'index.html')]) {
  if (!fs.existsSync(f)) {
    console.error(`missing ${f}; build the test build with -DTV_BUILD_BENCH=ON first`);
    process.exit(2);
  }
}

const rig = await startRig({ start: false, notifyd: false });
const ours = [];
const floor = [];
try {
  // One warm-up of each so that both read their files from the page cache.
  await measureOurs(rig);
  await measureFloor(rig);
  for (let i = 0; i < opts.runs; i++) {
    ours.push(await measureOurs(rig));
    floor.push(await measureFloor(rig));
  }
} finally {
  await rig.stop();
}

const mib = (kib) => kib / 1024;
const summary = {
  runs: opts.runs,
  firstPaintMs: { ours: median(ours.map((r) => r.firstPaintMs)), floor: median(floor.map((r) => r.firstPaintMs)) },
  rssMiB: { ours: mib(median(ours.map((r) => r.memory.rss))), floor: mib(median(floor.map((r) => r.memory.rss))) },
  pssMiB: { ours: mib(median(ours.map((r) => r.memory.pss))), floor: mib(median(floor.map((r) => r.memory.pss))) },
  processes: { ours: ours[0]?.memory.count, floor: floor[0]?.memory.count },
  roundTripMs: median(ours.map((r) => r.roundTripMs)),
};
for (const k of ['firstPaintMs', 'rssMiB', 'pssMiB']) summary[k].ratio = summary[k].ours / summary[k].floor;

const f = (x) => x.toFixed(2);
console.log(`start-up, median of ${opts.runs} runs (ours vs floor):`);
console.log(`  exec to first paint: ${f(summary.firstPaintMs.ours)} ms vs ${f(summary.firstPaintMs.floor)} ms, ratio ${f(summary.firstPaintMs.ratio)}`);
console.log(`  resident memory (RSS, ${summary.processes.ours} vs ${summary.processes.floor} processes): ${f(summary.rssMiB.ours)} MiB vs ${f(summary.rssMiB.floor)} MiB, ratio ${f(summary.rssMiB.ratio)}`);
console.log(`  proportional memory (PSS): ${f(summary.pssMiB.ours)} MiB vs ${f(summary.pssMiB.floor)} MiB, ratio ${f(summary.pssMiB.ratio)}`);
console.log(`  command round trip: ${f(summary.roundTripMs)} ms per sequential call`);
console.log(JSON.stringify(summary));
