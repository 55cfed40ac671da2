// The local chat service in an end-to-end rig: started on free loopback
// ports with its test control on, stopped with the rig (it runs in a process
// group of the rig). See service/README.md for the control it wraps.
//
//   const svc = await startService(rig);            // free ports
//   const svc = await startService(rig, { port: 7100 });  // the built default base
//   svc.origin, svc.customOrigin                    // "http://127.0.0.1:<port>"
import fs from 'node:fs';
import path from 'node:path';

import { fatalError, TV_SRC, waitFor, writeStore } from './rig.mjs';

export const SERVICE = path.join(TV_SRC, 'service', 'server.mjs');
// The application secret of the build under test (ctest hands it over).
export const APP_SECRET = process.env.TV_APP_SECRET ?? '';
export const DEFAULT_PORT = 7100;

let started = 0;

// Starts the service for a rig. Options: port, customPort (0: free ports),
// secret (default the build's), testControl (default true), tokenLifetime.
export async function startService(rig, { port = 0, customPort = 0, secret = APP_SECRET, testControl = true, tokenLifetime } = {}) {
  started += 1;
  const name = `service-${started}`;
  const args = [SERVICE, '--port', String(port), '--custom-port', String(customPort)];
  if (testControl) args.push('--test-control');
  if (tokenLifetime) args.push('--token-lifetime', String(tokenLifetime));
  if (secret) {
    // Off the command line, where any process of the machine could read it.
    const file = path.join(rig.dir, `${name}.secret`);
    fs.writeFileSync(file, secret, { mode: 0o600 });
    args.push('--secret-file', file);
  }
  const child = rig.spawn(name, process.execPath, args, { env: { TV_APP_SECRET: '' } });
  const ready = await waitFor(() => {
    const line = child.stdout.split('\n').find((l) => l.startsWith('{'));
    if (line) return JSON.parse(line);
    if (child.exited) {
      const taken = /EADDRINUSE/.test(child.stderr) ? `port ${port} is taken by another program; stop it and run again. ` : '';
      throw fatalError(`${taken}the chat service ended early (${JSON.stringify(child.exited)}): ${child.stderr.slice(-2000)}`);
    }
    return null;
  }, { timeout: 10000, interval: 20, what: 'the chat service to listen' });
  return new ServiceClient(ready.main, ready.custom, child);
}

// Workspace records (the store's form) on a service origin; `fields` may set
// any key of a record.
export function workspaceRecord(origin, fields) {
  const code = fields.linkCode;
  return {
    id: fields.id ?? `00000000-0000-4000-8000-${String(Math.abs(hash(code))).padStart(12, '0').slice(-12)}`,
    linkCode: code,
    name: fields.name ?? code,
    logo: null,
    primaryColor: '#2F6FEB',
    baseUrl: origin,
    accessToken: null,
    refreshToken: null,
    userId: null,
    username: null,
    unreadCount: 0,
    lastActiveAt: 1,
    tokenExpiresAt: null,
    tokenIssuedAt: null,
    muted: false,
    ...fields,
  };
}

function hash(text) {
  let h = 0;
  for (const ch of String(text)) h = (Math.imul(h, 31) + ch.codePointAt(0)) | 0;
  return h;
}

class ServiceClient {
  constructor(origin, customOrigin, child) {
    this.origin = origin;
    this.customOrigin = customOrigin;
    this.child = child;
  }

