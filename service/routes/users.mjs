// The chat users' interface: sign-in for the service's own page, finding a
// user's links, token refresh with rotation, logout, the user's links and
// their notification level.
import { bearer, json } from '../lib/http.mjs';

const NOTIFY_LEVELS = ['all', 'mentions', 'off'];
const IDENTIFIER_MAX = 254;

function signedInUser(ctx) {
  const user = ctx.state.sessions.userOf(bearer(ctx.req));
  if (!user) json(ctx.res, 401, { message: 'Not signed in' });
  return user;
}

export default [
  {
    // Used by the service's own sign-in form inside the frame.
    name: 'signIn',
    method: 'POST',
    path: /^\/api\/v1\/chat-users\/sign-in$/,
    keys: (ctx) => [ctx.body?.username],
    handle(ctx) {
      const { username, linkCode } = ctx.body ?? {};
      if (typeof username !== 'string' || !username.trim()) {
        json(ctx.res, 400, { message: 'Type a name to sign in with.' });
        return;
      }
      const user = ctx.state.userFor(username, typeof linkCode === 'string' ? linkCode : null);
      json(ctx.res, 200, ctx.state.sessions.issue(user));
    },
  },
  {
    name: 'find',
    method: 'POST',
    path: /^\/api\/v1\/chat-users\/find-my-links$/,
    keys: (ctx) => [ctx.body?.identifier],
    handle(ctx) {
      const identifier = ctx.body?.identifier;
      if (typeof identifier !== 'string' || !identifier.trim() || identifier.length > IDENTIFIER_MAX) {
        json(ctx.res, 400, { message: 'Type the email or handle you joined with.' });
        return;
      }
      // Every identifier that names the demonstration user finds the active links.
      if (!/^demo(@|$)/i.test(identifier)) {
        json(ctx.res, 404, { message: `No chats found for ${identifier}.` });
        return;
      }
      json(ctx.res, 200, { data: ctx.state.activeLinks().map((l) => ({ code: l.code, name: l.name })) });
    },
  },
  {
    name: 'refresh',
    method: 'POST',
    path: /^\/api\/v1\/chat-users\/refresh-token$/,
    keys: (ctx) => [ctx.body?.refreshToken],
    handle(ctx) {
      const token = ctx.body?.refreshToken;
      if (typeof token !== 'string' || !token) {
        json(ctx.res, 400, { message: 'refreshToken is required' });
        return;
      }
      const pair = ctx.state.sessions.rotate(token);
      if (!pair) {
        json(ctx.res, 401, { message: 'Refresh token is not valid' });
        return;
      }
      json(ctx.res, 200, pair);
    },
  },
  {
    name: 'logout',
    method: 'POST',
    path: /^\/api\/v1\/chat-users\/logout$/,
    keys: (ctx) => [bearer(ctx.req)],
    handle(ctx) {
      ctx.state.sessions.revoke(bearer(ctx.req));
      json(ctx.res, 200, { ok: true });
    },
  },
  {
    name: 'myLinks',
    method: 'GET',
    path: /^\/api\/v1\/chat-users\/me\/links$/,
    keys: (ctx) => [bearer(ctx.req)],
    handle(ctx) {
      const user = signedInUser(ctx);
      if (!user) return;
      const status = ctx.url.searchParams.get('status');
      const own = ctx.state.myLinksScope === 'own';
      const links = [...ctx.state.links.values()].filter((l) => (!status || l.status === status) && (!own || l.code === user.linkCode));
      const results = links.map((l) => ({
        code: l.code, _id: l._id, role: l.role, kind: l.kind, memberCount: l.memberCount,
        notifyLevel: ctx.state.notifyLevel(user.userId, l._id),
      }));
      json(ctx.res, 200, ctx.state.myLinksShape === 'data' ? { data: { results } } : { results });
    },
  },
  {
    name: 'notify',
    method: 'PUT',
    path: /^\/api\/v1\/chat-users\/me\/links\/([^/]+)\/notify$/,
    keys: (ctx) => [ctx.match[1], bearer(ctx.req)],
    handle(ctx) {
      const user = signedInUser(ctx);
      if (!user) return;
      const linkId = ctx.match[1];
      const level = ctx.body?.level;
      if (![...ctx.state.links.values()].some((l) => l._id === linkId)) {
        json(ctx.res, 404, { message: 'Chat link not found' });
        return;
      }
      if (!NOTIFY_LEVELS.includes(level)) {
        json(ctx.res, 400, { message: 'level must be all, mentions or off' });
        return;
      }
      ctx.state.setNotifyLevel(user.userId, linkId, level);
      json(ctx.res, 200, { level });
    },
  },
];
