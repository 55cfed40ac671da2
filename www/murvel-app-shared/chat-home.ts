// Planning of in-app navigation: which URLs the frame asks to open stay in
// the app and how, which workspace is home, the account-page addresses, and
// the plan for a chat deep link. Pure functions; the pages carry plans out.
import type { PageWorkspace } from './shell-ui';
import { isInAppAccountUrl, readCount } from './shell-ui';
import { THEME_QUERY_PARAM } from './theme-sync';
import { matchLinkWorkspace } from './deeplink-router';
import { originOf, readJson, request, type Description, type HttpIo } from './link-resolver';

export const LINK_CODE_RE = /^[A-Za-z0-9_-]{1,64}$/;
export const ACCOUNT_PATH_RE = /^\/my(?:\/[A-Za-z0-9_-]{1,64}){0,3}\/?$/;
export const ACCOUNT_PATHS = Object.freeze({
  home: '/my',
  links: '/my/chat-links',
  settings: '/my/settings',
  notifications: '/my/notifications',
});
export const CHAT_PATH_RE = /^\/in\/([A-Za-z0-9_-]{1,64})(?:\/[A-Za-z0-9_/-]*)?$/;
export const VORN_PATH_RE = /^\/vorn\/([A-Za-z0-9_-]{1,64})\/?$/;
export const GO_CHATS_RE = /^\/go\/chats(?:\/.*)?$/;
export const CHAT_LOGIN_RE = /^\/(?:chat\/login|public\/chat-login)\/?$/;

// First-party host names and allowed origins.
export interface TrustContext {
  hosts: readonly string[];
  origins: ReadonlySet<string> | readonly string[];
}

export type FrameUrlPlan =
  | { kind: 'external'; url: string }
  | { kind: 'chat'; linkCode: string; conversationId: string | null }
  | { kind: 'chats'; linkCode: string | null }
  | { kind: 'find'; linkCode: string | null }
  | { kind: 'my'; path: string }
  | { kind: 'vorn'; conversationCode: string };

export type DeepLinkAction = 'offer' | 'add' | 'choose' | 'switch' | 'load' | 'wait' | 'inFrame' | 'none';

export interface DeepLinkPlan {
  action: DeepLinkAction;
  id: string | null;
  linkCode: string;
  conversationId: string | null;
  // "choose": the saved links the user chooses among, by id.
  choices?: string[];
}

export function safeLinkCode(value: unknown): string {
  return typeof value === 'string' && LINK_CODE_RE.test(value) ? value : '';
}

export function safeAccountPath(value: unknown): string {
  if (typeof value !== 'string' || !ACCOUNT_PATH_RE.test(value)) return '';
  return value.length > 1 && value.endsWith('/') ? value.slice(0, -1) : value;
}

const lastActive = (ws: PageWorkspace) => readCount(ws.lastActiveAt);

export function pickHomeWorkspace<T extends PageWorkspace>(
  list: readonly (T | null | undefined)[],
  activeId: unknown,
  preferredCode: unknown,
): T | null {
  const saved = (Array.isArray(list) ? list : []).filter((ws): ws is T => !!ws);
  if (saved.length === 0) return null;
  const code = safeLinkCode(preferredCode);
  const preferred = code ? saved.find((ws) => ws.linkCode === code) : undefined;
  if (preferred) return preferred;
  const active = activeId != null ? saved.find((ws) => ws.id === activeId) : undefined;
  if (active) return active;
  let home = saved[0];
  for (const ws of saved) if (lastActive(ws) > lastActive(home)) home = ws;
  return home;
}

export function accountUrl(base: unknown, path?: unknown, themeMode?: unknown): string | null {
  const p = safeAccountPath(path == null ? ACCOUNT_PATHS.home : path);
  if (!p || typeof base !== 'string' || !base) return null;
  let url: URL;
  try {
    url = new URL(p, base);
  } catch {
    return null;
  }
  if (!isInAppAccountUrl(url.href, base)) return null;
  if (typeof themeMode === 'string' && themeMode) url.searchParams.set(THEME_QUERY_PARAM, themeMode);
  url.searchParams.set('app', '1');
  return url.href;
}

const hasOrigin = (origins: TrustContext['origins'], origin: string) =>
  origins instanceof Set ? origins.has(origin) : Array.isArray(origins) && origins.includes(origin);

export function trustedOrigin(url: URL, ctx: TrustContext): boolean {
  if (hasOrigin(ctx.origins, url.origin)) return true;
  return url.protocol === 'https:' && Array.isArray(ctx.hosts) && ctx.hosts.includes(url.hostname);
}

const queryCode = (url: URL, name: string) => safeLinkCode(url.searchParams.get(name)) || null;

export function planFrameUrl(value: unknown, ctx: TrustContext): FrameUrlPlan | null {
  if (typeof value !== 'string') return null;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return null;
  }
  if (url.protocol === 'mailto:' || url.protocol === 'tel:') return { kind: 'external', url: url.href };
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  if (!trustedOrigin(url, ctx)) return { kind: 'external', url: url.href };

  const chat = CHAT_PATH_RE.exec(url.pathname);
  if (chat) {
    // The first of the two names that is present decides; an invalid one
    // gives no conversation rather than falling through to the other.
    const q = url.searchParams;
    const conversation = q.has('conv') ? q.get('conv') : q.get('conversationId');
    return { kind: 'chat', linkCode: chat[1], conversationId: safeLinkCode(conversation) || null };
  }
  if (GO_CHATS_RE.test(url.pathname)) return { kind: 'chats', linkCode: queryCode(url, 'chatLinkCode') };
  if (CHAT_LOGIN_RE.test(url.pathname)) return { kind: 'find', linkCode: queryCode(url, 'chatLinkCode') };
  const account = safeAccountPath(url.pathname);
  if (account) return { kind: 'my', path: account };
  const vorn = VORN_PATH_RE.exec(url.pathname);
  if (vorn) return { kind: 'vorn', conversationCode: vorn[1] };
  return { kind: 'external', url: url.href };
}

