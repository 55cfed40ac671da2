// Helpers of the page-module tests: bundling a TypeScript module of the page
// side with the pages' own esbuild and its build settings, and the folders the
// build uses.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = join(here, '..', '..');
export const www = process.env.TV_WWW ?? join(repo, 'www');
export const pageDist = process.env.TV_PAGE_DIST ?? join(repo, 'build', 'www', 'dist');

const esbuild = createRequire(join(www, 'package.json'))('esbuild');
const { defineFor } = await import(pathToFileURL(join(www, 'build-settings.mjs')).href);

// Bundles `entry` (a path under the repository) into an ES module in a
// temporary folder and imports it. Every call gives a fresh module instance.
// `settings` overrides build settings by name, e.g. { APP_ENV: 'beta' }.
export async function importTs(entry, settings = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tv-page-test-'));
  try {
    const outfile = join(dir, 'module.mjs');
    await esbuild.build({
      entryPoints: [join(repo, entry)],
      bundle: true,
      format: 'esm',
      platform: 'neutral',
      target: 'es2022',
      outfile,
      define: defineFor(settings),
      alias: { '@fw': join(repo, 'framework', 'js') },
      logLevel: 'error',
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// A stand-in for fetch that records each call and answers from `reply`.
export function stubFetch(reply) {
  const calls = [];
  globalThis.fetch = async (url, init) => {
    calls.push({ url, init, body: init?.body === undefined ? undefined : JSON.parse(init.body) });
    const r = typeof reply === 'function' ? await reply(url, init) : reply;
    return new Response(r.body ?? '', { status: r.status ?? 200 });
  };
  return calls;
}

// A document of the given markup from linkedom, loaded as an ES module (its
// CommonJS build requires an ES-only package, which Node 18 refuses).
let linkedom;
export async function parseHTML(markup) {
  linkedom ??= await import(pathToFileURL(join(www, 'node_modules', 'linkedom', 'esm', 'index.js')).href);
  return linkedom.parseHTML(markup);
}
