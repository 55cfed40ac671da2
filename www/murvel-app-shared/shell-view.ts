// Document-level drawing of the pages: the workspace badge, the switch
// between content views, the status bar with its notice timing, and the
// title. The document and the clock come in as arguments; every text from
// outside goes in as text, never as markup.
import { displayName, getInitials, isHexColor, linkKind, readableOn, type PageWorkspace } from './shell-ui';

export const VIEWS = Object.freeze({
  empty: 'empty-state',
  loading: 'loading-state',
  error: 'error-state',
  frame: 'chat-frame',
});
export type ViewName = keyof typeof VIEWS;

export const STATUS_STATES = ['ok', 'busy', 'down', 'idle'] as const;
export type StatusState = (typeof STATUS_STATES)[number];

export const NOTICE_MS = 5000;
export const REPAINT_SLACK_MS = 50;
export const LOADING_TEXT = 'Opening workspace…';
export const DEFAULT_ERROR_TITLE = "Can't reach this workspace";
export const DEFAULT_ERROR_MESSAGE = "You're offline or the link is down. Your other workspaces still work.";

const show = (el: Element | null, visible: boolean) => el?.toggleAttribute('hidden', !visible);

// Draws a workspace's badge: a link kind wins over the brand colour, and a
// logo is drawn over either; the initials stand in for a logo that fails.
export function paintBadge(el: HTMLElement | null, ws: PageWorkspace | null | undefined, colour: boolean): void {
  if (!el) return;
  el.replaceChildren();
  el.style.backgroundColor = '';
  el.removeAttribute('data-on');
  const kind = colour ? linkKind(ws) : '';
  if (kind) el.setAttribute('data-kind', kind);
  else el.removeAttribute('data-kind');
  if (colour && !kind && isHexColor(ws?.primaryColor)) {
    el.style.backgroundColor = ws!.primaryColor as string;
    el.setAttribute('data-on', readableOn(ws!.primaryColor));
  }
  const initials = getInitials(displayName(ws));
  const logo = ws?.logo;
  if (typeof logo === 'string' && logo) {
    const img = el.ownerDocument.createElement('img');
    img.setAttribute('src', logo);
    img.setAttribute('alt', '');
    img.setAttribute('draggable', 'false');
    img.addEventListener('error', () => {
      img.remove();
      el.textContent = initials;
    }, { once: true });
    el.append(img);
  } else {
    el.textContent = initials;
  }
}

export interface ShellViewDeps {
  document: Document;
  now: () => number;
  setTimeout: (fn: () => void, ms: number) => unknown;
}

export interface ViewOptions {
  workspace?: PageWorkspace | null;
  title?: string | null;
  message?: string | null;
  code?: string | null;
  // The error view's note under the message (when a retry was made).
  note?: string | null;
}

export interface ShellView {
  paintBadge: typeof paintBadge;
  setView(name: ViewName, options?: ViewOptions): void;
  // Hides one view and shows nothing in its place.
  hideView(name: ViewName): void;
  setStatus(text: string, state?: StatusState): void;
  setStatusQuiet(quiet: boolean): void;
  routineStatus<T>(fn: () => T): T;
  paintStatusBar(): void;
  setTitle(text: string): void;
}

export function createShellView({ document: doc, now, setTimeout }: ShellViewDeps): ShellView {
  const byId = (id: string) => doc.getElementById(id);
  let quiet = true;
  let noticeEnd = 0;
  let repaintTimer = false;
  let routine = false;

  function paintStatusBar() {
    const bar = doc.querySelector('.statusbar');
    if (!bar) return;
    const down = byId('status-connection')?.getAttribute('data-state') === 'down';
    const remaining = noticeEnd - now();
    const notice = remaining > 0;
    show(bar, !(quiet && !down && !notice));
    if (notice && !repaintTimer) {
      repaintTimer = true;
      setTimeout(() => {
        repaintTimer = false;
        paintStatusBar();
      }, remaining + REPAINT_SLACK_MS);
    }
  }

  return {
    paintBadge,
    setView(name, options = {}) {
      for (const [view, id] of Object.entries(VIEWS)) show(byId(id), view === name);
      if (name !== 'frame') show(byId('frame-back'), false);
      if (name === 'loading') {
        // Without a workspace (the next one not yet known) it names none,
        // rather than the last one it named.
        const ws = options.workspace ?? null;
        const logo = byId('loading-logo');
        paintBadge(logo, ws, !!ws);
        if (!ws && logo) logo.textContent = '';
        const text = byId('loading-text');
        if (text) text.textContent = ws ? `Opening ${displayName(ws)}…` : LOADING_TEXT;
      }
      if (name === 'error') {
        const title = byId('error-state-title');
        if (title) title.textContent = options.title || DEFAULT_ERROR_TITLE;
        const message = byId('error-state-message');
        if (message) message.textContent = options.message || DEFAULT_ERROR_MESSAGE;
        const code = byId('error-state-code');
        if (code) {
          code.textContent = options.code || '';
          show(code, !!options.code);
        }
        const note = byId('error-state-note');
        if (note) {
          note.textContent = options.note || '';
          show(note, !!options.note);
        }
      }
    },
    hideView(name) {
      show(byId(VIEWS[name]), false);
    },
    setStatus(text, state = 'ok') {
      const label = byId('status-text');
      if (label) label.textContent = text;
      byId('status-connection')?.setAttribute('data-state', state);
      if (!routine) noticeEnd = now() + NOTICE_MS;
      paintStatusBar();
    },
    setStatusQuiet(value) {
      quiet = value;
      paintStatusBar();
    },
    routineStatus(fn) {
      routine = true;
      try {
        return fn();
      } finally {
        routine = false;
      }
    },
    paintStatusBar,
    setTitle(text) {
      const title = doc.querySelector('.titlebar__title');
      if (title) title.textContent = text;
      doc.title = text;
    },
  };
}