export interface DeepLinkInput<T extends PageWorkspace = PageWorkspace> {
  workspaces: readonly (T | null | undefined)[];
  activeId: string | null | undefined;
  linkCode: string;
  conversationId?: string | null;
  frameReady: boolean;
  frameOnAccount: boolean;
  fromFrame: boolean;
  // The service the link names, and each workspace's service: of two saved
  // links with one code, the one on the link's own service is meant. A link
  // the frame points to names its service exactly unless `exact` says
  // otherwise (`matchLinkWorkspace`).
  origin?: string;
  originOf?: (ws: T) => string;
  exact?: boolean;
}

export function planDeepLink<T extends PageWorkspace>(input: DeepLinkInput<T>): DeepLinkPlan {
  const { linkCode } = input;
  const conversationId = input.conversationId ?? null;
  const match = matchLinkWorkspace(input.workspaces, linkCode, input.origin, input.originOf, input.exact ?? input.fromFrame);
  if (match.kind === 'none') return { action: input.fromFrame ? 'add' : 'offer', id: null, linkCode, conversationId };
  if (match.kind === 'choose') {
    return { action: 'choose', id: null, linkCode, conversationId, choices: match.choices.map((w) => w.id) };
  }
  const ws = match.ws;
  const plan = (action: DeepLinkAction): DeepLinkPlan => ({ action, id: ws.id, linkCode, conversationId });
  if (ws.id !== input.activeId) return plan('switch');
  if (input.frameOnAccount) return plan('load');
  if (!input.frameReady) return plan('wait');
  return plan(conversationId ? 'inFrame' : 'none');
}

// Find my chats: the chat links that an e-mail address or handle belongs to,
// looked up on the service, and the wording of the answer. Every look-up
// resolves to a status; nothing throws.

export const FIND_MY_LINKS_PATH = '/api/v1/chat-users/find-my-links';
export const IDENTIFIER_MAX = 254;

export interface FoundChat {
  linkCode: string;
  name: string;
}

export type FindResult =
  | { status: 'invalid' }
  | { status: 'network' }
  | { status: 'none'; message: string }
  | { status: 'server-error'; message?: string }
  | { status: 'found'; links: FoundChat[] };

// The typed identifier: trimmed, at most 254 code points, no white space
// inside, one leading "@" removed; empty when unusable.
export function normalizeIdentifier(value: unknown): string {
  if (typeof value !== 'string') return '';
  const text = value.trim();
  if (!text || [...text].length > IDENTIFIER_MAX || /\s/.test(text)) return '';
  return text.startsWith('@') ? text.slice(1) : text;
}

const noneFor = (identifier: string) => ({ status: 'none' as const, message: 'No chats found for ' + identifier + '.' });

export async function findMyLinks(baseUrl: unknown, typed: unknown, io: HttpIo): Promise<FindResult> {
  const identifier = normalizeIdentifier(typed);
  if (!identifier) return { status: 'invalid' };
  const origin = originOf(baseUrl);
  if (!origin) return { status: 'network' };
  const response = await request(io, origin + FIND_MY_LINKS_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ identifier }),
  });
  if (!response) return { status: 'network' };
  const body = await readJson(response);
  if (response.status === 400 || response.status === 404) {
    const message = (body as { message?: unknown } | null)?.message;
    return typeof message === 'string' && message ? { status: 'none', message } : noneFor(identifier);
  }
  if (response.status === 429) {
    return { status: 'server-error', message: 'Too many tries. Wait a minute and try again.' };
  }
  if (!response.ok) return { status: 'server-error' };

  const data = (body as { data?: unknown } | null)?.data;
  const rows: unknown[] = Array.isArray(body) ? body : Array.isArray(data) ? data : [];
  const links: FoundChat[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    const r = (row && typeof row === 'object' ? row : {}) as { code?: unknown; name?: unknown };
    const code = safeLinkCode(r.code);
    if (!code || seen.has(code)) continue;
    seen.add(code);
    const name = typeof r.name === 'string' ? r.name.trim() : '';
    links.push({ linkCode: code, name: name || code });
  }
  return links.length ? { status: 'found', links } : noneFor(identifier);
}

export function describeFind(result: FindResult | null | undefined): Description {
  switch (result?.status) {
    case 'found': {
      const n = result.links.length;
      return { tone: 'success', text: n === 1 ? 'Found 1 chat link' : 'Found ' + n + ' chat links' };
    }
    case 'none':
      return { tone: 'warning', text: result.message || 'No chats found.' };
    case 'invalid':
      return { tone: 'danger', text: 'Type the email or handle you joined with.' };
    case 'network':
      return { tone: 'danger', text: "Can't reach Tarnivelle. Check your connection and try again." };
    default:
      return {
        tone: 'danger',
        text: (result as { message?: string } | null)?.message || 'Something went wrong. Try again in a moment.',
      };
  }
}
