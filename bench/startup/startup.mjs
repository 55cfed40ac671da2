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
// With --chat the program starts with 1, 50 or 200 saved workspaces
// (--workspaces) whose sessions are in an unlocked keyring, all on the local
// chat service (service/), and each run goes on to the active workspace's
// chat: main page painted, link check, signature, chat requested, chat
// loaded (the chat page reports its own load event to the service), then a
// switch through the tray's event while the start-up's background requests
// (the user's links, one request per workspace) are under way, and another
// once they are all answered, and the memory with the chat loaded. The floor
// shows the same chat page in its one window, and so does Chromium in app
// mode when it is installed; both then load the second chat's address. Each
// program starts both with fresh data folders (a first start) and with the
// folders of its earlier runs (a warm start), and all of them take turns.
//
//   node bench/startup/startup.mjs [--build DIR] [--runs N] [--settle MS]
//                                  [--calls N] [--idle MS] [--popouts N]
//                                  [--env NAME=VALUE] [--json FILE] [--chat]
//                                  [--workspaces 1,50,200] [--starts first,warm]
//                                  [--chromium PATH|none] [--cpus LIST] [--sound]
//                                  [--threads] [--compare DIR]...
//
// --cpus pins the X server and every program to the same processors
// (taskset's list, for one 2,3) on a machine that others load. --sound gives
// every program a sound server with a microphone (a null source capturing
// silence), as a desktop has: the main page's media question then asks.
// --threads adds each idle reading's processor time by process and thread
// name (the threads' own names, as /proc shows them). With --chat, --compare
// (repeatable) takes another build's program into the same turns (before and
// after a change, side by side), named by that build's folder.
// --env sets a variable for the program only (for one, TARNIVELLE_GL_COMPOSITING=on).
//
// Needs a test build with the benchmarks (-DTV_TEST_HOOKS=ON -DTV_BUILD_BENCH=ON;
// for --chat also a MURVEL_APP_SECRET), Xvfb and dbus-run-session (for --chat
// also gnome-keyring-daemon and secret-tool). It runs itself inside a private
// session bus and its own X server; nothing leaves the machine.
import { execFile, execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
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
    chat: false,
    workspaces: [1, 50, 200],
    starts: ['first', 'warm'],
    chromium: null,
    cpus: null,
    sound: false,
    threads: false,
    compare: [],
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (name === 'help' || name === 'h') {
      console.log('usage: node bench/startup/startup.mjs [--build DIR] [--runs N] [--settle MS] [--calls N] [--idle MS] [--popouts N] [--env NAME=VALUE] [--json FILE] [--chat] [--workspaces 1,50,200] [--starts first,warm] [--chromium PATH|none] [--cpus LIST] [--sound] [--threads] [--compare DIR]...');
      process.exit(0);
    }
    if (name === 'chat' || name === 'sound' || name === 'threads') {
      options[name] = true;
      continue;
    }
    if (!(name in options) || i + 1 >= argv.length) throw new Error(`unknown or incomplete option ${argv[i]}`);
    const value = argv[++i];
    if (name === 'env') {
      const eq = value.indexOf('=');
      if (eq < 1) throw new Error('--env needs NAME=VALUE');
      options.env[value.slice(0, eq)] = value.slice(eq + 1);
    } else if (name === 'build' || name === 'json') options[name] = path.resolve(value);
    else if (name === 'compare') options.compare.push(path.resolve(value));
    else if (name === 'chromium') options.chromium = value;
    else if (name === 'cpus') {
      if (!/^\d+(-\d+)?(,\d+(-\d+)?)*$/.test(value)) throw new Error('--cpus takes a processor list such as 2,3 or 0-1');
      options.cpus = value;
    }
    else if (name === 'workspaces') {
      const counts = value.split(',').map(Number);
      if (!counts.length || counts.some((n) => !Number.isInteger(n) || n < 1 || n > MAX_WORKSPACES)) {
        throw new Error(`--workspaces needs whole numbers from 1 to ${MAX_WORKSPACES}, separated by commas`);
      }
      options.workspaces = [...new Set(counts)];
    } else if (name === 'starts') {
      const starts = value.split(',');
      if (!starts.length || starts.some((k) => k !== 'first' && k !== 'warm')) throw new Error('--starts takes first, warm or both');
      options.starts = [...new Set(starts)];
    } else {
      const n = Number(value);
      // --calls 0 leaves the round trips out, --idle 0 the idle readings,
      // --popouts 0 the second set of windows.
      const least = name === 'runs' ? 1 : 0;
      if (!Number.isInteger(n) || n < least) throw new Error(`--${name} needs a whole number of at least ${least}`);
      options[name] = n;
    }
  }
  // The floor's chat page has no command channel to time.
  if (options.chat) options.calls = 0;
  return options;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;   // CLOCK_MONOTONIC, like g_get_monotonic_time

async function waitFor(what, timeoutMs, probe, everyMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// ---- X server ---------------------------------------------------------------

// A command and its arguments, run on the processors of --cpus when given.
const pinned = (options, command, args) => (options.cpus ? ['taskset', ['-c', options.cpus, command, ...args]] : [command, args]);

// The processors, the load and the pinning, for every figure printed.
function machineLine(options, when) {
  return `machine: ${os.cpus().length} processors, load ${os.loadavg().map((l) => fmt(l, 1)).join(' ')} ${when}` +
    (options.cpus ? `; X server and programs pinned to processors ${options.cpus}` : '');
}

// -noreset: without it the server resets whenever its last client leaves (at
// the end of every run here), and now and then the next program connects
// during the reset, never gets an answer and waits in XOpenDisplay for ever.
function startXvfb(options) {
  return new Promise((resolve, reject) => {
    const x = spawn(...pinned(options, 'Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset']), {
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

// ---- Chat set-up ---------------------------------------------------------------

// The program's application identifier: its data folder and the keychain
// service of its session entries.
const IDENTIFIER = 'com.tarnivelle.desktop';
// The program keeps at most 1,000 workspaces.
const MAX_WORKSPACES = 1000;

// A child whose standard output is kept; `ready` resolves with the first
// line matching `pattern`.
function startDaemon(command, args, { env, input, pattern, what, timeoutMs = 20000 }) {
  const child = spawn(command, args, { env, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  if (input !== undefined) child.stdin.end(input);
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err = (err + d).slice(-4000); });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start within ${timeoutMs / 1000} s: ${err}`)), timeoutMs);
    child.stdout.on('data', (d) => {
      out += d;
      const m = pattern && out.split('\n').map((l) => pattern.exec(l)).find(Boolean);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}): ${err}`));
    });
  });
  ready.catch(() => {});
  return { child, ready };
}

