// The page side of the frame channel (test control only).
import { json } from '../lib/http.mjs';
import { frameOf } from '../lib/frames.mjs';

const ID = '([A-Za-z0-9_-]{1,64})';

// What a page says about itself when it introduces itself or reports its load.
function pageInfo(body) {
  const b = body ?? {};
  return { location: String(b.location ?? ''), kind: String(b.kind ?? ''), linkCode: b.linkCode ?? null, top: b.top === true };
}

export default [
  {
    name: 'frameEvents',
    control: true,
    method: 'GET',
    path: new RegExp(`^/__frame/${ID}/events$`),
    handle(ctx) {
      const frame = frameOf(ctx.state, ctx.match[1], true);
      ctx.res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', Connection: 'keep-alive' });
      ctx.res.write(': open\n\n');
      frame.attach(ctx.res);
    },
  },
  {
    name: 'frameHello',
    control: true,
    method: 'POST',
    path: new RegExp(`^/__frame/${ID}/hello$`),
    handle(ctx) {
      frameOf(ctx.state, ctx.match[1], true).hello(pageInfo(ctx.body));
      json(ctx.res, 200, { ok: true });
    },
  },
  {
    // The page's own load event, stamped on the machine's monotonic clock
    // when the report arrives: the end mark of a start-up measurement.
    name: 'frameLoaded',
    control: true,
    method: 'POST',
    path: new RegExp(`^/__frame/${ID}/loaded$`),
    handle(ctx) {
      frameOf(ctx.state, ctx.match[1], true).loaded(ctx.arrived, pageInfo(ctx.body));
      json(ctx.res, 200, { ok: true });
    },
  },
  {
    name: 'frameReceived',
    control: true,
    method: 'POST',
    path: new RegExp(`^/__frame/${ID}/received$`),
    handle(ctx) {
      // The page sends its reports in order, several at a time.
      const items = Array.isArray(ctx.body?.items) ? ctx.body.items : [];
      const frame = frameOf(ctx.state, ctx.match[1], true);
      for (const b of items) {
        frame.record({
          location: String(b?.location ?? ''), origin: b?.origin ?? null, fromParent: b?.fromParent === true, data: b?.data ?? null,
        });
      }
      json(ctx.res, 200, { ok: true });
    },
  },
  {
    name: 'frameAck',
    control: true,
    method: 'POST',
    path: new RegExp(`^/__frame/${ID}/ack$`),
    handle(ctx) {
      const b = ctx.body ?? {};
      const frame = frameOf(ctx.state, ctx.match[1]);
      const done = frame?.ack(b.seq, { ok: b.ok === true, error: b.error ?? null, result: b.result ?? null }) ?? false;
      json(ctx.res, done ? 200 : 404, { ok: done });
    },
  },
];
