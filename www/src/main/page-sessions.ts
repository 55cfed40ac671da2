// The main page's side of sessions: its copy of every workspace's tokens,
// renewal bound to that copy and to `update_workspace_tokens`, the periodic
// refresh loop and the answer to the frame's "requestTokenRefresh".
import { originOf, wholeSeconds } from '../../murvel-app-shared/bridge-args';
import {
  renewSession,
  secondsLeft,
  sessionExpiresAt,
  shouldRefresh,
  singleFlight,
  type NetDeps,
  type RefreshAnswer,
  type RenewBindings,
  type RenewOutcome,
  type SessionRecord,
} from '../../murvel-app-shared/token-manager';
import { immediate, type Background } from './background';

export interface PageWorkspace extends SessionRecord {
  linkCode: string;
  baseUrl?: string | null;
  name?: string | null;
  localName?: string | null;
  unreadCount?: number;
  failureCount?: number;
  [key: string]: unknown;
}

// The page's live list; the page replaces entries and `activeId` in place.
export interface PageState {
  workspaces: PageWorkspace[];
  activeId: string | null;
}

export interface TokenUpdate {
  id: string;
  accessToken: string | null;
  refreshToken: string | null;
  expireInSeconds: number | null;
}
export type StatusState = 'ok' | 'busy' | 'down' | 'idle';

export interface SessionHooks {
  // Runs the hand-over to the frame again (after the loop renewed the active workspace).
  handOver(): void;
  setStatus(text: string, state: StatusState): void;
  displayName(ws: PageWorkspace): string;
  devLog(...args: unknown[]): void;
}

export interface SessionDeps {
  state: PageState;
  updateWorkspaceTokens(args: TokenUpdate): Promise<unknown>;
  defaultBase: string;
  now(): number;
  random(): number;
  net: NetDeps;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  hooks: SessionHooks;
  // The loop's renewals of workspaces not on screen are background work.
  background?: Background;
}

export interface SessionPayload {
  accessToken: string | null;
  refreshToken?: string | null;
  expireInSeconds?: number | null;
  userId?: string | null;
  username?: string | null;
}

export type TokenRefreshResult = ({ ok: true } & SessionPayload) | { ok: false; dead: boolean };

export const EXPIRY_MARGIN_MS = 5_000;
export const LOOP_PERIOD_MS = 60_000;
export const LOOP_JITTER_MS = 15_000;
export const RECONNECT_NOTICE_FAILURES = 3;

const NULL_TOKENS = { accessToken: null, refreshToken: null, expireInSeconds: null };

