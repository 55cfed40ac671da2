#!/usr/bin/env node
// Start-up benchmark: Tarnivelle against the floor (bench/startup/floor.cpp,
// a bare web view showing the same page the same way).
//
// Each run starts one program in a fresh process, takes the time from the
// exec to the first frame painted after the main page finished loading
// ("first-paint <monotonic ms>" on stderr, TV_BENCH_FIRST_PAINT=1), lets the
// processes settle, sums the resident memory of the program and all its
// descendants (the WebKit web and network processes), and times sequential
// command round trips from the main page (Tarnivelle's through the test hook;
// the floor answers the same calls at once), measures the processor time of
// the idle tree, then opens the pop-outs and the mini window (the floor: as
// many bare windows showing the same pages) and measures memory and idle
// time again. The programs take turns, after one discarded warm-up run of each.
//
//   node bench/startup/startup.mjs [--build DIR] [--runs N] [--settle MS]
//                                  [--calls N] [--idle MS] [--popouts N]
//                                  [--env NAME=VALUE] [--json FILE]
//
// --env sets a variable for the program only (for one, TARNIVELLE_GL_COMPOSITING=on).
//
// Needs a test build with the benchmarks (-DTV_TEST_HOOKS=ON -DTV_BUILD_BENCH=ON),
// Xvfb and dbus-run-session. It runs itself inside a private session bus and
// its own X server; nothing leaves the machine.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const options = {
    build: path.resolve(here, '../../build'),
    runs: 10,
    settle: 2000,
    calls: 2000,
    idle: 30000,
    popouts: 6,
    json: null,
    env: {},
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (name === 'help' || name === 'h') {
      console.log('usage: node bench/startup/startup.mjs [--build DIR] [--runs N] [--settle MS] [--calls N] [--idle MS] [--popouts N] [--env NAME=VALUE] [--json FILE]');
      process.exit(0);
    }
    if (!(name in options) || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    const value = argv[++i];
    if (name === 'env') {
      const eq = value.indexOf('=');
      if (eq < 1) throw new Error('--env needs NAME=VALUE');
      options.env[value.slice(0, eq)] = value.slice(eq + 1);
    } else if (name === 'build' || name === 'json') options[name] = path.resolve(value);
    else {
      const n = Number(value);
      // --calls 0 leaves the round trips out, --idle 0 the idle readings,
      // --popouts 0 the second set of windows.
      const least = name === 'runs' ? 1 : 0;
      if (!Number.isInteger(n) || n < least) throw new Error(`--${name} needs a whole number of at least ${least}`);
      options[name] = n;
    }
  }
  return options;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;   // CLOCK_MONOTONIC, like g_get_monotonic_time

async function waitFor(what, timeoutMs, probe) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// ---- X server ---------------------------------------------------------------

