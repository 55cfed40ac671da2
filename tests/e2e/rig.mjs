// The end-to-end rig: runs the real program on a private X display, with a
// window manager, a private session bus, an unlocked keyring, a fake
// notification server and temporary home and XDG folders, and drives it
// through the test hook (a Unix socket compiled into test builds only).
//
// Every rig is independent of every other one (own display number, own bus,
// own folders), so test files can run in parallel. Every helper process is
// started in its own process group and `stop()` kills those groups, which
// also takes the program's web processes and anything the program spawned.
//
// Environment: TV_BIN (the program), TV_TOOLS (folder of the built test
// tools, e.g. fake_notifyd), TV_SRC (the source tree).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const IDENTIFIER = 'com.tarnivelle.desktop';
export const TV_BIN = process.env.TV_BIN ? path.resolve(process.env.TV_BIN) : '';
export const TV_TOOLS = process.env.TV_TOOLS ? path.resolve(process.env.TV_TOOLS) : '';
export const TV_SRC = process.env.TV_SRC ?? path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

// Rigs still running; killed when the test process ends for any reason, so
// that a failed or interrupted test never leaves processes behind.
const live = new Set();
function killAllSync() {
  for (const rig of live) rig.killSync();
}
process.on('exit', killAllSync);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    killAllSync();
    process.exit(128 + os.constants.signals[signal]);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An error that ends a wait at once (a process the wait depends on died).
export function fatalError(message) {
  const err = new Error(message);
  err.fatal = true;
  return err;
}

// Every time-out of the rig is stretched on small machines: a 2-core CI
// runner starts the program, its web processes and the rig's services with
// other tests beside them, and a slow start there is not a fault.
// TV_TIMEOUT_SCALE overrides the factor.
export const TIMEOUT_SCALE =
  Number(process.env.TV_TIMEOUT_SCALE) > 0 ? Number(process.env.TV_TIMEOUT_SCALE) : os.availableParallelism() <= 2 ? 3 : 1;

// Polls `fn` (sync or async) until it returns a truthy value, which is
// returned. Exceptions count as "not yet" (the last one is reported on
// time-out), except fatal ones (see fatalError), which end the wait.
export async function waitFor(fn, { timeout = 10000, interval = 50, what = 'a condition' } = {}) {
  timeout *= TIMEOUT_SCALE;
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
      lastError = undefined;
    } catch (err) {
      if (err?.fatal) throw err;
      lastError = err;
    }
    if (Date.now() >= deadline) {
      const cause = lastError ? ` (last error: ${lastError.message ?? lastError})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${cause}`);
    }
    await sleep(interval);
  }
}

// The program's store files (JSON in its data folder). readStore answers {}
// while a file does not exist or does not parse; writeStore writes an object
// as JSON and a string byte for byte, as a previous run would have left it.
export function storePath(rig, file) {
  return path.join(rig.appDataDir, file);
}

export function readStore(rig, file) {
  try {
    return JSON.parse(fs.readFileSync(storePath(rig, file), 'utf8'));
  } catch {
    return {};
  }
}

export function writeStore(rig, file, content) {
  fs.mkdirSync(rig.appDataDir, { recursive: true });
  fs.writeFileSync(storePath(rig, file), typeof content === 'string' ? content : JSON.stringify(content));
}

// Starts a child in its own process group, with its output kept in memory
// and appended to a file in the rig folder.
function startChild(rig, name, cmd, args, { env, stdio, input } = {}) {
  const logFile = path.join(rig.dir, `${name}.out`);
  const out = fs.openSync(logFile, 'a');
  const child = spawn(cmd, args, {
    env: env ?? rig.env,
    cwd: rig.home,
    detached: true,
    stdio: stdio ?? [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'],
  });
  const record = { name, child, stdout: '', stderr: '', exited: null, logFile };
  child.stdout?.on('data', (d) => {
    record.stdout += d;
    fs.writeSync(out, d);
  });
  child.stderr?.on('data', (d) => {
    record.stderr += d;
    fs.writeSync(out, d);
  });
  record.exit = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      record.exited = { code, signal };
      resolve(record.exited);
    });
    child.on('error', (err) => {
      record.exited = { code: null, signal: null, error: err };
      resolve(record.exited);
    });
  });
  // Its output has all arrived once its pipes close, which may be a moment
  // after it exited (or later, while something it started holds them).
  record.outputEnded = false;
  record.closed = new Promise((resolve) => child.on('close', () => {
    try { fs.closeSync(out); } catch { /* already closed */ }
    record.outputEnded = true;
    resolve();
  }));
  if (input !== undefined) {
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  }
  rig.children.push(record);
  return record;
}

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
    return true;
  } catch {
    return false;
  }
}

function groupAlive(pid) {
  return killGroup(pid, 0);
}

