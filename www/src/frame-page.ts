// What the pop-out and mini-window pages share: the state panel, the theme
// they follow, the link check, the signed frame address, the hand-over on
// every frame load and serialised loads. Each page brings its own state
// table, handlers and load steps.
import { initialAllowedOrigins, originOf, type LoginSuccessArgs } from '../murvel-app-shared/bridge-args';
import {
  blankLoadOfNewerAddress,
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
import { createFrameSlot } from '../murvel-app-shared/frame-slot';
import {
  createFrameThemeQueue,
  startPageTheme,
  type ColorSchemeQuery,
  type EffectiveTheme,
  type PageTheme,
} from '../murvel-app-shared/theme-sync';
import { createLastWaits } from '../murvel-app-shared/rate-limit';
import { isObject } from '../murvel-app-shared/shell-ui';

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
  frame: HTMLElement;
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
  id?: string;
  linkCode: string;
  baseUrl?: string | null;
  accessToken?: string | null;
  refreshToken?: string | null;
  userId?: string | null;
  username?: string | null;
}

export type FetchFn = (url: string, init: Record<string, unknown>) => Promise<{ ok: boolean; status: number }>;

// The native calls both pages make.
export interface FrameNative {
  buildAppHeader(args: { linkCode: string; platform: string; version: string; secret: string }): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
  setWindowTheme(theme: EffectiveTheme | null): Promise<unknown>;
}

export interface FramePageDeps {
  document: Document;
  // The ids of the state panel's parts: `<prefix>-state`, `btn-<prefix>-retry`, ….
  prefix: 'popout' | 'widget';
  pageOrigin: string;
  userAgent: string;
  storage: StorageLike | null;
  matchMedia: ((query: string) => ColorSchemeQuery) | null;
  fetch: FetchFn;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  addWindowListener(type: 'storage' | 'message', fn: (event: never) => void): void;
  native: FrameNative;
  // "init" carries popOutWindow only for pages that handle "openWindow".
  initPayload: Record<string, unknown>;
  media?: MediaEnv;
}

// What a page passes in of its own; the rest is the page's frame setup.
export type PageDeps<N> = Omit<FramePageDeps, 'prefix' | 'initPayload' | 'native'> & { native: N & FrameNative };

// Fire and forget: the pages use no answer of these commands.
export function ignore(p: Promise<unknown> | undefined): void {
  p?.catch(() => {});
}

// The frame's sign-ins, saved one at a time by `save`: a chat that signs in
// without end costs a save now and then, the last sign-in that came while
// one was saved being saved after it.
export function createSignInSaver(
  save: (signIn: LoginSuccessArgs & { id: string }) => Promise<unknown>,
): (signIn: LoginSuccessArgs & { id: string }) => void {
  const run = createLastWaits((signIn: LoginSuccessArgs & { id: string }) =>
    save(signIn).then(
      () => {},
      () => {},
    ),
  );
  return (signIn) => void run(signIn.id, signIn);
}

// The page's state panel and its table of states; only a frame load shows
// the chat. Any state but `loading` (the chat's address on its way) ends
// the page left in the frame.
export function createStateView<K extends string>(
  page: { els: StatePanel; letGo(): void },
  table: Record<K, (vars: { name: string }) => StateRow>,
  name: () => string,
  loading: NoInfer<K>,
) {
  const { els } = page;
  let state: K | 'chat' | 'opening' = 'opening';
  return {
    show(next: K): void {
      state = next;
      if (next !== loading) page.letGo();
      showState(els, table[next]({ name: name() }));
    },
    chat(): void {
      state = 'chat';
      showFrame(els);
    },
    get state() {
      return state;
    },
  };
}

