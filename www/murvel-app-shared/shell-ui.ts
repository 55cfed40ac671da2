// Small rules on how a workspace looks and when it may notify, shared by
// every page: names, initials, link kind, badge text colour, unread totals,
// notification levels, reordering and clipping.
import { cutCodePoints, ELLIPSIS } from './code-points';

// The page's copy of a saved workspace, with the page-only fields. Every
// field is read defensively: the copy may hold what the frame reported.
export interface PageWorkspace {
  id: string;
  name?: string | null;
  localName?: string | null;
  linkCode?: string | null;
  baseUrl?: string | null;
  kind?: string | null;
  primaryColor?: string | null;
  logo?: string | null;
  unreadCount?: unknown;
  lastActiveAt?: unknown;
  muted?: boolean | null;
  notify?: string | null;
  [field: string]: unknown;
}

export const LINK_KINDS = ['team', 'brand', 'community'] as const;
export type LinkKind = (typeof LINK_KINDS)[number];

export const NOTIFY_LEVELS = ['all', 'mentions', 'off'] as const;
export type NotifyLevel = (typeof NOTIFY_LEVELS)[number];

export const NOTIFY_LABELS: Readonly<Record<NotifyLevel, string>> = Object.freeze({
  all: 'All messages',
  mentions: 'Mentions only',
  off: 'Off',
});

export const BADGE_TEXT_LIGHT = '#FFFFFF';
export const BADGE_TEXT_DARK = '#191715';

const CONVERSATION_RE = /^[A-Za-z0-9_-]{1,64}$/;
const MENTION_TYPE_RE = /^(mention|broadcast_all|broadcast_now)$/i;
const HEX_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// A value read as a number; anything that does not read as a finite number is 0.
export function readCount(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : 0;
}

// A single-line text of at most `max` code points, "…" at the end when cut.
export function clip(text: unknown, max: number): string {
  if (typeof text !== 'string') return '';
  return cutCodePoints(text.replace(/\s+/g, ' ').trim(), max, ELLIPSIS);
}

export function getInitials(name: unknown): string {
  const parts = typeof name === 'string' ? name.trim().split(/\s+/).filter(Boolean) : [];
  if (parts.length === 0) return '?';
  if (parts.length === 1) return Array.from(parts[0]).slice(0, 2).join('').toUpperCase();
  return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase();
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function displayName(ws: PageWorkspace | null | undefined): string {
  if (!ws) return '';
  const local = text(ws.localName).trim();
  return local || text(ws.name) || text(ws.linkCode) || '';
}

export function linkUrl(ws: PageWorkspace | null | undefined, fallbackBase?: string | null): string {
  if (!ws) return '';
  const base = text(ws.baseUrl) || text(fallbackBase);
  return base.replace(/\/+$/, '') + '/in/' + text(ws.linkCode);
}

export function linkKind(ws: PageWorkspace | null | undefined): LinkKind | '' {
  const kind = ws?.kind;
  return (LINK_KINDS as readonly unknown[]).includes(kind) ? (kind as LinkKind) : '';
}

export function isHexColor(value: unknown): value is string {
  return typeof value === 'string' && HEX_RE.test(value);
}

// Relative luminance of a hex colour (WCAG 2).
export function luminance(hex: string): number {
  let digits = hex.slice(1);
  if (digits.length === 3) digits = digits.replace(/./g, (c) => c + c);
  const channel = (i: number) => {
    const v = parseInt(digits.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
}

export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

// Which badge text reads better on a background: "light" (white) or "dark".
export function readableOn(background: unknown): 'light' | 'dark' {
  if (!isHexColor(background)) return 'light';
  return contrastRatio(background, BADGE_TEXT_LIGHT) >= contrastRatio(background, BADGE_TEXT_DARK) ? 'light' : 'dark';
}

export function summarizeUnread(list: readonly (PageWorkspace | null | undefined)[]): { total: number; top: PageWorkspace | null } {
  let total = 0;
  let top: PageWorkspace | null = null;
  let topCount = 0;
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws) continue;
    const n = readCount(ws.unreadCount);
    total += n;
    if (n > topCount) {
      topCount = n;
      top = ws;
    }
  }
  return { total, top };
}

export function badgeTotal(list: readonly (PageWorkspace | null | undefined)[]): number {
  let total = 0;
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws || ws.muted === true) continue;
    total += Math.max(0, readCount(ws.unreadCount));
  }
  return total;
}