// --- Quick-switcher rows -------------------------------------------------------

// What one quick-switcher row draws. Every text is set as text: rows that
// come from the chat's search are untrusted.
export interface PaletteRow {
  group: string;
  label: string;
  avatar?: string;
  avatarGroup?: boolean;
  ws?: PageWorkspace | null;
  // Path data of the leading icon (a 24 × 24 drawing); the lightning bolt
  // when absent.
  icon?: string;
  parts?: readonly { text: string; mark: boolean }[];
  quote?: boolean;
  sub?: string;
  badge?: string;
  count?: string;
  kbd?: string;
}

export const PALETTE_EMPTY_TEXT = 'No conversation, workspace or action matches.';
export const PALETTE_OPTION_PREFIX = 'palette-opt-';
const BOLT_PATH = 'M13 2 4 14h7l-1 8 9-12h-7Z';
const SVG_NS = 'http://www.w3.org/2000/svg';

function span(doc: Document, className: string, text?: string): HTMLElement {
  const el = doc.createElement('span');
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function leadingMark(doc: Document, row: PaletteRow): Element {
  if (row.avatar !== undefined) {
    const el = span(doc, row.avatarGroup ? 'avatar avatar--group' : 'avatar', row.avatarGroup ? '#' : getInitials(row.avatar));
    el.setAttribute('aria-hidden', 'true');
    return el;
  }
  if (row.ws) {
    const el = span(doc, 'tile');
    el.setAttribute('aria-hidden', 'true');
    paintBadge(el, row.ws, true);
    return el;
  }
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = doc.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', row.icon || BOLT_PATH);
  svg.append(path);
  return svg;
}

function rightEnd(doc: Document, row: PaletteRow): HTMLElement {
  if (row.badge) return span(doc, 'palette__badge', row.badge);
  if (row.count) return span(doc, 'tile__count palette__count', row.count);
  if (row.kbd) return span(doc, 'kbd', row.kbd);
  return span(doc, '');
}

// Draws the rows with a heading before each new group; the selected row is
// the one with `aria-selected` "true".
export function renderPalette(list: HTMLElement | null, entries: readonly PaletteRow[], selected: number): void {
  if (!list) return;
  const doc = list.ownerDocument;
  list.replaceChildren();
  if (entries.length === 0) {
    const empty = doc.createElement('p');
    empty.className = 'palette__empty';
    empty.textContent = PALETTE_EMPTY_TEXT;
    list.append(empty);
    return;
  }
  let group: string | null = null;
  entries.forEach((row, i) => {
    if (row.group !== group) {
      group = row.group;
      const heading = span(doc, 'palette__group', row.group);
      heading.setAttribute('role', 'presentation');
      list.append(heading);
    }
    const item = doc.createElement('div');
    item.className = 'palette__item';
    item.id = PALETTE_OPTION_PREFIX + i;
    item.setAttribute('role', 'option');
    item.setAttribute('aria-selected', i === selected ? 'true' : 'false');
    item.setAttribute('data-index', String(i));

    const text = span(doc, 'palette__text');
    const label = doc.createElement('strong');
    label.textContent = row.label;
    text.append(label);
    if (row.parts) {
      const muted = span(doc, 'muted', row.quote ? ' — “' : ' — ');
      for (const part of row.parts) {
        if (part.mark) {
          const mark = doc.createElement('mark');
          mark.textContent = part.text;
          muted.append(mark);
        } else {
          muted.append(doc.createTextNode(part.text));
        }
      }
      if (row.quote) muted.append(doc.createTextNode('”'));
      text.append(muted);
    } else if (row.sub) {
      text.append(span(doc, 'muted', ` — ${row.sub}`));
    }
    item.append(leadingMark(doc, row), text, rightEnd(doc, row));
    list.append(item);
  });
}
