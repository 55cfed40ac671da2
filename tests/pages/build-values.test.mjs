// Build settings compiled into the pages, the page constants and the
// code-point cut that every length limit goes through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { importTs } from './bundle.mjs';

const fixture = 'tests/pages/fixtures/build-values.ts';
const m = await importTs(fixture);

const hasLoneSurrogate = (s) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

test('default build: local service base, empty secret, code environment, no real domain', () => {
  assert.deepEqual({ ...m.ENV }, {
    MURVEL_BASE_URL: 'http://127.0.0.1:7100',
    MURVEL_APP_SECRET: '',
    APP_ENV: 'code',
    MURVEL_UPDATE_ENDPOINT: '',
    MURVEL_STATUS_URL: '',
    MURVEL_RELEASE_NOTES_URL: '',
  });
  assert.ok(Object.isFrozen(m.ENV));
  assert.equal(m.BASE_URLS.development, 'http://127.0.0.1:7100');
  for (const origin of [m.BASE_URLS.production, m.BASE_URLS.staging]) {
    assert.match(new URL(origin).hostname, /\.example$|^example$/);
    assert.equal(new URL(origin).protocol, 'https:');
  }
  assert.equal(m.UNIVERSAL_LINK_HOSTS.length, 3);
  for (const host of [...m.UNIVERSAL_LINK_HOSTS, m.SERVICE_DOMAIN]) assert.match(host, /(^|\.)example$/);
  assert.equal(m.APP_VERSION, '1.2.0');
  assert.equal(m.defaultBaseUrl(), 'http://127.0.0.1:7100');
  assert.equal(m.getAppName(), 'Tarnivelle-C');
});

test('a bundle with other settings: beta, empty base, a secret', async () => {
  const beta = await importTs(fixture, { APP_ENV: 'beta', MURVEL_BASE_URL: '', MURVEL_APP_SECRET: 'x'.repeat(31) });
  assert.equal(beta.ENV.APP_ENV, 'beta');
  assert.equal(beta.getAppName(), 'Tarnivelle-B');
  assert.equal(beta.defaultBaseUrl(), beta.BASE_URLS.production);
  assert.equal(beta.ENV.MURVEL_APP_SECRET.length, 31);
  await assert.rejects(importTs(fixture, { MURVEL_BASE: 'x' }), /unknown build setting MURVEL_BASE/);
});

test('display name and platform by build environment and user agent', () => {
  for (const [env, name] of [['code', 'Tarnivelle-C'], ['beta', 'Tarnivelle-B'], ['release', 'Tarnivelle'], ['', 'Tarnivelle']]) {
    assert.equal(m.getAppName(env), name, env);
  }
  const cases = [
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'desktop-linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'desktop-macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'desktop-windows'],
    ['Mac and Win', 'desktop-macos'],
    [undefined, 'desktop-linux'],
  ];
  for (const [ua, platform] of cases) assert.equal(m.platformFromUserAgent(ua), platform, String(ua));
  assert.equal(m.URL_PATHS.appEmbedChat('abc'), '/in/abc/app/embed/chat');
  assert.equal(m.URL_PATHS.linkInfo('abc'), '/in/abc');
});

test('cutCodePoints counts code points and never splits a surrogate pair', () => {
  const emoji = '😀';
  const cases = [
    // [text, max, mark, expected]
    ['hello', 5, '…', 'hello'],
    ['hello!', 5, '…', 'hell…'],
    ['hello!', 5, '', 'hello'],
    [emoji.repeat(100), 80, '…', emoji.repeat(79) + '…'],
    [emoji.repeat(5), 5, '…', emoji.repeat(5)],
    ['a' + emoji + 'b', 2, '', 'a' + emoji],
    ['abc', 0, '…', ''],
    ['abc', 1, '…', '…'],
    ['abc', -3, '', ''],
    ['abc', Infinity, '…', 'abc'],
    ['abcdef', 3.9, '', 'abc'],
  ];
  for (const [text, max, mark, expected] of cases) {
    const out = m.cutCodePoints(text, max, mark);
    assert.equal(out, expected, `${JSON.stringify(text)} ${max}`);
    assert.ok(!hasLoneSurrogate(out));
  }
  assert.equal(m.codePointLength(emoji.repeat(79) + '…'), 80);
});
