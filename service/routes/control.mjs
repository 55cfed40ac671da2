// The test control (only with --test-control): scripted answers, the request
// log, links and sessions, and commands to the frames. Documented in
// service/README.md.
import { json } from '../lib/http.mjs';
import { frameOf } from '../lib/frames.mjs';
import { LINK_CODE_RE, makeLink } from '../lib/state.mjs';

const control = (name, method, path, handle) => ({ name, control: true, method, path, handle });

function since(ctx) {
  const n = Number(ctx.url.searchParams.get('since'));
  return Number.isFinite(n) ? n : 0;
}

export default [
  control('reset', 'POST', /^\/__control\/reset$/, (ctx) => {
    ctx.state.reset();
    json(ctx.res, 200, { ok: true });
  }),
  control('requests', 'GET', /^\/__control\/requests$/, (ctx) => {
    json(ctx.res, 200, { requests: ctx.state.requests.filter((r) => r.seq > since(ctx)) });
  }),
  control('addScript', 'POST', /^\/__control\/scripts$/, (ctx) => {
    const fields = ctx.body;
    if (!fields || typeof fields !== 'object') {
      json(ctx.res, 400, { message: 'a script is a JSON object' });
      return;
    }
    json(ctx.res, 200, { id: ctx.state.addScript(fields).id });
  }),
  control('listScripts', 'GET', /^\/__control\/scripts$/, (ctx) => {
    json(ctx.res, 200, { scripts: ctx.state.scripts });
  }),
  control('clearScripts', 'DELETE', /^\/__control\/scripts$/, (ctx) => {
    ctx.state.scripts = [];
    json(ctx.res, 200, { ok: true });
  }),
  control('removeScript', 'DELETE', /^\/__control\/scripts\/(\d+)$/, (ctx) => {
    ctx.state.removeScript(Number(ctx.match[1]));
    json(ctx.res, 200, { ok: true });
  }),
  control('listLinks', 'GET', /^\/__control\/links$/, (ctx) => {
    json(ctx.res, 200, { links: [...ctx.state.links.values()] });
  }),
  control('addLink', 'POST', /^\/__control\/links$/, (ctx) => {
    const b = ctx.body;
    if (!b || typeof b.code !== 'string' || !LINK_CODE_RE.test(b.code)) {
      json(ctx.res, 400, { message: 'a link needs a code of 1 to 64 letters, digits, "_" or "-"' });
      return;
    }
    const link = makeLink(b);
    ctx.state.links.set(link.code, link);
    json(ctx.res, 200, link);
  }),
  control('removeLink', 'DELETE', /^\/__control\/links\/([^/]+)$/, (ctx) => {
    ctx.state.links.delete(ctx.match[1]);
    json(ctx.res, 200, { ok: true });
  }),
  // How the chat pages served from now on behave: `restoreDelayMs`, how
  // long a page takes with a session it is handed before it has it.
  control('pageOptions', 'POST', /^\/__control\/page-options$/, (ctx) => {
    const delay = Number(ctx.body?.restoreDelayMs);
    ctx.state.pageOptions = { restoreDelayMs: Number.isFinite(delay) ? Math.min(Math.max(Math.round(delay), 0), 30000) : 0 };
    json(ctx.res, 200, ctx.state.pageOptions);
  }),
  control('customRoot', 'POST', /^\/__control\/custom-root$/, (ctx) => {
    const code = ctx.body?.code;
    ctx.state.customRoot = typeof code === 'string' && code ? code : null;
    json(ctx.res, 200, { code: ctx.state.customRoot });
  }),
  control('session', 'POST', /^\/__control\/sessions$/, (ctx) => {
    const b = ctx.body ?? {};
    const user = ctx.state.userFor(b.username, typeof b.linkCode === 'string' ? b.linkCode : null);
    json(ctx.res, 200, ctx.state.sessions.issue(user));
  }),
  control('notifyLevels', 'GET', /^\/__control\/notify$/, (ctx) => {
    json(ctx.res, 200, { levels: Object.fromEntries(ctx.state.notify) });
  }),
  control('frames', 'GET', /^\/__control\/frames$/, (ctx) => {
    json(ctx.res, 200, { frames: [...ctx.state.frames.values()].map((f) => f.summary()) });
  }),
  control('frameCommand', 'POST', /^\/__control\/frames\/([A-Za-z0-9_-]{1,64})\/commands$/, async (ctx) => {
    const frame = frameOf(ctx.state, ctx.match[1]);
    if (!frame) {
      json(ctx.res, 404, { ok: false, error: `no frame ${ctx.match[1]}` });
      return;
    }
    const command = ctx.body;
    if (!command || typeof command !== 'object' || typeof command.do !== 'string') {
      json(ctx.res, 400, { ok: false, error: 'a command is a JSON object with "do"' });
      return;
    }
    const ack = await frame.command(command);
    json(ctx.res, ack.ok ? 200 : 409, ack);
  }),
];
