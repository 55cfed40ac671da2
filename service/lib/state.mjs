// Everything the service knows while it runs: its links, users and
// sessions, and (under test control) scripted answers, the request log and
// the frames that show its pages. Nothing is written to disk.
import crypto from 'node:crypto';

import { Sessions } from './tokens.mjs';

export const LINK_CODE_RE = /^[A-Za-z0-9_-]{1,64}$/;
// The two body shapes of the user's links: {results} and {data: {results}}.
export const MY_LINKS_SHAPES = ['results', 'data'];
// Which links the user's links list: every active one ("all") or only the
// one the user signed in on ("own").
export const MY_LINKS_SCOPES = ['all', 'own'];

const objectId = (seed) => crypto.createHash('sha256').update(seed).digest('hex').slice(0, 24);

// The demonstration links a person sees when running the program against
// this service; one of them is paused by its owner.
const DEMO_LINKS = [
  { code: 'demo-team', name: 'North Star Team', kind: 'team', role: 'owner', primaryColor: '#2F6FEB', memberCount: 12 },
  { code: 'demo-help', name: 'Acme Help Desk', kind: 'brand', role: 'member', primaryColor: '#D2400B', memberCount: 3 },
  { code: 'demo-club', name: 'Riverside Club', kind: 'community', role: 'admin', primaryColor: '#1F8A5B', memberCount: 240 },
  { code: 'demo-paused', name: 'Winter Market', kind: 'community', role: 'member', primaryColor: '#7C7C7C', memberCount: 31, status: 'PAUSED' },
];

export function makeLink(fields) {
  const code = String(fields.code);
  return {
    code,
    name: fields.name ?? code,
    icon: fields.icon ?? null,
    memberCount: fields.memberCount ?? 1,
    status: fields.status ?? 'ACTIVE',
    kind: fields.kind ?? 'team',
    role: fields.role ?? 'member',
    primaryColor: fields.primaryColor ?? '#2F6FEB',
    _id: fields._id ?? objectId(code),
    // The listener that knows the link: "main", "custom" (a link of the
    // custom domain only), or null for both.
    listener: fields.listener === 'main' || fields.listener === 'custom' ? fields.listener : null,
  };
}

export class ServiceState {
  constructor({ secret = '', testControl = false, tokenLifetime = 3600, frameStreams = true, frameReports = true } = {}) {
    this.secret = secret;
    this.testControl = testControl;
    // Every page's command stream holds one of the few connections an
    // engine opens to one host; a benchmark with many chat windows turns
    // them off.
    this.frameStreams = frameStreams;
    // Every message a page receives is copied and sent back for the tests to
    // read; a benchmark that reads none of them turns that work off, since it
    // runs on the thread of the page that holds the chat.
    this.frameReports = frameReports;
    this.sessions = new Sessions({ lifetime: tokenLifetime });
    this.links = new Map(DEMO_LINKS.map((l) => [l.code, makeLink(l)]));
    // Per user id and link id: the notification level the user chose.
    this.notify = new Map();
    this.myLinksShape = 'results';
    this.myLinksScope = 'all';
    this.scripts = [];
    this.nextScript = 1;
    this.requests = [];
    this.nextRequest = 1;
    this.frames = new Map();
    // The chat link that the custom-domain listener's root redirects to.
    this.customRoot = 'demo-club';
    // How the chat pages served from now on behave (test control only).
    this.pageOptions = {};
  }

  reset() {
    this.pageOptions = {};
    this.scripts = [];
    this.requests = [];
    this.frames.forEach((f) => f.close());
    this.frames.clear();
  }

  // --- users and links ---------------------------------------------------

  userFor(username, linkCode) {
    const name = String(username || 'guest').trim().slice(0, 60) || 'guest';
    return { userId: `u-${objectId(`user:${name}`).slice(0, 12)}`, username: name, linkCode };
  }

  // The links that find-my-links answers with: those of the main listener.
  activeLinks() {
    return [...this.links.values()].filter((l) => l.status === 'ACTIVE' && l.listener !== 'custom');
  }

