// The local chat service's rules that the end-to-end tests lean on: token
// rotation, the signature check, CORS and scripted answers.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { startServer, parseArgs } = await import(path.join(here, '../../service/server.mjs'));

const SECRET = 'test-secret-of-31-characters-ok';
const ORIGIN = 'app://localhost';

function header(secret, code, platform = 'desktop-linux', version = '1.2.0') {
  const hex = crypto.createHmac('sha256', secret).update(`${code}:${platform}:${version}`).digest('hex');
  return `MURVEL-APP:${platform}:${version}:${hex}`;
}

let svc;
const call = (p, init = {}) => fetch(svc.main + p, { ...init, headers: { Origin: ORIGIN, ...(init.headers ?? {}) } });
const post = (p, body, headers = {}) => call(p, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
const control = (p, method = 'GET', body) => fetch(svc.main + p, {
  method, headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined,
}).then((r) => r.json());

before(async () => {
  svc = await startServer({ port: 0, customPort: 0, secret: SECRET, testControl: true, tokenLifetime: 3600 });
});
after(() => svc?.close());

describe('refresh tokens', () => {
  test('rotate: each refresh token is good once, the spent one gets 401', async () => {
    const first = await control('/__control/sessions', 'POST', { username: 'ann', linkCode: 'demo-team' });
    const claims = JSON.parse(Buffer.from(first.accessToken.split('.')[1], 'base64url').toString());
    assert.ok(claims.exp * 1000 > Date.now() + 3500 * 1000, 'exp an hour ahead');

    const r1 = await post('/api/v1/chat-users/refresh-token', { refreshToken: first.refreshToken });
    assert.equal(r1.status, 200);
    const second = await r1.json();
    assert.notEqual(second.refreshToken, first.refreshToken);
    assert.notEqual(second.accessToken, first.accessToken);
    assert.equal(second.expireInSeconds, 3600);
    assert.equal(second.username, 'ann');

    const cases = [
      [{ refreshToken: first.refreshToken }, 401],
      [{ refreshToken: 'never-issued' }, 401],
      [{}, 400],
      [{ refreshToken: second.refreshToken }, 200],
    ];
    for (const [body, status] of cases) {
      assert.equal((await post('/api/v1/chat-users/refresh-token', body)).status, status, JSON.stringify(body));
    }
  });

  test('logout revokes the Bearer token, and the log keeps its Authorization', async () => {
    const s = await control('/__control/sessions', 'POST', { username: 'bo' });
    const auth = { Authorization: `Bearer ${s.accessToken}` };
    assert.equal((await call('/api/v1/chat-users/me/links?status=ACTIVE', { headers: auth })).status, 200);
    assert.equal((await call('/api/v1/chat-users/logout', { method: 'POST', headers: auth })).status, 200);
    assert.equal((await call('/api/v1/chat-users/me/links?status=ACTIVE', { headers: auth })).status, 401);
    const { requests } = await control('/__control/requests');
    assert.equal(requests.find((r) => r.path === '/api/v1/chat-users/logout').authorization, auth.Authorization);
  });
});

test('the signature of the embedded chat is checked with the secret', async () => {
  const good = header(SECRET, 'demo-team');
  const cases = [
    ['demo-team', good, true],
    ['demo-help', good, false], // signed for another link code
    ['demo-team', header('another-secret', 'demo-team'), false],
    ['demo-team', header(SECRET, 'demo-team', 'desktop:odd', '1:2'), true],
    ['demo-team', 'MURVEL-APP:desktop-linux:1.2.0:nothex', false],
    ['demo-team', null, null],
  ];
  for (const [code, sig, verified] of cases) {
    const query = `theme=dark&app=1${sig === null ? '' : `&_app_sig=${encodeURIComponent(sig)}`}`;
    const r = await call(`/in/${code}/app/embed/chat?${query}`);
    assert.equal(r.status, 200);
    const { requests } = await control('/__control/requests');
    const entry = requests.at(-1);
    assert.equal(entry.query, query);
    assert.equal(entry.sigVerified, verified, `${code} ${sig}`);
  }
});

test('stamps on the monotonic clock: arrival and answer of a request, and a page reporting its load', async () => {
  const now = () => Number(process.hrtime.bigint()) / 1e6;
  await control('/__control/reset', 'POST');
  const before = now();
  await (await call('/in/demo-team', { cache: 'no-store' })).text();
  const answered = now();
  const [entry] = (await control('/__control/requests')).requests;
  assert.equal(entry.path, '/in/demo-team');
  // The answer's own stamp comes from the server's write, which the
  // client's read can overtake by a tick.
  assert.ok(before <= entry.mono && entry.mono <= answered && entry.mono <= entry.monoDone, JSON.stringify(entry));

  const sent = now();
  const r = await fetch(`${svc.main}/__frame/fbench1/loaded`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ location: `${svc.main}/in/demo-team/app/embed/chat`, kind: 'chat', linkCode: 'demo-team', top: true }),
  });
  assert.equal(r.status, 200);
  const frame = (await control('/__control/frames')).frames.find((f) => f.id === 'fbench1');
  assert.equal(frame.linkCode, 'demo-team');
  assert.equal(frame.top, true);
  assert.ok(sent <= frame.loadedMono && frame.loadedMono <= now(), JSON.stringify(frame));
  assert.equal((await control('/__control/requests')).requests.length, 1, 'the report stays out of the request log');
});

