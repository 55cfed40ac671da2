// Small answering helpers shared by the route modules.

// CORS on every answer: the pages run on the program's own origin and call
// the service from there, so the caller's Origin is echoed back.
export function corsHeaders(req) {
  const origin = req.headers.origin;
  if (!origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type, Authorization, Accept',
    'Access-Control-Max-Age': '600',
    Vary: 'Origin',
  };
}

export function send(res, status, body, { type, headers = {} } = {}) {
  if (res.headersSent || res.writableEnded) return;
  let text = body;
  let contentType = type;
  if (body === undefined || body === null) {
    text = '';
  } else if (typeof body !== 'string' && !Buffer.isBuffer(body)) {
    text = JSON.stringify(body);
    contentType = contentType ?? 'application/json; charset=utf-8';
  }
  res.writeHead(status, {
    ...(contentType ? { 'Content-Type': contentType } : {}),
    'Cache-Control': 'no-store',
    ...(res.tvCors ?? {}),
    ...headers,
  });
  res.end(text);
}

// Milliseconds on the machine's monotonic clock (CLOCK_MONOTONIC, which
// process.hrtime reads on Linux): one time line with every other process of
// the machine, so a benchmark can set the service's stamps against its own.
export const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

export const json = (res, status, body) => send(res, status, body ?? {});
export const html = (res, status, text) => send(res, status, text, { type: 'text/html; charset=utf-8' });

// Reads the request body as text, at most `limit` bytes.
export function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(Object.assign(new Error('body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// The body parsed as JSON, or undefined when it is not JSON.
export function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function bearer(req) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
  return m ? m[1] : null;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A path segment decoded, or as it stands when it does not decode.
export function segment(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}