export function isInAppAccountUrl(url: unknown, frameBase: unknown): boolean {
  try {
    const base = new URL(String(frameBase));
    const target = new URL(String(url), base);
    return target.origin === base.origin && (target.pathname === '/my' || target.pathname.startsWith('/my/'));
  } catch {
    return false;
  }
}

export function notifyLevel(ws: PageWorkspace | null | undefined): NotifyLevel {
  if (!ws) return 'all';
  if ((NOTIFY_LEVELS as readonly unknown[]).includes(ws.notify)) return ws.notify as NotifyLevel;
  return ws.muted === true ? 'off' : 'all';
}

export function applyNotifyLevel(ws: PageWorkspace | null | undefined, level: unknown): NotifyLevel {
  const value: NotifyLevel = (NOTIFY_LEVELS as readonly unknown[]).includes(level) ? (level as NotifyLevel) : 'all';
  if (!ws) return 'all';
  ws.notify = value;
  ws.muted = value !== 'all';
  return value;
}

export function isMentionPayload(payload: unknown): boolean {
  if (!isObject(payload)) return false;
  if (payload.mention === true) return true;
  const type = isObject(payload.data) ? payload.data.type : payload.type;
  return typeof type === 'string' && MENTION_TYPE_RE.test(type);
}

export function moveInOrder<T extends { id?: unknown }>(list: readonly T[], id: unknown, step: unknown): T[] {
  const copy = Array.isArray(list) ? list.slice() : [];
  const from = copy.findIndex((ws) => ws != null && ws.id === id);
  const n = Number(step);
  const to = from + (Number.isFinite(n) ? n : 0);
  if (from < 0 || !Number.isInteger(to) || to < 0 || to >= copy.length || to === from) return copy;
  const [moved] = copy.splice(from, 1);
  copy.splice(to, 0, moved);
  return copy;
}

export interface NotificationPlan {
  title: string;
  body: string;
  workspaceId: string;
  linkCode: string;
  conversationId: string | null;
}

// The workspace a notification is for: the one of `workspaces` whose link
// code the payload names, else the sender (`from`: the workspace whose chat
// posted it; the active one when not given). A chat speaks for its own
// links only: the caller passes the workspaces of the sender's service, so a
// code of another service's link falls back to the sender, whose level and
// focus then decide.
export function planNotification(
  payload: unknown,
  ctx: {
    workspaces: readonly (PageWorkspace | null | undefined)[];
    activeId: string | null | undefined;
    dnd: boolean;
    focused: boolean;
    from?: string | null;
  },
): NotificationPlan | null {
  if (!isObject(payload) || ctx.dnd) return null;
  const title = clip(payload.title, 80);
  if (!title) return null;
  const list = (Array.isArray(ctx.workspaces) ? ctx.workspaces : []).filter((ws): ws is PageWorkspace => !!ws);
  const code = payload.linkCode;
  const sender = ctx.from === undefined ? ctx.activeId : ctx.from;
  const ws =
    (typeof code === 'string' && code ? list.find((w) => w.linkCode === code) : undefined) ??
    list.find((w) => w.id === sender);
  if (!ws) return null;
  const level = notifyLevel(ws);
  if (level === 'off' || (level === 'mentions' && !isMentionPayload(payload))) return null;
  if (ctx.focused && ws.id === ctx.activeId) return null;
  const conversation = payload.conversationId;
  return {
    title,
    body: clip(payload.body, 160),
    workspaceId: ws.id,
    linkCode: text(ws.linkCode),
    conversationId: typeof conversation === 'string' && CONVERSATION_RE.test(conversation) ? conversation : null,
  };
}
