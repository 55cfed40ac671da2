// The quick switcher's work per keystroke and per search answer, in node over
// the light DOM the page tests use: 50 saved workspaces, a frame answer of
// 1,000 items (conversations and messages, valid and malformed, long
// snippets), a query typed one character at a time.
//   node --expose-gc bench/palette/palette.mjs [--keys 1000] [--json FILE]
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { importTs } from '../../tests/pages/bundle.mjs';
import { fakeTimers, lightDom } from '../../tests/pages/page-kit.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const KEYS = Number(arg('keys', 1000));
const JSON_OUT = arg('json', null);

const P = await importTs('www/src/main/palette.ts');
const SV = await importTs('www/murvel-app-shared/shell-view.ts');

const ORIGIN = 'http://127.0.0.1:7100';
const WORDS = ['project', 'status', 'update', 'design', 'review', 'launch', 'budget', 'team', 'weekly', 'notes', 'İstanbul', 'ΣΑΣ', 'café'];
const word = (i) => WORDS[i % WORDS.length];

const workspaces = Array.from({ length: 50 }, (_, i) => ({
  id: `ws-${i}`,
  name: `${word(i)} ${word(i * 7 + 3)} ${i}`,
  linkCode: `link-${i}`,
  baseUrl: i % 5 === 0 ? 'https://chat.example.org' : ORIGIN,
  unreadCount: i % 4 === 0 ? i : 0,
  kind: ['team', 'brand', 'community', null][i % 4],
  primaryColor: '#2F6FEB',
}));

// 1,000 items: conversations and messages; one in five malformed (bad ids,
// missing message ids, wrong types); snippets far over the 90 kept.
function answerItems() {
  return Array.from({ length: 1000 }, (_, i) => {
    const snippet = Array.from({ length: 40 }, (_, k) => word(i + k)).join(' ');
    switch (i % 5) {
      case 0: return { kind: 'conversation', conversationId: `c${i}`, name: `${word(i)} room ${i}`, type: i % 2 ? 'channel' : 'direct', snippet };
      case 1: return { kind: 'message', conversationId: `c${i}`, messageId: `m${i}`, parentMessageId: i % 3 ? `p${i}` : null, name: word(i + 1), snippet, inList: i % 7 !== 0 };
      case 2: return { kind: 'message', conversationId: `c${i}`, messageId: 'x'.repeat(65), name: 'bad id', snippet };
      case 3: return { kind: 'conversation', conversationId: `c${i}`, name: 'N'.repeat(300), type: 'GROUP-CHANNEL', snippet: snippet.repeat(3) };
      default: return i % 2 ? { conversationId: 42, name: {} } : 'not an object';
    }
  });
}

const { document } = await lightDom(`<dialog id="quick-switcher"><input id="palette-input"><div id="palette-list"></div><span id="palette-scope"></span></dialog>`);
const dialog = document.getElementById('quick-switcher');
dialog.open = false;
dialog.showModal = () => { dialog.open = true; };
dialog.close = () => { dialog.open = false; };
const input = document.getElementById('palette-input');
const timers = fakeTimers();
let clock = 1_700_000_000_000;
let lastRequest = null;
const noop = () => {};
const actions = new Proxy({}, { get: (_, name) => (name === 'postToFrame' ? (method, payload) => { lastRequest = payload; } : noop) });
const palette = P.createPalette({
  state: { workspaces, activeId: 'ws-0' },
  elements: { dialog, input, list: document.getElementById('palette-list'), scope: document.getElementById('palette-scope') },
  inputs: () => ({ defaultOrigin: ORIGIN, isMac: false, onAccount: false, effectiveTheme: 'light', notificationsOn: true, linkSettingsUrl: () => null }),
  actions,
  frameReady: () => true,
  frameOnAccount: () => false,
  toggleWidget: async () => true,
  render: SV.renderPalette,
  activeElement: () => null,
  now: () => clock,
  setTimeout: timers.setTimeout,
  clearTimeout: timers.clearTimeout,
});
palette.openPalette();

const items = answerItems();
const QUERY = 'project status update for the team';
const keyTimes = [];
const answerTimes = [];
const gc = typeof globalThis.gc === 'function' ? globalThis.gc : null;

function keystroke(i) {
  const at = i % (QUERY.length + 1);
  input.value = QUERY.slice(0, at);
  const t0 = performance.now();
  palette.filterPalette();
  keyTimes.push(performance.now() - t0);
  // The request goes out 220 ms later; the chat answers it.
  clock += 250;
  lastRequest = null;
  timers.advance(250);
  if (!lastRequest) return;
  const payload = { requestId: lastRequest.requestId, linkName: 'A link with a long name '.repeat(3), items, actions: [] };
  const t1 = performance.now();
  palette.onFrameSearchResults(payload);
  answerTimes.push(performance.now() - t1);
}

// Warm-up, then the measured run.
for (let i = 0; i < 200; i++) keystroke(i);
keyTimes.length = 0;
answerTimes.length = 0;
gc?.();
const heapBefore = process.memoryUsage().heapUsed;
for (let i = 0; i < KEYS; i++) keystroke(i);
gc?.();
const heapAfter = process.memoryUsage().heapUsed;

const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const ms = (v) => `${v.toFixed(3)} ms`;
const summary = {
  node: process.version,
  keystrokes: keyTimes.length,
  answers: answerTimes.length,
  keystroke: { median: pct(keyTimes, 50), p95: pct(keyTimes, 95) },
  answer: { median: pct(answerTimes, 50), p95: pct(answerTimes, 95) },
  heapGrowthBytes: heapAfter - heapBefore,
  gc: !!gc,
};
console.log(`quick switcher, ${workspaces.length} workspaces, answers of ${items.length} items (${process.version})`);
console.log(`  per keystroke (filterPalette + renderPalette), ${summary.keystrokes}: median ${ms(summary.keystroke.median)}, p95 ${ms(summary.keystroke.p95)}`);
console.log(`  per answer (parseSearchResults + re-filter), ${summary.answers}: median ${ms(summary.answer.median)}, p95 ${ms(summary.answer.p95)}`);
console.log(`  heap growth over ${summary.keystrokes} keystrokes: ${(summary.heapGrowthBytes / 1024).toFixed(1)} KiB${gc ? '' : ' (run with --expose-gc for a settled figure)'}`);
if (JSON_OUT) fs.writeFileSync(JSON_OUT, JSON.stringify(summary, null, 2));
