// Deep links: which URLs to trust, repeats to drop, the route each URL names,
// and the plans of the two hand-offs that go through the chat frame (the
// calendar sign-in hand-back and joining a call). Pure rules; the main page
// carries the routes and plans out.

export const DEEPLINK_PROTOCOLS: readonly string[] = Object.freeze(['murvel:', 'tarnivelle:']);

export const CODE = /^[A-Za-z0-9_-]{1,64}$/;

export const CALENDAR_SYNC_TTL_MS = 5 * 60 * 1000;
export const CALENDAR_CONNECT_WINDOW_MS = 10 * 60 * 1000;
export const CALENDAR_HANDBACKS_PER_START = 3;
export const DEEPLINK_DEDUPE_MS = 3000;

const DEEPLINK_CALENDAR =
  /^tarnivelle:\/\/calendar-sync\/done\?(?:code=([A-Za-z0-9_-]{20,200})|error=([a-z_]{1,32}))$/;
const CALENDAR_MAX_LENGTH = 300;
const DEEPLINK_WIDGET = /^tarnivelle:\/\/widget\/([A-Za-z0-9_-]{1,64})(?:\/([A-Za-z0-9_-]{1,64}))?\/?$/;
const DEEPLINK_OPEN = /^murvel:\/\/open\/([A-Za-z0-9_-]+)$/;
const DEEPLINK_CHAT = /^murvel:\/\/chat\/([A-Za-z0-9_-]+)(?:\/([A-Za-z0-9_-]+))?$/;
const DEEPLINK_MY = /^murvel:\/\/my((?:\/[A-Za-z0-9_-]{1,64}){0,3})\/?$/;
const DEEPLINK_CHATS = /^murvel:\/\/chats\/?$/;
const DEEPLINK_VORN = /^murvel:\/\/vorn\/([A-Za-z0-9_-]{1,64})\/?(?:\?link=([A-Za-z0-9_-]{1,64}))?$/;
const DEEPLINK_TARNIVELLE = /^tarnivelle:\/\/in\/([A-Za-z0-9_-]{1,64})\/chat\/?(?:\?conv=([A-Za-z0-9_-]{1,64}))?$/;
const GO_CHATS_PATH = /^\/go\/chats(?:\/.*)?$/;
const MY_PATH = /^\/my((?:\/[A-Za-z0-9_-]{1,64}){0,3})\/?$/;
const VORN_APP_LINK = /^\/vorn\/([A-Za-z0-9_-]{1,64})$/;
const UNIVERSAL_LINK = /\/in\/([A-Za-z0-9_-]+)/;
const CALENDAR_START_PATH = '/api/v1/calendar-sync/start';

export type ChatRoute = { kind: 'chat'; linkCode: string; conversationId: string | null; fromWidget?: true };
export type VornRoute = { kind: 'vorn'; conversationCode: string; linkCode?: string };
export type CalendarRoute = { kind: 'calendarSync'; code: string } | { kind: 'calendarSync'; error: string };
export type DeepRoute =
  | ChatRoute
  | { kind: 'my'; path: string }
  | { kind: 'chats'; linkCode: string | null }
  | VornRoute
  | CalendarRoute;

