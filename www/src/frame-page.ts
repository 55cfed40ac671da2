// What the pop-out and mini-window pages share: the state panel, the theme
// they follow, the link check, the signed frame address, the hand-over on
// every frame load and serialised loads. Each page brings its own state
// table, handlers and load steps.
import { initialAllowedOrigins, originOf } from '../murvel-app-shared/bridge-args';
import {
  createBridgeRouter,
  handleGrantUpdate,
  handleRequestMediaPermissions,
  postRaw,
  postToFrame,
  readGrants,
  type BridgeHandler,
  type FrameLike,
  type MediaEnv,
  type StorageLike,
} from '../murvel-app-shared/bridge-router';
import { BRIDGE_METHODS, SHELL_TO_FRAME_METHODS } from '../murvel-app-shared/bridge-types';
import { APP_VERSION, BASE_URLS, defaultBaseUrl, platformFromUserAgent, URL_PATHS } from '../murvel-app-shared/constants';
import { ENV } from '../murvel-app-shared/env';
import {
  createFrameThemeQueue,
  startPageTheme,
  type ColorSchemeQuery,
  type EffectiveTheme,
  type PageTheme,
} from '../murvel-app-shared/theme-sync';

export const LINK_CHECK_TIMEOUT_MS = 8_000;

// Where the platform offers no colour-scheme query the desktop counts as light.
const NO_COLOR_SCHEME: ColorSchemeQuery = { matches: false, addEventListener() {}, removeEventListener() {} };

// One row of a page's state table.
export interface StateRow {
  spinner: boolean;
  title: string;
  text: string;
  retry: boolean;
  openFull?: boolean;
}

export interface StatePanel {
  panel: HTMLElement;
  spinner: HTMLElement;
  title: HTMLElement;
  text: HTMLElement;
  retry: HTMLElement;
  openFull?: HTMLElement | null;
  frame: HTMLIFrameElement;
}

// Shows one state and hides the frame; texts from outside go in as text.
export function showState(els: StatePanel, row: StateRow): void {
  els.panel.hidden = false;
  els.frame.hidden = true;
  els.spinner.hidden = !row.spinner;
  els.title.textContent = row.title;
  els.title.hidden = !row.title;
  els.text.textContent = row.text;
  els.retry.hidden = !row.retry;
  if (els.openFull) els.openFull.hidden = !row.openFull;
}

export function showFrame(els: StatePanel): void {
  els.panel.hidden = true;
  els.frame.hidden = false;
}

// The origin every message, the link check and the frame address use.
export function wsBase(ws: { baseUrl?: unknown } | null | undefined): string {
  return originOf(ws?.baseUrl) || originOf(defaultBaseUrl()) || originOf(BASE_URLS.production);
}

export interface PageSession {
  linkCode: string;
  baseUrl?: string | null;
  accessToken?: string | null;
  refreshToken?: string | null;
  userId?: string | null;
  username?: string | null;
}

export type FetchFn = (url: string, init: Record<string, unknown>) => Promise<{ ok: boolean; status: number }>;

