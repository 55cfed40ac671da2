// Chat-link input: what the user typed or pasted (a bare code, a path, a full
// link, a link on an owner's own domain, a deep link) turned into a link code
// on a service origin, looked up on that service, and worded for the line
// under the input. Every look-up resolves to a status; nothing throws.

import { BASE_URLS, SERVICE_DOMAIN, UNIVERSAL_LINK_HOSTS } from './constants';

export const CODE_RE = /^[A-Za-z0-9_-]{4,64}$/;
// The code must end where the code characters end: a longer run after "/in/"
// is no code at all, rather than its first 64 characters (another link).
export const IN_PATH_RE = /\/in\/(?:embed\/)?([A-Za-z0-9_-]{4,64})(?![A-Za-z0-9_-])/;
export const DEEPLINK_RE = /^murvel:\/\/(?:open|chat)\/([A-Za-z0-9_-]{4,64})/i;
export const SCHEME_RE = /^[a-z][a-z0-9+.-]*:\/\//i;
export const LOOKUP_TIMEOUT_MS = 8000;

export const linkInfoPath = (code: string): string =>
  '/api/v1/external/chat-links/' + encodeURIComponent(code) + '/info';

export type Tone = 'success' | 'warning' | 'danger';
export interface Description {
  tone: Tone;
  text: string;
}

export type ResolvedInput =
  | { ok: true; linkCode: string | null; baseUrl: string; host: string; customDomain: boolean }
  | { ok: false; error: 'empty' | 'invalid' };

export interface FoundLink {
  linkCode: string;
  baseUrl: string;
  host: string;
  customDomain: boolean;
  name: string;
  icon: string | null;
  memberCount: number | null;
}

export type LookupStatus =
  | 'found'
  | 'inactive'
  | 'not-found'
  | 'needs-code'
  | 'network'
  | 'server-error'
  | 'empty'
  | 'invalid';

export interface LookupResult {
  status: LookupStatus;
  host?: string;
  linkCode?: string | null;
  link?: FoundLink;
}

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;
export interface HttpIo {
  fetch: FetchLike;
  // An abort signal that fires after the given time; the default is the
  // platform's own time-out signal.
  timeout?: (ms: number) => AbortSignal | undefined;
}

export function originOf(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const origin = new URL(url).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}

export function hostOf(url: unknown): string {
  if (typeof url !== 'string') return '';
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

export function isFirstPartyHost(host: unknown, defaultBase: unknown): boolean {
  if (typeof host !== 'string' || !host) return false;
  const full = host.toLowerCase();
  const name = full.replace(/:\d*$/, '');
  const domain = SERVICE_DOMAIN.toLowerCase();
  if (UNIVERSAL_LINK_HOSTS.some((h) => h.toLowerCase() === name)) return true;
  if (domain && (name === domain || name.endsWith('.' + domain))) return true;
  const baseHost = hostOf(defaultBase).toLowerCase();
  return baseHost !== '' && (full === baseHost || name === baseHost);
}

const isLocalName = (name: string) => name === 'localhost' || name === '127.0.0.1';

// The URL is on the default base: its origin, or the other local name for
// the same loopback port.
function sameService(url: URL, base: string): boolean {
  if (url.origin === base) return true;
  const b = new URL(base);
  return isLocalName(url.hostname) && isLocalName(b.hostname) && url.protocol === b.protocol && url.port === b.port;
}

function defaultOrigin(defaultBase: unknown): string {
  return originOf(defaultBase) ?? (originOf(BASE_URLS.production) as string);
}

export function resolveLinkInput(text: unknown, defaultBase: unknown): ResolvedInput {
  if (typeof text !== 'string' || !text.trim()) return { ok: false, error: 'empty' };
  const typed = text.trim();
  const base = defaultOrigin(defaultBase);
  const onDefault = (linkCode: string): ResolvedInput => ({
    ok: true,
    linkCode,
    baseUrl: base,
    host: hostOf(base),
    customDomain: false,
  });

  const bare = typed.replace(/^\/?in\//i, '').replace(/\/+$/, '');
  if (CODE_RE.test(bare)) return onDefault(bare);
  const deep = DEEPLINK_RE.exec(typed);
  if (deep) return onDefault(deep[1]);

  let url: URL;
  try {
    url = new URL(SCHEME_RE.test(typed) ? typed : 'https://' + typed);
  } catch {
    return { ok: false, error: 'invalid' };
  }
  const local = isLocalName(url.hostname);
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && local)) return { ok: false, error: 'invalid' };
  if (!url.hostname.includes('.') && !local) return { ok: false, error: 'invalid' };

  const code = IN_PATH_RE.exec(url.pathname)?.[1] ?? null;
  // The default base itself, or a first-party host named without a port of
  // its own: the build's default base. A local or first-party host on
  // another port is another service, kept on its own origin.
  if (sameService(url, base) || (url.port === '' && isFirstPartyHost(url.hostname, base))) {
    return code ? onDefault(code) : { ok: false, error: 'invalid' };
  }
  return { ok: true, linkCode: code, baseUrl: url.origin, host: url.host, customDomain: true };
}