export function createFramePage(deps: FramePageDeps) {
  const doc = deps.document;
  const el = (id: string) => doc.getElementById(id) as HTMLElement;
  // Every address gets a frame element of its own (see frame-slot).
  const slot = createFrameSlot(el('chat-frame') as HTMLIFrameElement, (fn, ms) => deps.setTimeout(fn, ms));
  // The element whose document counts, for posting and admitting.
  const frame = {
    get contentWindow() {
      return (slot.held()?.contentWindow ?? null) as FrameLike['contentWindow'];
    },
  };
  const p = deps.prefix;
  const els: StatePanel = {
    panel: el(`${p}-state`),
    spinner: el(`${p}-spinner`),
    title: el(`${p}-state-title`),
    text: el(`${p}-state-text`),
    retry: el(`btn-${p}-retry`),
    openFull: doc.getElementById(`btn-${p}-open`),
    get frame() {
      return slot.element() as HTMLElement;
    },
  };
  const origins = initialAllowedOrigins(deps.pageOrigin, BASE_URLS, ENV.APP_ENV);
  // The workspace whose address the frame was last given: the hand-over and
  // every post use it, so a session never goes to another workspace's chat.
  let frameWs: PageSession | null = null;
  // Whether the frame holds that workspace's page: false from the moment a
  // load starts until the new address has loaded, so that nothing the page
  // being replaced sends acts on the workspace that replaces it.
  let frameLoaded = false;
  // Whether the address last given was asked for again after a late blank load.
  let givenAgain = false;
  let generation = 0;
  let theme: PageTheme | null = null;

  const themeQueue = createFrameThemeQueue({
    post: (message) => {
      postRaw(frame, wsBase(frameWs), message);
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
      document: { documentElement: doc.documentElement },
      storage: deps.storage,
      colorScheme: colorScheme ?? NO_COLOR_SCHEME,
      setWindowTheme: deps.native.setWindowTheme,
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
      const sig = await deps.native.buildAppHeader({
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

  // The frame's one setter: from here until the new address has loaded,
  // nothing the page being replaced sends counts; `ws` is the workspace whose
  // page the address is, none for a blank frame.
  function setFrameAddress(url: string, ws: PageSession | null): void {
    themeQueue.markNotReady();
    frameLoaded = false;
    frameWs = ws;
    givenAgain = false;
    slot.give(url, ws ? wsBase(ws) : '');
  }

  // The frame shows nothing of a workspace any more: what its page still
  // sends until the blank page is there is not heard.
  function blankFrame(): void {
    setFrameAddress('about:blank', null);
  }

  // The hand-over on every load of the frame; answers whether it ran.
  function handOver(onShown: () => void): boolean {
    const shown = slot.held();
    const src = shown?.getAttribute('src');
    if (!shown || !src || src === 'about:blank' || !frameWs) return false;
    if (blankLoadOfNewerAddress(shown, !givenAgain)) {
      givenAgain = true;
      return false;
    }
    frameLoaded = true;
    onShown();
    slot.focusShown();
    const target = wsBase(frameWs);
    postToFrame(frame, target, SHELL_TO_FRAME_METHODS.INIT, { origin: deps.pageOrigin, ...deps.initPayload });
    if (frameWs.accessToken) {
      postToFrame(frame, target, SHELL_TO_FRAME_METHODS.RESTORE_SESSION, {
        accessToken: frameWs.accessToken,
        refreshToken: frameWs.refreshToken || null,
        userId: frameWs.userId || null,
        username: frameWs.username || null,
      });
    }
    const grants = readGrants(deps.storage);
    if (grants) postToFrame(frame, target, SHELL_TO_FRAME_METHODS.RESTORE_GRANTS, grants);
    themeQueue.markReady();
    return true;
  }

  // The handlers both pages share, under the page's own.
  function sharedHandlers(): Record<string, BridgeHandler> {
    return {
      [BRIDGE_METHODS.ON_THEME_LOADED]: (payload) => void theme?.handleThemeLoaded(payload),
      [BRIDGE_METHODS.OPEN_EXTERNAL]: (payload) => {
        const url = isObject(payload) ? payload.url : null;
        if (typeof url === 'string' && url) ignore(deps.native.openExternal(url));
      },
      [BRIDGE_METHODS.GRANT_UPDATE]: (payload) => handleGrantUpdate(payload, deps.storage),
      [BRIDGE_METHODS.REQUEST_MEDIA_PERMISSIONS]: (payload, parsed) =>
        handleRequestMediaPermissions(payload, parsed.callId, frame, wsBase(frameWs), deps.media),
      [BRIDGE_METHODS.READY]: () => {},
    };
  }

  // Starts the theme, the frame-message router, the frame's load and error
  // handling and Try again, then runs the first load.
  function start(
    handlers: Record<string, BridgeHandler>,
    view: { chat(): void; show(state: 'unreachable'): void },
    load: () => Promise<void>,
  ): void {
    initTheme();
    const router = createBridgeRouter({
      allowedOrigins: origins,
      getActiveFrame: () => frame,
      frameOrigin: () => (frameWs ? wsBase(frameWs) : null),
      loaded: () => frameLoaded,
      handlers: { ...sharedHandlers(), ...handlers },
      storage: deps.storage,
    });
    deps.addWindowListener('message', router as never);
    slot.listen({
      load: () => void handOver(view.chat),
      error: () => {
        themeQueue.markNotReady();
        view.show('unreachable');
      },
    });
    els.retry.addEventListener('click', () => void load());
    void load();
  }

  // Runs one load; a newer load overtakes it, and the older one stops at its
  // next check, so only the newest run ever sets the frame's address.
  function beginLoad(): () => boolean {
    const mine = ++generation;
    frameLoaded = false;
    slot.release();
    return () => mine === generation;
  }

  return {
    els,
    el,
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
    letGo: () => slot.letGo(),
  };
}

export type FramePage = ReturnType<typeof createFramePage>;
