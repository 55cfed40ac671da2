// The request dispatcher: CORS, the request log, scripted answers, then the
// first route whose method and path match. Routes live in ../routes/, one
// small module per area; each exports a list of
//   { name, method, path: RegExp, keys(ctx) -> [string], handle(ctx) }
// where `keys` names what a script can match (link code, token, identifier).
import { ServiceState } from './state.mjs';
import { checkHeader } from './signature.mjs';
import { corsHeaders, json, monotonicMs, parseJson, readBody, send, sleep } from './http.mjs';

import linkRoutes from '../routes/links.mjs';
import pageRoutes from '../routes/pages.mjs';
import userRoutes from '../routes/users.mjs';
import controlRoutes from '../routes/control.mjs';
import levelRoutes from '../routes/levels.mjs';
import frameRoutes from '../routes/frames.mjs';

const SERVICE_ROUTES = [...pageRoutes, ...linkRoutes, ...userRoutes];
const CONTROL_ROUTES = [...controlRoutes, ...levelRoutes, ...frameRoutes];
// The test machinery's own traffic stays out of the request log.
const UNLOGGED = /^\/__(control|frame)\//;
const CHAT_PATH = /^\/in\/([A-Za-z0-9_-]{1,64})(?:\/|$)/;

export function createService(options = {}) {
  const state = new ServiceState(options);
  const routes = state.testControl ? [...CONTROL_ROUTES, ...SERVICE_ROUTES] : SERVICE_ROUTES;

  async function handle(req, res, listener) {
    const arrived = monotonicMs();
    const url = new URL(req.url, 'http://service.invalid');
    const path = url.pathname;
    // The test machinery is same-origin only: no page of another origin may
    // read the control's answers.
    res.tvCors = UNLOGGED.test(path) ? {} : corsHeaders(req);
    let text = '';
    try {
      text = await readBody(req);
    } catch (err) {
      send(res, err.status ?? 400, { message: 'Unreadable body' });
      return;
    }
    const ctx = { req, res, url, path, listener, state, text, body: parseJson(text), match: null, route: null, arrived };
    const route = routes.find((r) => (r.method === req.method || req.method === 'OPTIONS') && r.path.test(path));
    if (route) {
      ctx.route = route;
      ctx.match = route.path.exec(path);
    }
    if (!UNLOGGED.test(path)) {
      ctx.log = state.logRequest({ ...logEntry(ctx), mono: arrived, monoDone: null });
      const entry = ctx.log;
      res.once('finish', () => { entry.monoDone = monotonicMs(); });
    }
    try {
      await answer(ctx);
    } catch (err) {
      if (!res.headersSent) json(res, 500, { message: String(err?.message ?? err) });
      else res.destroy();
    }
  }

  // A large body of the script's size, written as the reader takes it in
  // pieces of 64 KiB (a chunk each when it is chunked). The log entry counts
  // what was written before the reader went. With `cutAfter`, the server
  // goes away after that much of the body, as one that dies part-way: the
  // connection is cut and a chunked body gets no last chunk. When the cut
  // falls inside a piece of a chunked body, that piece's chunk is announced
  // whole and sent only up to the cut.
  async function stream(res, script, entry) {
    res.writeHead(script.status, {
      'Content-Type': script.contentType ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
      ...(res.tvCors ?? {}),
      ...(script.streamLength ? { 'Content-Length': String(script.streamBytes) } : {}),
      ...script.headers,
    });
    res.flushHeaders();
    const PIECE = 64 * 1024;
    const chunk = Buffer.alloc(PIECE, 0x61);
    const taken = () => new Promise((resolve) => {
      const done = () => {
        res.off('drain', done);
        res.off('close', done);
        resolve();
      };
      res.on('drain', done);
      res.on('close', done);
    });
    const cut = script.cutAfter === null ? null : Math.min(script.cutAfter, script.streamBytes);
    // What goes out through the response itself: everything, or up to the
    // cut (chunked, up to the last whole piece before it).
    const whole = cut === null ? script.streamBytes : script.streamLength ? cut : cut - (cut % PIECE);
    for (let sent = 0; sent < whole && !res.destroyed;) {
      const piece = whole - sent >= PIECE ? chunk : chunk.subarray(0, whole - sent);
      sent += piece.length;
      const last = sent === whole;
      if (last && cut === null && script.endAt > Date.now()) {
        await sleep(script.endAt - Date.now());
        // The reader may have gone meanwhile: nothing more is sent.
        if (res.destroyed) break;
      }
      // Before a cut, the last piece is on its way to the reader first.
      const flowing = last && cut !== null ? await new Promise((resolve) => res.write(piece, () => resolve(true))) : res.write(piece);
      if (entry) entry.streamed = sent;
      if (!flowing) await taken();
    }
    if (res.destroyed) return;
    if (cut === null) {
      res.end();
      return;
    }
    if (cut > whole) {
      const size = Math.min(PIECE, script.streamBytes - whole).toString(16);
      await new Promise((resolve) => res.socket.write(Buffer.concat([Buffer.from(`${size}\r\n`), chunk.subarray(0, cut - whole)]), resolve));
      if (entry) entry.streamed = cut;
    }
    res.socket.destroy();
  }

  async function answer(ctx) {
    const { req, res, route } = ctx;
    const keys = route?.keys ? route.keys(ctx).filter((k) => typeof k === 'string' && k) : [];
    const scripted = route && state.testControl && !route.control;
    if (req.method === 'OPTIONS') {
      // Preflight: answered for every path, so that a refused request is
      // refused by its real answer, not by its preflight. It does not use
      // up a script's count.
      if (scripted && state.findScript(route.name, keys)?.noCors) res.tvCors = {};
      send(res, 204, null);
      return;
    }
    const script = scripted ? state.takeScript(route.name, keys) : null;
    if (script) {
      if (ctx.log) ctx.log.script = script.id;
      if (script.delayMs) await sleep(script.delayMs);
      if (script.noCors) res.tvCors = {};
    }
    if (script?.replaces) {
      const { headers } = script;
      if (script.streamBytes > 0) await stream(res, script, ctx.log);
      else if (script.rawBody !== null) send(res, script.status, script.rawBody, { type: script.contentType ?? 'text/plain; charset=utf-8', headers });
      else send(res, script.status, script.body ?? null, script.body === undefined ? { headers } : { type: script.contentType ?? undefined, headers });
      return;
    }
    if (!route) {
      json(res, 404, { message: 'Not found' });
      return;
    }
    await route.handle(ctx);
  }

  function logEntry(ctx) {
    const { req, url, path, text, listener } = ctx;
    const entry = {
      time: Date.now(),
      listener,
      method: req.method,
      path,
      query: url.search.slice(1),
      origin: req.headers.origin ?? null,
      authorization: req.headers.authorization ?? null,
      cacheControl: req.headers['cache-control'] ?? null,
      pragma: req.headers.pragma ?? null,
      contentType: req.headers['content-type'] ?? null,
      accept: req.headers.accept ?? null,
      requestMethod: req.headers['access-control-request-method'] ?? null,
      requestHeaders: req.headers['access-control-request-headers'] ?? null,
      body: text,
      route: ctx.route?.name ?? null,
      sigVerified: null,
      signature: null,
    };
    const chat = CHAT_PATH.exec(path);
    if (chat && req.method === 'GET' && url.searchParams.has('_app_sig')) {
      entry.signature = checkHeader(state.secret, chat[1], url.searchParams.get('_app_sig'));
      entry.sigVerified = entry.signature.verified;
    }
    return entry;
  }

  return { state, handle };
}