// Once a child has exited: its output has all arrived when its pipes
// close. Something it started that runs on (a relaunched program, in its
// process group) holds them open; what the child itself wrote has been read
// by the time that is seen.
async function outputRead(rec, { timeout = 10000 } = {}) {
  const closed = rec.closed.then(() => true);
  const start = Date.now();
  while (Date.now() - start < timeout * TIMEOUT_SCALE) {
    if (await Promise.race([closed, sleep(50).then(() => false)])) return;
    if (Date.now() - start >= 1000 && groupAlive(rec.child.pid)) return;
  }
}

// Whether a process runs the script `file` (its interpreter's first argument).
function openersRunning(file) {
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[1] === file) return true;
    } catch {
      // Ended meanwhile.
    }
  }
  return false;
}

function describeExit({ code, signal, error }) {
  if (error) return `could not be started: ${error.message}`;
  return signal ? `was ended by ${signal}` : `exited with status ${code}`;
}

function lastLines(text, n) {
  return text.split('\n').filter((l) => l.trim()).slice(-n).map((l) => `  ${l}`).join('\n');
}

// A process's run state and the kernel function it sleeps in, per thread
// ("S futex_do_wait" on a lock, "S poll_schedule_timeout" in a main loop),
// from /proc: the main thread, then the others counted by kind.
function processState(pid) {
  const read = (file) => {
    try {
      return fs.readFileSync(file, 'utf8').trim();
    } catch {
      return '';
    }
  };
  const one = (dir) => {
    const stat = read(`${dir}/stat`);
    const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0] || '?';
    const wchan = read(`${dir}/wchan`);
    return `${read(`${dir}/comm`) || '?'} ${state}${wchan && wchan !== '0' ? ` ${wchan}` : ''}`;
  };
  let tids = [];
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return `pid ${pid} (gone)`;
  }
  // The main thread first, then the others with a count per kind.
  const [main, ...others] = tids.map((t) => one(`/proc/${pid}/task/${t}`));
  const counts = new Map();
  for (const t of others) counts.set(t, (counts.get(t) ?? 0) + 1);
  return `pid ${pid}; main thread: ${main}` +
    (counts.size ? `; other threads: ${[...counts].map(([t, n]) => (n > 1 ? `${n}x ${t}` : t)).join(', ')}` : '');
}

// The processes of a process group: {pid, name, state}.
function groupMembers(pgid) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    if (Number(fields[2]) === pgid) {
      members.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close), state: fields[0] });
    }
  }
  return members;
}

// A line-delimited JSON client of the program's test hook socket.
class HookClient {
  constructor(socketPath) {
    this.socketPath = socketPath;
    this.nextId = 1;
    this.pending = new Map();
    this.buffer = '';
    this.socket = null;
  }

  connect() {
    return new Promise((resolve, reject) => {
      const socket = net.createConnection(this.socketPath);
      socket.setEncoding('utf8');
      socket.once('connect', () => {
        this.socket = socket;
        socket.on('data', (chunk) => this.onData(chunk));
        socket.on('close', () => this.failAll(new Error('test hook connection closed')));
        resolve();
      });
      socket.once('error', (err) => {
        if (this.socket === socket) this.failAll(err);
        else reject(err);
      });
    });
  }

  onData(chunk) {
    this.buffer += chunk;
    let nl;
    while ((nl = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, nl);
      this.buffer = this.buffer.slice(nl + 1);
      if (!line.trim()) continue;
      let reply;
      try {
        reply = JSON.parse(line);
      } catch {
        continue;
      }
      const waiter = this.pending.get(reply.id);
      if (waiter) {
        this.pending.delete(reply.id);
        clearTimeout(waiter.timer);
        waiter.resolve(reply);
      }
    }
  }

  failAll(err) {
    this.socket = null;
    for (const [, waiter] of this.pending) {
      clearTimeout(waiter.timer);
      waiter.reject(err);
    }
    this.pending.clear();
  }

  request(body, timeout = 15000) {
    if (!this.socket) return Promise.reject(new Error('test hook is not connected'));
    timeout *= TIMEOUT_SCALE;
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`test hook request ${JSON.stringify(body).slice(0, 200)} got no reply in ${timeout} ms`));
      }, timeout);
      this.pending.set(id, { resolve, reject, timer });
      this.socket.write(JSON.stringify({ id, ...body }) + '\n');
    });
  }

  close() {
    if (this.socket) this.socket.destroy();
    this.socket = null;
  }
}

// The page-side helper the rig uses for commands: the same request the pages
// make. 200 carries the JSON reply, any other status the JSON-string rejection.
const INVOKE_SCRIPT = `
  const r = await fetch('ipc://localhost/' + encodeURIComponent(__cmd), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(__args),
  });
  const text = await r.text();
  let body;
  try { body = JSON.parse(text); } catch { body = text; }
  return r.status === 200 ? { ok: true, value: body } : { ok: false, error: body, status: r.status };
`;

