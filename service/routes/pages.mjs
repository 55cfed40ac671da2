// The service's web application as the desktop frame shows it: the
// embedded chat of a link and the account pages below /my. Both are one
// page (page/bridge.js) that speaks the frame bridge from the frame's side.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { html, segment, send } from '../lib/http.mjs';
import { escapeHtml, scriptJson } from '../lib/html.mjs';

const PAGE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'page');
const ASSETS = {
  '/__service/bridge.js': ['bridge.js', 'text/javascript; charset=utf-8'],
  '/__service/bridge.css': ['bridge.css', 'text/css; charset=utf-8'],
};
const THEMES = ['light', 'dark', 'system'];

function page(ctx, config) {
  const theme = ctx.url.searchParams.get('theme');
  const full = {
    ...config,
    theme: THEMES.includes(theme) ? theme : 'system',
    app: ctx.url.searchParams.get('app') === '1',
    conv: ctx.url.searchParams.get('conv'),
    thread: ctx.url.searchParams.get('thread'),
    view: ctx.url.searchParams.get('view') === 'widget' ? 'widget' : null,
    signature: ctx.log?.signature ?? null,
    testControl: ctx.state.testControl,
    frameStreams: ctx.state.testControl && ctx.state.frameStreams,
    restoreDelayMs: ctx.state.testControl ? ctx.state.pageOptions.restoreDelayMs ?? 0 : 0,
    frameReports: ctx.state.testControl && ctx.state.frameReports,
  };
  html(ctx.res, 200, `<!doctype html>
<html lang="en" data-theme="light"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(config.title)}</title>
<link rel="stylesheet" href="/__service/bridge.css">
<script type="application/json" id="tv-config">${scriptJson(full)}</script>
</head><body><div id="app"></div>
<script src="/__service/bridge.js"></script>
</body></html>`);
}

export default [
  {
    name: 'embed',
    method: 'GET',
    path: /^\/in\/([^/]+)\/app\/embed\/chat\/?$/,
    keys: (ctx) => [segment(ctx.match[1])],
    handle(ctx) {
      const code = segment(ctx.match[1]);
      const link = ctx.state.linkOn(ctx.listener, code);
      page(ctx, { kind: 'chat', title: link ? link.name : 'Chat', linkCode: code, link, links: ctx.state.activeLinksOn(ctx.listener) });
    },
  },
  {
    name: 'my',
    method: 'GET',
    path: /^\/my(?:\/.*)?$/,
    keys: (ctx) => [ctx.path],
    handle(ctx) {
      page(ctx, { kind: 'account', title: 'Your account', path: ctx.path, linkCode: null, link: null });
    },
  },
  {
    name: 'asset',
    method: 'GET',
    path: /^\/__service\/[a-z]+\.(?:js|css)$/,
    keys: () => [],
    handle(ctx) {
      const asset = ASSETS[ctx.path];
      if (!asset) {
        send(ctx.res, 404, 'not found', { type: 'text/plain' });
        return;
      }
      send(ctx.res, 200, fs.readFileSync(path.join(PAGE_DIR, asset[0])), { type: asset[1] });
    },
  },
];