export function createPageSessions(deps: SessionDeps) {
  const { state, hooks } = deps;
  const background = deps.background ?? immediate;
  const flights = new Map<string, Promise<RenewOutcome>>();
  let loop: unknown = null;

  const current = (id: string) => state.workspaces.find((w) => w.id === id) ?? null;
  const active = () => (state.activeId ? current(state.activeId) : null);
  const wsBase = (ws: PageWorkspace | null | undefined) => originOf(ws?.baseUrl) || originOf(deps.defaultBase);

  function clearSession(ws: PageWorkspace): void {
    ws.accessToken = null;
    ws.refreshToken = null;
    ws.tokenExpiresAt = null;
    ws.tokenIssuedAt = null;
    ws.userId = null;
    ws.username = null;
  }

  function sessionPayload(ws: PageWorkspace | null | undefined): SessionPayload {
    if (!ws?.accessToken) return { accessToken: null };
    return {
      accessToken: ws.accessToken,
      refreshToken: ws.refreshToken || null,
      expireInSeconds: secondsLeft(ws, deps.now()),
      userId: ws.userId || null,
      username: ws.username || null,
    };
  }

  // The answer is normalised before the command: a refused call would drop a
  // rotated refresh token that the service will never accept again.
  async function persist(live: PageWorkspace, answer: RefreshAnswer): Promise<void> {
    const accessToken = answer.accessToken;
    if (typeof accessToken !== 'string' || accessToken === '') throw new Error('no access token');
    const refreshToken = typeof answer.refreshToken === 'string' && answer.refreshToken !== '' ? answer.refreshToken : null;
    const expireInSeconds = wholeSeconds(answer.expireInSeconds);
    await deps.updateWorkspaceTokens({ id: live.id, accessToken, refreshToken, expireInSeconds });
    live.failureCount = 0;
    live.accessToken = accessToken;
    if (refreshToken) live.refreshToken = refreshToken;
    if (expireInSeconds !== null) {
      const now = deps.now();
      live.tokenIssuedAt = now;
      live.tokenExpiresAt = now + expireInSeconds * 1000;
    }
  }

  async function clear(live: PageWorkspace): Promise<void> {
    clearSession(live);
    await deps.updateWorkspaceTokens({ id: live.id, ...NULL_TOKENS });
  }

  const bindings: RenewBindings<PageWorkspace> = { current, baseUrl: wsBase, persist, clear };

  function renew(ws: PageWorkspace): Promise<RenewOutcome> {
    return singleFlight(flights, ws.id, () => renewSession<PageWorkspace>(ws, bindings, deps.net));
  }

  function isTokenExpired(ws: PageWorkspace | null | undefined): boolean {
    const expires = sessionExpiresAt(ws);
    return expires !== null && deps.now() >= expires - EXPIRY_MARGIN_MS;
  }

  // A renewal that waited its turn looks the workspace up again: it may
  // have been renewed, signed out or removed meanwhile.
  function renewIfStillDue(id: string): Promise<RenewOutcome | null> {
    const live = current(id);
    if (!live?.refreshToken || !shouldRefresh(live, deps.now())) return Promise.resolve(null);
    return renew(live);
  }

  // The active workspace renews at once; the others take their turn in the
  // background queue, so that a long list coming due together never holds
  // up the chat's own requests.
  async function tick(): Promise<void> {
    const due = state.workspaces.filter((w) => w.refreshToken && shouldRefresh(w, deps.now()));
    await Promise.all(
      due.map(async (ws) => {
        const outcome = state.activeId === ws.id ? await renew(ws) : await background.run(() => renewIfStillDue(ws.id));
        if (outcome === null) return;
        const isActive = state.activeId === ws.id;
        if (outcome === 'ok') {
          if (isActive) hooks.handOver();
        } else if (outcome === 'later') {
          const live = current(ws.id) ?? ws;
          live.failureCount = (live.failureCount ?? 0) + 1;
          hooks.devLog('[TokenRefresh]', live.linkCode, 'failures:', live.failureCount);
          if (live.failureCount >= RECONNECT_NOTICE_FAILURES && state.activeId === live.id) {
            hooks.setStatus(`${hooks.displayName(live)} — reconnecting…`, 'busy');
          }
        }
      }),
    );
  }

  function startTokenRefreshLoop(): void {
    if (loop !== null) deps.clearInterval(loop);
    const period = LOOP_PERIOD_MS + Math.floor(deps.random() * LOOP_JITTER_MS);
    loop = deps.setInterval(() => void tick(), period);
  }

  async function requestTokenRefresh(): Promise<TokenRefreshResult> {
    const ws = active();
    if (!ws || !ws.refreshToken) return { ok: false, dead: true };
    const id = ws.id;
    const outcome = await renew(ws);
    if (state.activeId !== id) return { ok: false, dead: false };
    if (outcome === 'ok') return { ok: true, ...sessionPayload(active()) };
    return { ok: false, dead: outcome === 'dead' };
  }

  return {
    current,
    active,
    wsBase,
    clearSession,
    sessionPayload,
    renew,
    isTokenExpired,
    tick,
    startTokenRefreshLoop,
    requestTokenRefresh,
  };
}

export type PageSessions = ReturnType<typeof createPageSessions>;