export interface TrustContext {
  hosts: readonly string[];
  origins: ReadonlySet<string>;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

function codeOrNull(value: string | null | undefined): string | null {
  return typeof value === 'string' && CODE.test(value) ? value : null;
}

export function vornResult(conversationCode: string, linkCode?: string | null): VornRoute {
  const route: VornRoute = { kind: 'vorn', conversationCode };
  if (codeOrNull(linkCode)) route.linkCode = linkCode as string;
  return route;
}

export function parseCalendarSyncLink(url: unknown): CalendarRoute | null {
  if (typeof url !== 'string' || url.length > CALENDAR_MAX_LENGTH) return null;
  const m = DEEPLINK_CALENDAR.exec(url);
  if (!m) return null;
  return m[1] !== undefined ? { kind: 'calendarSync', code: m[1] } : { kind: 'calendarSync', error: m[2] };
}

export function parseWidgetLink(url: unknown): ChatRoute | null {
  if (typeof url !== 'string') return null;
  const m = DEEPLINK_WIDGET.exec(url);
  return m ? { kind: 'chat', linkCode: m[1], conversationId: m[2] ?? null, fromWidget: true } : null;
}

export function parseDeepLink(url: unknown): DeepRoute | null {
  if (typeof url !== 'string') return null;
  const calendar = parseCalendarSyncLink(url);
  if (calendar) return calendar;
  const widget = parseWidgetLink(url);
  if (widget) return widget;
  let m = DEEPLINK_OPEN.exec(url);
  if (m) return { kind: 'chat', linkCode: m[1], conversationId: null };
  if ((m = DEEPLINK_CHAT.exec(url))) return { kind: 'chat', linkCode: m[1], conversationId: m[2] ?? null };
  if ((m = DEEPLINK_MY.exec(url))) return { kind: 'my', path: '/my' + m[1] };
  if (DEEPLINK_CHATS.test(url)) return { kind: 'chats', linkCode: null };
  if ((m = DEEPLINK_VORN.exec(url))) return vornResult(m[1], m[2]);
  if ((m = DEEPLINK_TARNIVELLE.exec(url))) return { kind: 'chat', linkCode: m[1], conversationId: m[2] ?? null };
  if (url.slice(0, 'tarnivelle:'.length).toLowerCase() === 'tarnivelle:') return null;

  const parsed = parseUrl(url);
  if (!parsed) return null;
  const path = parsed.pathname;
  const query = parsed.searchParams;
  if (GO_CHATS_PATH.test(path)) return { kind: 'chats', linkCode: codeOrNull(query.get('chatLinkCode')) };
  if ((m = MY_PATH.exec(path))) return { kind: 'my', path: '/my' + m[1] };
  if ((m = VORN_APP_LINK.exec(path))) return vornResult(m[1], query.get('link'));
  // The conversation is held to the shape the scheme forms allow: it goes
  // into the chat's address and to the chat itself.
  if ((m = UNIVERSAL_LINK.exec(path))) return { kind: 'chat', linkCode: m[1], conversationId: codeOrNull(query.get('conv')) };
  return null;
}

// The service a deep link names. A link of the program's own schemes comes
// from outside (start arguments, a later launch, the desktop's handler) and
// carries no service, so it names one of the default service, as does an
// https link on one of the service's universal link hosts; any other https
// link names the service it is on.
export function deepLinkService(url: string, hosts: readonly string[], defaultOrigin: string): string {
  const parsed = parseUrl(url);
  if (!parsed || DEEPLINK_PROTOCOLS.includes(parsed.protocol) || hosts.includes(parsed.hostname)) return defaultOrigin;
  return parsed.origin;
}

// How a link by code finds the saved link it means. `service` is the
// service the link names and `serviceOf` tells each saved link's. The saved
// link with the code on that service is meant. A link that names its
// service exactly (`exact`: a link a chat points to, an https link of a
// service other than the default one) means nothing else: a code its
// service has no saved link for is a new link there. A link that names the
// default service only because it carries none (the program's own schemes,
// the service's link hosts) may mean a link of the service saved on another
// address, such as a custom domain, which the program cannot tell from
// another service by its address: the one saved link with the code
// elsewhere is meant, and of several the user chooses. Neither the list's
// order nor the workspace shown ever decides.
export type LinkMatch<T> = { kind: 'saved'; ws: T } | { kind: 'choose'; choices: T[] } | { kind: 'none' };

export function matchLinkWorkspace<T extends { linkCode?: string | null }>(
  workspaces: readonly (T | null | undefined)[],
  linkCode: string,
  service: string | null | undefined,
  serviceOf: ((ws: T) => string) | undefined,
  exact: boolean,
): LinkMatch<T> {
  const sameCode = (Array.isArray(workspaces) ? workspaces : []).filter((w): w is T => !!w && w.linkCode === linkCode);
  const onService = service && serviceOf ? sameCode.find((w) => serviceOf(w) === service) : undefined;
  if (onService) return { kind: 'saved', ws: onService };
  if (exact || sameCode.length === 0) return { kind: 'none' };
  if (sameCode.length === 1) return { kind: 'saved', ws: sameCode[0] };
  return { kind: 'choose', choices: sameCode };
}

export function isTrustedDeepLink(url: unknown, ctx: TrustContext): boolean {
  if (typeof url !== 'string') return false;
  const parsed = parseUrl(url);
  if (!parsed) return false;
  if (DEEPLINK_PROTOCOLS.includes(parsed.protocol)) return true;
  if (parsed.protocol !== 'https:') return false;
  return ctx.hosts.includes(parsed.hostname) || ctx.origins.has(parsed.origin);
}

// Tells whether a URL string is fresh: not accepted within the window before
// now. A refused repeat does not renew the remembered time, so a link that
// keeps arriving is let through again once per window.
export function createDeepLinkDeduper(
  windowMs: number = DEEPLINK_DEDUPE_MS,
  now: () => number = Date.now,
): (url: string) => boolean {
  const seen = new Map<string, number>();
  return (url) => {
    const t = now();
    for (const [key, at] of seen) if (t - at > windowMs) seen.delete(key);
    if (seen.has(url)) return false;
    seen.set(url, t);
    return true;
  };
}

export function isCalendarConnectUrl(url: unknown, ctx: TrustContext): boolean {
  if (typeof url !== 'string') return false;
  const parsed = parseUrl(url);
  if (!parsed || (parsed.protocol !== 'http:' && parsed.protocol !== 'https:')) return false;
  return parsed.pathname === CALENDAR_START_PATH && isTrustedDeepLink(url, ctx);
}

export interface CalendarConnectGate {
  markStarted(): void;
  isRecent(): boolean;
  take(): boolean;
  close(): void;
}

export function createCalendarConnectGate(
  windowMs: number = CALENDAR_CONNECT_WINDOW_MS,
  limit: number = CALENDAR_HANDBACKS_PER_START,
  now: () => number = Date.now,
): CalendarConnectGate {
  let startedAt = 0;
  let used = 0;
  const isRecent = () => startedAt > 0 && used < limit && now() - startedAt <= windowMs;
  return {
    markStarted() {
      startedAt = now();
      used = 0;
    },
    isRecent,
    take() {
      if (!isRecent()) return false;
      used += 1;
      return true;
    },
    close() {
      startedAt = 0;
      used = 0;
    },
  };
}

export type CalendarPlan =
  | { action: 'ignore' }
  | { action: 'drop' }
  | { action: 'queue' | 'forward'; backToChat: boolean };

export function planCalendarSync(ctx: {
  activeWorkspace: { accessToken?: unknown } | null | undefined;
  started: boolean;
  sessionReady: boolean;
  frameOnAccount: boolean;
}): CalendarPlan {
  if (!ctx.activeWorkspace || !ctx.activeWorkspace.accessToken) return { action: 'ignore' };
  if (!ctx.started) return { action: 'drop' };
  if (ctx.frameOnAccount) return { action: 'queue', backToChat: true };
  return { action: ctx.sessionReady ? 'forward' : 'queue', backToChat: false };
}

export type CalendarPayload = { code: string } | { error: string };

export function calendarSyncPayload(route: CalendarRoute): CalendarPayload {
  if ('code' in route && route.code) return { code: route.code };
  return { error: ('error' in route && route.error) || 'failed' };
}

export function isCalendarSyncFresh(pending: { at: number } | null | undefined, now: number): boolean {
  return !!pending && now - pending.at <= CALENDAR_SYNC_TTL_MS;
}

export type VornPlan =
  | { action: 'ignore'; reason: 'no-code' | 'bad-code' }
  | { action: 'add'; conversationCode: string; linkCode: string }
  | { action: 'choose'; conversationCode: string; linkCode: string; choices: string[] }
  | { action: 'queue-switch'; conversationCode: string; switchToId: string }
  | { action: 'forward' | 'queue' | 'landing'; conversationCode: string };

export function planVornRouting<T extends { id: string; linkCode: string }>(
  conversationCode: unknown,
  ctx: {
    workspaces: readonly T[];
    activeWorkspace: { id: string } | null | undefined;
    iframeReady: boolean;
    linkCode?: string | null;
    // The service the link names, each workspace's, and whether the link
    // names its service exactly (`matchLinkWorkspace`).
    service?: string | null;
    serviceOf?: (ws: T) => string;
    exact?: boolean;
  },
): VornPlan {
  if (!conversationCode || typeof conversationCode !== 'string') return { action: 'ignore', reason: 'no-code' };
  if (!CODE.test(conversationCode)) return { action: 'ignore', reason: 'bad-code' };
  const code = conversationCode;
  const here = (): VornPlan => ({ action: ctx.iframeReady ? 'forward' : 'queue', conversationCode: code });
  if (ctx.linkCode) {
    const match = matchLinkWorkspace(ctx.workspaces, ctx.linkCode, ctx.service, ctx.serviceOf, !!ctx.exact);
    if (match.kind === 'none') return { action: 'add', conversationCode: code, linkCode: ctx.linkCode };
    if (match.kind === 'choose') {
      return { action: 'choose', conversationCode: code, linkCode: ctx.linkCode, choices: match.choices.map((w) => w.id) };
    }
    const ws = match.ws;
    if (!ctx.activeWorkspace || ctx.activeWorkspace.id !== ws.id) {
      return { action: 'queue-switch', conversationCode: code, switchToId: ws.id };
    }
    return here();
  }
  if (!ctx.activeWorkspace) {
    const first = ctx.workspaces.find(Boolean);
    if (!first) return { action: 'landing', conversationCode: code };
    return { action: 'queue-switch', conversationCode: code, switchToId: first.id };
  }
  return here();
}

export function vornLandingUrl(base: unknown, conversationCode: unknown): string | null {
  if (typeof conversationCode !== 'string' || !CODE.test(conversationCode)) return null;
  if (typeof base !== 'string') return null;
  const parsed = parseUrl(base);
  if (!parsed) return null;
  const local = parsed.hostname === 'localhost' || parsed.hostname === '127.0.0.1';
  if (parsed.protocol !== 'https:' && !(parsed.protocol === 'http:' && local)) return null;
  return parsed.origin + '/vorn/' + conversationCode;
}
