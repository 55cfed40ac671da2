// Builds the pages into an output folder: the three script bundles from their
// entry modules, and the static files copied as they are. Next to that folder
// (not in it, so that it is no page asset) goes opener-clicks.js, the
// standalone link-click script that the opener plugin injects into pages.
//   node build.mjs <out-dir> [<settings.json>]
// The settings file holds the deployment values by name (build-settings.mjs);
// it is a file rather than the environment or arguments so that the secret
// never shows in a build log's command lines.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineFor } from './build-settings.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? join(here, 'dist');
mkdirSync(out, { recursive: true });

const define = defineFor(process.argv[3] ? JSON.parse(readFileSync(process.argv[3], 'utf8')) : {});

await build({
  absWorkingDir: here,
  entryPoints: {
    'workspace-manager': 'src/workspace-manager.ts',
    popout: 'src/popout.ts',
    widget: 'src/widget.ts',
  },
  bundle: true,
  format: 'esm',
  target: 'es2022',
  minify: true,
  legalComments: 'none',
  outdir: out,
  define,
  alias: { '@fw': join(here, '..', 'framework', 'js') },
  logLevel: 'warning',
});

await build({
  absWorkingDir: here,
  entryPoints: [join(here, '..', 'framework', 'js', 'opener-clicks-main.ts')],
  bundle: true,
  format: 'iife',
  target: 'es2020',
  minify: true,
  legalComments: 'none',
  outfile: join(out, '..', 'opener-clicks.js'),
  logLevel: 'warning',
});

for (const file of ['index.html', 'popout.html', 'widget.html', 'styles.css', 'logo.svg']) {
  copyFileSync(join(here, file), join(out, file));
}
