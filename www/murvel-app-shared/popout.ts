// Planning of conversation pop-out windows (from the chat's "openWindow") and
// of the pop-out page's own request and frame address.
import { safeLinkCode, planFrameUrl, type TrustContext } from './chat-home';
import { defaultBaseUrl, UNIVERSAL_LINK_HOSTS, URL_PATHS } from './constants';
import { originOf } from './link-resolver';
import type { PageWorkspace } from './shell-ui';
import { normalizeThemeMode, THEME_QUERY_PARAM } from './theme-sync';

export const OBJECT_ID_RE = /^[a-f0-9]{24}$/i;

export const POPOUT_SIZE = Object.freeze({
  width: 520,
  height: 760,
  minWidth: 360,
  minHeight: 480,
  maxWidth: 1400,
  maxHeight: 1400,
});

export interface PopOutPlan {
  linkCode: string;
  conversationId: string;
  threadId: string | null;
  width: number;
  height: number;
}

// What the native side is asked to open: a plan and the saved workspace it
// belongs to.
export type PopOutOpen = PopOutPlan & { workspaceId: string };

type PopOutWorkspace = { id?: string; linkCode: string; baseUrl?: string | null };

// Where a chat's pop-out opens. The chat that asked shows the workspace
// `shown`, and its page is on `origin`. The address must name a link of that
// chat's own service: it is on `origin`, or on one of the service's
// universal link hosts while the chat is on the default base (the service
// those hosts stand for). The pop-out is then for the saved workspace with
// the plan's code on that service, the chat's own first. An address on any
// other service, or a code no workspace of the chat's service has, opens
// nothing (null): a chat never opens the window of another service's
// workspace, whatever code it names.
export function popOutOnWorkspace(
  plan: PopOutPlan,
  url: unknown,
  shown: PopOutWorkspace | null | undefined,
  origin: string | null | undefined,
  workspaces: readonly (PopOutWorkspace | null | undefined)[],
  defaultBase: string = defaultBaseUrl(),
): PopOutOpen | null {
  if (!shown?.id || !origin || typeof url !== 'string') return null;
  let address: URL;
  try {
    address = new URL(url);
  } catch {
    return null;
  }
  const defaultOrigin = originOf(defaultBase);
  const serviceOf = (ws: PopOutWorkspace) => originOf(ws.baseUrl) ?? defaultOrigin;
  const service = serviceOf(shown);
  const universal =
    address.protocol === 'https:' &&
    address.port === '' &&
    UNIVERSAL_LINK_HOSTS.some((h) => h.toLowerCase() === address.hostname) &&
    service === defaultOrigin;
  if (service !== origin || (address.origin !== origin && !universal)) return null;
  const ws = [shown, ...workspaces].find((w) => !!w?.id && w.linkCode === plan.linkCode && serviceOf(w) === service);
  return ws?.id ? { ...plan, workspaceId: ws.id } : null;
}

export interface PopoutRequest {
  linkCode: string;
  conversationId: string;
  threadId: string | null;
  // The saved workspace the conversation belongs to, when the address names
  // it: two workspaces may share a link code on different services.
  workspaceId?: string | null;
}

// A size read as a number, bounded and rounded (halves up); the default when
// missing or not a number. null and "" read as 0, so they give the minimum.
export function clampSize(value: unknown, fallback: number, min: number, max: number): number {
  if (value === undefined) return fallback;
  const n = Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.round(Math.min(max, Math.max(min, n)));
}

const objectId = (value: string | null) => (value !== null && OBJECT_ID_RE.test(value) ? value.toLowerCase() : null);

export function planPopOut(payload: unknown, ctx: TrustContext): PopOutPlan | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { url?: unknown; width?: unknown; height?: unknown };
  const plan = planFrameUrl(p.url, ctx);
  if (!plan || plan.kind !== 'chat') return null;
  const query = new URL(p.url as string).searchParams;
  const conversationId = objectId(query.get('conv'));
  if (!conversationId) return null;
  return {
    linkCode: plan.linkCode,
    conversationId,
    threadId: objectId(query.get('thread')),
    width: clampSize(p.width, POPOUT_SIZE.width, POPOUT_SIZE.minWidth, POPOUT_SIZE.maxWidth),
    height: clampSize(p.height, POPOUT_SIZE.height, POPOUT_SIZE.minHeight, POPOUT_SIZE.maxHeight),
  };
}

export function parsePopoutRequest(query: unknown): PopoutRequest | null {
  if (typeof query !== 'string') return null;
  const q = new URLSearchParams(query);
  const linkCode = safeLinkCode(q.get('link'));
  const conversationId = objectId(q.get('conv'));
  if (!linkCode || !conversationId) return null;
  return { linkCode, conversationId, threadId: objectId(q.get('thread')), workspaceId: safeLinkCode(q.get('ws')) || null };
}

export function buildPopoutUrl(base: string, request: PopoutRequest, themeMode: unknown, signature: string | null): string {
  const q = new URLSearchParams();
  q.set(THEME_QUERY_PARAM, normalizeThemeMode(themeMode));
  q.set('app', '1');
  q.set('conv', request.conversationId);
  if (request.threadId) q.set('thread', request.threadId);
  if (signature) q.set('_app_sig', signature);
  return `${base.replace(/\/+$/, '')}${URL_PATHS.appEmbedChat(request.linkCode)}?${q}`;
}

export function isOwnLogin(payload: unknown, request: PopoutRequest | null | undefined): boolean {
  if (typeof payload !== 'object' || payload === null || !request) return false;
  const code = (payload as { linkCode?: unknown }).linkCode;
  return typeof code === 'string' && code === request.linkCode;
}

// The workspace a pop-out's sign-out request names: by its id, since two
// saved links may share a link code; the code must be that workspace's too.
export function resolveSignOutTarget<T extends PageWorkspace>(
  note: unknown,
  list: readonly (T | null | undefined)[] | null | undefined,
): T | null {
  const fields = typeof note === 'object' && note !== null ? (note as { id?: unknown; linkCode?: unknown }) : {};
  const code = safeLinkCode(fields.linkCode);
  const id = fields.id;
  if (!code || typeof id !== 'string' || !id || !Array.isArray(list)) return null;
  return list.find((ws): ws is T => !!ws && ws.id === id && ws.linkCode === code) ?? null;
}