export interface FramePageDeps {
  root: HTMLElement;
  frame: HTMLIFrameElement & FrameLike;
  pageOrigin: string;
  userAgent: string;
  storage: StorageLike | null;
  matchMedia: ((query: string) => ColorSchemeQuery) | null;
  fetch: FetchFn;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  addWindowListener(type: 'storage' | 'message', fn: (event: never) => void): void;
  setWindowTheme(theme: EffectiveTheme | null): Promise<unknown>;
  buildAppHeader(args: { linkCode: string; platform: string; version: string; secret: string }): Promise<unknown>;
  // "init" carries popOutWindow only for pages that handle "openWindow".
  initPayload: Record<string, unknown>;
  openExternal(url: string): Promise<unknown>;
  media?: MediaEnv;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Fire and forget: the pages use no answer of these commands.
export function ignore(p: Promise<unknown> | undefined): void {
  p?.catch(() => {});
}

export function createFramePage(deps: FramePageDeps) {
  const origins = initialAllowedOrigins(deps.pageOrigin, BASE_URLS, ENV.APP_ENV);
  // The workspace whose address the frame was last given: the hand-over and
  // every post use it, so a session never goes to another workspace's chat.
  let frameWs: PageSession | null = null;
  let generation = 0;
  let theme: PageTheme | null = null;

  const themeQueue = createFrameThemeQueue({
    post: (message) => {
      postRaw(deps.frame, wsBase(frameWs), message);
    },
  });

  // The shell theme: the stored mode at start, the desktop's preference while
  // it is "system", the frame's reports and other windows' changes.
  function initTheme(): void {
    let colorScheme: ColorSchemeQuery | null = null;
    try {
      colorScheme = deps.matchMedia ? deps.matchMedia('(prefers-color-scheme: dark)') : null;
    } catch {
      colorScheme = null;
    }
    theme = startPageTheme({
      document: { documentElement: deps.root },
      storage: deps.storage,
      colorScheme: colorScheme ?? NO_COLOR_SCHEME,
      setWindowTheme: deps.setWindowTheme,
      queue: themeQueue,
      storageEvents: {
        addEventListener: (_type, listener) => deps.addWindowListener('storage', listener as never),
        removeEventListener: () => {},
      },
    });
  }

  // GET /in/{code} on the workspace origin, bypassing the cache, 8 s at most.
  async function linkAnswers(base: string, linkCode: string): Promise<boolean> {
    const controller = new AbortController();
    const timer = deps.setTimeout(() => controller.abort(), LINK_CHECK_TIMEOUT_MS);
    try {
      const response = await deps.fetch(base + URL_PATHS.linkInfo(linkCode), {
        method: 'GET',
        cache: 'no-store',
        signal: controller.signal,
      });
      return response.status >= 200 && response.status <= 299;
    } catch {
      return false;
    } finally {
      deps.clearTimeout(timer);
    }
  }

  async function signature(linkCode: string): Promise<string | null> {
    const secret = ENV.MURVEL_APP_SECRET;
    if (!secret) return null;
    try {
      const sig = await deps.buildAppHeader({
        linkCode,
        platform: platformFromUserAgent(deps.userAgent),
        version: APP_VERSION,
        secret,
      });
      return typeof sig === 'string' && sig ? sig : null;
    } catch {
      return null;
    }
  }

  function setFrameAddress(url: string, ws: PageSession): void {
    themeQueue.markNotReady();
    frameWs = ws;
    deps.frame.src = url;
  }

  function blankFrame(): void {
    deps.frame.src = 'about:blank';
  }

  // The hand-over on every load of the frame; answers whether it ran.
  function handOver(onShown: () => void): boolean {
    const src = deps.frame.getAttribute('src');
    if (!src || src === 'about:blank' || !frameWs) return false;
    onShown();
    const target = wsBase(frameWs);
    postToFrame(deps.frame, target, SHELL_TO_FRAME_METHODS.INIT, { origin: deps.pageOrigin, ...deps.initPayload });
    if (frameWs.accessToken) {
      postToFrame(deps.frame, target, SHELL_TO_FRAME_METHODS.RESTORE_SESSION, {
        accessToken: frameWs.accessToken,
        refreshToken: frameWs.refreshToken || null,
        userId: frameWs.userId || null,
        username: frameWs.username || null,
      });
    }
    const grants = readGrants(deps.storage);
    if (grants) postToFrame(deps.frame, target, SHELL_TO_FRAME_METHODS.RESTORE_GRANTS, grants);
    themeQueue.markReady();
    return true;
  }

  // The handlers both pages share, under the page's own.
  function sharedHandlers(): Record<string, BridgeHandler> {
    return {
      [BRIDGE_METHODS.ON_THEME_LOADED]: (payload) => void theme?.handleThemeLoaded(payload),
      [BRIDGE_METHODS.OPEN_EXTERNAL]: (payload) => {
        const url = isObject(payload) ? payload.url : null;
        if (typeof url === 'string' && url) ignore(deps.openExternal(url));
      },
      [BRIDGE_METHODS.GRANT_UPDATE]: (payload) => handleGrantUpdate(payload, deps.storage),
      [BRIDGE_METHODS.REQUEST_MEDIA_PERMISSIONS]: (payload, parsed) =>
        handleRequestMediaPermissions(payload, parsed.callId, deps.frame, wsBase(frameWs), deps.media),
      [BRIDGE_METHODS.READY]: () => {},
    };
  }

  // Starts the theme, the frame-message router and the frame's load and
  // error handling; `onShown` runs when a load hands over, `onError` when the
  // frame reports an error.
  function start(handlers: Record<string, BridgeHandler>, onShown: () => void, onError: () => void): void {
    initTheme();
    const router = createBridgeRouter({
      allowedOrigins: origins,
      getActiveFrame: () => deps.frame,
      handlers: { ...sharedHandlers(), ...handlers },
      storage: deps.storage,
    });
    deps.addWindowListener('message', router as never);
    deps.frame.addEventListener('load', () => handOver(onShown));
    deps.frame.addEventListener('error', () => {
      themeQueue.markNotReady();
      onError();
    });
  }

  // Runs one load; a newer load overtakes it, and the older one stops at its
  // next check, so only the newest run ever sets the frame's address.
  function beginLoad(): () => boolean {
    const mine = ++generation;
    return () => mine === generation;
  }

  return {
    origins,
    themeQueue,
    get themeMode() {
      return theme?.mode() ?? 'system';
    },
    get frameWorkspace() {
      return frameWs;
    },
    frameOrigin: () => wsBase(frameWs),
    start,
    linkAnswers,
    signature,
    setFrameAddress,
    blankFrame,
    handOver,
    beginLoad,
  };
}

export type FramePage = ReturnType<typeof createFramePage>;