// The keyring on the private bus, unlocked, its files in `home`; with the
// programs (--cpus), as the desktop's keyring is.
async function startKeyring(home, options) {
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_RUNTIME_DIR: path.join(home, 'run') };
  const keyring = spawn(...pinned(options, 'gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets']), {
    env, stdio: ['pipe', 'ignore', 'ignore'],
  });
  keyring.stdin.end('pw');
  await waitFor('the keyring on the session bus', 20000, () => {
    try {
      execFileSync('gdbus', ['wait', '--session', '--timeout', '2', 'org.freedesktop.secrets'], { stdio: 'ignore' });
      return true;
    } catch {
      if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended (${keyring.exitCode})`);
      return false;
    }
  });
  return keyring;
}

// One keyring per number of saved workspaces, holding the entries of those
// workspaces and nothing else, as a desktop's keychain holds the entries of
// the workspaces saved (the program reads all of its entries at start); the
// one of the run's number runs, started before the run.
function keyrings(root, options) {
  let current = null;
  const stop = async () => {
    if (!current) return;
    const { child } = current;
    current = null;
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    }
  };
  return {
    async use(count) {
      if (current?.count === count) return;
      await stop();
      current = { count, child: await startKeyring(path.join(root, `keyring-${count}`), options) };
    },
    stop,
  };
}

// A sound server with a null source as its microphone and a null sink, on a
// socket in the benchmark's folder; answers {child, server}.
async function startSound(root, options) {
  const dir = path.join(root, 'sound');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const socket = path.join(dir, 'native');
  const child = spawn(...pinned(options, 'pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '--log-target=stderr',
    `--load=module-native-protocol-unix socket=${socket}`, '--load=module-null-source source_name=mic',
    '--load=module-null-sink sink_name=speaker']), { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log = (log + d).slice(-2000); });
  const server = `unix:${socket}`;
  await waitFor('the sound server', 20000, () => {
    if (child.exitCode !== null) throw new Error(`pulseaudio ended (${child.exitCode}): ${log}`);
    try {
      return /\bmic\b/.test(execFileSync('pactl', ['--server', server, 'list', 'short', 'sources'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    } catch {
      return false;
    }
  });
  return { child, server };
}

// The application secret of the build: the service checks the chat's
// signature with it, as the real service would.
function buildSecret(build) {
  const cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  return /^MURVEL_APP_SECRET:[A-Z]+=(.*)$/m.exec(cache)?.[1] ?? '';
}

// The local chat service on free loopback ports, with its test control (the
// request log and the pages' load reports).
async function startService(root, secret) {
  const secretFile = path.join(root, 'service.secret');
  fs.writeFileSync(secretFile, secret, { mode: 0o600 });
  const { child, ready } = startDaemon(process.execPath, [
    path.join(here, '../../service/server.mjs'), '--port', '0', '--custom-port', '0', '--test-control',
    '--secret-file', secretFile, '--token-lifetime', '86400', '--no-frame-streams', '--no-frame-reports',
  ], { env: { ...process.env, TV_APP_SECRET: '' }, pattern: /^(\{.*"ready":true.*\})$/, what: 'the chat service' });
  const origin = JSON.parse((await ready)[1]).main;
  const api = async (method, pathname, body) => {
    const r = await fetch(origin + pathname, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!r.ok) throw new Error(`${method} ${pathname} answered ${r.status}`);
    return r.json();
  };
  return {
    child,
    origin,
    api,
    reset: () => api('POST', '/__control/reset'),
    requests: async () => (await api('GET', '/__control/requests')).requests,
    frames: async () => (await api('GET', '/__control/frames')).frames,
  };
}

// Links on the service with a session each: records for the program's
// "workspaces.json" (the sessions themselves go to the keychain) and the
// keychain entries. The first is active, the second and third the switches'
// targets. A run with fewer workspaces saves the first ones of the list; its
// keyring holds the entries of those (`counts`, each in its own keyring).
async function seedChats(service, count, counts, rings) {
  const now = Date.now();
  const workspaces = [];
  const secrets = [];
  for (let i = 1; i <= count; i++) {
    const code = `bench-${String(i).padStart(3, '0')}`;
    await service.api('POST', '/__control/links', { code, name: `Bench ${i}` });
    const s = await service.api('POST', '/__control/sessions', { username: `user${i}`, linkCode: code });
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    // In the form this build writes: the secret names its workspace.
    secrets.push([id, JSON.stringify({ a: s.accessToken, r: s.refreshToken, i: id })]);
    workspaces.push({
      id, linkCode: code, name: `Bench ${i}`, logo: null, primaryColor: '#2F6FEB', baseUrl: service.origin,
      accessToken: null, refreshToken: null, userId: s.userId, username: s.username, unreadCount: 0,
      lastActiveAt: now - i * 60000, tokenExpiresAt: now + s.expireInSeconds * 1000, tokenIssuedAt: now, muted: false,
    });
  }
  for (const n of counts) {
    await rings.use(n);
    // One at a time, without holding up this process's own connections
    // (a connection to the service left idle meanwhile is closed by it).
    for (const [id, secret] of secrets.slice(0, n)) {
      await new Promise((resolve, reject) => {
        const tool = execFile('secret-tool', ['store', `--label=${IDENTIFIER} ${id}`, 'service', IDENTIFIER, 'account', `ws:${id}`],
          (error) => (error ? reject(error) : resolve()));
        tool.stdin.end(secret);
      });
    }
  }
  return workspaces;
}

// Every run starts from the same list with the first workspace active (the
// previous run switched away from it).
function writeWorkspaces(home, workspaces) {
  fs.rmSync(path.join(home, 'data', IDENTIFIER, 'workspaces.json'), { force: true });
  const dir = path.join(home, 'data', IDENTIFIER);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'workspaces.json'), JSON.stringify({ active_id: workspaces[0].id, workspaces }));
}

// The chat page of a link that reported its load, at a top level or in a
// frame (and loaded after `after`, when given: a chat shown again): its
// load time on the monotonic clock.
async function chatLoaded(service, code, { top, what, after = -Infinity, timeoutMs = 60000 }) {
  const frame = await waitFor(what, timeoutMs, async () => (await service.frames())
    .find((f) => f.kind === 'chat' && f.linkCode === code && f.loadedMono !== null && f.loadedMono >= after &&
      (top === undefined || f.top === top)));
  return frame.loadedMono;
}

// ---- Chromium ---------------------------------------------------------------------

// Chromium's own executable: --chromium PATH, else `chromium` on the PATH.
function findChromium(option) {
  if (option === 'none') return null;
  if (option) {
    if (!fs.existsSync(option)) throw new Error(`--chromium ${option}: no such file`);
    return option;
  }
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const file = path.join(dir, 'chromium');
    if (dir && fs.existsSync(file)) return file;
  }
  return null;
}

// Chromium in app mode showing one address in a window of the main
// window's size, with its own profile folder, nothing fetched on its own,
// and its DevTools protocol on fds 3 and 4 (to load the next address as a
// user would type it).
function chromiumArgs(profile, url) {
  return [
    '--headless=no', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--disable-gpu',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    '--no-default-browser-check', '--password-store=basic', '--window-size=1200,800',
    `--user-data-dir=${profile}`, '--remote-debugging-pipe', `--app=${url}`,
  ];
}

// The DevTools protocol over the pipe: messages end with a NUL byte.
function devtools(child) {
  let buffer = '';
  let next = 0;
  const pending = new Map();
  child.stdio[4].on('data', (d) => {
    buffer += d;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const waiter = pending.get(message.id);
      if (!waiter) continue;
      pending.delete(message.id);
      if (message.error) waiter.reject(new Error(message.error.message));
      else waiter.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = ++next;
    pending.set(id, { resolve, reject });
    child.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
  });
  let session = null;
  return {
    // Attaches to the app window's page, ahead of the timed navigation.
    async attach() {
      const { targetInfos } = await send('Target.getTargets');
      const page = targetInfos.find((t) => t.type === 'page');
      if (!page) throw new Error('Chromium has no page to drive');
      session = (await send('Target.attachToTarget', { targetId: page.targetId, flatten: true })).sessionId;
    },
    navigate: (url) => send('Page.navigate', { url }, session),
  };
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
const openWindowsScript = (popouts, linkCode, workspaceId) => `
  const call = async (cmd, args) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(cmd),
                          {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(args)});
    const text = await r.text();
    if (r.status !== 200) throw new Error(cmd + ' refused: ' + text);
  };
  for (let i = 1; i <= ${popouts}; i++) {
    await call('open_popout_window', {linkCode: ${JSON.stringify(linkCode)}, conversationId: String(i % 10).repeat(24)${
      workspaceId ? `, workspaceId: ${JSON.stringify(workspaceId)}` : ''}});
  }
  await call('toggle_widget', {});
  return true;`;

// Every thread of the given processes: "pid/tid" -> {name: "process/thread",
// pid, ms, run} (user and system time so far; run: the time it ran, by the
// scheduler's count), and each process's own count (ms),
// which keeps the time of its threads that have ended.
function threadsOf(pids) {
  const ticks = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;
  };
  const nameIn = (stat) => stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  const threads = new Map();
  const procs = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const proc = nameIn(stat);
      procs.set(pid, { name: proc, ms: ticks(stat) });
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
          const t = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
          // The scheduler's own count (ns) where there is one: finer than
          // the 10 ms ticks of the process's.
          let run = null;
          try {
            run = Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
          } catch {
            // No scheduler statistics in this kernel.
          }
          threads.set(`${pid}/${tid}`, { name: `${proc}/${nameIn(t)}`, pid, ms: ticks(t), run });
        } catch {
          // The thread ended meanwhile.
        }
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  return { threads, procs };
}

// Processor time (%) of one core by "process/thread" name over a reading,
// from the tree's threads read every 100 ms: a thread's share is its last
// reading less its first (or nothing, when it started within); a thread that
// ended within counts up to its last reading, under its name with " (ended)";
// "process/(unseen)" is the rest of the process's count (in its ticks):
// threads too short for a reading, and the last moments of those that ended.
async function threadShares(pid, ms) {
  const pids = descendants(pid);
  const first = threadsOf(pids);
  const last = new Map(first.threads);
  const end = Date.now() + ms;
  let now = first;
  while (Date.now() < end) {
    await sleep(Math.min(100, Math.max(0, end - Date.now())));
    now = threadsOf(pids);
    for (const [id, t] of now.threads) last.set(id, t);
  }
  const byThread = {};
  const add = (name, v) => { byThread[name] = (byThread[name] ?? 0) + (v * 100) / ms; };
  const seen = new Map();
  for (const [id, t] of last) {
    const was = first.threads.get(id);
    const ticked = t.ms - (was?.ms ?? 0);
    add(now.threads.has(id) ? t.name : `${t.name} (ended)`, t.run === null ? ticked : t.run - (was?.run ?? 0));
    seen.set(t.pid, (seen.get(t.pid) ?? 0) + ticked);
  }
  for (const [p, proc] of now.procs) {
    const before = first.procs.get(p);
    if (before) add(`${proc.name}/(unseen)`, Math.max(0, proc.ms - before.ms - (seen.get(p) ?? 0)));
  }
  return byThread;
}

// Whether the main page has asked its media question (the mark it keeps in
// its local storage).
const mediaAskedScript = "return localStorage.getItem('murvel-media-primed') !== null";

// Share of one processor (%) the tree uses over `ms` with nobody touching it;
// with --threads also by thread name.
async function idleShare(pid, ms, options = {}) {
  const before = cpuOf(pid);
  const byThread = options.threads ? await threadShares(pid, ms) : (await sleep(ms), null);
  const after = cpuOf(pid);
  const byName = {};
  for (const [name, v] of Object.entries(after.byName)) byName[name] = ((v - (before.byName[name] ?? 0)) * 100) / ms;
  return { share: ((after.total - before.total) * 100) / ms, byName, ...(byThread ? { byThread } : {}) };
}

// ---- One run ------------------------------------------------------------------------

const waitHook = (hook) => waitFor('the test hook', 10000, () => fs.existsSync(hook));

// The tray's request to open a workspace, as the tray sends it.
const openWorkspaceScript = (id) => `
  await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), {
    method: 'POST', headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({event: 'tray://open-workspace', payload: ${JSON.stringify(id)}})});
  return true;`;

// How long the main page's link check took as the page saw it, from its
// resource timing (fetch start to the end of the answer).
const linkCheckScript = (url) => `
  const e = performance.getEntriesByName(${JSON.stringify(url)}).at(-1);
  return e ? e.responseEnd - e.startTime : null;`;

// How the program's switches follow one another after the one amid the
// background requests: the first once they have all been answered ("at
// their end"), then one every `REST_GAP_MS` until `REST_SWITCHES` of them
// came with the start-up's work done (the requests answered and, where the
// page asks it, the media question asked): the switches "at rest". Chromium
// and the floor switch the same way at rest, after their first switch: the
// same address loaded again every `REST_GAP_MS`.
const REST_GAP_MS = 1500;
const REST_SWITCHES = 4;
// The media question comes 3 s after the first chat shows; a first start
// whose page has not asked it within this time has nothing to ask it with.
const MEDIA_WAIT_MS = 15000;
// The page drops a switch asked for within 200 ms of the one before (a
// double click's guard): the switches are at least this far apart.
const SWITCH_SPACING_MS = 300;

// The service's request log, read incrementally: every request once, and
// again only while it is unanswered, so that polling a long log stays cheap.
function requestLog(service) {
  const bySeq = new Map();
  let from = 0;
  return async () => {
    const fresh = (await service.api('GET', `/__control/requests?since=${from}`)).requests;
    for (const r of fresh) bySeq.set(r.seq, r);
    const open = [...bySeq.values()].filter((r) => r.monoDone === null).map((r) => r.seq);
    from = open.length ? Math.min(...open) - 1 : Math.max(from, ...bySeq.keys());
    return [...bySeq.values()];
  };
}

// From the exec to the chat loaded, on the monotonic clock that the
// program's marks, the driver and the service share. The program then
// switches to the second workspace while the start-up's background requests
// are under way, to the third the moment the service has answered them all,
// and then back and forth between the two at rest; the floor and Chromium
// load the second chat's address, once while they are starting and then at
// rest.
async function chatRun({ program, chat, hook, start, paint, commandMarks, count, driver, runScript, sound, fresh }) {
  const { service } = chat;
  // The program's saved list is the first `count` of them.
  const [first, second, third] = hook ? chat.workspaces.slice(0, count) : chat.workspaces;
  const loaded = await chatLoaded(service, first.linkCode, {
    top: !hook, what: `${program.name}: the chat of ${first.linkCode} to load`,
  });
  const requests = await service.requests();
  const seen = (route, pathname) => requests.find((r) => r.method === 'GET' && r.route === route && r.path === pathname);
  const request = seen('embed', `/in/${first.linkCode}/app/embed/chat`);
  if (!request) throw new Error(`${program.name}: the chat loaded, but the service saw no request for it`);
  // What else the program asked of the service before the chat, by route.
  const before = {};
  for (const r of requests.filter((r) => r.mono < request.mono)) before[`${r.method} ${r.route}`] = (before[`${r.method} ${r.route}`] ?? 0) + 1;
  const out = {
    before,
    painted: paint === null ? null : paint - start,
    requested: request.mono - start,
    loaded: loaded - start,
    url: `${service.origin}${request.path}?${request.query}`,
  };
  if (!hook) {
    // The floor and Chromium load the next chat's address, as a switch does:
    // once right after their first chat loaded, then again at rest.
    const url = chat.urls?.second;
    if (!url) return out;
    await driver?.attach();
    let loads = 0;
    const load = async () => {
      const asked = nowMs();
      if (driver) await driver.navigate(url);
      else await runScript(`setTimeout(() => { location.href = ${JSON.stringify(url)}; }); return true;`);
      // The same address loads once more each time: the load after `loads` earlier ones.
      const before = loads++;
      const frame = await waitFor(`${program.name}: the chat of ${second.linkCode} at its address`, 60000, async () =>
        (await service.frames()).filter((f) => f.kind === 'chat' && f.linkCode === second.linkCode && f.top && f.loadedMono !== null)[before]);
      return frame.loadedMono - asked;
    };
    out.switched = await load();
    out.switchedRest = [];
    for (let i = 0; i < REST_SWITCHES; i++) {
      await sleep(REST_GAP_MS);
      out.switchedRest.push(await load());
    }
    out.switchedAfter = medianOf(out.switchedRest);
    out.switches = [out.switched, ...out.switchedRest];
    return out;
  }
  const check = seen('in', `/in/${first.linkCode}`);
  const sign = commandMarks.find((m) => m.name === 'build_app_header');
  const list = commandMarks.find((m) => m.name === 'get_workspaces');
  if (!check || !sign || !list) throw new Error(`${program.name}: no ${check ? 'signature or list mark' : 'link check'} before the chat`);
  await waitHook(hook);
  Object.assign(out, {
    listed: list.answered - start,
    listCall: list.answered - list.arrived,
    checked: check.mono - start,
    checkToChat: request.mono - check.monoDone,
    signed: sign.answered - start,
    signCall: sign.answered - sign.arrived,
    checkRoundTrip: await hookCall(hook, { window: 'main', script: linkCheckScript(`${service.origin}/in/${first.linkCode}`) }, 10000),
    checkService: check.monoDone - check.mono,
    sigVerified: request.sigVerified,
  });
  if (typeof out.checkRoundTrip !== 'number') throw new Error(`${program.name}: the main page kept no resource timing of its link check`);
  const log = requestLog(service);
  // The user's links: one request per signed-in workspace.
  const links = (all) => all.filter((r) => r.method === 'GET' && r.route === 'myLinks');
  const linksDone = (all) => { const l = links(all); return l.length >= count && l.every((r) => r.monoDone !== null); };
  // One switch, from the tray's request to the chat loaded, in stages.
  let lastAsked = -Infinity;
  const switchTo = async (ws) => {
    await sleep(Math.max(0, lastAsked + SWITCH_SPACING_MS - nowMs()));
    const asked = nowMs();
    lastAsked = asked;
    await hookCall(hook, { window: 'main', script: openWorkspaceScript(ws.id) }, 10000);
    const at = (await chatLoaded(service, ws.linkCode, { top: false, what: `${program.name}: the chat of ${ws.linkCode} after a switch`, after: asked })) - asked;
    const all = await log();
    const checked = all.find((r) => r.method === 'GET' && r.route === 'in' && r.path === `/in/${ws.linkCode}` && r.mono >= asked);
    // How far the background requests were when the switch's link check
    // reached the service.
    const answered = links(all).filter((r) => r.monoDone !== null && r.monoDone < checked.mono).length;
    const chatAsked = all.find((r) => r.method === 'GET' && r.route === 'embed' && r.path === `/in/${ws.linkCode}/app/embed/chat` && r.mono >= asked);
    // The native side's record of the switch (a store write).
    const recorded = commandMarks.find((m) => m.name === 'switch_workspace' && m.arrived >= asked);
    return {
      ms: at, answered, checked: checked.mono - asked, requested: chatAsked.mono - asked,
      checkToRequested: chatAsked.mono - checked.mono, recorded: recorded ? recorded.answered - asked : null,
      recordArrived: recorded ? recorded.arrived - asked : null,
    };
  };
  const switches = [];
  if (second) {
    // The user can act once the splash has gone (until then it lies over
    // the page); the background requests are under way then.
    await waitFor(`${program.name}: the splash to go`, 30000,
      () => hookCall(hook, { window: 'main', script: "return !document.getElementById('splash-screen')" }, 10000));
    const during = await switchTo(second);
    switches.push(during.ms);
    out.switched = during.ms;
    out.switchedAmid = during.answered;
    out.switchChecked = during.checked;
    out.switchRequested = during.requested;
    out.switchRecorded = during.recorded;
    out.switchCheckToRequested = during.checkToRequested;
    if (chat.wantUrls) chat.urls.second ??= `${service.origin}/in/${second.linkCode}/app/embed/chat?${
      (await service.requests()).find((r) => r.route === 'embed' && r.path === `/in/${second.linkCode}/app/embed/chat`).query}`;
  }
  if (third) {
    // The first switch once the service has answered the last of the
    // user's links: what the page does as its sync ends.
    await waitFor(`${program.name}: the start-up's ${count} requests of the user's links`, 300000, async () => linksDone(await log()), 5);
    const end = await switchTo(third);
    switches.push(end.ms);
    out.switchedEnd = end.ms;
    out.switchEndCheckToRequested = end.checkToRequested;
    // Then back and forth between the two at rest: once the media question
    // has been asked where the page asks it (a first start with a
    // microphone), every switch until then counts only for the slowest.
    const asks = sound && fresh;
    const mediaBy = nowMs() + MEDIA_WAIT_MS;
    const rest = [];
    for (let i = 0; rest.length < REST_SWITCHES; i++) {
      await sleep(REST_GAP_MS);
      const settled = !asks || nowMs() > mediaBy || (await runScript(mediaAskedScript));
      const s = await switchTo(i % 2 === 0 ? second : third);
      switches.push(s.ms);
      if (settled) rest.push(s);
    }
    const mid = (key) => medianOf(rest.map((s) => s[key]));
    out.switchedRest = rest.map((s) => s.ms);
    out.switchedAfter = mid('ms');
    out.switchAfterChecked = mid('checked');
    out.switchAfterRequested = mid('requested');
    out.switchAfterRecorded = mid('recorded');
    out.switchAfterRecordArrived = mid('recordArrived');
    out.switchAfterCheckToRequested = mid('checkToRequested');
  }
  if (second) {
    // The run ends with the first workspace's chat shown, as the next warm
    // start finds it: a quit leaves the program's record of the active
    // workspace and the page's kept last chat naming the same one, and the
    // next run's list names the first as active. The engine writes local
    // storage about a second after a change.
    await switchTo(first);
    await sleep(1500);
  }
  out.switches = switches;
  return out;
}

function homeFor(root, name) {
  const home = path.join(root, name);
  for (const dir of ['data', 'cache', 'config']) fs.mkdirSync(path.join(home, dir), { recursive: true });
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  return home;
}

function freshHome(root) {
  return homeFor(root, `first-${crypto.randomUUID()}`);
}

// `program.home` is its folder for warm starts; `fresh` gives it new data
// folders for this run only (a first start), removed after it.
async function runOnce(program, display, options, { fresh = false, count = null, first = fresh } = {}) {
  if (fresh) {
    const home = freshHome(options.root);
    try {
      return await runOnce({ ...program, home }, display, options, { count, first: true });
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  }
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
    ...(options.pulseServer ? { PULSE_SERVER: options.pulseServer } : {}),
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
  const chat = options.chat ?? null;
  if (chat) {
    await chat.service.reset();
    if (hook) {
      await chat.rings.use(count);
      writeWorkspaces(program.home, chat.workspaces.slice(0, count));
      env.TV_BENCH_COMMANDS = 'get_workspaces,build_app_header,switch_workspace';
    }
  }
  const start = nowMs();
  const child = program.chromium
    ? spawn(...pinned(options, program.command, program.args(program.home)), { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] })
    : spawn(...pinned(options, program.command, program.args()), { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const driver = program.chromium ? devtools(child) : null;
  let log = '';
  let pending = '';
  const waiters = [];
  let windowsLoaded = 0;   // the floor's "window-loaded" lines
  const commandMarks = [];  // the program's "command <name> <arrived> <answered>" lines
  child.stderr.on('data', (d) => {
    log = (log + d).slice(-4000);
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      if (line.startsWith('window-loaded ')) windowsLoaded++;
      const mark = /^command (\S+) ([\d.]+) ([\d.]+)$/.exec(line);
      if (mark) commandMarks.push({ name: mark[1], arrived: Number(mark[2]), answered: Number(mark[3]) });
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
  // Chromium marks no first paint: its run starts with the chat.
  const painted = program.chromium ? null : lineMatching(/^first-paint ([\d.]+)$/, 'first paint', 30000);
  painted?.catch(() => {});
  try {
    const paint = painted ? Number(await painted) : null;
    const cpu = cpuOf(child.pid);
    const result = { startup: paint === null ? null : paint - start, cpu: cpu.total, cpuByProcess: cpu.byName };
    if (chat) {
      result.chat = await chatRun({
        program, chat, hook, start, paint, commandMarks, count, driver, runScript: (s) => runScript(s),
        sound: !!options.pulseServer, fresh: first,
      });
      if (program.wantChatUrl) result.chatUrl = result.chat.url;
      if (program.chromium) {
        const after = cpuOf(child.pid);
        Object.assign(result, { cpu: after.total, cpuByProcess: after.byName });
      }
    }
    await sleep(options.settle);
    Object.assign(result, memoryOf(child.pid));
    if (program.chromium) {
      if (options.idle) {
        await sleep(options.settle);
        result.idle = await idleShare(child.pid, options.idle, options);
      }
      return result;
    }
    if (hook) {
      await waitHook(hook);
      if (program.wantPolicy) result.policy = await runScript(policyScript);
      // A warm-up that fills a warm start's folders stays until the main
      // page has asked its once-per-installation media question (it asks
      // a few seconds after the chat shows, when the machine has a
      // microphone), so that no warm start asks it.
      // The engine writes local storage to disk on its own schedule, about a
      // second after a change, and the end of a run stops every process.
      if (program.untilAsked) {
        await waitFor(`${program.name}: the media question`, 30000, () => runScript(mediaAskedScript)).then(() => sleep(3000), () => {
          console.log(`warm-up: ${program.name} did not mark its media question within 30 s (no microphone, or a build that does not ask)`);
        });
      }
    }
    if (options.calls) {
      const before = cpuOf(child.pid);
      const plain = await runScript(plainLoopScript(options.calls));
      const cpu = cpuPerCall(before, cpuOf(child.pid), options.calls + 51);
      result.roundTrip = { ...plain, ...(await runScript(timedLoopScript(options.calls))), cpu };
    }
    if (options.idle) {
      await sleep(options.settle);
      result.idle = await idleShare(child.pid, options.idle, options);
    }
    const workspaces = count;
    if (options.popouts) {
      const count = options.popouts + 1;
      const chatsLoaded = async () => (await chat.service.frames()).filter((f) => f.kind === 'chat' && f.loadedMono !== null).length;
      const chatsBefore = chat ? await chatsLoaded() : 0;
      if (hook) {
        // With a chat the pop-outs show conversations of the second saved
        // workspace (the active one when there is only one).
        const shown = chat ? chat.workspaces[Math.min(1, workspaces - 1)] : null;
        await hookCall(hook, { window: 'main', script: openWindowsScript(options.popouts, shown?.linkCode ?? 'Bench', shown?.id) }, 60000);
        const others = async () => (await hookCall(hook, { windows: true }, 10000)).filter((w) => w.label !== 'main');
        await waitFor('the pop-outs and the mini window', 60000, async () => (await others()).length === count);
        result.pages = [];
        for (const w of await others()) {
          // The floor shows what each window shows: its page, or with a
          // chat the chat page in its frame.
          const script = chat
            ? `const f = document.querySelector('iframe[src^="http"]');
               if (document.readyState !== 'complete' || !f) return null;
               return [f.src, innerWidth, innerHeight];`
            : `if (document.readyState !== 'complete') return null;
               return [location.href, innerWidth, innerHeight];`;
          const shown = `return [location.href, document.readyState, document.body.innerText.slice(0, 300)];`;
          // A hook call that a busy machine holds up past its time is not
          // yet an answer.
          result.pages.push(await waitFor(`the page of ${w.label}`, 60000,
            () => hookCall(hook, { window: w.label, script }, 10000).catch(() => null)).catch(async (e) => {
            throw new Error(`${e.message}; it shows ${JSON.stringify(await hookCall(hook, { window: w.label, script: shown }, 10000))}`);
          }));
        }
      } else {
        const listFile = path.join(program.home, 'windows.txt');
        fs.writeFileSync(listFile, program.pages().map((p) => p.join(' ')).join('\n') + '\n');
        child.kill('SIGUSR2');
        await waitFor('the extra windows to load', 60000, () => windowsLoaded >= program.pages().length);
      }
      if (chat) {
        await waitFor(`${program.name}: the chats of the extra windows`, 60000, async () => (await chatsLoaded()) >= chatsBefore + count)
          .catch(async (e) => {
            const frames = (await chat.service.frames()).map((f) => `${f.location} ${f.loadedMono === null ? 'loading' : 'loaded'}`);
            throw new Error(`${e.message}; ${chatsBefore} loaded before, the chat pages now:\n${frames.join('\n')}`);
          });
      }
      await sleep(options.settle);
      result.windows = { count: count + 1, ...memoryOf(child.pid) };
      if (options.idle) result.windows.idle = await idleShare(child.pid, options.idle, options);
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
  ];
  rows.push(
    ['processor time by then (ms)', p.map((r) => r.cpu), f.map((r) => r.cpu), 0],
    ['resident memory, RSS (MiB)', p.map((r) => r.rss / 1024), f.map((r) => r.rss / 1024), 1],
    ['proportional memory, PSS (MiB)', p.map((r) => r.pss / 1024), f.map((r) => r.pss / 1024), 1],
    ['anonymous memory (MiB)', p.map((r) => r.anon / 1024), f.map((r) => r.anon / 1024), 1],
  );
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
    if (!fv) {
      figures[label] = { program: ps };
      lines.push(`${label.padEnd(32)}${cell(ps, digits)}${'-'.padEnd(24)}`);
      continue;
    }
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
  if (eight) target(`PSS, ${eight.split(',')[0]}`, eight, 0.6);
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
    // The bus runs with the programs (--cpus), as a desktop's session
    // services share its processors; the driver inside stays on the
    // processors it was started on.
    const own = /^Cpus_allowed_list:\s*(\S+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))?.[1];
    const driver = [...(own && options.cpus ? ['taskset', '-c', own] : []), process.execPath, fileURLToPath(import.meta.url)];
    const inner = spawn(...pinned(options, 'dbus-run-session', ['--', ...driver, ...process.argv.slice(2)]), {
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
  options.root = root;
  console.log(machineLine(options, 'at the start'));
  const x = await startXvfb(options);
  const sound = options.sound ? await startSound(root, options) : null;
  options.pulseServer = sound?.server ?? null;
  let policy = null;
  let pages = [];
  let chatUrl = null;
  const program = { name: 'Tarnivelle', command: programBin, args: () => [], home: homeFor(root, 'program'), hook: true };
  const compared = (options.chat ? options.compare : []).map((dir, i) =>
    ({ ...program, name: path.basename(dir), command: path.join(dir, 'src', 'tarnivelle'), home: homeFor(root, `compared-${i}`) }));
  for (const c of compared) if (!fs.existsSync(c.command)) throw new Error(`${c.command} is missing`);
  if (new Set(['Tarnivelle', 'floor', 'Chromium', ...compared.map((c) => c.name)]).size !== compared.length + 3) {
    throw new Error('--compare needs build folders of different names');
  }
  const floor = { name: 'floor', command: floorBin, args: () => [dist, policy, ...(chatUrl ? [chatUrl] : [])],
                  home: homeFor(root, 'floor'), pages: () => pages };
  let keyring = null;
  let service = null;
  try {
    if (options.chat) {
      return await chatMain({ options, root, x, program, compared, floor, setChat: (v) => ({ policy, chatUrl, pages } = v) });
    }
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
    console.log(machineLine(options, 'at the end'));
    if (options.json) fs.writeFileSync(options.json, JSON.stringify({ options, policy, results, figures }, null, 2));
  } finally {
    service?.child.kill('SIGTERM');
    keyring?.kill('SIGTERM');
    x.process.kill('SIGTERM');
    sound?.child.kill('SIGTERM');
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// ---- With a chat ----------------------------------------------------------------------

// The programs take turns: per round, for each kind of start, Tarnivelle
// with each number of workspaces, the floor and Chromium, the order turned
// round every other round.
async function chatMain({ options, root, x, program, compared, floor, setChat }) {
  const secret = buildSecret(options.build);
  if (!secret) throw new Error(`${options.build} has no MURVEL_APP_SECRET: --chat measures the signed chat address`);
  const chromiumBin = findChromium(options.chromium);
  if (!chromiumBin) {
    console.log(options.chromium === 'none'
      ? 'Chromium: left out (--chromium none)'
      : 'Chromium: not found (no `chromium` on the PATH; install Debian\'s chromium package or give --chromium PATH): its column is skipped');
  }
  let chatUrl = null;
  const chromium = chromiumBin && {
    name: 'Chromium', command: chromiumBin, chromium: true, home: homeFor(root, 'chromium'),
    args: (home) => chromiumArgs(path.join(home, 'profile'), chatUrl),
  };
  const rings = keyrings(root, options);
  const service = await startService(root, secret);
  try {
    // Each saved workspace is signed in as a user of its own, whose links
    // are that workspace's link.
    await service.api('POST', '/__control/my-links-scope', { scope: 'own' });
    // At least three workspaces on the service: the chat and the switches' targets.
    const chat = {
      service, rings, urls: {}, wantUrls: true,
      workspaces: await seedChats(service, Math.max(3, ...options.workspaces), options.workspaces, rings),
    };
    options.chat = chat;
    const quick = { ...options, calls: 0, settle: 0, idle: 0, popouts: 0 };
    // Warm-up: fills the disk cache and each warm folder, reads the main
    // page's policy so that the floor sends the very same header, and the
    // chats' addresses (theme, app=1 and the signature) that the floor and
    // Chromium show.
    const homes = new Map(options.workspaces.map((n) => [n, { ...program, home: homeFor(root, `program-${n}`) }]));
    const comparedHomes = compared.map((c, i) => new Map(options.workspaces.map((n) => [n, { ...c, home: homeFor(root, `compared-${i}-${n}`) }])));
    const counts = [...options.workspaces].sort((a, b) => b - a);
    let policy = null;
    let pages = null;
    for (const n of counts) {
      // The first also opens the pop-outs, whose addresses the floor's
      // extra windows show.
      const warm = await runOnce({ ...homes.get(n), wantPolicy: !policy, wantChatUrl: !chatUrl, untilAsked: options.sound }, x.display,
        { ...quick, popouts: pages ? 0 : options.popouts }, { count: n });
      policy ??= warm.policy;
      chatUrl ??= warm.chatUrl;
      pages ??= warm.pages ?? [];
    }
    if (!policy) throw new Error('the program sent its main page without a content-security policy');
    chat.wantUrls = false;
    setChat({ policy, chatUrl, pages });
    for (const homesOf of comparedHomes) {
      for (const n of counts) await runOnce({ ...homesOf.get(n), untilAsked: options.sound }, x.display, quick, { count: n });
    }
    await runOnce(floor, x.display, quick);
    if (chromium) await runOnce(chromium, x.display, quick);

    const results = {};
    const keep = (kind, name, n, r) => {
      const key = `${kind} ${name} ${n ?? '-'}`;
      (results[key] ??= { kind, name, count: n, runs: [] }).runs.push(r);
    };
    for (let i = 0; i < options.runs; i++) {
      const turns = [];
      for (const kind of options.starts) {
        for (const n of options.workspaces) turns.push([homes.get(n), kind, n]);
        for (const homesOf of comparedHomes) for (const n of options.workspaces) turns.push([homesOf.get(n), kind, n]);
        turns.push([floor, kind, null]);
        if (chromium) turns.push([chromium, kind, null]);
      }
      if (i % 2 === 1) turns.reverse();
      for (const [p, kind, n] of turns) {
        const r = await runOnce(p, x.display, options, { fresh: kind === 'first', count: n });
        keep(kind, p.name, n, r);
        process.stdout.write(`run ${i + 1}/${options.runs} ${kind} ${p.name}${n ? ` (${n})` : ''}: ` +
          (r.startup === null ? '' : `painted ${fmt(r.startup, 0)} ms, `) +
          `chat loaded ${fmt(r.chat.loaded, 0)} ms` +
          (r.chat.checkToChat !== undefined ? ` (${fmt(r.chat.checkToChat, 0)} ms after its link check)` : '') +
          (r.chat.switched !== undefined ? `, switch ${fmt(r.chat.switched, 0)} ms` : '') +
          (r.chat.switchedAmid !== undefined ? ` (${r.chat.switchedAmid} of ${n} links answered at its check)` : '') +
          (r.chat.switchedEnd !== undefined ? `, ${fmt(r.chat.switchedEnd, 0)} ms at their end` : '') +
          (r.chat.switchedRest !== undefined ? `, at rest ${r.chat.switchedRest.map((v) => fmt(v, 0)).join('/')} ms` : '') +
          `, PSS ${fmt(r.pss / 1024, 0)} MiB` +
          (r.idle ? `, idle ${fmt(r.idle.share, 2)}%` : '') + ` (load ${fmt(os.loadavg()[0], 1)})\n` +
          (r.idle?.byThread ? `  idle by thread (% of a core): ${threadLine(r.idle.byThread)}\n` : ''));
      }
    }
    const figures = reportChat(results, options, !!chromium, compared.map((c) => c.name));
    console.log(machineLine(options, 'at the end'));
    if (options.json) {
      fs.writeFileSync(options.json, JSON.stringify({ options: { ...options, chat: { urls: chat.urls, url: chatUrl } }, policy, results, figures }, null, 2));
    }
  } finally {
    service.child.kill('SIGTERM');
    await rings.stop();
  }
}

// The threads that used anything, busiest first.
const threadLine = (byThread) => Object.entries(byThread).filter(([, v]) => v > 0).sort((a, b) => b[1] - a[1])
  .map(([name, v]) => `${name}=${fmt(v, 3)}`).join(' ') || 'none';

const spread = (values, digits = 0) => {
  const v = values.filter((x) => typeof x === 'number');
  if (!v.length) return '-';
  const s = summary(v);
  return `${fmt(s.median, digits)} [${fmt(s.min, digits)}-${fmt(s.max, digits)}]`;
};
const medianOf = (values) => {
  const v = values.filter((x) => typeof x === 'number');
  return v.length ? summary(v).median : null;
};
// The median of run i of one against run i of the other: they ran side by side.
const pairedRatio = (a, b) => medianOf(a.map((v, i) => (typeof v === 'number' && typeof b[i] === 'number' ? v / b[i] : null)));

function reportChat(results, options, withChromium, comparedNames = []) {
  const lines = [];
  const get = (kind, name, n = null) => results[`${kind} ${name} ${n ?? '-'}`]?.runs ?? [];
  // Tarnivelle's runs of one kind of start, then every compared build's,
  // per number of workspaces: [label, runs].
  const programCells = (kind) => [['', 'Tarnivelle'], ...comparedNames.map((name) => [` ${name}`, name])]
    .flatMap(([suffix, name]) => options.workspaces.map((n) => [`${kind} ${n}${suffix}`, get(kind, name, n)]));
  const pick = (runs, fn) => runs.map((r) => { try { return fn(r); } catch { return null; } });
  const figures = {};
  lines.push(`Tarnivelle against the floor${withChromium ? ' and Chromium in app mode' : ''}, ${options.runs} interleaved runs each, ` +
    'median [min-max] (ms, memory MiB); the same chat of the local service; ' +
    `load ${os.loadavg().map((l) => fmt(l, 1)).join(' ')} at the end`);
  // One markdown table, ready for the README.
  const header = ['start', 'workspaces', 'Tarnivelle: chat loaded', 'x floor', withChromium ? 'x Chromium' : null,
    'link check answered to chat asked', 'switch amid the background requests', withChromium ? 'x Chromium amid' : null,
    'switch at their end', 'switch at rest', withChromium ? 'x Chromium at rest' : null,
    'link check seen to chat requested, amid / at rest', 'slowest switch', 'first paint', 'PSS']
    .filter((h) => h !== null);
  lines.push('', `| ${header.join(' | ')} |`, `|${header.map(() => '---').join('|')}|`);
  const ratioCell = (x) => (x === null ? '-' : `${fmt(x, 2)}x`);
  const slowest = (runs) => pick(runs, (r) => (r.chat.switches?.length ? Math.max(...r.chat.switches) : null));
  const targets = [];
  for (const kind of options.starts) {
    const fl = get(kind, 'floor');
    const cr = get(kind, 'Chromium');
    const loadedOf = (runs) => pick(runs, (r) => r.chat.loaded);
    const amidOf = (runs) => pick(runs, (r) => r.chat.switched);
    const restOf = (runs) => pick(runs, (r) => r.chat.switchedAfter);
    // One program's row, its ratios paired by round with the floor's and
    // Chromium's runs.
    const programRow = (label, runs) => {
      const loaded = loadedOf(runs);
      const xf = pairedRatio(loaded, loadedOf(fl));
      const xc = withChromium ? pairedRatio(loaded, loadedOf(cr)) : null;
      const xAmid = withChromium ? pairedRatio(amidOf(runs), amidOf(cr)) : null;
      const xRest = withChromium ? pairedRatio(restOf(runs), restOf(cr)) : null;
      const row = [kind, label, spread(loaded), ratioCell(xf)];
      if (withChromium) row.push(ratioCell(xc));
      row.push(spread(pick(runs, (r) => r.chat.checkToChat)), spread(amidOf(runs)));
      if (withChromium) row.push(ratioCell(xAmid));
      row.push(spread(pick(runs, (r) => r.chat.switchedEnd)), spread(restOf(runs)));
      if (withChromium) row.push(ratioCell(xRest));
      row.push(`${spread(pick(runs, (r) => r.chat.switchCheckToRequested))} / ${spread(pick(runs, (r) => r.chat.switchAfterCheckToRequested))}`,
        spread(slowest(runs)), spread(pick(runs, (r) => r.startup)), spread(pick(runs, (r) => r.pss / 1024)));
      lines.push(`| ${row.join(' | ')} |`);
      return { loaded, xf, xc, xAmid, xRest };
    };
    for (const n of options.workspaces) {
      const p = get(kind, 'Tarnivelle', n);
      const { loaded, xf, xc, xAmid, xRest } = programRow(String(n), p);
      // Every compared build's row under it.
      for (const name of comparedNames) programRow(`${n} ${name}`, get(kind, name, n));
      figures[`${kind} ${n}`] = {
        loaded: summary(loaded), floorRatio: xf, chromiumRatio: xc,
        switched: medianOf(amidOf(p)), switchedEnd: medianOf(pick(p, (r) => r.chat.switchedEnd)), switchedAfter: medianOf(restOf(p)),
        switchedAmid: medianOf(pick(p, (r) => r.chat.switchedAmid)), chromiumAmidRatio: xAmid, chromiumRestRatio: xRest,
        slowestSwitch: Math.max(-Infinity, ...slowest(p).filter((v) => typeof v === 'number')),
      };
      const limit = kind === 'first' ? 1.3 : 1.25;
      if (xf !== null) targets.push(`${kind} start, ${n} workspaces: chat loaded <= ${limit}x the floor's: ${xf <= limit ? 'met' : 'missed'} (${fmt(xf, 2)}x)` +
        (xc === null ? '' : `; <= Chromium's: ${xc <= 1 ? 'met' : 'missed'} (${fmt(xc, 2)}x)`));
      if (n < 2) continue;
      // The switch after the background requests against Chromium's at rest.
      const rest = medianOf(restOf(p));
      const crRest = medianOf(restOf(cr));
      if (rest !== null && xRest !== null) {
        targets.push(`${kind} start, ${n} workspaces: switch at rest <= 1.1x Chromium's at rest: ${xRest <= 1.1 ? 'met' : 'missed'} ` +
          `(paired ${fmt(xRest, 2)}x; ${fmt(rest, 0)} ms against ${fmt(crRest, 0)} ms, ${fmt(rest / crRest, 2)}x the medians)`);
      }
      // The program's own part of a switch: from its link check at the
      // service to the chat's request.
      const stages = [['amid', (r) => r.chat.switchCheckToRequested], ['at their end', (r) => r.chat.switchEndCheckToRequested],
        ['at rest', (r) => r.chat.switchAfterCheckToRequested]].map(([label, fn]) => [label, medianOf(pick(p, fn))]).filter(([, v]) => v !== null);
      if (stages.length) {
        targets.push(`${kind} start, ${n} workspaces: link check seen to chat requested <= 50 ms: ${stages.every(([, v]) => v <= 50) ? 'met' : 'missed'} ` +
          `(${stages.map(([label, v]) => `${label} ${fmt(v, 0)} ms`).join(', ')}; medians)`);
      }
      const worst = figures[`${kind} ${n}`].slowestSwitch;
      if (Number.isFinite(worst)) targets.push(`${kind} start, ${n} workspaces: no switch over 500 ms in any run: ${worst <= 500 ? 'met' : 'missed'} (slowest ${fmt(worst, 0)} ms)`);
    }
    for (const [name, runs] of [['floor', fl], ...(withChromium ? [['Chromium', cr]] : [])]) {
      const row = [kind, name, spread(loadedOf(runs)), '', ...(withChromium ? [''] : []), '', spread(amidOf(runs)), ...(withChromium ? [''] : []),
        '', spread(restOf(runs)), ...(withChromium ? [''] : []), '', spread(slowest(runs)),
        spread(pick(runs, (r) => r.startup)), spread(pick(runs, (r) => r.pss / 1024))];
      lines.push(`| ${row.join(' | ')} |`);
    }
  }
  lines.push('', 'The floor and Chromium have no background work: their switch is the second chat\'s address loaded, ' +
    `once right after their first chat loaded (amid) and then ${REST_SWITCHES} times ${REST_GAP_MS / 1000} s apart (at rest, the median).`,
    `Tarnivelle's switches at rest: ${REST_SWITCHES} switches ${REST_GAP_MS / 1000} s apart between the second and the third workspace, ` +
    'after the one at the end of the background requests, once the start-up\'s work is done (on a first start with a microphone, ' +
    'the media question asked); the slowest switch counts every switch of the run.',
    'The user\'s links answered when the switch\'s link check reached the service (median of runs; one request per workspace): ' +
    options.starts.flatMap((kind) => options.workspaces.filter((n) => n >= 2).map((n) =>
      `${kind} ${n}: ${figures[`${kind} ${n}`].switchedAmid ?? '-'}`)).join(', '), '');
  // The program's stages on its way to the chat, per kind and count.
  for (const kind of options.starts) {
    for (const n of options.workspaces) {
      const p = get(kind, 'Tarnivelle', n);
      lines.push(`${kind} start, ${n} workspaces, Tarnivelle's stages: painted ${spread(pick(p, (r) => r.chat.painted))}, ` +
        `list read ${spread(pick(p, (r) => r.chat.listed))}, link check seen ${spread(pick(p, (r) => r.chat.checked))}, ` +
        `signature ${spread(pick(p, (r) => r.chat.signed))}, chat requested ${spread(pick(p, (r) => r.chat.requested))}, ` +
        `loaded ${spread(pick(p, (r) => r.chat.loaded))}; link check round trip ${spread(pick(p, (r) => r.chat.checkRoundTrip))} ` +
        `(at the service ${spread(pick(p, (r) => r.chat.checkService), 1)}), list call ${spread(pick(p, (r) => r.chat.listCall))}; ` +
        `requests before the chat: ${Object.entries(p.at(-1)?.chat.before ?? {}).map(([k, v]) => `${k}=${v}`).join(' ') || 'none'}` +
        (n >= 2 ? `; switch amid: link check seen ${spread(pick(p, (r) => r.chat.switchChecked))}, ` +
          `recorded natively ${spread(pick(p, (r) => r.chat.switchRecorded))}, chat requested ` +
          `${spread(pick(p, (r) => r.chat.switchRequested))}, loaded ${spread(pick(p, (r) => r.chat.switched))}` : '') +
        (n >= 3 ? `; at the end: loaded ${spread(pick(p, (r) => r.chat.switchedEnd))}, link check seen to chat requested ` +
          `${spread(pick(p, (r) => r.chat.switchEndCheckToRequested))}` : '') +
        (n >= 3 ? `; at rest (medians of a run): link check seen ${spread(pick(p, (r) => r.chat.switchAfterChecked))}, ` +
          `the native record asked ${spread(pick(p, (r) => r.chat.switchAfterRecordArrived))} and answered ` +
          `${spread(pick(p, (r) => r.chat.switchAfterRecorded))}, chat requested ` +
          `${spread(pick(p, (r) => r.chat.switchAfterRequested))}, loaded ${spread(pick(p, (r) => r.chat.switchedAfter))}` : ''));
    }
  }
  // Idle and the pop-outs, when measured: one line per reading.
  const extras = [
    ['idle, one window (% of a core)', (r) => r.idle?.share, 2],
    ['windows open, PSS (MiB)', (r) => (r.windows ? r.windows.pss / 1024 : undefined), 0],
    ['  per extra window, PSS (MiB)', (r) => (r.windows ? (r.windows.pss - r.pss) / 1024 / (r.windows.count - 1) : undefined), 1],
    ['idle, all windows (% of a core)', (r) => r.windows?.idle?.share, 2],
  ];
  for (const [label, fn, digits] of extras) {
    const cells = [];
    for (const kind of options.starts) {
      cells.push(...programCells(kind), [`${kind} floor`, get(kind, 'floor')], [`${kind} Chromium`, get(kind, 'Chromium')]);
    }
    const shown = cells.map(([name, runs]) => [name, spread(pick(runs, fn), digits)]).filter(([, v]) => v !== '-');
    if (shown.length) lines.push(`${label}: ${shown.map(([name, v]) => `${name} ${v}`).join('; ')}`);
    // Idle against the floor's run beside it.
    if (label.startsWith('idle') && shown.length) {
      const ratios = options.starts.flatMap((kind) => programCells(kind).map(([name, runs]) => {
        const x = pairedRatio(pick(runs, fn), pick(get(kind, 'floor'), fn));
        return x === null ? null : `${name} ${fmt(x, 2)}x`;
      })).filter(Boolean);
      if (ratios.length) lines.push(`  x floor (median of the paired ratios): ${ratios.join('; ')}`);
    }
  }
  if (options.threads) {
    // Each thread's median over the runs, for the one-window idle reading.
    lines.push('', 'idle, one window, by thread (% of a core, median of runs):');
    for (const kind of options.starts) {
      for (const [name, runs] of [...programCells(kind), [`${kind} floor`, get(kind, 'floor')]]) {
        const readings = runs.map((r) => r.idle?.byThread).filter(Boolean);
        if (!readings.length) continue;
        const names = [...new Set(readings.flatMap((t) => Object.keys(t)))];
        lines.push(`  ${name}: ${threadLine(Object.fromEntries(names.map((t) => [t, medianOf(readings.map((r) => r[t] ?? 0))])))}`);
      }
    }
  }
  lines.push('', 'Targets:', ...targets);
  const unsigned = Object.values(results).filter((r) => r.name === 'Tarnivelle').flatMap((r) => r.runs).filter((r) => r.chat.sigVerified !== true).length;
  if (unsigned) lines.push(`warning: in ${unsigned} runs the service did not verify the chat's signature`);
  console.log(lines.join('\n'));
  return figures;
}

main().catch((e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
