// Test control of the users' link levels: a level changed as another
// device of the user would change it, the body shape of the user's links
// (the service answers in either of two shapes) and which links they list.
import { json } from '../lib/http.mjs';
import { MY_LINKS_SCOPES, MY_LINKS_SHAPES } from '../lib/state.mjs';

const NOTIFY_LEVELS = ['all', 'mentions', 'off'];
const control = (name, method, path, handle) => ({ name, control: true, method, path, handle });

export default [
  // {username | userId, code | linkId, level}
  control('setNotifyLevel', 'POST', /^\/__control\/notify$/, (ctx) => {
    const b = ctx.body ?? {};
    const userId = typeof b.userId === 'string' && b.userId ? b.userId : typeof b.username === 'string' ? ctx.state.userFor(b.username, null).userId : null;
    const link = [...ctx.state.links.values()].find((l) => l.code === b.code || l._id === b.linkId);
    if (!userId || !link || !NOTIFY_LEVELS.includes(b.level)) {
      json(ctx.res, 400, { message: 'give a username or userId, a known code or linkId, and a level all, mentions or off' });
      return;
    }
    ctx.state.setNotifyLevel(userId, link._id, b.level);
    json(ctx.res, 200, { userId, linkId: link._id, level: b.level });
  }),
  // {shape: "results" ({results}) | "data" ({data: {results}})}
  control('myLinksShape', 'POST', /^\/__control\/my-links-shape$/, (ctx) => {
    const shape = ctx.body?.shape;
    if (!MY_LINKS_SHAPES.includes(shape)) {
      json(ctx.res, 400, { message: `shape is one of ${MY_LINKS_SHAPES.join(', ')}` });
      return;
    }
    ctx.state.myLinksShape = shape;
    json(ctx.res, 200, { shape });
  }),
  // {scope: "all" (every active link) | "own" (the link the user signed in on)}
  control('myLinksScope', 'POST', /^\/__control\/my-links-scope$/, (ctx) => {
    const scope = ctx.body?.scope;
    if (!MY_LINKS_SCOPES.includes(scope)) {
      json(ctx.res, 400, { message: `scope is one of ${MY_LINKS_SCOPES.join(', ')}` });
      return;
    }
    ctx.state.myLinksScope = scope;
    json(ctx.res, 200, { scope });
  }),
];