  // The active links the given listener serves, by code and name: the
  // links a signed-in user's chat there searches besides its own.
  activeLinksOn(listener) {
    return [...this.links.values()].filter((l) => l.status === 'ACTIVE' && this.linkOn(listener, l.code)).map((l) => ({ code: l.code, name: l.name }));
  }

  // The link with that code as the given listener knows it, or null.
  linkOn(listener, code) {
    const link = this.links.get(code);
    return link && (!link.listener || link.listener === listener) ? link : null;
  }

  notifyLevel(userId, linkId) {
    return this.notify.get(`${userId}/${linkId}`) ?? 'all';
  }

  setNotifyLevel(userId, linkId, level) {
    this.notify.set(`${userId}/${linkId}`, level);
  }

  // --- scripted answers ----------------------------------------------------

  // A script answers requests of one route (or of any route) whose key (a
  // link code, token or identifier; "*" for every key) matches.
  addScript(fields) {
    const script = { id: this.nextScript++, route: fields.route ?? null, key: fields.key ?? '*', ...pickScript(fields), used: 0 };
    this.scripts.push(script);
    return script;
  }

  removeScript(id) {
    this.scripts = this.scripts.filter((s) => s.id !== id);
  }

  // The script for a request, counted as used; a "fail the next N" script
  // goes away after its N-th answer.
  findScript(route, keys) {
    return this.scripts.find((s) => (s.route === null || s.route === route) && (s.key === '*' || keys.includes(s.key))) ?? null;
  }

  takeScript(route, keys) {
    const script = this.findScript(route, keys);
    if (!script) return null;
    script.used += 1;
    if (script.failNext !== null && script.used >= script.failNext) this.removeScript(script.id);
    return script;
  }

  // --- request log ---------------------------------------------------------

  logRequest(entry) {
    const record = { seq: this.nextRequest++, ...entry };
    this.requests.push(record);
    if (this.requests.length > 5000) this.requests.shift();
    return record;
  }
}

function pickScript(fields) {
  const failNext = fields.failNext === undefined || fields.failNext === null ? null : Math.max(1, Math.floor(Number(fields.failNext)) || 1);
  const status = Number.isInteger(fields.status) ? fields.status : failNext !== null ? 500 : null;
  const rawBody = typeof fields.rawBody === 'string' ? fields.rawBody : null;
  const streamBytes = Math.min(Math.max(0, Math.floor(Number(fields.streamBytes)) || 0), 2 ** 32);
  // A script with only a delay or noCors lets the route answer as usual.
  const replaces = status !== null || fields.body !== undefined || rawBody !== null || streamBytes > 0;
  return {
    replaces,
    status: status ?? 200,
    delayMs: Math.max(0, Number(fields.delayMs) || 0),
    // `body` is sent as JSON; `rawBody` as it stands (a body that is not JSON).
    body: fields.body,
    rawBody,
    streamBytes,
    streamLength: fields.streamLength === true,
    // The streamed body's last piece waits until this time (ms since the
    // epoch): bodies given one end time end together.
    endAt: Math.max(0, Number(fields.endAt) || 0),
    // The connection is cut after this many bytes of the streamed body.
    cutAfter: fields.cutAfter === undefined || fields.cutAfter === null ? null : Math.max(0, Math.floor(Number(fields.cutAfter)) || 0),
    contentType: typeof fields.contentType === 'string' ? fields.contentType : null,
    noCors: fields.noCors === true,
    failNext,
    headers: pickHeaders(fields.headers),
  };
}

// Extra answer headers of a script (a cache lifetime, say): header names and
// values as plain text, nothing else.
function pickHeaders(headers) {
  if (!headers || typeof headers !== 'object') return {};
  const picked = {};
  for (const [name, value] of Object.entries(headers)) {
    if (/^[A-Za-z0-9-]{1,64}$/.test(name) && typeof value === 'string' && !/[\r\n]/.test(value)) picked[name] = value;
  }
  return picked;
}
