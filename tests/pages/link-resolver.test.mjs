// Chat-link input: resolving what was typed, the look-up on the service and
// its wording.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const lr = await importTs('www/murvel-app-shared/link-resolver.ts');
const { UNIVERSAL_LINK_HOSTS, SERVICE_DOMAIN, BASE_URLS } = await importTs('www/murvel-app-shared/constants.ts');

const BASE = 'http://127.0.0.1:7100';
const HOST = '127.0.0.1:7100';
const [PROD_HOST, STAGING_HOST] = UNIVERSAL_LINK_HOSTS;
const onDefault = (linkCode) => ({ ok: true, linkCode, baseUrl: BASE, host: HOST, customDomain: false });
const custom = (origin, host, linkCode) => ({ ok: true, linkCode, baseUrl: origin, host, customDomain: true });
const invalid = { ok: false, error: 'invalid' };

test('resolveLinkInput', () => {
  const cases = [
    ['', { ok: false, error: 'empty' }],
    ['   ', { ok: false, error: 'empty' }],
    [null, { ok: false, error: 'empty' }],
    ['team_01', onDefault('team_01')],
    ['  team_01  ', onDefault('team_01')],
    ['/in/team_01/', onDefault('team_01')],
    ['IN/team_01', onDefault('team_01')],
    ['in/in/team_01', invalid],
    ['abc', invalid],
    ['x'.repeat(64), onDefault('x'.repeat(64))],
    ['murvel://open/team_01', onDefault('team_01')],
    ['MURVEL://chat/team_01/conv1', onDefault('team_01')],
    [`https://${STAGING_HOST}/in/team_01`, onDefault('team_01')],
    [`${PROD_HOST}/in/embed/team_01/app`, onDefault('team_01')],
    [`https://${PROD_HOST}/`, invalid],
    [`https://team.${SERVICE_DOMAIN}/in/team_01`, onDefault('team_01')],
    [`https://${SERVICE_DOMAIN}/in/team_01`, onDefault('team_01')],
    [`https://not${SERVICE_DOMAIN}/in/team_01`, custom(`https://not${SERVICE_DOMAIN}`, `not${SERVICE_DOMAIN}`, 'team_01')],
    ['http://127.0.0.1:7100/in/team_01', onDefault('team_01')],
    ['http://localhost:7100/in/team_01', onDefault('team_01')],
    ['http://127.0.0.1:7100/', invalid],
    // The default host on another port is another service: kept on its origin.
    ['http://127.0.0.1:7201/in/demo-club', custom('http://127.0.0.1:7201', '127.0.0.1:7201', 'demo-club')],
    ['http://localhost:7200/in/team_01', custom('http://localhost:7200', 'localhost:7200', 'team_01')],
    ['http://127.0.0.1/in/team_01', custom('http://127.0.0.1', '127.0.0.1', 'team_01')],
    ['http://localhost:7200/', custom('http://localhost:7200', 'localhost:7200', null)],
    [`https://${PROD_HOST}:8443/in/team_01`, custom(`https://${PROD_HOST}:8443`, `${PROD_HOST}:8443`, 'team_01')],
    [`https://${PROD_HOST}:443/in/team_01`, onDefault('team_01')],
    ['http://chat.acme.example/in/team_01', invalid],
    ['https://chat.acme.example/in/team_01?x=1', custom('https://chat.acme.example', 'chat.acme.example', 'team_01')],
    ['chat.acme.example', custom('https://chat.acme.example', 'chat.acme.example', null)],
    ['https://chat.acme.example:8443/help', custom('https://chat.acme.example:8443', 'chat.acme.example:8443', null)],
    ['https://intranet/in/team_01', invalid],
    ['ftp://chat.acme.example/in/team_01', invalid],
    ['https://', invalid],
    // a code longer than 64 characters is no code, not its first 64 characters
    [`https://chat.acme.example/in/${'a'.repeat(65)}`, custom('https://chat.acme.example', 'chat.acme.example', null)],
    [`https://${PROD_HOST}/in/${'a'.repeat(65)}`, invalid],
    [`https://chat.acme.example/in/${'a'.repeat(64)}/app`, custom('https://chat.acme.example', 'chat.acme.example', 'a'.repeat(64))],
  ];
  for (const [text, expected] of cases) assert.deepEqual(lr.resolveLinkInput(text, BASE), expected, String(text));
  // an unusable default base falls back to the production base
  const prod = new URL(BASE_URLS.production);
  assert.deepEqual(lr.resolveLinkInput('team_01', 'not a url'), {
    ok: true, linkCode: 'team_01', baseUrl: prod.origin, host: prod.host, customDomain: false,
  });
});

test('isFirstPartyHost', () => {
  const cases = [
    [PROD_HOST, true],
    [PROD_HOST.toUpperCase(), true],
    [`a.b.${SERVICE_DOMAIN}`, true],
    [`${SERVICE_DOMAIN}:8443`, true],
    [`evil${SERVICE_DOMAIN}`, false],
    [HOST, true],
    ['127.0.0.1:7200', false],
    ['chat.acme.example', false],
    ['', false],
  ];
  for (const [host, expected] of cases) assert.equal(lr.isFirstPartyHost(host, BASE), expected, host);
});