test('CORS: every answer and preflight echoes the Origin; nothing forbids framing', async () => {
  const answers = [
    await call('/in/demo-team'),
    await call('/in/no-such-link'),
    await call('/in/demo-team/app/embed/chat?app=1'),
    await post('/api/v1/chat-users/refresh-token', {}),
    await call('/api/v1/chat-users/me/links/x/notify', {
      method: 'OPTIONS', headers: { 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,content-type' },
    }),
  ];
  for (const r of answers) {
    assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, r.url);
    assert.match(r.headers.get('access-control-allow-methods'), /^GET, POST, PUT, OPTIONS$/);
    assert.equal(r.headers.get('access-control-allow-headers'), 'Content-Type, Authorization, Accept');
    assert.equal(r.headers.get('x-frame-options'), null);
    assert.doesNotMatch(r.headers.get('content-security-policy') ?? '', /frame-ancestors/);
  }
  assert.equal(answers[4].status, 204);
  const { requests } = await control('/__control/requests');
  const preflight = requests.find((r) => r.method === 'OPTIONS');
  assert.equal(preflight.requestMethod, 'PUT');
});

describe('scripted answers', () => {
  test('status, body, raw body, delay and no CORS per link code', async () => {
    await control('/__control/scripts', 'POST', { route: 'info', key: 'demo-team', status: 503, body: { message: 'down' } });
    await control('/__control/scripts', 'POST', { route: 'info', key: 'demo-help', rawBody: '<html>not json' });
    await control('/__control/scripts', 'POST', { route: 'in', key: 'demo-club', noCors: true });
    await control('/__control/scripts', 'POST', { key: 'slow-code', delayMs: 300, status: 200, body: {} });

    let r = await call('/api/v1/external/chat-links/demo-team/info');
    assert.deepEqual([r.status, await r.json()], [503, { message: 'down' }]);
    r = await call('/api/v1/external/chat-links/demo-help/info');
    assert.deepEqual([r.status, await r.text()], [200, '<html>not json']);
    r = await call('/in/demo-club');
    assert.equal(r.status, 200, 'noCors alone lets the route answer');
    assert.equal(r.headers.get('access-control-allow-origin'), null);
    const t0 = Date.now();
    r = await call('/in/slow-code');
    assert.equal(r.status, 200);
    assert.ok(Date.now() - t0 >= 280, 'the delay holds the answer');
    // Other keys are untouched.
    assert.equal((await call('/api/v1/external/chat-links/demo-club/info')).status, 200);
    await control('/__control/scripts', 'DELETE');
    assert.equal((await call('/api/v1/external/chat-links/demo-team/info')).status, 200);
  });

  test('a streamed body: its size, chunked or with its length, and how much went before the reader left', async () => {
    const MiB = 1 << 20;
    await control('/__control/scripts', 'POST', { route: 'in', key: 'stream-chunked', streamBytes: MiB + 5 });
    await control('/__control/scripts', 'POST', { route: 'in', key: 'stream-length', streamBytes: 1000, streamLength: true });
    await control('/__control/scripts', 'POST', { route: 'in', key: 'stream-cut', streamBytes: 256 * MiB });
    let r = await call('/in/stream-chunked');
    assert.deepEqual([r.headers.get('content-length'), r.headers.get('transfer-encoding')], [null, 'chunked']);
    assert.equal((await r.arrayBuffer()).byteLength, MiB + 5);
    r = await call('/in/stream-length');
    assert.equal(r.headers.get('content-length'), '1000');
    assert.equal(await r.text(), 'a'.repeat(1000));
    const cut = new AbortController();
    r = await call('/in/stream-cut', { signal: cut.signal });
    await r.body.getReader().read();
    cut.abort();
    let entry;
    for (let i = 0; i < 100 && !entry?.streamed; i += 1) {
      entry = (await control('/__control/requests')).requests.find((q) => q.path === '/in/stream-cut');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.ok(entry.streamed > 0 && entry.streamed < 256 * MiB, String(entry.streamed));

    // A server that goes away part-way: the reader sees the body end early,
    // between two chunks or inside one, or short of its length.
    const cuts = [['between', 2 * 65536, false], ['inside', 2 * 65536 + 10, false], ['short', 2 * 65536 + 10, true]];
    for (const [key, cutAfter, streamLength] of cuts) {
      await control('/__control/scripts', 'POST', { route: 'in', key: `cut-${key}`, streamBytes: MiB, streamLength, cutAfter });
      r = await call(`/in/cut-${key}`);
      assert.equal(r.headers.get('transfer-encoding'), streamLength ? null : 'chunked', key);
      await assert.rejects(r.arrayBuffer(), key);
      entry = (await control('/__control/requests')).requests.find((q) => q.path === `/in/cut-${key}`);
      assert.equal(entry.streamed, cutAfter, key);
    }
    await control('/__control/scripts', 'DELETE');
  });

  test('fail the next N: N scripted answers, then the real one', async () => {
    const s = await control('/__control/sessions', 'POST', { username: 'cy' });
    await control('/__control/scripts', 'POST', { route: 'refresh', key: s.refreshToken, failNext: 2 });
    await control('/__control/scripts', 'POST', { route: 'find', key: 'nobody', failNext: 1, status: 429 });
    const statuses = [];
    for (let i = 0; i < 3; i += 1) statuses.push((await post('/api/v1/chat-users/refresh-token', { refreshToken: s.refreshToken })).status);
    assert.deepEqual(statuses, [500, 500, 200]);
    const find = [];
    for (let i = 0; i < 2; i += 1) find.push((await post('/api/v1/chat-users/find-my-links', { identifier: 'nobody' })).status);
    assert.deepEqual(find, [429, 404]);
    assert.deepEqual((await control('/__control/scripts')).scripts, []);
  });
});

test('a link of the custom domain only: its listener answers and searches it, the main one and find-my-links do not', async () => {
  await control('/__control/links', 'POST', { code: 'own-only', name: 'Own', listener: 'custom' });
  const get = (base, p) => fetch(base + p, { headers: { Origin: ORIGIN } }).then((r) => r.status);
  const cases = [
    [svc.custom, '/in/own-only', 200],
    [svc.custom, '/api/v1/external/chat-links/own-only/info', 200],
    [svc.main, '/in/own-only', 404],
    [svc.main, '/api/v1/external/chat-links/own-only/info', 404],
    [svc.custom, '/in/demo-help', 200],
    [svc.main, '/in/demo-help', 200],
  ];
  for (const [base, p, status] of cases) assert.equal(await get(base, p), status, base + p);
  const found = await (await post('/api/v1/chat-users/find-my-links', { identifier: 'demo' })).json();
  assert.deepEqual(found.data.map((l) => l.code), ['demo-team', 'demo-help', 'demo-club']);

  // The chat a listener serves searches the active links of that listener.
  const searched = async (base) => {
    const page = await (await fetch(`${base}/in/demo-help/app/embed/chat?app=1`)).text();
    const config = JSON.parse(/<script type="application\/json" id="tv-config">([^<]*)<\/script>/.exec(page)[1]);
    return config.links.map((l) => `${l.code} ${l.name}`);
  };
  const demo = ['demo-team North Star Team', 'demo-help Acme Help Desk', 'demo-club Riverside Club'];
  assert.deepEqual(await searched(svc.main), demo);
  assert.deepEqual(await searched(svc.custom), [...demo, 'own-only Own']);
  await control('/__control/links/own-only', 'DELETE');
});

test('without --test-control there is no control', async () => {
  const plain = await startServer({ port: 0, customPort: 0, secret: '', testControl: false });
  try {
    for (const p of ['/__control/requests', '/__control/frames']) {
      assert.equal((await fetch(plain.main + p)).status, 404, p);
    }
    assert.equal((await fetch(`${plain.main}/in/demo-team`)).status, 200);
  } finally {
    await plain.close();
  }
});

test('arguments: ports, secret and flags, with clear errors', () => {
  assert.deepEqual(parseArgs([], { TV_APP_SECRET: 's' }), {
    port: 7100, customPort: 0, secret: 's', testControl: false, tokenLifetime: 3600, frameStreams: true, frameReports: true,
  });
  assert.equal(parseArgs(['--no-frame-streams']).frameStreams, false);
  assert.equal(parseArgs(['--no-frame-reports']).frameReports, false);
  assert.equal(parseArgs(['--port', '0', '--test-control']).testControl, true);
  for (const [argv, message] of [[['--port', '70000'], /port number/], [['--port'], /needs a value/], [['--bogus'], /unknown argument/]]) {
    assert.throws(() => parseArgs(argv), message);
  }
});

test("the user's links: either body shape, pushed levels, levels changed elsewhere, failing pushes", async () => {
  const s = await control('/__control/sessions', 'POST', { username: 'lev' });
  const auth = { Authorization: `Bearer ${s.accessToken}`, 'Content-Type': 'application/json' };
  const team = (await control('/__control/links')).links.find((l) => l.code === 'demo-team');
  const levelOf = async (shape) => {
    await control('/__control/my-links-shape', 'POST', { shape });
    const body = await (await call('/api/v1/chat-users/me/links?status=ACTIVE', { headers: auth })).json();
    const rows = shape === 'data' ? body.data.results : body.results;
    assert.ok(!rows.some((r) => r.code === 'demo-paused'), 'only active links');
    const row = rows.find((r) => r.code === 'demo-team');
    assert.deepEqual(Object.keys(row).sort(), ['_id', 'code', 'kind', 'memberCount', 'notifyLevel', 'role']);
    assert.match(row._id, /^[0-9a-f]{24}$/);
    return row.notifyLevel;
  };
  const put = (level) => call(`/api/v1/chat-users/me/links/${team._id}/notify`, { method: 'PUT', headers: auth, body: JSON.stringify({ level }) });
  assert.equal(await levelOf('results'), 'all');
  assert.equal((await put('mentions')).status, 200);
  assert.equal(await levelOf('data'), 'mentions');
  await control('/__control/scripts', 'POST', { route: 'notify', key: s.accessToken, failNext: 1 });
  assert.equal((await put('off')).status, 500);
  assert.equal(await levelOf('results'), 'mentions', 'a failed push changes nothing');
  const other = await control('/__control/notify', 'POST', { username: 'lev', code: 'demo-team', level: 'off' });
  assert.deepEqual(other, { userId: s.userId, linkId: team._id, level: 'off' });
  assert.equal(await levelOf('results'), 'off');
  const refused = [
    ['/__control/notify', { username: 'lev', code: 'nope', level: 'off' }],
    ['/__control/notify', { username: 'lev', code: 'demo-team', level: 'loud' }],
    ['/__control/notify', { code: 'demo-team', level: 'off' }],
    ['/__control/my-links-shape', { shape: 'rows' }],
  ];
  for (const [p, body] of refused) {
    const r = await fetch(svc.main + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.equal(r.status, 400, JSON.stringify(body));
  }
  const { requests } = await control('/__control/requests');
  const pushes = requests.filter((r) => r.route === 'notify' && r.method === 'PUT' && r.authorization === auth.Authorization);
  assert.deepEqual(pushes.map((r) => [JSON.parse(r.body).level, r.authorization]), [['mentions', auth.Authorization], ['off', auth.Authorization]]);
  await control('/__control/my-links-shape', 'POST', { shape: 'results' });
});

test('the chat page reports what it receives unless the service was started without frame reports', async () => {
  const configOf = async (base) => {
    const page = await (await fetch(`${base}/in/demo-team/app/embed/chat?app=1`)).text();
    return JSON.parse(/<script type="application\/json" id="tv-config">([^<]*)<\/script>/.exec(page)[1]);
  };
  assert.equal((await configOf(svc.main)).frameReports, true);
  const quiet = await startServer({ port: 0, customPort: 0, secret: SECRET, testControl: true, frameReports: false });
  try {
    const config = await configOf(quiet.main);
    assert.equal(config.frameReports, false);
    assert.equal(config.testControl, true, 'the load is still reported');
  } finally {
    quiet.close();
  }
});

test("the user's links: every active link, or only the one the user signed in on", async () => {
  const s = await control('/__control/sessions', 'POST', { username: 'scoped', linkCode: 'demo-help' });
  const codes = async () => (await (await call('/api/v1/chat-users/me/links?status=ACTIVE', {
    headers: { Authorization: `Bearer ${s.accessToken}` },
  })).json()).results.map((r) => r.code).sort();
  assert.ok((await codes()).length > 1, 'every active link by default');
  assert.deepEqual(await control('/__control/my-links-scope', 'POST', { scope: 'own' }), { scope: 'own' });
  try {
    assert.deepEqual(await codes(), ['demo-help']);
  } finally {
    await control('/__control/my-links-scope', 'POST', { scope: 'all' });
  }
  assert.ok((await codes()).length > 1);
  const r = await fetch(svc.main + '/__control/my-links-scope', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ scope: 'mine' }) });
  assert.equal(r.status, 400);
});
