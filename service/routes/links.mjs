// Chat links: the link's own page (the pages' reachability check) and its
// public info.
import { html, json, segment } from '../lib/http.mjs';
import { escapeHtml } from '../lib/html.mjs';

const code = (ctx) => [segment(ctx.match[1])];

export default [
  {
    name: 'in',
    method: 'GET',
    path: /^\/in\/([^/]+)\/?$/,
    keys: code,
    handle(ctx) {
      const link = ctx.state.linkOn(ctx.listener, code(ctx)[0]);
      if (!link) {
        html(ctx.res, 404, '<!doctype html><title>No such chat link</title><p>No such chat link.</p>');
        return;
      }
      html(ctx.res, 200, `<!doctype html><meta charset="utf-8"><title>${escapeHtml(link.name)}</title>`
        + `<h1>${escapeHtml(link.name)}</h1><p>Open this chat link in the desktop program.</p>`);
    },
  },
  {
    name: 'info',
    method: 'GET',
    path: /^\/api\/v1\/external\/chat-links\/([^/]+)\/info$/,
    keys: code,
    handle(ctx) {
      const link = ctx.state.linkOn(ctx.listener, code(ctx)[0]);
      if (!link) {
        json(ctx.res, 404, { message: 'Chat link not found' });
        return;
      }
      json(ctx.res, 200, { code: link.code, name: link.name, icon: link.icon, memberCount: link.memberCount, status: link.status });
    },
  },
  {
    // The root of the second listener plays a custom domain: it redirects
    // to its chat link. The main listener's root lists the demonstration links.
    name: 'root',
    method: 'GET',
    path: /^\/$/,
    keys: () => [],
    handle(ctx) {
      const { state, res, listener } = ctx;
      if (listener === 'custom') {
        if (!state.customRoot) {
          html(res, 200, '<!doctype html><title>Welcome</title><p>A site without a chat link.</p>');
          return;
        }
        res.writeHead(302, { Location: `/in/${encodeURIComponent(state.customRoot)}`, ...(res.tvCors ?? {}) });
        res.end();
        return;
      }
      const rows = [...state.links.values()].filter((l) => state.linkOn(listener, l.code)).map((l) => `<li><a href="/in/${encodeURIComponent(l.code)}">${escapeHtml(l.name)}</a> `
        + `<code>${escapeHtml(l.code)}</code>${l.status === 'ACTIVE' ? '' : ` (${escapeHtml(l.status.toLowerCase())})`}</li>`).join('');
      html(res, 200, `<!doctype html><meta charset="utf-8"><title>Local chat service</title><h1>Local chat service</h1><ul>${rows}</ul>`);
    },
  },
];