// A fetch stand-in: answers per URL from `routes` (a function of the URL),
// records each call; a `hang` answer waits for the request's abort signal.
function fakeIo(route) {
  const calls = [];
  const io = {
    calls,
    timeout: () => AbortSignal.abort(),
    fetch: async (url, init) => {
      calls.push({ url, init });
      const r = route(url, init);
      if (r === 'fail') throw new TypeError('network');
      if (r === 'hang') {
        return new Promise((_, reject) => {
          const s = init.signal;
          if (s.aborted) reject(s.reason);
          else s.addEventListener('abort', () => reject(s.reason));
        });
      }
      const res = new Response(r.body === undefined ? '' : typeof r.body === 'string' ? r.body : JSON.stringify(r.body), { status: r.status ?? 200 });
      if (r.url) Object.defineProperty(res, 'url', { value: r.url });
      return res;
    },
  };
  return io;
}

test('lookupLink over a fetch stand-in', async () => {
  const ok = onDefault('team_01');
  const linkOf = (extra) => ({ linkCode: 'team_01', baseUrl: BASE, host: HOST, customDomain: false, name: 'team_01', icon: null, memberCount: null, ...extra });
  const cases = [
    ['found with every field', ok, () => ({ body: { code: 'team_01', name: 'Team One', icon: 'https://i.example/a.png', memberCount: 3, status: 'active' } }),
      { status: 'found', host: HOST, linkCode: 'team_01', link: linkOf({ name: 'Team One', icon: 'https://i.example/a.png', memberCount: 3 }) }],
    ['empty fields fall back', ok, () => ({ body: { code: '', name: '', icon: '', memberCount: '3' } }),
      { status: 'found', host: HOST, linkCode: 'team_01', link: linkOf({}) }],
    ['paused', ok, () => ({ body: { name: 'Team One', status: 'paused' } }),
      { status: 'inactive', host: HOST, linkCode: 'team_01', link: linkOf({ name: 'Team One' }) }],
    ['non-JSON 200 counts as empty', ok, () => ({ body: '<html>' }),
      { status: 'found', host: HOST, linkCode: 'team_01', link: linkOf({}) }],
    ['404', ok, () => ({ status: 404 }), { status: 'not-found', host: HOST, linkCode: 'team_01' }],
    ['500', ok, () => ({ status: 500 }), { status: 'server-error', host: HOST, linkCode: 'team_01' }],
    ['network failure', ok, () => 'fail', { status: 'network', host: HOST, linkCode: 'team_01' }],
    ['time-out', ok, () => 'hang', { status: 'network', host: HOST, linkCode: 'team_01' }],
    ['not resolved', { ok: false, error: 'empty' }, () => 'fail', { status: 'empty' }],
    ['custom root redirects to /in/support', custom('https://help.acme.example', 'help.acme.example', null),
      (url) => (url.endsWith('/info') ? { body: { name: 'Support' } } : { url: 'https://help.acme.example/in/support?ref=1' }),
      { status: 'found', host: 'help.acme.example', linkCode: 'support',
        link: { linkCode: 'support', baseUrl: 'https://help.acme.example', host: 'help.acme.example', customDomain: true, name: 'Support', icon: null, memberCount: null } }],
    ['custom root without a chat path', custom('https://help.acme.example', 'help.acme.example', null),
      () => ({ url: 'https://help.acme.example/welcome' }), { status: 'needs-code', host: 'help.acme.example' }],
    ['custom root unreachable', custom('https://help.acme.example', 'help.acme.example', null),
      () => 'fail', { status: 'network', host: 'help.acme.example' }],
  ];
  for (const [what, resolved, route, expected] of cases) {
    const io = fakeIo(route);
    assert.deepEqual(await lr.lookupLink(resolved, io), expected, what);
    for (const c of io.calls) assert.equal(c.init.cache, 'no-store', what);
  }
  const io = fakeIo(() => ({ body: {} }));
  await lr.lookupLink(onDefault('a b/c'), io);
  assert.equal(io.calls[0].url, `${BASE}/api/v1/external/chat-links/a%20b%2Fc/info`, 'the code is URL-encoded');
  const root = fakeIo(() => ({ url: 'https://help.acme.example/x' }));
  await lr.lookupLink(custom('https://help.acme.example', 'help.acme.example', null), root);
  assert.equal(root.calls[0].url, 'https://help.acme.example/');
  assert.equal(root.calls[0].init.redirect, 'follow');
});

test('describeLookup', () => {
  const link = (extra) => ({ linkCode: 'c', name: 'Team One', memberCount: null, ...extra });
  const cases = [
    [{ status: 'found', link: link({}) }, 'success', 'Found Team One'],
    [{ status: 'found', link: link({ memberCount: 1 }) }, 'success', 'Found Team One · 1 member'],
    [{ status: 'found', link: link({ memberCount: 12 }) }, 'success', 'Found Team One · 12 members'],
    [{ status: 'found', link: link({ memberCount: 0 }) }, 'success', 'Found Team One'],
    [{ status: 'inactive', link: link({}) }, 'warning', 'Team One is switched off by its owner right now.'],
    [{ status: 'not-found', host: 'h.example', linkCode: 'abcd' }, 'danger', 'No chat link "abcd" on h.example. Check the code and try again.'],
    [{ status: 'needs-code', host: 'h.example' }, 'warning', "h.example doesn't open a chat link. Paste the full link — it ends in /in/your-code."],
    [{ status: 'network' }, 'danger', "Can't reach the server. Check your connection or the address."],
    [{ status: 'server-error', host: 'h.example' }, 'danger', 'h.example returned an error. Try again in a moment.'],
    [{ status: 'empty' }, 'danger', 'Paste a chat link or type its code.'],
    [{ status: 'invalid' }, 'danger', "That doesn't look like a chat link or code."],
    [{ status: 'odd' }, 'danger', "That doesn't look like a chat link or code."],
  ];
  for (const [result, tone, text] of cases) assert.deepEqual(lr.describeLookup(result), { tone, text }, result.status);
});
