// ctest: RESOURCE_LOCK port-7100
// How the real program looks, read from the engine rather than from pixels:
// the style sheet's computed values for the quick switcher, the find list,
// the loading badge, focus rings and the design tokens in light and dark;
// Tab and Shift+Tab with real keys (the page never lets the focus go
// nowhere, a dialog keeps it); and the first frames of the main, mini and
// pop-out windows in the dark theme chosen in the program and following a
// dark and a light desktop, read from the screen from the moment each
// window maps (tests/tools/first_frames). Two workspaces on the local
// chat service on the built default base (find my chats asks there): Alpha
// (active, signed in) and Beta (4 unread).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { readStore, startRig, TV_TOOLS } from './rig.mjs';
import { DEFAULT_PORT, startService } from './service.mjs';
import { waitCommandChannel } from './surfaces.mjs';

const CONV = '64a1f0c2b3d4e5f60718293a';

// Reads computed values in a window: rows of [selector, property, expected];
// answers the rows whose value differs, as "selector property: got (want)".
const READ = `
  const rows = __rows;
  const out = [];
  for (const [sel, prop, want] of rows) {
    const el = sel === ':root' ? document.documentElement : sel === ':focus' ? document.activeElement : document.querySelector(sel);
    const got = el ? getComputedStyle(el).getPropertyValue(prop).trim() : '<no element>';
    if (got.toLowerCase() !== String(want).toLowerCase()) out.push(sel + ' ' + prop + ': ' + got + ' (want ' + want + ')');
  }
  return out;`;

// Light and dark values of the tokens the table reads.
const TOKENS = {
  light: { '--bg': '#F6F4EF', '--surface-selected': '#FCE6DA', '--brand': '#D2400B', '--brand-soft': '#FCE6DA', '--focus': '#1E56C2', '--text': '#191715', '--surface-sunken': '#EDEAE3' },
  dark: { '--bg': '#131210', '--surface-selected': '#33190D', '--brand': '#F2622A', '--brand-soft': '#33190D', '--focus': '#7AA7FF', '--text': '#F3F0EA', '--surface-sunken': '#0E0D0C' },
};
// The font stacks as the style sheet writes them.
const STACKS = {
  '--font-display': ['"Schibsted Grotesk"', '"Helvetica Neue"', 'Arial', 'sans-serif'],
  '--font-sans': ['"Atkinson Hyperlegible Next"', '"Atkinson Hyperlegible"', 'system-ui', '-apple-system', '"Segoe UI"', 'sans-serif'],
  '--font-mono': ['"JetBrains Mono"', 'ui-monospace', '"SF Mono"', 'Menlo', 'Consolas', 'monospace'],
};
const GENERIC = new Set(['sans-serif', 'monospace', 'system-ui']);
const installed = (family) => execFileSync('fc-list', [family, 'family'], { encoding: 'utf8' }).trim() !== '';

const rgb = (hex) => `rgb(${parseInt(hex.slice(1, 3), 16)}, ${parseInt(hex.slice(3, 5), 16)}, ${parseInt(hex.slice(5, 7), 16)})`;

// The quick switcher with search rows, as the user sees it.
const switcherRows = (t) => [
  ['#quick-switcher', 'width', '620px'],
  ['#quick-switcher', 'margin-top', '96px'],
  ['#quick-switcher', 'border-top-left-radius', '20px'],
  ['.palette__search', 'height', '56px'],
  ['#palette-input', 'font-size', '17px'],
  ['#palette-list', 'max-height', '360px'],
  ['#palette-list .palette__group', 'font-size', '11px'],
  ['#palette-list .palette__group', 'line-height', '14px'],
  ['#palette-list .palette__group', 'letter-spacing', '0.88px'],
  ['#palette-list .palette__group', 'text-transform', 'uppercase'],
  ['#palette-list .palette__item', 'font-size', '15px'],
  ['#palette-list .palette__item[aria-selected="true"]', 'background-color', rgb(TOKENS[t]['--surface-selected'])],
  ['#palette-list mark', 'background-color', rgb(TOKENS[t]['--brand-soft'])],
  ['#palette-list .avatar', 'width', '32px'],
  ['#palette-list .avatar', 'height', '32px'],
  ['#palette-list .avatar', 'border-top-left-radius', '50%'],
  ['#palette-list .palette__item .tile', 'width', '32px'],
  ['#palette-list .palette__item .tile', 'height', '32px'],
  ['#palette-list .palette__badge', 'height', '20px'],
  ['#palette-list .palette__badge', 'border-top-left-radius', '10px'],
  ['#palette-list .palette__badge', 'background-color', rgb(TOKENS[t]['--surface-sunken'])],
  ['#palette-list .palette__count', 'height', '20px'],
  ['#palette-list .palette__count', 'background-color', rgb(TOKENS[t]['--brand'])],
];

