// Session rules of the pages: when a workspace's access token is due for
// renewal, the refresh request, one renewal at a time per workspace, and
// revocation on the service. The network, the clock and the timers come in
// as arguments; the page binds the rules to its list and native commands.

import { TOKEN_REFRESH_THRESHOLD, URL_PATHS } from './constants';

export const ASSUMED_LIFETIME_MS = 3_600_000;
export const REFRESH_TIMEOUT_MS = 10_000;
export const REFRESH_TRIES = 2;

export type RenewOutcome = 'ok' | 'later' | 'dead';

export interface SessionRecord {
  id: string;
  accessToken?: string | null;
  refreshToken?: string | null;
  tokenExpiresAt?: number | null;
  tokenIssuedAt?: number | null;
  userId?: string | null;
  username?: string | null;
}

export interface RefreshAnswer {
  accessToken?: unknown;
  refreshToken?: unknown;
  expireInSeconds?: unknown;
}

type FetchFn = (url: string, init: Record<string, unknown>) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

export interface NetDeps {
  fetch: FetchFn;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export function defaultNetDeps(): NetDeps {
  return {
    fetch: (url, init) => globalThis.fetch(url, init as RequestInit),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

export class RefreshError extends Error {
  status?: number;
  constructor(message: string, status?: number) {
    super(message);
    if (status !== undefined) this.status = status;
  }
}

function present(ms: number | null | undefined): ms is number {
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0;
}

export function jwtExpiresAt(token: unknown): number | null {
  if (typeof token !== 'string') return null;
  try {
    const part = token.split('.')[1];
    if (!part) return null;
    let b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const claims = JSON.parse(atob(b64)) as { exp?: unknown };
    return typeof claims?.exp === 'number' && claims.exp > 0 ? claims.exp * 1000 : null;
  } catch {
    return null;
  }
}

export function sessionExpiresAt(ws: SessionRecord | null | undefined): number | null {
  if (!ws) return null;
  if (present(ws.tokenExpiresAt)) return ws.tokenExpiresAt;
  return jwtExpiresAt(ws.accessToken);
}

export function shouldRefresh(ws: SessionRecord | null | undefined, now: number): boolean {
  if (!ws || !ws.refreshToken) return false;
  const expires = sessionExpiresAt(ws);
  if (expires === null) return false;
  const issued = present(ws.tokenIssuedAt) ? ws.tokenIssuedAt : expires - ASSUMED_LIFETIME_MS;
  return now >= issued + TOKEN_REFRESH_THRESHOLD * (expires - issued);
}

export function secondsLeft(ws: SessionRecord | null | undefined, now: number): number | null {
  const expires = sessionExpiresAt(ws);
  if (expires === null) return null;
  return Math.max(0, Math.floor((expires - now) / 1000));
}

export function isDeadRefresh(error: unknown): boolean {
  const status = (error as { status?: unknown } | null)?.status;
  return status === 400 || status === 401;
}

async function refreshOnce(url: string, token: string, deps: NetDeps): Promise<RefreshAnswer> {
  const controller = new AbortController();
  const timer = deps.setTimeout(() => controller.abort(), REFRESH_TIMEOUT_MS);
  try {
    const response = await deps.fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken: token }),
      signal: controller.signal,
      cache: 'no-store',
    });
    if (!response.ok) throw new RefreshError(`Token refresh failed: ${response.status}`, response.status);
    const text = await response.text();
    try {
      return JSON.parse(text) as RefreshAnswer;
    } catch {
      throw Object.assign(new RefreshError('Token refresh answer is not JSON'), { final: true });
    }
  } finally {
    deps.clearTimeout(timer);
  }
}

function pause(ms: number, deps: NetDeps): Promise<void> {
  return new Promise((resolve) => deps.setTimeout(resolve, ms));
}

// The refresh request: at most `retries` tries, 1 s times the attempt number
// apart, none after a 400 or 401 or a body that is not JSON.
export async function refreshToken(
  base: string,
  token: string,
  retries: number = REFRESH_TRIES,
  deps: NetDeps = defaultNetDeps(),
): Promise<RefreshAnswer> {
  const url = base.replace(/\/+$/, '') + URL_PATHS.refreshToken;
  for (let attempt = 1; ; attempt++) {
    try {
      return await refreshOnce(url, token, deps);
    } catch (e) {
      if (attempt >= retries || isDeadRefresh(e) || (e as { final?: boolean }).final) throw e;
      await pause(1000 * attempt, deps);
    }
  }
}

export function singleFlight<T>(map: Map<string, Promise<T>>, key: string, fn: () => Promise<T>): Promise<T> {
  const running = map.get(key);
  if (running) return running;
  const started = (async () => fn())();
  const settled = started.finally(() => {
    if (map.get(key) === settled) map.delete(key);
  });
  map.set(key, settled);
  return settled;
}

export interface RenewBindings<W extends SessionRecord> {
  current(id: string): W | null | undefined;
  baseUrl(ws: W): string;
  persist(live: W, answer: RefreshAnswer): Promise<unknown> | unknown;
  clear(live: W): Promise<unknown> | unknown;
}

// One renewal. After every wait the live record is looked up again and used
// only while its refresh token is still the one that was spent, so a log-out,
// a new sign-in or another window's rotation meanwhile is never undone.
export async function renewSession<W extends SessionRecord>(
  ws: W,
  bindings: RenewBindings<W>,
  deps: NetDeps = defaultNetDeps(),
): Promise<RenewOutcome> {
  const spent = ws.refreshToken;
  if (!spent) return 'dead';
  const stillSpent = () => {
    const live = bindings.current(ws.id);
    return live && live.refreshToken === spent ? live : null;
  };
  let answer: RefreshAnswer;
  try {
    answer = await refreshToken(bindings.baseUrl(ws), spent, REFRESH_TRIES, deps);
  } catch (e) {
    if (!isDeadRefresh(e)) return 'later';
    const live = stillSpent();
    if (!live) return 'later';
    try {
      await bindings.clear(live);
    } catch {
      // The page's copy is cleared even when the store is not.
    }
    return 'dead';
  }
  const live = stillSpent();
  if (!answer || typeof answer !== 'object' || !answer.accessToken || !live) return 'later';
  try {
    await bindings.persist(live, answer);
    return 'ok';
  } catch {
    return 'later';
  }
}

// Ends a session on the service; fire and forget, every failure ignored.
export function revokeChatUserToken(base: unknown, accessToken: unknown, fetchFn?: FetchFn): void {
  if (typeof base !== 'string' || !base || typeof accessToken !== 'string' || !accessToken) return;
  try {
    const f = fetchFn ?? defaultNetDeps().fetch;
    void f(base.replace(/\/+$/, '') + URL_PATHS.chatUserLogout, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${accessToken}` },
      keepalive: true,
    }).catch(() => {});
  } catch {
    // Revocation never reports anything.
  }
}
