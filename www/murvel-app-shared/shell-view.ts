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
}

export interface ShellView {
  paintBadge: typeof paintBadge;
  setView(name: ViewName, options?: ViewOptions): void;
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
      if (name === 'loading' && options.workspace) {
        paintBadge(byId('loading-logo'), options.workspace, true);
        const text = byId('loading-text');
        if (text) text.textContent = `Opening ${displayName(options.workspace)}…`;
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
      }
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