export function timeoutSignal(ms: number): AbortSignal | undefined {
  const timeout = (AbortSignal as unknown as { timeout?: (ms: number) => AbortSignal }).timeout;
  return typeof timeout === 'function' ? timeout.call(AbortSignal, ms) : undefined;
}

// GET or POST with no-store and the 8 s time-out; null when the request
// fails (also by time-out).
export async function request(io: HttpIo, url: string, init: RequestInit = {}): Promise<Response | null> {
  try {
    const signal = (io.timeout ?? timeoutSignal)(LOOKUP_TIMEOUT_MS);
    return await io.fetch(url, { ...init, cache: 'no-store', ...(signal ? { signal } : {}) });
  } catch {
    return null;
  }
}

// The body as JSON, or null when it is not JSON.
export async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.length > 0;

export async function lookupLink(resolved: ResolvedInput, io: HttpIo): Promise<LookupResult> {
  if (!resolved || !resolved.ok) return { status: (resolved && resolved.error) || 'invalid' };
  const { host, baseUrl } = resolved;
  let code = resolved.linkCode;
  if (!code) {
    const root = await request(io, baseUrl + '/', { redirect: 'follow' });
    if (!root) return { status: 'network', host };
    code = IN_PATH_RE.exec(root.url || '')?.[1] ?? null;
    if (!code) return { status: 'needs-code', host };
  }
  const response = await request(io, baseUrl + linkInfoPath(code));
  if (!response) return { status: 'network', host, linkCode: code };
  if (response.status === 404) return { status: 'not-found', host, linkCode: code };
  if (!response.ok) return { status: 'server-error', host, linkCode: code };

  const raw = await readJson(response);
  const body = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const link: FoundLink = {
    linkCode: nonEmpty(body.code) ? body.code : code,
    baseUrl,
    host,
    customDomain: resolved.customDomain,
    name: nonEmpty(body.name) ? body.name : code,
    icon: nonEmpty(body.icon) ? body.icon : null,
    memberCount: typeof body.memberCount === 'number' ? body.memberCount : null,
  };
  const state = typeof body.status === 'string' ? body.status.toUpperCase() : 'ACTIVE';
  return { status: state === 'ACTIVE' ? 'found' : 'inactive', host, linkCode: link.linkCode, link };
}

export function memberPart(count: number | null | undefined): string {
  if (typeof count !== 'number' || !(count > 0)) return '';
  return ' · ' + count + (count === 1 ? ' member' : ' members');
}

export function describeLookup(result: LookupResult | null | undefined): Description {
  const host = (result && result.host) || 'the server';
  const link = result?.link;
  switch (result?.status) {
    case 'found':
      return { tone: 'success', text: 'Found ' + (link?.name ?? '') + memberPart(link?.memberCount) };
    case 'inactive':
      return { tone: 'warning', text: (link?.name ?? '') + ' is switched off by its owner right now.' };
    case 'not-found':
      return {
        tone: 'danger',
        text: 'No chat link "' + (result.linkCode ?? '') + '" on ' + host + '. Check the code and try again.',
      };
    case 'needs-code':
      return {
        tone: 'warning',
        text: host + " doesn't open a chat link. Paste the full link — it ends in /in/your-code.",
      };
    case 'network':
      return { tone: 'danger', text: "Can't reach " + host + '. Check your connection or the address.' };
    case 'server-error':
      return { tone: 'danger', text: host + ' returned an error. Try again in a moment.' };
    case 'empty':
      return { tone: 'danger', text: 'Paste a chat link or type its code.' };
    default:
      return { tone: 'danger', text: "That doesn't look like a chat link or code." };
  }
}