class Rig {
  constructor(options) {
    this.options = options;
    this.children = [];
    this.program = null;
    this.hook = null;
    this.launchCount = 0;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-e2e-'));
    this.home = path.join(this.dir, 'home');
    this.dataHome = path.join(this.dir, 'data');
    this.configHome = path.join(this.dir, 'config');
    this.cacheHome = path.join(this.dir, 'cache');
    this.runtimeDir = path.join(this.dir, 'runtime');
    this.binDir = path.join(this.dir, 'bin');
    for (const d of [this.home, this.dataHome, this.configHome, this.cacheHome, this.binDir]) {
      fs.mkdirSync(d, { recursive: true });
    }
    fs.mkdirSync(this.runtimeDir, { mode: 0o700 });
    fs.chmodSync(this.runtimeDir, 0o700);
    this.identifier = options.identifier ?? IDENTIFIER;
    this.appDataDir = path.join(this.dataHome, this.identifier);
    this.sessionLogPath = path.join(this.appDataDir, 'logs', 'session.log');
    this.notificationsPath = path.join(this.dir, 'notifications.jsonl');
    this.openedPath = path.join(this.dir, 'xdg-open.log');
    this.hookPath = path.join(this.runtimeDir, 'hook.sock');

    // Links the program hands to the desktop land in a file instead of a browser.
    const fakeOpen = path.join(this.binDir, 'xdg-open');
    this.fakeOpenPath = fakeOpen;
    fs.writeFileSync(fakeOpen, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.openedPath}'\n`, { mode: 0o755 });

    // Whether the program is online is the rig's to say, not the machine's
    // routes': every process it starts takes its network monitor from
    // tests/tools/gio/rig_network.cpp, which reads this file (setOnline).
    this.networkPath = path.join(this.dir, 'network');
    fs.writeFileSync(this.networkPath, options.online === false ? 'offline' : 'online');
    const network = TV_TOOLS ? {
      GIO_EXTRA_MODULES: [path.join(TV_TOOLS, 'gio'), process.env.GIO_EXTRA_MODULES].filter(Boolean).join(':'),
      GIO_USE_NETWORK_MONITOR: 'tv-rig',
      TV_RIG_NETWORK: this.networkPath,
    } : {};

    const base = { ...process.env };
    for (const key of Object.keys(base)) {
      if (/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XDG_|TARNIVELLE_|GNOME_KEYRING|SSH_AUTH_SOCK|DESKTOP_SESSION)/.test(key)) {
        delete base[key];
      }
    }
    this.env = {
      ...base,
      PATH: `${this.binDir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_CACHE_HOME: this.cacheHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      LANG: 'C.UTF-8',
      ...network,
      ...(options.env ?? {}),
    };
    live.add(this);
  }

  // --- start-up ----------------------------------------------------------

  async startServices() {
    const o = this.options;
    // The bus and the display do not depend on each other; the services on
    // top of them do. Starting each group at once keeps a rig quick.
    await Promise.all([this.startBus(), o.display !== false ? this.startDisplay() : null]);
    await Promise.all([
      o.display !== false && o.wm !== false ? this.startWindowManager() : null,
      o.keyring !== false ? this.startKeyring() : null,
      o.notifyd !== false ? this.startNotifyd() : null,
      o.sound ? this.startSoundServer() : null,
    ]);
  }

  // A sound server on the rig's runtime folder with a null source as its
  // microphone (it captures silence): a real capture device for the engine,
  // where no mock device stands in (the build users get has none).
  async startSoundServer() {
    this.sound = startChild(this, 'pulseaudio', 'pulseaudio', [
      '--daemonize=no', '--exit-idle-time=-1', '-n', '--log-target=stderr',
      '--load=module-native-protocol-unix',
      '--load=module-null-source source_name=mic',
      '--load=module-null-sink sink_name=speaker',
    ]);
    await waitFor(async () => {
      if (this.sound.exited) throw fatalError(`pulseaudio ended early: ${this.sound.stderr.slice(-2000)}`);
      const r = await this.exec('pactl', ['list', 'short', 'sources'], { timeout: 5000 });
      return r.code === 0 && /\bmic\b/.test(r.stdout);
    }, { timeout: 15000, interval: 50, what: 'the sound server and its null source' });
  }

  // The private session bus. The shell prints the address and then just
  // keeps the session alive; the rig starts everything else itself so that
  // each process is in a group the rig can kill.
  // Without a keyring (keyring: false) the bus can start none either: the
  // desktop has no Secret Service provider.
  async startBus() {
    const config = this.options.keyring === false || this.options.secretsOnDemand === false
      ? this.busWithoutSecretService() : null;
    this.env.DBUS_SESSION_BUS_ADDRESS = await this.newBus('dbus', config);
  }

  // A session bus configuration that starts on demand every service the
  // machine offers but the programs that provide org.freedesktop.secrets
  // (with every other name they would own): a desktop where no Secret Service
  // is installed. Answers the configuration file.
  busWithoutSecretService() {
    const services = path.join(this.dir, 'bus-services');
    fs.mkdirSync(services);
    const dataDirs = (process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share').split(':').filter(Boolean);
    const files = dataDirs.map((d) => path.join(d, 'dbus-1', 'services')).filter((d) => fs.existsSync(d))
      .flatMap((d) => fs.readdirSync(d).filter((f) => f.endsWith('.service')).map((f) => path.join(d, f)));
    const field = (text, key) => new RegExp(`^${key}=(.*)$`, 'm').exec(text)?.[1].trim().split(/\s+/)[0] ?? '';
    const texts = files.map((f) => ({ f, text: fs.readFileSync(f, 'utf8') }));
    const providers = new Set(texts.filter(({ text }) => field(text, 'Name') === 'org.freedesktop.secrets').map(({ text }) => field(text, 'Exec')));
    for (const { f, text } of texts) {
      if (!providers.has(field(text, 'Exec')) && !fs.existsSync(path.join(services, path.basename(f)))) {
        fs.copyFileSync(f, path.join(services, path.basename(f)));
      }
    }
    const config = path.join(this.dir, 'bus.conf');
    fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
    return config;
  }

  // Starts a bus of its own (with a configuration file of its own, or the
  // machine's session bus configuration) and answers its address.
  async newBus(name, configFile = null) {
    const addressFile = path.join(this.dir, `${name}-address`);
    const bus = startChild(this, name, 'dbus-run-session', [
      ...(configFile ? [`--config-file=${configFile}`] : []),
      '--', 'sh', '-c', 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1" && exec sleep 100000', 'sh', addressFile,
    ]);
    return waitFor(() => {
      if (bus.exited) throw fatalError(`dbus-run-session ended early: ${bus.stderr.slice(-2000)}`);
      return fs.existsSync(addressFile) && fs.readFileSync(addressFile, 'utf8').trim();
    }, { timeout: 10000, interval: 20, what: `the private bus ${name}` });
  }

  // Xvfb picks a free display number itself (-displayfd), so rigs in
  // parallel never collide.
  async startDisplay() {
    const screen = this.options.screen ?? '1920x1080';
    this.xvfb = startChild(this, 'xvfb', 'Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    });
    let displayText = '';
    this.xvfb.child.stdio[3].on('data', (d) => { displayText += d; });
    const display = await waitFor(() => {
      if (this.xvfb.exited) throw fatalError(`Xvfb ended early: ${this.xvfb.stderr.slice(-2000)}`);
      return /\d+\n/.test(displayText) && displayText.trim();
    }, { timeout: 15000, interval: 20, what: 'Xvfb to report its display number' });
    this.display = `:${display}`;
    this.env.DISPLAY = this.display;
  }

  async startWindowManager() {
    this.wm = startChild(this, 'openbox', 'openbox', ['--sm-disable']);
    await waitFor(async () => {
      if (this.wm.exited) throw fatalError(`openbox ended early: ${this.wm.stderr.slice(-2000)}`);
      const r = await this.exec('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']);
      return r.code === 0 && /window id/.test(r.stdout);
    }, { timeout: 10000, what: 'the window manager (openbox)' });
  }

  // Unlocked before the program starts: a locked keyring would ask for a
  // password through a prompter that never appears under Xvfb.
  // With `slowSecrets`, the keyring runs on a second bus and the program's bus
  // has tests/tools/slow_secrets in its place, which hands every call on and
  // holds the secret reads for as long as setSecretsDelay says.
  async startKeyring() {
    if (this.options.silentSecrets) {
      this.slowSecrets = startChild(this, 'slow-secrets', path.join(TV_TOOLS, 'slow_secrets'), ['--silent']);
      await this.busWait('org.freedesktop.secrets', 'the silent Secret Service', this.slowSecrets);
      return;
    }
    if (!this.options.slowSecrets) {
      this.keyring = startChild(this, 'keyring', 'gnome-keyring-daemon',
        ['--foreground', '--unlock', '--components=secrets'], { input: 'pw' });
      await this.busWait('org.freedesktop.secrets', 'the keyring (org.freedesktop.secrets)', this.keyring);
      return;
    }
    const backend = await this.newBus('keyring-bus');
    const env = { ...this.env, DBUS_SESSION_BUS_ADDRESS: backend };
    this.keyring = startChild(this, 'keyring', 'gnome-keyring-daemon',
      ['--foreground', '--unlock', '--components=secrets'], { input: 'pw', env });
    await this.busWait('org.freedesktop.secrets', 'the keyring on its own bus', this.keyring, env);
    this.secretsDelayPath = path.join(this.dir, 'secrets-delay');
    this.setSecretsDelay(0);
    this.slowSecrets = startChild(this, 'slow-secrets', path.join(TV_TOOLS, 'slow_secrets'),
      ['--backend', backend, '--delay-file', this.secretsDelayPath,
        ...(this.options.slowCalls ? ['--slow', this.options.slowCalls.join(',')] : [])]);
    await this.busWait('org.freedesktop.secrets', 'the slow Secret Service', this.slowSecrets);
  }

  // Takes the network away from every process of the rig, or gives it back:
  // the engine's online and offline events fire as on a machine whose
  // network comes and goes.
  setOnline(online) {
    fs.writeFileSync(`${this.networkPath}.tmp`, online ? 'online' : 'offline');
    fs.renameSync(`${this.networkPath}.tmp`, this.networkPath);
  }

  // How long the slow Secret Service holds each secret read from now on:
  // milliseconds, or 'hold' to keep them until the delay is set again.
  setSecretsDelay(ms) {
    fs.writeFileSync(`${this.secretsDelayPath}.tmp`, String(ms));
    fs.renameSync(`${this.secretsDelayPath}.tmp`, this.secretsDelayPath);
  }

  // The secret reads the slow Secret Service held so far, in arrival order:
  // {member, ms, heldAt, answeredAt} (answeredAt null while it waits, ms null
  // for a read held until released), with wall-clock times in milliseconds.
  heldSecretReads() {
    const reads = [];
    for (const line of (this.slowSecrets?.stderr ?? '').split('\n')) {
      let m = /^held (\S+) (?:(\d+) ms|until released) at (\d+)$/.exec(line);
      if (m) reads.push({ member: m[1], ms: m[2] ? Number(m[2]) : null, heldAt: Number(m[3]), answeredAt: null });
      m = /^answered (\S+) at (\d+)$/.exec(line);
      const read = m && reads.find((r) => r.member === m[1] && r.answeredAt === null);
      if (read) read.answeredAt = Number(m[2]);
    }
    return reads;
  }

  // The calls the slow Secret Service refused so far (the delay file said
  // "refuse"): {member, at} in arrival order.
  refusedSecretCalls() {
    return [...(this.slowSecrets?.stderr ?? '').matchAll(/^refused (\S+) at (\d+)$/gm)]
      .map((m) => ({ member: m[1], at: Number(m[2]) }));
  }

  // The calls the silent Secret Service took (and never answered) so far:
  // {member, at} in arrival order.
  unansweredSecretCalls() {
    return [...(this.slowSecrets?.stderr ?? '').matchAll(/^unanswered (\S+) at (\d+)$/gm)]
      .map((m) => ({ member: m[1], at: Number(m[2]) }));
  }

  async startNotifyd() {
    const args = ['--log', this.notificationsPath];
    if (this.options.notifyCapabilities) args.push('--capabilities', this.options.notifyCapabilities.join(','));
    if (this.options.notifyDelayMs) args.push('--notify-delay', String(this.options.notifyDelayMs));
    this.notifyd = startChild(this, 'notifyd', path.join(TV_TOOLS, 'fake_notifyd'), args);
    await this.busWait('org.freedesktop.Notifications', 'the fake notification server', this.notifyd);
  }

  async busWait(name, what, owner, env = this.env) {
    await waitFor(async () => {
      if (owner?.exited) throw fatalError(`${owner.name} ended early (${JSON.stringify(owner.exited)}): ${owner.stderr.slice(-2000)}`);
      const r = await this.exec('gdbus', ['wait', '--session', '--timeout', '2', name], { timeout: 5000, env });
      return r.code === 0;
    }, { timeout: 15000, interval: 50, what });
  }

  // Starts the program (the primary instance) with the test hook.
  async start({ args = this.options.args ?? [], env = {}, waitReady = this.options.waitReady ?? true } = {}) {
    if (this.program && !this.program.exited) throw new Error('the program is already running');
    if (!TV_BIN) throw new Error('TV_BIN is not set');
    try { fs.unlinkSync(this.hookPath); } catch { /* not there */ }
    this.hook?.close();
    this.hook = null;
    this.launchCount += 1;
    this.program = startChild(this, `program-${this.launchCount}`, TV_BIN, args, {
      env: { ...this.env, TARNIVELLE_TEST_HOOK: this.hookPath, ...env },
    });
    if (waitReady) await this.waitReady();
    return this.program;
  }

  // Waits until the hook answers, the main window is mapped and its page is
  // loaded.
  async waitReady({ window = 'main', timeout = 30000 } = {}) {
    await this.connectHook(timeout);
    await this.waitFor(async () => {
      const list = await this.windows();
      return list.some((w) => w.label === window && w.visible);
    }, { timeout, what: `window "${window}" to be visible` });
    // Before its page commits, a new web view shows an empty document that
    // also reads "complete": wait for our own origin.
    await this.waitFor(async () => this.eval(window,
      "return location.origin === 'app://localhost' && document.readyState === 'complete'"), {
      timeout, what: `the page of window "${window}" to load`,
    });
  }

  // A program that ended with nothing left in its process group will never
  // listen (a relaunch it started stays in the group and listens on the same
  // socket); either way a failed wait says why, not only how long it took.
  async connectHook(timeout = 30000) {
    if (this.hook?.socket) return;
    const program = this.program;
    try {
      await this.waitFor(async () => {
        if (program?.exited && !groupAlive(program.child.pid)) {
          throw fatalError(`the program ended before it listened on the test hook socket ${this.hookPath}`);
        }
        const client = new HookClient(this.hookPath);
        await client.connect();
        this.hook = client;
        return true;
      }, { timeout, what: `the test hook socket ${this.hookPath}` });
    } catch (err) {
      err.message += `\n${this.programReport()}`;
      throw err;
    }
  }

  // What the rig can tell about the program that has not answered: whether
  // it runs and on what it waits, or how it ended; its last output; the X
  // server's state and last output.
  programReport() {
    const p = this.program;
    if (!p) return 'the program was never started';
    const lines = [];
    if (p.exited) lines.push(`the program ${describeExit(p.exited)}`);
    else lines.push(`the program is still running: ${processState(p.child.pid)}`);
    const group = groupMembers(p.child.pid).filter((m) => m.pid !== p.child.pid);
    if (group.length) lines.push(`in its process group: ${group.map((m) => `${m.name} (${m.pid}, ${m.state})`).join(', ')}`);
    lines.push(`its last output:\n${lastLines(p.stderr + p.stdout, 20) || '  (none)'}`);
    if (this.xvfb) {
      const x = this.xvfb;
      const socket = this.display ? `/tmp/.X11-unix/X${this.display.slice(1)}` : null;
      lines.push(`Xvfb (display ${this.display ?? 'not reported'}) ${x.exited ? describeExit(x.exited) : 'is running'}` +
        (socket ? `; ${socket} ${fs.existsSync(socket) ? 'exists' : 'is missing'}` : '') +
        `; its last output:\n${lastLines(x.stderr + x.stdout, 10) || '  (none)'}`);
    }
    return lines.join('\n');
  }

  // --- driving the program -------------------------------------------------

  // Runs `script` as the body of an async function in the window's page;
  // returns its value or throws with the page's error.
  async eval(window, script, { timeout = 15000 } = {}) {
    const reply = await this.evalRaw(window, script, { timeout });
    if (!reply.ok) throw new Error(`script in window "${window}" failed: ${reply.error}`);
    return reply.value;
  }

  async evalRaw(window, script, { timeout = 15000 } = {}) {
    await this.connectHook(timeout);
    return this.hook.request({ window, script }, timeout);
  }

  // Calls a command as the page of `window` does: {ok, value} or {ok:false, error, status}.
  async invoke(window, cmd, args = {}, options = {}) {
    const script = `const __cmd = ${JSON.stringify(cmd)}; const __args = ${JSON.stringify(args)};\n${INVOKE_SCRIPT}`;
    return this.eval(window, script, options);
  }

  // Listens for an event in a window's page; the payloads collect in
  // window.__tvEvents[name] (see `events`).
  async listen(window, event) {
    const script = `
      window.__tvEvents = window.__tvEvents || {};
      window.__tvListening = window.__tvListening || {};
      const name = ${JSON.stringify(event)};
      if (!window.__tvListening[name]) {
        window.__tvListening[name] = true;
        window.__tvEvents[name] = window.__tvEvents[name] || [];
        window.addEventListener('fw:event', (e) => {
          if (e.detail && e.detail.event === name) window.__tvEvents[name].push(e.detail.payload);
        });
      }
      const __cmd = 'plugin:event|listen'; const __args = { event: name };
      ${INVOKE_SCRIPT}`;
    const reply = await this.eval(window, script);
    if (!reply.ok) throw new Error(`listening for ${event} failed: ${JSON.stringify(reply.error)}`);
    return reply;
  }

  async events(window, event) {
    return this.eval(window, `return (window.__tvEvents && window.__tvEvents[${JSON.stringify(event)}]) || []`);
  }

  async windows({ timeout = 15000 } = {}) {
    await this.connectHook(timeout);
    const reply = await this.hook.request({ windows: true }, timeout);
    if (!reply.ok) throw new Error(`window list failed: ${reply.error}`);
    return reply.value;
  }

  async window(label) {
    const w = (await this.windows()).find((x) => x.label === label);
    if (!w) throw new Error(`no window "${label}"`);
    return w;
  }

  waitFor(fn, options) {
    return waitFor(fn, options);
  }

  sessionLog() {
    try {
      return fs.readFileSync(this.sessionLogPath, 'utf8');
    } catch {
      return '';
    }
  }

  // Waits for a line of session.log matching `regex`; returns the match.
  waitForLog(regex, { timeout = 10000 } = {}) {
    return waitFor(() => this.sessionLog().match(regex), { timeout, what: `session.log to match ${regex}` });
  }

  // The program's standard error so far (all launches of the primary).
  stderr() {
    return this.children.filter((c) => c.name.startsWith('program-')).map((c) => c.stderr).join('');
  }

  stdout() {
    return this.children.filter((c) => c.name.startsWith('program-')).map((c) => c.stdout).join('');
  }

  waitForOutput(regex, { timeout = 10000 } = {}) {
    return waitFor(() => (this.stderr() + this.stdout()).match(regex), { timeout, what: `program output to match ${regex}` });
  }

  // Waits for the program to end; returns {code, signal}.
  async waitForExit({ timeout = 15000 } = {}) {
    if (!this.program) throw new Error('the program was never started');
    const result = await Promise.race([this.program.exit, sleep(timeout).then(() => null)]);
    if (!result) throw new Error(`timed out after ${timeout} ms waiting for the program to exit`);
    await outputRead(this.program);
    return result;
  }

  // Stops the program and starts it again with the same folders and bus.
  async restart(options = {}) {
    await this.stopProgram();
    return this.start(options);
  }

  async stopProgram({ timeout = 5000 } = {}) {
    const p = this.program;
    if (!p) return;
    this.hook?.close();
    this.hook = null;
    // The whole group: the program, its web processes, and a program that a
    // relaunch started (it inherits the group).
    const pgid = p.child.pid;
    killGroup(pgid, 'SIGTERM');
    await Promise.race([p.exit, sleep(timeout)]);
    // Helpers left in the group once the program is gone get a short grace.
    const deadline = Date.now() + 300;
    while (groupAlive(pgid) && Date.now() < deadline) await sleep(20);
    killGroup(pgid, 'SIGKILL');
    await p.exit;
  }

  // A later launch of the same program with the same environment (its own
  // hook socket, so it cannot disturb the primary's). Resolves when it exits:
  // {code, signal, stdout, stderr}.
  async launch(args = [], { env = {}, timeout = 20000, hook = false } = {}) {
    if (!TV_BIN) throw new Error('TV_BIN is not set');
    this.launchCount += 1;
    const childEnv = { ...this.env, ...env };
    delete childEnv.TARNIVELLE_TEST_HOOK;
    if (hook) childEnv.TARNIVELLE_TEST_HOOK = path.join(this.runtimeDir, `hook-${this.launchCount}.sock`);
    for (const [k, v] of Object.entries(env)) if (v === undefined) delete childEnv[k];
    const rec = startChild(this, `launch-${this.launchCount}`, TV_BIN, args, { env: childEnv });
    const result = await Promise.race([rec.exit, sleep(timeout).then(() => null)]);
    if (!result) {
      killGroup(rec.child.pid, 'SIGKILL');
      throw new Error(`the later launch ${JSON.stringify(args)} did not exit within ${timeout} ms; stderr: ${rec.stderr}`);
    }
    // Leave nothing of the later launch behind; then its pipes close.
    killGroup(rec.child.pid, 'SIGKILL');
    await outputRead(rec);
    return { ...result, stdout: rec.stdout, stderr: rec.stderr };
  }

  // Starts another copy of the program without waiting for anything; the
  // record's `exit` promise resolves when it ends. With `hook`, it gets a hook
  // socket of its own (returned as `hookPath`).
  spawnProgram(args = [], { env = {}, hook = true } = {}) {
    if (!TV_BIN) throw new Error('TV_BIN is not set');
    this.launchCount += 1;
    const childEnv = { ...this.env, ...env };
    delete childEnv.TARNIVELLE_TEST_HOOK;
    const hookPath = path.join(this.runtimeDir, `hook-${this.launchCount}.sock`);
    if (hook) childEnv.TARNIVELLE_TEST_HOOK = hookPath;
    const rec = startChild(this, `spawn-${this.launchCount}`, TV_BIN, args, { env: childEnv });
    rec.hookPath = hookPath;
    return rec;
  }

  // Starts any command in the rig's environment, in a process group of its
  // own that stop() ends (used by the benchmark for its floor program).
  spawn(name, cmd, args = [], { env = {}, input } = {}) {
    return startChild(this, name, cmd, args, { env: { ...this.env, ...env }, input });
  }

  launchSecond(args = [], options = {}) {
    return this.launch(args, options);
  }

  // Runs a command with the rig's environment (display and bus); resolves
  // with {code, stdout, stderr}.
  exec(cmd, args = [], { input, timeout = 15000, env = {} } = {}) {
    return new Promise((resolve, reject) => {
      const child = spawn(cmd, args, {
        env: { ...this.env, ...env }, cwd: this.home, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'], detached: true,
      });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => { stdout += d; });
      child.stderr.on('data', (d) => { stderr += d; });
      const timer = setTimeout(() => {
        killGroup(child.pid, 'SIGKILL');
        reject(new Error(`${cmd} ${args.join(' ')} did not finish within ${timeout} ms`));
      }, timeout);
      child.on('error', (err) => { clearTimeout(timer); reject(err); });
      child.on('close', (code) => {
        clearTimeout(timer);
        resolve({ code, stdout, stderr });
      });
      if (input !== undefined) {
        // A command that exits without reading its input must not fail the call.
        child.stdin.on('error', () => {});
        child.stdin.end(input);
      }
    });
  }

  async execOk(cmd, args = [], options = {}) {
    const r = await this.exec(cmd, args, options);
    if (r.code !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.code}): ${r.stderr}`);
    return r.stdout;
  }

  xdotool(...args) {
    return this.execOk('xdotool', args);
  }

  // Screenshot of a window (label) or of the whole screen ("root").
  async screenshot(file, window = 'main') {
    const id = window === 'root' ? 'root' : String((await this.window(window)).xid);
    await this.execOk('import', ['-window', id, file]);
    return file;
  }

  // Parsed `xwininfo -id` of a window: {x, y, width, height, mapState, ...}.
  async xwininfo(xid) {
    const out = await this.execOk('xwininfo', ['-id', String(xid)]);
    const num = (re) => Number((out.match(re) || [])[1]);
    return {
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      mapState: (out.match(/Map State:\s+(\w+)/) || [])[1],
      raw: out,
    };
  }

  xprop(xid, ...props) {
    return this.execOk('xprop', ['-id', String(xid), ...props]);
  }

  // The X window that has the input focus (decimal id).
  async activeWindow() {
    return Number((await this.execOk('xdotool', ['getactivewindow'])).trim());
  }

  // Every call the fake notification server received, in order.
  notifications() {
    try {
      return fs.readFileSync(this.notificationsPath, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  }

  // Makes the fake notification server report a click on an action.
  async notificationAction(id, actionKey) {
    return this.execOk('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
      '--object-path', '/org/freedesktop/Notifications',
      '--method', 'org.tarnivelle.Test.FakeNotifications.InvokeAction', String(id), actionKey]);
  }

  // Argument lines given to xdg-open (one per call). Each call is a process
  // of its own that appends its line when it runs: two started a moment
  // apart may write in either order.
  opened() {
    try {
      return fs.readFileSync(this.openedPath, 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // The same once no xdg-open started so far still runs: every line they
  // are to write is there, so a call that should not have happened shows.
  openedSettled() {
    return this.waitFor(() => !openersRunning(this.fakeOpenPath) && this.opened(), { what: 'every xdg-open started to end' });
  }

  // --- shutting down -------------------------------------------------------

  killSync() {
    for (const c of this.children) {
      if (c.child.pid) killGroup(c.child.pid, 'SIGKILL');
    }
    live.delete(this);
  }

  async stop() {
    this.hook?.close();
    this.hook = null;
    await this.stopProgram().catch(() => {});
    // The program first, then the services, the display and the bus last.
    const order = [...this.children].reverse();
    for (const c of order) {
      if (c.child.pid && !c.exited) killGroup(c.child.pid, 'SIGTERM');
    }
    await Promise.race([Promise.all(order.map((c) => c.exit)), sleep(3000)]);
    for (const c of order) {
      if (c.child.pid) killGroup(c.child.pid, 'SIGKILL');
    }
    await Promise.race([Promise.all(order.map((c) => c.closed)), sleep(2000)]);
    live.delete(this);
    if (process.env.TV_E2E_KEEP) {
      console.error(`[rig] kept ${this.dir}`);
    } else {
      fs.rmSync(this.dir, { recursive: true, force: true });
    }
  }
}

// Starts a rig. Options:
//   env           extra environment for every process (program included)
//   args          the program's arguments
//   display       false: no Xvfb (and no window manager)
//   screen        the display's size, 'WIDTHxHEIGHT' (default '1920x1080')
//   wm            false: no window manager
//   keyring       false: no keyring daemon, and none the bus could start:
//                 no Secret Service at all
//   secretsOnDemand false: the keyring daemon runs, but the bus starts none
//                 when it is gone (rig.startKeyring() starts one again)
//   slowSecrets   true: the keyring behind tests/tools/slow_secrets, which
//                 holds secret reads for rig.setSecretsDelay(ms) (0 at
//                 first; 'hold' until set again; 'refuse' answers them with
//                 a refusal); rig.heldSecretReads() lists the reads it held,
//                 rig.refusedSecretCalls() the calls it refused
//   slowCalls     with slowSecrets: the Secret Service methods it holds
//                 (default: the secret reads, GetSecrets and GetSecret)
//   silentSecrets true: in place of the keyring, tests/tools/slow_secrets
//                 --silent, which owns the name and never answers a call;
//                 rig.unansweredSecretCalls() lists the calls it took
//   notifyd       false: no fake notification server
//   notifyCapabilities  capabilities the fake server advertises
//   notifyDelayMs how long the fake server takes to answer Notify
//   sound         true: a sound server with a null source as the microphone
//   start         false: start the services only (call rig.start() later)
//   waitReady     false: do not wait for the main window and its page
//   identifier    application id (data folder name)
//   online        false: the program starts offline (rig.setOnline changes
//                 it later); whatever routes the machine has, the rig
//                 decides
export async function startRig(options = {}) {
  if (options.screen !== undefined && !/^\d+x\d+$/.test(options.screen)) {
    throw new Error(`screen must read WIDTHxHEIGHT, not ${JSON.stringify(options.screen)}`);
  }
  const rig = new Rig(options);
  try {
    await rig.startServices();
    if (options.start !== false) await rig.start();
  } catch (err) {
    const output = rig.children.map((c) => `--- ${c.name}\n${c.stderr.slice(-4000)}`).join('\n');
    await rig.stop();
    err.message += `\n${output}`;
    throw err;
  }
  return rig;
}
