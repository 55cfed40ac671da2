// Test control of the users' link levels: a level changed as another
// device of the user would change it, the body shape of the user's links
// (the service answers in either of two shapes) and which links they list.
import { json } from '../lib/http.mjs';
import { MY_LINKS_SCOPES, MY_LINKS_SHAPES } from '../lib/state.mjs';

const NOTIFY_LEVELS = ['all', 'mentions', 'off'];
const control = (name, method, path, handle) => ({ name, control: true, method, path, handle });

// A setting of the service that takes one of a few values: {<field>: value}.
const choice = (name, path, field, values, setting) =>
  control(name, 'POST', path, (ctx) => {
    const value = ctx.body?.[field];
    if (!values.includes(value)) {
      json(ctx.res, 400, { message: `${field} is one of ${values.join(', ')}` });
      return;
    }
    ctx.state[setting] = value;
    json(ctx.res, 200, { [field]: value });
  });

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
  choice('myLinksShape', /^\/__control\/my-links-shape$/, 'shape', MY_LINKS_SHAPES, 'myLinksShape'),
  // {scope: "all" (every active link) | "own" (the link the user signed in on)}
  choice('myLinksScope', /^\/__control\/my-links-scope$/, 'scope', MY_LINKS_SCOPES, 'myLinksScope'),
];