describe('the look of the real program', () => {
  let rig;
  let svc;
  let A;
  let frame;

  const page = (script) => rig.eval('main', script);
  const read = (rows, window = 'main') => rig.eval(window, `const __rows = ${JSON.stringify(rows)};\n${READ}`);
  const key = (...keys) => rig.xdotool('key', ...keys);
  const active = () => page(`const a = document.activeElement;
    return { page: document.hasFocus(), id: a && a !== document.body ? (a.id || a.className) : null,
      dialog: a && a.closest('dialog') ? a.closest('dialog').id : null }`);
  // Presses a key and answers the focus once it has left `from`: the key goes
  // to the X server, and the page sees it a moment later.
  const moveFocus = async (k, from) => {
    await key(k);
    return rig.waitFor(async () => {
      const a = await active();
      return a.id !== from ? a : null;
    }, { what: `the focus to leave ${from} on ${k}` });
  };
  const emit = (event, payload = null) => page(`await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|emit'), { method: 'POST',
    headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ event: ${JSON.stringify(event)}, payload: ${JSON.stringify(payload)} }) });
    return true`);
  const openSwitcher = async (text) => {
    await page("document.getElementById('btn-quick-switch').focus(); return true");
    await key('ctrl+k');
    await rig.waitFor(() => page("return document.getElementById('quick-switcher').open && document.activeElement.id === 'palette-input'"),
      { what: 'the quick switcher to open' });
    await rig.xdotool('type', text);
  };
  const closeDialogs = async () => {
    await key('Escape');
    await rig.waitFor(() => page("return !document.querySelector('dialog[open]')"), { what: 'the dialogs to close' });
  };
  // The chat's answer to every search: a conversation and a message whose
  // snippet holds the query; null for the chat's own search.
  const search = (on) => svc.command(frame.id, { do: 'searchScript', script: on ? { linkName: 'Alpha', items: [
    { kind: 'conversation', conversationId: 'conv-bernard', name: 'Bernard', type: 'direct' },
    { kind: 'message', conversationId: 'conv-team', messageId: 'msg-1', name: 'Team', snippet: 'the best beta yet', type: 'group' },
  ] } : null });
  const tabTo = async (id, keys = 'Tab', max = 12) => {
    for (let i = 0; i < max; i++) {
      await key(keys);
      if ((await active()).id === id) return;
    }
    throw new Error(`${keys} never reached ${id}`);
  };

  before(async () => {
    rig = await startRig({ start: false });
    svc = await startService(rig, { port: DEFAULT_PORT });
    await svc.addLink({ code: 'alpha', name: 'Alpha' });
    await svc.addLink({ code: 'beta', name: 'Beta' });
    const s = await svc.session('ann', 'alpha');
    const now = Date.now();
    [A] = svc.seedWorkspaces(rig, [
      { linkCode: 'alpha', name: 'Alpha', accessToken: s.accessToken, refreshToken: s.refreshToken, userId: s.userId, username: s.username,
        tokenIssuedAt: now, tokenExpiresAt: now + s.expireInSeconds * 1000 },
      { linkCode: 'beta', name: 'Beta', unreadCount: 4 },
    ]);
    await rig.start();
    await waitCommandChannel(rig);
    frame = await svc.waitFrame({ kind: 'chat', linkCode: 'alpha' }, { timeout: 30000 });
    await rig.waitFor(() => page("return !document.getElementById('splash-screen')"), { what: 'the splash to go' });
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
  });
  after(async () => {
    await rig?.stop();
  });

  test('computed styles match the style sheet in light and dark', async () => {
    assert.equal(await page("return document.documentElement.getAttribute('data-theme')"), 'light');
    await search(true);
    await openSwitcher('be');
    await rig.waitFor(() => page("return !!document.querySelector('#palette-list mark') && !!document.querySelector('#palette-list .palette__count')"),
      { what: 'the switcher with the chat\'s rows and Beta\'s count' });
    const wrong = await read(switcherRows('light'));
    await closeDialogs();
    await search(false);

    // The find list, drawn from the service's answer for "demo".
    await svc.command(frame.id, { do: 'menuAction', id: 'findChats' });
    await rig.waitFor(() => page("return document.activeElement.id === 'input-find-id'"), { what: 'the find dialog' });
    await rig.xdotool('type', 'demo');
    await key('Return');
    await rig.waitFor(() => page("return document.querySelectorAll('#find-list .findrow').length >= 2"), { what: 'found links' });
    wrong.push(...await read([
      ['#find-list', 'list-style-type', 'none'],
      ['#find-list .findrow', 'display', 'flex'],
      ['#find-list .findrow', 'background-color', 'rgba(0, 0, 0, 0)'],
      ['#find-list .tile', 'width', '32px'],
      ['#find-list .tile', 'height', '32px'],
      ['#find-list .findrow__text .meta', 'white-space', 'nowrap'],
      ['#find-list .findrow__text .meta', 'height', '14px'],
      ['#find-chats-dialog', 'width', '420px'],
      ['#find-title', 'font-size', '22px'],
      ['#find-title', 'line-height', '28px'],
    ]));
    await closeDialogs();

    // Sizes that hold whether or not their view shows, and the tokens.
    wrong.push(...await read([
      ['#loading-logo', 'width', '52px'],
      ['#loading-logo', 'height', '52px'],
      ['#loading-logo', 'border-top-left-radius', '14px'],
      ['#loading-logo', 'border-bottom-left-radius', '4px'],
      ['.titlebar', 'height', '38px'],
      ['.winbtn', 'width', '46px'],
      ['.statusbar', 'height', '24px'],
      ...Object.entries(TOKENS.light).map(([name, value]) => [':root', name, value]),
    ]));

    // The focus ring of a control reached with Tab, and of a window button,
    // whose ring is drawn inside so that the window's edge does not cut it.
    await page('document.activeElement && document.activeElement.blur(); return true');
    await tabTo('btn-quick-switch');
    wrong.push(...await read([[':focus', 'outline-style', 'solid'], [':focus', 'outline-width', '2px'],
      [':focus', 'outline-color', rgb(TOKENS.light['--focus'])], [':focus', 'outline-offset', '2px']]));
    await tabTo('btn-minimize');
    wrong.push(...await read([[':focus', 'outline-width', '2px'], [':focus', 'outline-offset', '-2px']]));

    // The mini window's badge.
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    await rig.waitFor(async () => (await rig.windows()).some((w) => w.label === 'widget' && w.visible), { what: 'the mini window' });
    await rig.waitReady({ window: 'widget' });
    wrong.push(...await read([['#widget-tile', 'width', '24px'], ['#widget-tile', 'height', '24px'], ['.wbar', 'height', '40px']], 'widget'));
    await rig.invoke('main', 'widget_hide');

    // Dark, chosen as the user does: the switcher's "Appearance" action.
    await openSwitcher('appearance');
    await key('Return');
    await rig.waitFor(() => page("return document.documentElement.getAttribute('data-theme') === 'dark'"), { what: 'the dark theme' });
    wrong.push(...await read(Object.entries(TOKENS.dark).map(([name, value]) => [':root', name, value])));
    await search(true);
    await openSwitcher('be');
    await rig.waitFor(() => page("return !!document.querySelector('#palette-list mark')"), { what: 'the switcher in dark' });
    wrong.push(...await read(switcherRows('dark').filter(([, prop]) => prop === 'background-color')));
    await closeDialogs();
    await search(false);
    assert.deepEqual(wrong, []);
  });

  test('the font stacks name only families this computer can show, and every generic one', async () => {
    for (const window of ['main', 'widget']) {
      if (window === 'widget') {
        assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
        await rig.waitReady({ window: 'widget' });
      }
      const served = await rig.eval(window, `const s = getComputedStyle(document.documentElement);
        return Object.fromEntries(${JSON.stringify(Object.keys(STACKS))}.map((p) => [p, s.getPropertyValue(p).trim()]));`);
      for (const [property, stack] of Object.entries(STACKS)) {
        const kept = served[property].split(',').map((f) => f.trim());
        // What is served is the written stack less some of its families,
        // in their order, with every generic family and keyword.
        assert.deepEqual(kept, stack.filter((f) => kept.includes(f)), `${window} ${property}: ${served[property]}`);
        for (const f of stack.filter((f) => GENERIC.has(f))) assert.ok(kept.includes(f), `${window} ${property} keeps ${f}`);
      }
      // Families that no font here has and that the font configuration
      // names in no rule are left out; one the computer has stays.
      for (const [property, family] of [['--font-sans', 'Atkinson Hyperlegible Next'], ['--font-mono', 'JetBrains Mono']]) {
        assert.equal(served[property].includes(`"${family}"`), installed(family), `${window} ${property}: ${served[property]}`);
      }
    }
    await rig.invoke('main', 'widget_hide');
  });

  test('Tab and Shift+Tab go round the page and never lose the focus; a dialog keeps it and gives it back', async () => {
    await rig.xdotool('windowactivate', '--sync', String((await rig.window('main')).xid));
    await page('document.activeElement && document.activeElement.blur(); return true');
    // Forwards through the title bar and the chat, then back to the start.
    const seen = [];
    for (let i = 0; i < 40; i++) {
      // Tab moves among the chat's own controls while the frame keeps the
      // page's focus: from the frame, the focus is read as it is.
      const last = seen.length ? seen.at(-1) : null;
      const a = await moveFocus('Tab', last === 'chat-frame' ? undefined : last);
      assert.ok(a.page && a.id, `Tab ${i + 1} left the focus nowhere after ${JSON.stringify(seen)}`);
      seen.push(a.id);
      if (a.id === 'skip-link' && seen.length > 1) break;
    }
    assert.deepEqual(seen.slice(0, 5), ['skip-link', 'btn-quick-switch', 'btn-minimize', 'btn-maximize', 'btn-close']);
    assert.ok(seen.includes('chat-frame'), 'the chat frame is in the cycle');
    assert.equal(seen.at(-1), 'skip-link', `Tab came back round: ${JSON.stringify(seen)}`);

    // With the status bar showing, it is in the cycle: Shift+Tab from the
    // first control goes to it, and Tab from it to the first.
    await emit('tray://dnd', { label: '1h', until: Date.now() + 3600e3 });
    await rig.waitFor(() => page("return !document.querySelector('.statusbar').hidden"), { what: 'the status bar to show' });
    assert.equal((await moveFocus('shift+Tab', 'skip-link')).id, 'statusbar');
    assert.equal((await moveFocus('Tab', 'statusbar')).id, 'skip-link');
    await emit('tray://dnd', { label: null });
    await rig.waitFor(() => page("return document.querySelector('.statusbar').hidden"), { what: 'the status bar to hide' });
    const back = await moveFocus('shift+Tab', 'skip-link');
    assert.ok(back.page && back.id === 'chat-frame', `Shift+Tab from the first control: ${JSON.stringify(back)}`);

    // A dialog: Tab and Shift+Tab stay among its controls; Escape gives the
    // focus back to where it was.
    await page("document.getElementById('btn-quick-switch').focus(); return true");
    await emit('tray://status-custom');
    await rig.waitFor(async () => (await active()).id === 'input-status-text', { what: 'the status dialog' });
    for (const k of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab']) {
      await key(k);
      const a = await active();
      assert.ok(a.page && a.dialog === 'status-dialog', `${k} took the focus out of the dialog: ${JSON.stringify(a)}`);
    }
    await key('Escape');
    await rig.waitFor(async () => (await active()).id === 'btn-quick-switch', { what: 'the focus back on the switcher button' });
  });

  // Reads the first frames of the window with `role` from the moment it maps
  // (tests/tools/first_frames): the left and right edges half-way down and
  // the bottom middle, plain background in every view.
  const watch = (role) => {
    const ff = rig.spawn(`first_frames-${role}`, path.join(TV_TOOLS, 'first_frames'),
      ['--role', role, '--points', '0.01,0.5;0.99,0.5;0.5,0.97', '--duration', '1500', '--interval', '15']);
    return {
      ready: rig.waitFor(() => ff.stdout.includes('"watching"'), { what: `first_frames for ${role}` }),
      frames: async () => {
        await ff.exit;
        // Its last lines may still be on their way when it has exited.
        await ff.closed;
        assert.equal(ff.exited.code, 0, ff.stderr);
        return ff.stdout.split('\n').filter((l) => l.startsWith('{"t"')).map((l) => JSON.parse(l));
      },
    };
  };
  // White and the light theme's surfaces are all above 200 in every
  // channel; the dark backdrop and surfaces below 40.
  const light = (f) => f.samples.some((s) => s.every((c) => c > 200));
  const dark = (f) => f.samples.every((s) => s.every((c) => c < 40));
  const check = (frames, what) => {
    assert.ok(frames.length >= 5, `${what}: ${frames.length} readings`);
    assert.deepEqual(frames.filter(light), [], `${what}: light frames`);
    assert.ok(dark(frames[0]) && dark(frames.at(-1)), `${what}: first and last readings ${JSON.stringify([frames[0], frames.at(-1)])}`);
  };
  // In the light theme, no reading shows the dark theme's colours anywhere.
  // Where the window has not been drawn yet the screen reads black, which
  // is no colour of either theme (the dark backdrop is 14, 13, 12): such a
  // point counts for neither.
  const checkLight = (frames, what) => {
    const undrawn = (s) => s.every((c) => c === 0);
    const drawn = frames.filter((f) => !f.samples.some(undrawn));
    assert.ok(drawn.length >= 5, `${what}: ${drawn.length} readings of the whole drawn window`);
    const darkSample = (f) => f.samples.some((s) => !undrawn(s) && s.every((c) => c < 40));
    assert.deepEqual(frames.filter(darkSample), [], `${what}: dark frames`);
    const allLight = (f) => f.samples.every((s) => s.every((c) => c > 200));
    assert.ok(allLight(drawn[0]) && allLight(drawn.at(-1)), `${what}: first and last drawn readings ${JSON.stringify([drawn[0], drawn.at(-1)])}`);
  };
  // Starts the program and reads the first frames of the main window, then
  // of the mini window and of a pop-out as each opens.
  const startWatched = async ({ env = {} } = {}) => {
    const frames = {};
    const main = watch('main');
    await main.ready;
    await rig.start({ env });
    frames['main window'] = await main.frames();
    const mini = watch('widget');
    await mini.ready;
    assert.equal((await rig.invoke('main', 'toggle_widget')).value, true);
    frames['mini window'] = await mini.frames();
    const pop = watch(`popout-${A.id}-${CONV}`);
    await pop.ready;
    assert.equal((await rig.invoke('main', 'open_popout_window', { linkCode: A.linkCode, conversationId: CONV, workspaceId: A.id })).ok, true);
    frames['pop-out window'] = await pop.frames();
    return frames;
  };
  // The page's storage once it is on disk holding `text` (the engine writes
  // it a moment after the page stores it, and keeps text as UTF-16).
  const storageHolds = (text) => {
    const storage = path.join(rig.appDataDir, 'webview', 'localstorage');
    return rig.waitFor(() => fs.readdirSync(storage).some((f) => {
      const bytes = fs.readFileSync(path.join(storage, f));
      return bytes.includes(Buffer.from(text, 'utf16le')) || bytes.includes(text);
    }), { what: `${text} in the page's storage on disk` });
  };

  test('in the dark theme the main, mini and pop-out windows are dark from their first frame', async () => {
    // The choice of the test before is on disk, in the page's storage and
    // in the windows' own store.
    assert.equal(readStore(rig, 'window.json').theme, 'dark');
    await storageHolds('murvel-shell-theme');
    await rig.stopProgram();
    for (const [what, frames] of Object.entries(await startWatched())) check(frames, what);
  });

  test('following the desktop, every window starts in the desktop\'s theme, dark or light', async () => {
    // The chat hands the theme back to the desktop, as its own setting
    // does: the pages follow the desktop, and the windows keep no theme.
    const chat = await svc.waitFrame((f) => f.kind === 'chat' && f.linkCode === 'alpha' && !/[?&](view|conv)=/.test(f.location),
      { what: 'the main window\'s chat' });
    await svc.command(chat.id, { do: 'send', method: 'onThemeLoaded', payload: { mode: 'light', themeMode: 'system' } });
    await rig.waitFor(() => readStore(rig, 'window.json').theme === undefined, { what: 'the windows to follow the desktop' });
    await storageHolds('"system"');
    await rig.stopProgram();

    // A desktop made dark for every program of the session (GTK_THEME), as
    // the engine reads it for the pages' colour-scheme query.
    const darkDesktop = await startWatched({ env: { GTK_THEME: 'Adwaita:dark' } });
    assert.equal(await page("return document.documentElement.getAttribute('data-theme')"), 'dark');
    for (const [what, frames] of Object.entries(darkDesktop)) check(frames, `dark desktop, ${what}`);
    await rig.stopProgram();

    const lightDesktop = await startWatched();
    assert.equal(await page("return document.documentElement.getAttribute('data-theme')"), 'light');
    for (const [what, frames] of Object.entries(lightDesktop)) checkLight(frames, `light desktop, ${what}`);
  });
});
