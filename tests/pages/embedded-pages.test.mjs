// The built page folder against the generated asset table: the eight files,
// their stored streams, the script hashes of the content-security policy and
// the pages' single inline script each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { pageDist, www } from './bundle.mjs';

const digest = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
const dist = (f) => readFileSync(join(pageDist, f));
const cpp = readFileSync(join(pageDist, '..', 'assets.cpp'), 'utf8');

// Script elements with text and without src: the exact text between the tags.
function inlineScripts(html) {
  return [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)]
    .filter((m) => !/\bsrc\s*=/.test(m[1]) && m[2].length > 0)
    .map((m) => m[2]);
}

// The generated table, read back from its C++ source.
function generatedTable() {
  const arrays = new Map();
  for (const m of cpp.matchAll(/const std::uint8_t (kFile\d+)\[\] = \{([^}]*)\};/g)) {
    arrays.set(m[1], Buffer.from(m[2].split(',').map((s) => Number(s.trim()))));
  }
  const entries = [...cpp.matchAll(/\{"(\/[^"]+)", (kFile\d+)\}/g)].map((m) => [m[1], arrays.get(m[2])]);
  const global = [...cpp.match(/kGlobal\[\] = \{([^}]*)\}/)[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  const lists = new Map();
  for (const m of cpp.matchAll(/const std::string_view (kPage\d+)\[\] = \{([^}]*)\};/g)) {
    lists.set(m[1], [...m[2].matchAll(/"([^"]+)"/g)].map((x) => x[1]));
  }
  const pages = [...cpp.match(/kPages\[\] = \{([\s\S]*?)\};/)[1].matchAll(/\{"(\/[^"]+)", (kPage\d+)\}/g)]
    .map((m) => [m[1], m[2]]);
  return { entries, global, lists, pages };
}

const table = generatedTable();
const files = ['index.html', 'logo.svg', 'popout.html', 'popout.js', 'styles.css', 'widget.html', 'widget.js',
  'workspace-manager.js'];

test('the table holds exactly the eight page files, each one complete Brotli stream of the built file', () => {
  assert.deepEqual(readdirSync(pageDist).sort(), files);
  assert.deepEqual(table.entries.map(([k]) => k), files.map((f) => `/${f}`));
  for (const [key, stored] of table.entries) {
    assert.ok(stored.length > 0, key);
    assert.deepEqual(brotliDecompressSync(stored), dist(key.slice(1)), key);
  }
});

test('global hashes are the script files in their fixed order', () => {
  assert.deepEqual(table.global, ['workspace-manager.js', 'popout.js', 'widget.js'].map((f) => digest(dist(f))));
  for (const h of table.global) assert.equal(h.length, 53);
});

test('each page has one inline script whose digest is its page list; pop-out and mini window share one', () => {
  const scripts = {};
  for (const page of ['index.html', 'popout.html', 'widget.html']) {
    const found = inlineScripts(dist(page).toString('utf8'));
    assert.equal(found.length, 1, page);
    scripts[page] = found[0];
  }
  assert.equal(scripts['popout.html'], scripts['widget.html']);
  assert.notEqual(scripts['index.html'], scripts['popout.html']);

  const listOf = Object.fromEntries(table.pages);
  assert.deepEqual(Object.keys(listOf).sort(), ['/index.html', '/popout.html', '/widget.html']);
  assert.equal(listOf['/popout.html'], listOf['/widget.html'], 'one shared list');
  for (const page of Object.keys(scripts)) {
    assert.deepEqual(table.lists.get(listOf[`/${page}`]), [digest(Buffer.from(scripts[page], 'utf8'))], page);
  }
});

test('page heads: character set, viewport, title, pre-paint script, then the style sheet; module script last', () => {
  const expected = {
    'index.html': { title: 'Tarnivelle', script: 'workspace-manager.js', viewport: 'width=device-width, initial-scale=1.0' },
    'popout.html': { title: 'Tarnivelle', script: 'popout.js', viewport: 'width=device-width, initial-scale=1' },
    'widget.html': { title: 'Tarnivelle mini', script: 'widget.js', viewport: 'width=device-width, initial-scale=1' },
  };
  for (const [page, e] of Object.entries(expected)) {
    const html = dist(page).toString('utf8');
    const head = html.match(/<head>([\s\S]*)<\/head>/)[1];
    const order = [...head.matchAll(/<(meta charset|meta name="viewport"|title|script|link rel="stylesheet")/g)].map((m) => m[1]);
    assert.deepEqual(order, ['meta charset', 'meta name="viewport"', 'title', 'script', 'link rel="stylesheet"'], page);
    assert.ok(head.includes(`content="${e.viewport}"`), page);
    assert.ok(head.includes(`<title>${e.title}</title>`), page);
    const body = html.match(/<body>([\s\S]*)<\/body>/)[1].trim();
    assert.ok(body.endsWith(`<script type="module" src="${e.script}"></script>`), page);
  }
  assert.match(dist('index.html').toString('utf8'), /<main id="main-content"[^>]*>[\s\S]*id="chat-frame"/);
});

test('the style sheet defines every token it uses, in both themes', () => {
  const css = readFileSync(join(www, 'styles.css'), 'utf8');
  const block = (selector) => css.slice(css.indexOf(`${selector} {`)).match(/\{([\s\S]*?)\n\}/)[1];
  const declared = (text) => new Set([...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]));
  const light = declared(block(':root'));
  const dark = declared(block('html[data-theme="dark"]'));
  for (const m of css.matchAll(/var\((--[\w-]+)\)/g)) assert.ok(light.has(m[1]), `${m[1]} is declared`);
  for (const token of dark) assert.ok(light.has(token), `${token} has a light value`);
  assert.equal(dark.size, 34);
});