  async api(method, pathname, body) {
    if (this.child.exited) throw fatalError(`the chat service has ended: ${this.child.stderr.slice(-2000)}`);
    const r = await fetch(this.origin + pathname, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let value;
    try { value = JSON.parse(text); } catch { value = text; }
    if (!r.ok) throw new Error(`${method} ${pathname} answered ${r.status}: ${text.slice(0, 500)}`);
    return value;
  }

  // --- state ---------------------------------------------------------------

  reset() { return this.api('POST', '/__control/reset'); }

  // Writes "workspaces.json" for the rig with records on this service (or
  // on `origin` given per workspace); the first is active unless `activeId`.
  seedWorkspaces(rig, workspaces, { activeId, origin = this.origin } = {}) {
    const records = workspaces.map((w) => workspaceRecord(w.baseUrl ?? origin, w));
    writeStore(rig, 'workspaces.json', { active_id: activeId === undefined ? records[0]?.id ?? null : activeId, workspaces: records });
    return records;
  }

  addLink(fields) { return this.api('POST', '/__control/links', fields); }
  removeLink(code) { return this.api('DELETE', `/__control/links/${encodeURIComponent(code)}`); }
  async links() { return (await this.api('GET', '/__control/links')).links; }
  setCustomRoot(code) { return this.api('POST', '/__control/custom-root', { code }); }
  // How the chat pages served from now on behave ({restoreDelayMs}).
  pageOptions(options) { return this.api('POST', '/__control/page-options', options); }
  // A session as the sign-in gives it: {accessToken, refreshToken, expireInSeconds, userId, username}.
  session(username = 'tester', linkCode = null) { return this.api('POST', '/__control/sessions', { username, linkCode }); }
  async notifyLevels() { return (await this.api('GET', '/__control/notify')).levels; }
  // A level changed as another device of the user would: {username or userId, code or linkId, level}.
  setNotifyLevel(fields) { return this.api('POST', '/__control/notify', fields); }
  myLinksShape(shape) { return this.api('POST', '/__control/my-links-shape', { shape }); }

  // --- scripted answers ------------------------------------------------------

  // fields: {route?, key?, status?, delayMs?, body?, rawBody?, streamBytes?, streamLength?, contentType?, failNext?,
  // noCors?}; answers the id.
  async script(fields) { return (await this.api('POST', '/__control/scripts', fields)).id; }
  unscript(id) { return this.api('DELETE', `/__control/scripts/${id}`); }
  clearScripts() { return this.api('DELETE', '/__control/scripts'); }

  // --- request log -----------------------------------------------------------

  // Requests in arrival order; `filter` is an object whose keys must equal
  // the entry's (path may be a RegExp) or a function.
  async requests(filter = {}, { since = 0 } = {}) {
    const all = (await this.api('GET', `/__control/requests?since=${since}`)).requests;
    return all.filter(matcher(filter));
  }

  async lastSeq() {
    const all = (await this.api('GET', '/__control/requests')).requests;
    return all.length ? all[all.length - 1].seq : 0;
  }

  waitRequest(filter, { since = 0, timeout = 10000, what } = {}) {
    return waitFor(async () => (await this.requests(filter, { since }))[0], {
      timeout, what: what ?? `a request matching ${describe(filter)} at the chat service`,
    });
  }

  // --- frames ----------------------------------------------------------------

  async frames(filter = {}) {
    return (await this.api('GET', '/__control/frames')).frames.filter(matcher(filter));
  }

  // The newest connected frame matching `filter` (e.g. {kind: 'chat', linkCode: 'demo-team'}).
  waitFrame(filter = {}, { timeout = 15000, what, after = 0 } = {}) {
    return waitFor(async () => (await this.frames(filter)).filter((f) => f.connected && f.createdAt >= after).at(-1), {
      timeout, what: what ?? `a frame of the chat service matching ${describe(filter)}`,
    });
  }

  // Messages a frame received ({seq, time, location, origin, fromParent, data}).
  async received(frameId, filter = {}) {
    const frame = (await this.frames()).find((f) => f.id === frameId);
    if (!frame) throw new Error(`no frame ${frameId}`);
    return frame.received.filter(matcher(filter));
  }

  // Waits for a message of `type` ("MURVEL_APP:init" or a bare method such
  // as "init") that a frame received; answers the record.
  waitReceived(frameId, type, { timeout = 10000, filter = {} } = {}) {
    const full = type.includes(':') ? type : `MURVEL_APP:${type}`;
    return waitFor(async () => (await this.received(frameId, filter)).find((m) => m.data?.type === full), {
      timeout, what: `frame ${frameId} to receive ${full}`,
    });
  }

  // Runs a frame command (see service/README.md); answers its result.
  async command(frameId, command) {
    const ack = await this.api('POST', `/__control/frames/${encodeURIComponent(frameId)}/commands`, command);
    return ack.result;
  }

  // Makes the frame post a frame-to-shell message "MURVEL_APP:<method>".
  // Options: callId, via ('self' | 'nested' | 'sandboxed'), targetOrigin,
  // awaitReply (ms to wait for the shell's "response" to callId).
  send(frameId, method, payload, options = {}) {
    return this.command(frameId, { do: 'send', method, payload, ...options });
  }

  frameState(frameId) { return this.command(frameId, { do: 'state' }); }
}

function matcher(filter) {
  if (typeof filter === 'function') return filter;
  return (entry) => Object.entries(filter).every(([key, want]) => (want instanceof RegExp ? want.test(String(entry[key])) : entry[key] === want));
}

function describe(filter) {
  return typeof filter === 'function' ? filter.toString().slice(0, 120) : JSON.stringify(filter, (k, v) => (v instanceof RegExp ? String(v) : v));
}