function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let log = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${log}`)), 15000);
    x.stderr.on('data', (d) => { log += d; });
    x.on('error', reject);
    x.stdio[3].on('data', (d) => {
      out += d;
      const m = /^(\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ process: x, display: `:${m[1]}` });
      }
    });
  });
}

// ---- Processes ----------------------------------------------------------------

function parentOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The name field may hold spaces and parentheses: fields follow the last ')'.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const ppid = parentOf(entry);
    if (ppid === null) continue;
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(entry));
  }
  const out = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    out.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return out;
}

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100;

// Processor time (ms, user and system, all threads, ended ones included) a
// process tree has used so far, in all and by process name.
function cpuOf(root) {
  let total = 0;
  const byName = {};
  for (const pid of descendants(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ms = ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;   // utime, stime
      total += ms;
      byName[name] = (byName[name] ?? 0) + ms;
    } catch {
      // The process ended meanwhile.
    }
  }
  return { total, byName };
}

// Processor time per command call (µs) by process over the plain loop.
function cpuPerCall(before, after, calls) {
  const out = {};
  for (const [name, ms] of Object.entries(after.byName)) out[name] = ((ms - (before.byName[name] ?? 0)) * 1000) / calls;
  return out;
}

function kib(text, field) {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text);
  return m ? Number(m[1]) : 0;
}

// Resident, proportional and anonymous memory (KiB) of a process tree.
// Anonymous memory is what the processes made themselves (heaps, buffers):
// neither libraries nor files.
function memoryOf(root) {
  let rss = 0;
  let pss = 0;
  let anon = 0;
  const names = [];
  for (const pid of descendants(root)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const vmRss = kib(status, 'VmRSS');
      rss += vmRss;
      names.push(`${/^Name:\s+(.*)$/m.exec(status)?.[1] ?? pid}=${Math.round(vmRss / 1024)}M`);
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += kib(rollup, 'Pss');
      anon += kib(rollup, 'Anonymous');
    } catch {
      // The process ended meanwhile.
    }
  }
  return { rss, pss, anon, processes: names };
}

const alive = (pid) => fs.existsSync(`/proc/${pid}`) && !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));

async function stopTree(child) {
  const pids = descendants(child.pid);
  for (const pid of pids) {
    try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
  }
  try {
    await waitFor('the programs to end', 5000, () => pids.every((pid) => !alive(pid)));
  } catch {
    for (const pid of pids) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
  if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.once('exit', r));
}

// ---- Test hook ------------------------------------------------------------------

function hookCall(socketPath, request, timeoutMs) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(socketPath);
    let buffer = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error('the test hook did not answer'));
    }, timeoutMs);
    socket.on('error', (e) => { clearTimeout(timer); reject(e); });
    socket.on('connect', () => socket.write(JSON.stringify({ id: 1, ...request }) + '\n'));
    socket.on('data', (d) => {
      buffer += d;
      const nl = buffer.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      socket.end();
      const reply = JSON.parse(buffer.slice(0, nl));
      if (reply.ok) resolve(reply.value);
      else reject(new Error(reply.error));
    });
  });
}

// The main page's own content-security policy, as the page scheme sends it.
const policyScript = `
  const r = await fetch('app://localhost/index.html');
  return r.headers.get('Content-Security-Policy');`;

// Sequential calls of a cheap command over the page's command channel. The
// page clock (performance.now) ticks in whole milliseconds here, so the mean
// comes from the total time of a plain loop, and the distribution from a
// second loop that times each call against the clock's edges: every call
// starts right at a tick, and the part of a tick that passed when it ended is
// read from how long a calibrated spin takes to reach the next one.
const callPrelude = `
  const url = 'ipc://localhost/' + encodeURIComponent('plugin:app|version');
  const call = async () => {
    const r = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
    const body = await r.json();
    if (r.status !== 200) throw new Error('refused: ' + body);
    return body;
  };`;

const plainLoopScript = (calls) => `${callPrelude}
  for (let i = 0; i < 50; i++) await call();
  const start = performance.now();
  for (let i = 0; i < ${calls}; i++) await call();
  return {mean: (performance.now() - start) / ${calls}, version: await call()};`;

const timedLoopScript = (calls) => `${callPrelude}
  const edge = () => { const t0 = performance.now(); let t; while ((t = performance.now()) === t0); return t; };
  const spinsLeft = (t0) => { let n = 0; while (performance.now() === t0) n++; return n; };
  const calibrate = () => { const s = []; for (let i = 0; i < 15; i++) { edge(); s.push(spinsLeft(performance.now())); }
                            s.sort((a, b) => a - b); return s[7]; };
  const a = edge();
  const tick = edge() - a;
  const perTick = calibrate();
  const times = new Float64Array(${calls});
  for (let i = 0; i < times.length; i++) {
    const t0 = edge();
    await call();
    const t1 = performance.now();
    const left = Math.min(1, spinsLeft(t1) / perTick);
    times[i] = t1 - t0 + tick * (1 - left);
  }
  times.sort();
  return {p95: times[Math.floor(times.length * 0.95)], median: times[Math.floor(times.length / 2)],
          timedMean: times.reduce((a, b) => a + b, 0) / times.length, tick, perTick};`;

// The program's pop-outs and mini window, opened from the main page as its
// pages do.
const openWindowsScript = (popouts) => `
  const call = async (cmd, args) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
                          {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)});
    const text = await r.text();
    if (r.status !== 200) throw new Error(cmd + ' refused: ' + text);
  };
  for (let i = 1; i <= ${popouts}; i++) {
    await call('open_popout_window', {linkCode: 'Bench', conversationId: String(i % 10).repeat(24)});
  }
  await call('toggle_widget', {});
  return true;`;

// Share of one processor (%) the tree uses over `ms` with nobody touching it.
async function idleShare(pid, ms) {
  const before = cpuOf(pid);
  await sleep(ms);
  const after = cpuOf(pid);
  const byName = {};
  for (const [name, v] of Object.entries(after.byName)) byName[name] = ((v - (before.byName[name] ?? 0)) * 100) / ms;
  return { share: ((after.total - before.total) * 100) / ms, byName };
}

// ---- One run ------------------------------------------------------------------------

function homeFor(root, name) {
  const home = path.join(root, name);
  for (const dir of ['data', 'cache', 'config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  return home;
}

async function runOnce(program, display, options) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: program.home,
    XDG_DATA_HOME: path.join(program.home, 'data'),
    XDG_CACHE_HOME: path.join(program.home, 'cache'),
    XDG_CONFIG_HOME: path.join(program.home, 'config'),
    XDG_RUNTIME_DIR: path.join(program.home, 'run'),
    NO_AT_BRIDGE: '1',
    TV_BENCH_FIRST_PAINT: '1',
  };
  if (program.hook) Object.assign(env, options.env);
  const hook = program.hook ? path.join(program.home, 'run', 'hook.sock') : null;
  if (hook) {
    env.TARNIVELLE_TEST_HOOK = hook;
    fs.rmSync(hook, { force: true });
  }
  // The floor has no hook: it runs the script in this file on SIGUSR1.
  const scriptFile = path.join(program.home, 'script.js');
  if (!program.hook) {
    env.TV_BENCH_SCRIPT = scriptFile;
    env.TV_BENCH_WINDOWS = path.join(program.home, 'windows.txt');
  }
  const start = nowMs();
  const child = spawn(program.command, program.args(), { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  let pending = '';
  const waiters = [];
  let windowsLoaded = 0;   // the floor's "window-loaded" lines
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-4000);
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      if (line.startsWith('window-loaded ')) windowsLoaded++;
      for (const w of [...waiters]) {
        const m = w.pattern.exec(line);
        if (m) {
          waiters.splice(waiters.indexOf(w), 1);
          w.resolve(m.length > 2 ? m.slice(1) : m[1]);
        }
      }
    }
  });
  // The next stderr line matching `pattern`: its group, or its groups when
  // there are several.
  const lineMatching = (pattern, what, timeoutMs) => new Promise((resolve, reject) => {
    waiters.push({ pattern, resolve });
    child.on('exit', (code, signal) => reject(new Error(`${program.name} ended (${code ?? signal}) before ${what}:\n${log}`)));
    child.on('error', reject);
    setTimeout(() => reject(new Error(`${program.name}: no ${what} within ${timeoutMs / 1000} s:\n${log}`)), timeoutMs).unref();
  });
  const painted = lineMatching(/^first-paint ([\d.]+)$/, 'first paint', 30000);
  try {
    const paint = Number(await painted);
    const cpu = cpuOf(child.pid);
    const result = { startup: paint - start, cpu: cpu.total, cpuByProcess: cpu.byName };
    await sleep(options.settle);
    Object.assign(result, memoryOf(child.pid));
    // Runs a script in the main page: through the hook for Tarnivelle, by
    // file and SIGUSR1 for the floor.
    const runScript = async (script) => {
      if (hook) return hookCall(hook, { window: 'main', script }, 120000);
      fs.writeFileSync(scriptFile, script);
      const reply = lineMatching(/^script-(result|error) (.*)$/, 'the script result', 120000);
      child.kill('SIGUSR1');
      const [kind, text] = await reply;
      if (kind === 'error') throw new Error(`${program.name}: the script failed: ${text}`);
      return JSON.parse(text);
    };
    if (hook) {
      await waitFor('the test hook', 10000, () => fs.existsSync(hook));
      if (program.wantPolicy) result.policy = await runScript(policyScript);
    }
    if (options.calls) {
      const before = cpuOf(child.pid);
      const plain = await runScript(plainLoopScript(options.calls));
      const cpu = cpuPerCall(before, cpuOf(child.pid), options.calls + 51);
      result.roundTrip = { ...plain, ...(await runScript(timedLoopScript(options.calls))), cpu };
    }
    if (options.idle) {
      await sleep(options.settle);
      result.idle = await idleShare(child.pid, options.idle);
    }
    if (options.popouts) {
      const count = options.popouts + 1;
      if (hook) {
        await hookCall(hook, { window: 'main', script: openWindowsScript(options.popouts) }, 60000);
        const others = async () => (await hookCall(hook, { windows: true }, 10000)).filter((w) => w.label !== 'main');
        await waitFor('the pop-outs and the mini window', 60000, async () => (await others()).length === count);
        result.pages = [];
        for (const w of await others()) {
          const script = `if (document.readyState !== 'complete') return null;
                          return [location.href, innerWidth, innerHeight];`;
          result.pages.push(await waitFor(`the page of ${w.label}`, 60000,
            () => hookCall(hook, { window: w.label, script }, 10000)));
        }
      } else {
        const listFile = path.join(program.home, 'windows.txt');
        fs.writeFileSync(listFile, program.pages().map((p) => p.join(' ')).join('\n') + '\n');
        child.kill('SIGUSR2');
        await waitFor('the extra windows to load', 60000, () => windowsLoaded >= program.pages().length);
      }
      await sleep(options.settle);
      result.windows = { count: count + 1, ...memoryOf(child.pid) };
      if (options.idle) result.windows.idle = await idleShare(child.pid, options.idle);
    }
    return result;
  } finally {
    await stopTree(child);
  }
}

// ---- Figures --------------------------------------------------------------------------

function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: quantile(sorted, 0.5), min: sorted[0], max: sorted[sorted.length - 1],
           q1: quantile(sorted, 0.25), q3: quantile(sorted, 0.75) };
}

const fmt = (v, digits = 1) => v.toFixed(digits);
const cell = (s, digits) => `${fmt(s.median, digits)} [${fmt(s.min, digits)}-${fmt(s.max, digits)}]`.padEnd(24);

function report(results, options) {
  const p = results.program;
  const f = results.floor;
  const rows = [
    ['start-up to first paint (ms)', p.map((r) => r.startup), f.map((r) => r.startup), 0],
    ['processor time by then (ms)', p.map((r) => r.cpu), f.map((r) => r.cpu), 0],
    ['resident memory, RSS (MiB)', p.map((r) => r.rss / 1024), f.map((r) => r.rss / 1024), 1],
    ['proportional memory, PSS (MiB)', p.map((r) => r.pss / 1024), f.map((r) => r.pss / 1024), 1],
    ['anonymous memory (MiB)', p.map((r) => r.anon / 1024), f.map((r) => r.anon / 1024), 1],
  ];
  const mib = (r, key) => r.windows[key] / 1024;
  const perExtra = (r, key) => (r.windows[key] - r[key]) / 1024 / (r.windows.count - 1);
  if (p[0].idle && f[0].idle) rows.push(['idle, one window (% of a core)', p.map((r) => r.idle.share), f.map((r) => r.idle.share), 2]);
  if (p[0].windows && f[0].windows) {
    const n = p[0].windows.count;
    for (const [key, name] of [['rss', 'RSS'], ['pss', 'PSS'], ['anon', 'anonymous']]) {
      rows.push([`${n} windows, ${name} (MiB)`, p.map((r) => mib(r, key)), f.map((r) => mib(r, key)), 1]);
      rows.push([`  per extra window, ${name}`, p.map((r) => perExtra(r, key)), f.map((r) => perExtra(r, key)), 1]);
    }
    if (p[0].windows.idle && f[0].windows.idle)
      rows.push([`idle, ${n} windows (% of a core)`, p.map((r) => r.windows.idle.share), f.map((r) => r.windows.idle.share), 2]);
  }
  const lines = [];
  lines.push(`Tarnivelle against the floor, ${p.length} runs each, median [min-max]`);
  lines.push(`${''.padEnd(32)}${'Tarnivelle'.padEnd(24)}${'floor'.padEnd(24)}ratio  paired`);
  const figures = {};
  for (const [label, pv, fv, digits] of rows) {
    const ps = summary(pv);
    const fs_ = summary(fv);
    const ratio = ps.median / fs_.median;
    // Runs i of both programs ran next to each other: the median of their
    // ratios follows a machine whose load drifts better than the ratio of
    // the medians.
    const paired = summary(pv.map((v, i) => (fv[i] ? v / fv[i] : NaN))).median;
    figures[label] = { program: ps, floor: fs_, ratio, paired };
    lines.push(`${label.padEnd(32)}${cell(ps, digits)}${cell(fs_, digits)}${fmt(ratio, 2)}x`.padEnd(87) + `${fmt(paired, 2)}x`);
  }
  const tripsOf = (runs) => runs.map((r) => r.roundTrip).filter(Boolean);
  if (tripsOf(p).length && tripsOf(f).length) {
    lines.push(`command round trip, ${options.calls} sequential calls per run (ms; the floor answers at once):`);
    figures.roundTrip = { calls: options.calls };
    for (const [label, key] of [['mean', 'mean'], ['p95', 'p95'], ['median', 'median'], ['mean of the timed calls', 'timedMean']]) {
      const ps = summary(tripsOf(p).map((t) => t[key]));
      const fs_ = summary(tripsOf(f).map((t) => t[key]));
      figures.roundTrip[key] = { program: ps, floor: fs_, ratio: ps.median / fs_.median };
      lines.push(`  ${label.padEnd(30)}${cell(ps, 3)}${cell(fs_, 3)}${fmt(ps.median / fs_.median, 2)}x`);
    }
  }
  const tripCpu = (runs) => {
    const trips = tripsOf(runs);
    if (!trips.length) return 'none';
    return Object.keys(trips[0].cpu).map((n) => `${n}=${fmt(summary(trips.map((t) => t.cpu[n] ?? 0)).median, 0)}`).join(' ');
  };
  if (figures.roundTrip) lines.push(`processor time per call (us, median): Tarnivelle ${tripCpu(p)}; floor ${tripCpu(f)}`);
  const cpuLine = (runs) => {
    const names = Object.keys(runs[0].cpuByProcess);
    return names.map((n) => `${n}=${fmt(summary(runs.map((r) => r.cpuByProcess[n] ?? 0)).median, 0)}`).join(' ');
  };
  lines.push(`processor time by process (ms, median): Tarnivelle ${cpuLine(p)}; floor ${cpuLine(f)}`);
  lines.push(`processes: Tarnivelle ${p.at(-1).processes.join(' ')}; floor ${f.at(-1).processes.join(' ')}`);
  if (p[0].windows) {
    lines.push(`processes with ${p[0].windows.count} windows: Tarnivelle ${p.at(-1).windows.processes.join(' ')}; ` +
      `floor ${f.at(-1).windows.processes.join(' ')}`);
  }
  const idleLine = (runs, pick) => {
    const names = Object.keys(pick(runs[0]).byName);
    return names.map((n) => `${n}=${fmt(summary(runs.map((r) => pick(r).byName[n] ?? 0)).median, 2)}`).join(' ');
  };
  if (p[0].windows?.idle) {
    lines.push(`idle with ${p[0].windows.count} windows by process (% of a core, median): ` +
      `Tarnivelle ${idleLine(p, (r) => r.windows.idle)}; floor ${idleLine(f, (r) => r.windows.idle)}`);
  }
  const target = (label, row, limit) => {
    const { ratio, paired } = figures[row];
    lines.push(`target ${label} <= ${limit}x floor: ${ratio <= limit ? 'met' : 'missed'} ` +
      `(ratio of the medians ${fmt(ratio, 2)}x, median of the paired ratios ${fmt(paired, 2)}x)`);
  };
  target('first paint', 'start-up to first paint (ms)', 1.0);
  target('PSS, one window', 'proportional memory, PSS (MiB)', 0.75);
  const eight = Object.keys(figures).find((k) => / windows, PSS/.test(k));
  if (eight) target(`PSS,${eight.split(',')[0]}`, eight, 0.6);
  for (const key of Object.keys(figures).filter((k) => k.startsWith('idle'))) {
    const { program, floor } = figures[key];
    lines.push(`target ${key} < 1%: Tarnivelle ${program.max < 1 ? 'met' : program.median < 1 ? 'met by the median' : 'missed'}, ` +
      `floor ${floor.max < 1 ? 'met' : floor.median < 1 ? 'met by the median' : 'missed'}`);
  }
  if (figures.roundTrip) {
    const { mean, p95 } = figures.roundTrip;
    lines.push(`target round trip < 1 ms: ${mean.program.median < 1 ? 'met' : 'missed'} ` +
      `(mean ${fmt(mean.program.median, 3)} ms, p95 ${fmt(p95.program.median, 3)} ms)`);
  }
  console.log(lines.join('\n'));
  return figures;
}

// ---- Main ---------------------------------------------------------------------------------

async function main() {
  const options = parseArgs(process.argv.slice(2));
  if (!process.env.TV_BENCH_SESSION) {
    // Everything runs on a private session bus that ends with the benchmark.
    const inner = spawn('dbus-run-session', ['--', process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, TV_BENCH_SESSION: '1' },
    });
    // The bus daemon and the services it starts share these streams; their
    // notes (service activation, limits) are left out.
    const noise = /^dbus-daemon\[\d+\]|Failed to set fd limit|^SpiRegistry daemon/;
    const pass = (from, to) => {
      let pending = '';
      from.on('data', (d) => {
        const lines = (pending + d).split('\n');
        pending = lines.pop();
        for (const line of lines) if (!noise.test(line)) to.write(line + '\n');
      });
      from.on('end', () => { if (pending && !noise.test(pending)) to.write(pending + '\n'); });
    };
    pass(inner.stdout, process.stdout);
    pass(inner.stderr, process.stderr);
    inner.on('close', (code) => process.exit(code ?? 1));
    return;
  }

  const programBin = path.join(options.build, 'src', 'tarnivelle');
  const floorBin = path.join(options.build, 'bench', 'startup', 'tv_floor');
  const dist = path.join(options.build, 'www', 'dist');
  for (const file of [programBin, floorBin, path.join(dist, 'index.html')]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build with -DTV_TEST_HOOKS=ON -DTV_BUILD_BENCH=ON`);
  }

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-startup-'));
  const x = await startXvfb();
  let policy = null;
  let pages = [];
  const program = { name: 'Tarnivelle', command: programBin, args: () => [], home: homeFor(root, 'program'), hook: true };
  const floor = { name: 'floor', command: floorBin, args: () => [dist, policy], home: homeFor(root, 'floor'),
                  pages: () => pages };
  try {
    // Warm-up: fills the disk cache and the data folders, and reads the main
    // page's policy so that the floor sends the very same header.
    const warm = await runOnce({ ...program, wantPolicy: true }, x.display, { ...options, calls: 0, settle: 0, idle: 0 });
    policy = warm.policy;
    if (!policy) throw new Error('the program sent its main page without a content-security policy');
    // The floor opens as many bare windows as the program, at their sizes,
    // showing the same page addresses.
    pages = warm.pages ?? [];
    await runOnce(floor, x.display, { ...options, calls: 0, settle: 0, idle: 0 });

    const results = { program: [], floor: [] };
    for (let i = 0; i < options.runs; i++) {
      const order = i % 2 === 0 ? [program, floor] : [floor, program];
      for (const p of order) {
        const r = await runOnce(p, x.display, options);
        (p === program ? results.program : results.floor).push(r);
        process.stdout.write(`run ${i + 1}/${options.runs} ${p.name}: ${fmt(r.startup, 0)} ms, PSS ${fmt(r.pss / 1024, 0)} MiB` +
          (r.roundTrip ? `, round trip ${fmt(r.roundTrip.mean, 3)}/${fmt(r.roundTrip.p95, 3)} ms` : '') +
          (r.idle ? `, idle ${fmt(r.idle.share, 2)}%` : '') +
          (r.windows ? `, ${r.windows.count} windows PSS ${fmt(r.windows.pss / 1024, 0)} MiB` : '') +
          (r.windows?.idle ? ` idle ${fmt(r.windows.idle.share, 2)}%` : '') + ` (load ${fmt(os.loadavg()[0], 1)})\n`);
      }
    }
    const figures = report(results, options);
    if (options.json) fs.writeFileSync(options.json, JSON.stringify({ options, policy, results, figures }, null, 2));
  } finally {
    x.process.kill('SIGTERM');
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
