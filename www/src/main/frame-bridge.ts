// The main page's side of the frame bridge: its handler table at the level
// of the bridge (the command, the reply, the flag, the stored value), the
// hand-over on every frame load, the shell-state push and the diagnostic log.
// What other parts of the page add (views, status texts, routing, the
// palette, the app menu) comes in through named hooks; a hook the page does
// not supply does nothing.
import { loginSuccessArgs, originOf, unreadCount, type LoginSuccessArgs } from '../../murvel-app-shared/bridge-args';
import {
  blankLoadOfNewerAddress,
  createBridgeRouter,
  handleRequestMediaPermissions,
  parseBridgeMessage,
  postToFrame,
  readGrants,
  respondToFrame,
  type BridgeEvent,
  type BridgeHandler,
  type FrameLike,
  type MediaEnv,
  type StorageLike,
} from '../../murvel-app-shared/bridge-router';
import { BRIDGE_METHODS, SHELL_TO_FRAME_METHODS, type ParsedBridgeMessage } from '../../murvel-app-shared/bridge-types';
import { cutCodePoints } from '../../murvel-app-shared/code-points';
import { getAppName, UNIVERSAL_LINK_HOSTS } from '../../murvel-app-shared/constants';
import { ENV } from '../../murvel-app-shared/env';
import { planPopOut, popOutOnWorkspace, type PopOutOpen } from '../../murvel-app-shared/popout';
import { DESKTOP_SHELL_SHORTCUTS } from '../../murvel-app-shared/palette-search';
import { sanitizeStatusChanged, type TrayStatus } from '../../murvel-app-shared/native-surfaces';
import { displayName, isObject } from '../../murvel-app-shared/shell-ui';
import { parseThemeLoadedPayload } from '../../murvel-app-shared/theme-sync';
import { createLastWaits, createLineBudget, createRateLimit, DESKTOP_POPOUTS } from '../../murvel-app-shared/rate-limit';
import { createUnreadWriter } from '../../murvel-app-shared/unread-writer';
import type { PageSessions, PageState, PageWorkspace, StatusState } from './page-sessions';

type Call<A = void> = A extends void ? () => Promise<unknown> : (args: A) => Promise<unknown>;

// The native commands the bridge handlers call (the page's typed wrappers).
export interface MainBridgeNative {
  loginSuccess: Call<LoginSuccessArgs & { id: string }>;
  updateUnread: Call<{ count: number; appName: string; id: string }>;
  themeLoaded: Call<{ primaryColor: string }>;
  onLogout: Call<{ id: string }>;
  openPopoutWindow: Call<PopOutOpen>;
  vornStartCall: Call<Record<string, unknown>>;
  vornEndCall: Call;
  webinarPromoteAudio: Call<{ enabled: boolean }>;
  setScreenshotProtection: Call<{ enabled: boolean }>;
  openSystemSettings: Call<{ pane: string }>;
  isNotificationPermissionGranted(): Promise<unknown>;
  sessionLog: Call<{ line: string; dropped?: boolean }>;
}

// Named hooks for the parts of the main page that build on the bridge.
export interface MainBridgeHooks {
  onFrameReady(): void; // a chat deep link waiting for the frame
  setStatus(text: string, state: StatusState): void; // the status bar
  announce(text: string): void; // the screen-reader live region
  onUnreadChanged(ws: PageWorkspace): void; // badge, title, tray summary
  onSignedIn(ws: PageWorkspace): void; // the same, and the rail's tiles
  applyFrameTheme(reading: { primaryColor: string | null; effective: string | null; themeMode: string | null }): void;
  openQuickSwitcher(): void;
  routeFrameUrl(url: string): void; // in-app or browser
  onRecordingChanged(recording: boolean): void;
  // The frame said its link is gone: the shell checks the link itself
  // before anything is removed (the frame is already blank).
  confirmMissingLink(ws: PageWorkspace): void;
  // Sets the frame's address: the page's one setter (see page-context).
  setFrameSrc(url: string): void;
  onFrameNotify(payload: unknown, from: PageWorkspace): void; // `from`: the frame's workspace
  onSearchResults(payload: unknown): void;
  onShellShortcut(payload: unknown): void;
  onStatusChanged(status: TrayStatus): void; // the member's own status, to the tray
  onSessionReady(payload: unknown): void; // a waiting calendar hand-back
  onCalendarSyncResult(payload: unknown): void;
  onAppMenuAction(payload: unknown): void;
  // The shell-state push: the rows are rebuilt on every push; null posts nothing.
  buildAppMenuRows(): unknown[] | null;
  // The rail's tiles for a chat of the service at `origin`.
  buildWorkspaceTiles(origin: string): unknown[] | null;
  frameOnAccount(): boolean;
  onFrameLoaded(): void; // the page's views: the frame's document loaded
  onHandedOver(): void; // links that waited for the frame
  // The chat has its session, or knows it has none: it may be seen now.
  onChatSettled(): void;
  markThemeReady(): void; // the frame theme queue, after each hand-over
  onFrameError(): void;
  // The page the frame held was taken away for a switch or removal that
  // failed: the active workspace's chat loads again.
  reloadChat(): void;
}

export const noHooks: MainBridgeHooks = {
  onFrameReady() {},
  setStatus() {},
  announce() {},
  onUnreadChanged() {},
  onSignedIn() {},
  applyFrameTheme() {},
  openQuickSwitcher() {},
  routeFrameUrl() {},
  onRecordingChanged() {},
  confirmMissingLink() {},
  setFrameSrc() {},
  onFrameNotify() {},
  onSearchResults() {},
  onShellShortcut() {},
  onStatusChanged() {},
  onSessionReady() {},
  onCalendarSyncResult() {},
  onAppMenuAction() {},
  buildAppMenuRows: () => null,
  buildWorkspaceTiles: () => null,
  frameOnAccount: () => false,
  onFrameLoaded() {},
  onHandedOver() {},
  onChatSettled() {},
  markThemeReady() {},
  onFrameError() {},
  reloadChat() {},
};

export interface MainBridgeDeps {
  state: PageState;
  sessions: PageSessions;
  native: MainBridgeNative;
  // The frame element whose document counts: the one given the address
  // last given, none from the moment a switch, removal or load starts.
  getFrame(): (HTMLIFrameElement & FrameLike) | null;
  // Takes the frame's document away (the slot's `release`).
  releaseFrame?(): void;
  origins: Set<string>;
  pageOrigin: string;
  storage: StorageLike | null;
  permissions?: { query(d: { name: string }): Promise<{ state: string }> } | null;
  media?: MediaEnv;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout?(handle: unknown): void;
  devLog(...args: unknown[]): void;
  now?(): number;
  hooks?: Partial<MainBridgeHooks>;
}

export const SESSION_MSGS: ReadonlySet<string> = new Set([
  'ready',
  'onLoginSuccess',
  'onLogout',
  'sessionReady',
  'requestTokenRefresh',
]);
// The workspace whose address the frame was last given, and that address's
// origin: the only origin whose messages are admitted, and the workspace
// they act for.
export interface FrameTarget {
  id: string;
  origin: string;
}
export const SETTINGS_PANES = ['screen', 'camera', 'microphone', 'notifications'];
export const SHELL_PUSH_DELAY_MS = 30;
export const LOGIN_FAILED = 'Login sync failed';
// The fields of a record that a sign-in writes natively.
export const SIGN_IN_FIELDS = [
  'accessToken', 'refreshToken', 'userId', 'username', 'tokenIssuedAt', 'tokenExpiresAt', 'lastActiveAt', 'name', 'logo', 'primaryColor',
];
const LOG_TEXT_MAX = 120;
// Lines a second the frame's own messages may add to the session log.
export const ADMITTED_LINES = 10;

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

export function createMainBridge(deps: MainBridgeDeps) {
  const { state, sessions, native } = deps;
  const hooks: MainBridgeHooks = { ...noHooks, ...deps.hooks };
  // `handedOver`: the frame's document has had its "init" and session; only
  // then does it take other messages. `frameAdmits`: the frame holds the page
  // of its target (it has loaded the address it was last given, and no switch
  // or removal has started since); only then are its messages heard. They
  // change only here: `frameNotReady` and the frame's load and error.
  const flags = {
    frameReady: false,
    frameSessionReady: false,
    frameHadSession: false,
    // The page has passed on a sign-out of the frame's workspace, and the
    // frame has had no session since: a repeat changes nothing.
    signedOut: false,
    recording: false,
    handedOver: false,
    frameAdmits: false,
  };
  let target: FrameTarget | null = null;
  // Whether the address last given was asked for again after a late blank load.
  let givenAgain = false;
  let pushScheduled = false;
  // Counts what happens to the frame's document, so that flags put back
  // after a failed switch or removal never undo a newer load.
  let course = 0;
  // What the frame's document last said of a setting that it repeats (its
  // theme, its status, a flag): a repeat changes nothing and calls nothing.
  // A new document starts afresh.
  const lastSaid = new Map<string, unknown>();
  const repeated = (what: string, value: unknown): boolean => {
    if (lastSaid.has(what) && lastSaid.get(what) === value) return true;
    lastSaid.set(what, value);
    return false;
  };

  const active = () => sessions.active();
  // The workspace the frame's messages act for; none while nothing counts.
  const frameWorkspace = (): PageWorkspace | null =>
    target ? state.workspaces.find((w) => w.id === target?.id) ?? null : null;
  const frameOrigin = () => target?.origin ?? sessions.wsBase(active());
  const appName = getAppName(ENV.APP_ENV);

  function sessionLog(line: string, dropped = false): void {
    try {
      void native.sessionLog(dropped ? { line, dropped } : { line }).catch(() => {});
    } catch {
      // The log is best effort.
    }
  }

  function post(method: string, payload?: unknown): void {
    postToFrame(deps.getFrame(), frameOrigin(), method, payload);
  }

  function reply(callId: unknown, result?: unknown, error?: string): void {
    respondToFrame(deps.getFrame(), frameOrigin(), callId, result, error);
  }

  // A burst of counts (one per message) reaches the tile, the badge and the
  // store once, with the last count.
  const unread = createUnreadWriter({
    settled: (id) => {
      const ws = state.workspaces.find((w) => w.id === id);
      if (ws) hooks.onUnreadChanged(ws);
    },
    write: (id, count) => native.updateUnread({ count, appName, id }),
    setTimeout: deps.setTimeout,
    clearTimeout: deps.clearTimeout ?? (() => {}),
  });

  // A sign-in is saved on the frame's own workspace, by its id, and only for
  // that workspace's link: one frame can never overwrite another workspace's
  // record or tokens. A refused sign-in is shown as a failed one. Sign-ins
  // are saved one at a time; of those that come while one is being saved,
  // only the last is saved after it, so a chat that signs in without end
  // costs a call now and then, not one per message. Each workspace keeps
  // its own last sign-in waiting.
  const saveSignIns = createLastWaits(saveSignIn);
  async function onLoginSuccess(payload: unknown): Promise<void> {
    const args = loginSuccessArgs(payload, false);
    if (!args) return;
    const target = frameWorkspace();
    if (!target || target.linkCode !== args.linkCode) {
      sessionLog(`login_success refused reason=${target ? 'other-link' : 'unknown-link'}`);
      hooks.setStatus(LOGIN_FAILED, 'down');
      return;
    }
    flags.frameHadSession = true;
    flags.signedOut = false;
    hooks.onChatSettled();
    await saveSignIns(target.id, { ...args, id: target.id });
  }

  async function saveSignIn(signIn: LoginSuccessArgs & { id: string }): Promise<void> {
    try {
      const saved = await native.loginSuccess(signIn);
      const live = state.workspaces.find((w) => w.id === signIn.id);
      if (live && isObject(saved) && saved.id === live.id) {
        // Only what a sign-in writes: the unread count the frame reported
        // meanwhile is newer than the one this answer was read with.
        for (const key of SIGN_IN_FIELDS) if (key in saved) (live as Record<string, unknown>)[key] = saved[key];
        hooks.onSignedIn(live);
      }
      sessionLog('login_success ok');
    } catch (e) {
      sessionLog(`login_success error ${cutCodePoints(errorText(e), LOG_TEXT_MAX)}`);
      hooks.setStatus(LOGIN_FAILED, 'down');
    }
  }

  function onLogout(payload: unknown): void {
    const raw = isObject(payload) ? payload.reason : undefined;
    const reason = typeof raw === 'string' && raw ? cutCodePoints(raw.replace(/\s+/g, ' '), 40) : null;
    // A repeat of a sign-out passed on already does nothing, and writes
    // nothing either: a chat that repeats it without end costs no call.
    if (!flags.frameHadSession && flags.signedOut) return;
    sessionLog(`onLogout reason=${reason ?? 'none'} hadSession=${flags.frameHadSession}`);
    if (!reason && !flags.frameHadSession) return;
    const ws = frameWorkspace();
    if (!ws) return;
    flags.frameHadSession = false;
    flags.signedOut = true;
    void native.onLogout({ id: ws.id }).catch(() => {});
    sessions.clearSession(ws);
    hooks.onChatSettled();
  }

  // The frame holds its target's page and has had its hand-over: it takes
  // messages, links and the shell's state. Every reader asks this.
  const isReady = () => flags.frameAdmits && flags.frameReady && flags.handedOver;

  // From here until the next load and hand-over the frame's document is not
  // the one it is to show (a new address, a switch or a removal starting, an
  // error): it leaves the page, nothing it sent still counts and nothing goes
  // to it, and a count it reported that still waits out the writer's pause
  // is written now, before the switch or removal reads the store. Answers a
  // function, for a switch or removal that failed, that loads the chat
  // again when the frame had been given a workspace's page (loaded or on
  // its way) and nothing has happened to the frame since.
  function frameNotReady(): () => void {
    const at = ++course;
    const hadPage = target !== null;
    deps.releaseFrame?.();
    Object.assign(flags, { frameReady: false, frameSessionReady: false, handedOver: false, frameAdmits: false });
    unread.flush();
    return () => {
      if (course === at && hadPage) hooks.reloadChat();
    };
  }

  // Only while the frame shows the active workspace: what it asks for then
  // acts on the page's active workspace (its menu rows, its renewal).
  const frameIsActive = () => !!target && target.id === state.activeId;

  async function openSystemSettings(payload: unknown, callId: unknown): Promise<void> {
    const pane = isObject(payload) && typeof payload.pane === 'string' && SETTINGS_PANES.includes(payload.pane) ? payload.pane : 'privacy';
    try {
      await native.openSystemSettings({ pane });
      reply(callId, { opened: true });
    } catch (e) {
      reply(callId, undefined, errorText(e) || 'unsupported');
    }
  }

  // The three answers are asked for at once: on a busy machine each is a
  // round trip. One that fails or is not known stays "prompt".
  async function getAppPermissions(callId: unknown): Promise<void> {
    const device = async (name: 'microphone' | 'camera') => {
      const answer = await deps.permissions?.query({ name });
      return answer && ['granted', 'denied', 'prompt'].includes(answer.state) ? answer.state : 'prompt';
    };
    const [notifications, microphone, camera] = await Promise.all([
      Promise.resolve()
        .then(() => native.isNotificationPermissionGranted())
        .then((granted) => (granted === true ? 'granted' : 'prompt'), () => 'prompt'),
      device('microphone').catch(() => 'prompt'),
      device('camera').catch(() => 'prompt'),
    ]);
    reply(callId, { notifications, microphone, camera });
  }

  const handlers: Record<string, BridgeHandler> = {
    [BRIDGE_METHODS.ON_LOGIN_SUCCESS]: (payload) => onLoginSuccess(payload),
    [BRIDGE_METHODS.ON_UNREAD_CHANGE]: (payload) => {
      const ws = frameWorkspace();
      if (!ws) return;
      const count = unreadCount(payload);
      ws.unreadCount = count;
      unread.report(ws.id, count);
    },
    [BRIDGE_METHODS.ON_THEME_LOADED]: (payload) => {
      const reading = parseThemeLoadedPayload(payload);
      if (repeated('theme', `${reading.primaryColor}\n${reading.effective}\n${reading.themeMode}`)) return;
      if (reading.primaryColor) {
        void native.themeLoaded({ primaryColor: reading.primaryColor }).catch(() => {});
        const ws = frameWorkspace();
        if (ws) ws.primaryColor = reading.primaryColor;
      }
      hooks.applyFrameTheme(reading);
    },
    [BRIDGE_METHODS.ON_LOGOUT]: (payload) => onLogout(payload),
    [BRIDGE_METHODS.OPEN_WORKSPACE_DRAWER]: () => hooks.openQuickSwitcher(),
    [BRIDGE_METHODS.OPEN_EXTERNAL]: (payload) => {
      const url = isObject(payload) ? payload.url : null;
      if (typeof url === 'string' && url) hooks.routeFrameUrl(url);
    },
    [BRIDGE_METHODS.OPEN_WINDOW]: (payload) => {
      const plan = planPopOut(payload, { hosts: UNIVERSAL_LINK_HOSTS, origins: deps.origins });
      if (!plan) return;
      // Only a link of the chat's own service opens, on that service's workspace.
      const url = isObject(payload) ? payload.url : null;
      const open = popOutOnWorkspace(plan, url, frameWorkspace(), target?.origin, state.workspaces);
      const from = target?.origin ?? 'none';
      if (!open) {
        admittedLines(from, () => `a pop-out the chat asked for was not opened: not a link of its service (${from})`);
        return;
      }
      // Held to the desktop's pace before any call, as its links are.
      if (!mayPopOut()) {
        droppedLines(from, () => `a pop-out the chat asked for was not opened: more than ${DESKTOP_POPOUTS.burst} at once`);
        return;
      }
      void native.openPopoutWindow(open).catch(() => {});
    },
    [BRIDGE_METHODS.VORN_START_CALL]: (payload) => void native.vornStartCall(isObject(payload) ? payload : {}).catch(() => {}),
    [BRIDGE_METHODS.VORN_END_CALL]: () => void native.vornEndCall().catch(() => {}),
    [BRIDGE_METHODS.WEBINAR_PROMOTE_AUDIO]: (payload) => {
      const enabled = isObject(payload) && payload.enabled === true;
      if (!repeated('promoteAudio', enabled)) void native.webinarPromoteAudio({ enabled }).catch(() => {});
    },
    [BRIDGE_METHODS.VORN_RECORDING_STARTED]: () => {
      flags.recording = true;
      hooks.onRecordingChanged(true);
    },
    [BRIDGE_METHODS.VORN_RECORDING_STOPPED]: () => {
      flags.recording = false;
      hooks.onRecordingChanged(false);
    },
    [BRIDGE_METHODS.ENABLE_SCREENSHOT_PROTECTION]: (payload) => {
      if (payload === undefined || payload === null) return;
      const enabled = isObject(payload) && payload.enabled === true;
      if (!repeated('screenshotProtection', enabled)) void native.setScreenshotProtection({ enabled }).catch(() => {});
    },
    [BRIDGE_METHODS.REQUEST_MEDIA_PERMISSIONS]: (payload, parsed) =>
      handleRequestMediaPermissions(payload, parsed.callId, deps.getFrame(), frameOrigin(), deps.media),
    // The frame's word alone removes nothing: the frame goes blank through
    // the page's one address setter, and the shell's own link check decides.
    [BRIDGE_METHODS.ON_LINK_NOT_FOUND]: () => {
      const ws = frameWorkspace();
      if (!ws) return;
      hooks.setFrameSrc('about:blank');
      sessionLog('onLinkNotFound: checking the link');
      hooks.confirmMissingLink(ws);
    },
    [BRIDGE_METHODS.ON_LINK_UNAVAILABLE]: (payload) => {
      const ws = frameWorkspace();
      if (!ws) return;
      const raw = isObject(payload) ? payload.state : null;
      const linkState = typeof raw === 'string' && /^[a-z]{1,20}$/.test(raw) ? raw : 'unavailable';
      hooks.setStatus(`${displayName(ws)} is ${linkState}`, 'down');
      // What the chat shows then is the link's state, not a sign-in.
      hooks.onChatSettled();
    },
    [BRIDGE_METHODS.NOTIFY]: (payload) => {
      const ws = frameWorkspace();
      if (ws) hooks.onFrameNotify(payload, ws);
    },
    [BRIDGE_METHODS.OPEN_SYSTEM_SETTINGS]: (payload, parsed) => openSystemSettings(payload, parsed.callId),
    [BRIDGE_METHODS.GET_APP_PERMISSIONS]: (_payload, parsed) => getAppPermissions(parsed.callId),
    [BRIDGE_METHODS.SEARCH_RESULTS]: (payload) => hooks.onSearchResults(payload),
    [BRIDGE_METHODS.SHELL_SHORTCUT]: (payload) => hooks.onShellShortcut(payload),
    [BRIDGE_METHODS.STATUS_CHANGED]: (payload) => {
      const tray = sanitizeStatusChanged(payload);
      if (tray && !repeated('status', `${tray.state}\n${tray.label}`)) hooks.onStatusChanged(tray);
    },
    [BRIDGE_METHODS.SESSION_READY]: (payload) => {
      flags.frameSessionReady = true;
      flags.frameHadSession = true;
      flags.signedOut = false;
      hooks.onChatSettled();
      hooks.onSessionReady(payload);
      syncFrameShell();
    },
    [BRIDGE_METHODS.CALENDAR_SYNC_RESULT]: (payload) => hooks.onCalendarSyncResult(payload),
    [BRIDGE_METHODS.APP_MENU_ACTION]: (payload) => {
      if (frameIsActive()) hooks.onAppMenuAction(payload);
    },
    [BRIDGE_METHODS.REQUEST_TOKEN_REFRESH]: async (_payload, parsed) => {
      const result = frameIsActive() ? await sessions.requestTokenRefresh() : { ok: false, dead: false };
      reply(parsed.callId, result);
    },
  };

  // The hand-over to a newly loaded frame: "init", the session, the grants.
  async function injectSessionIntoFrame(): Promise<void> {
    // The session of the workspace the frame was given, never another's.
    const given = () => frameWorkspace() ?? (target ? null : active());
    let ws = given();
    if (!ws || !deps.getFrame()?.contentWindow) return;
    if (ws.accessToken && sessions.isTokenExpired(ws)) {
      const outcome = await sessions.renew(ws);
      if (outcome === 'dead') hooks.announce('Session expired — please log in again');
    }
    ws = given();
    if (!ws || !deps.getFrame()?.contentWindow) return;
    const origin = frameOrigin();
    post(SHELL_TO_FRAME_METHODS.INIT, {
      origin: deps.pageOrigin,
      shortcuts: [...DESKTOP_SHELL_SHORTCUTS],
      popOutWindow: true,
      tokenRefresh: true,
    });
    const payload = sessions.sessionPayload(ws);
    sessionLog(
      `restoreSession to=${origin} access=${!!payload.accessToken} refresh=${!!payload.refreshToken} secs=${payload.expireInSeconds ?? 0}`,
    );
    post(SHELL_TO_FRAME_METHODS.RESTORE_SESSION, payload);
    const grants = readGrants(deps.storage);
    if (grants) post(SHELL_TO_FRAME_METHODS.RESTORE_GRANTS, grants);
    flags.handedOver = true;
    // The rail and the menu go with the hand-over, so that the chat has
    // drawn them by the time it says it has its session and is shown. A
    // push asked for before (a renewal came first) went nowhere, and one
    // made for the document before may have reached this one ahead of its
    // "init" (a document the chat loads by itself is known here only from
    // its load event): the chat drops what comes before "init".
    pushShellState();
    hooks.onHandedOver();
    // Without a session to restore, the chat knows it has none as soon as
    // it reads the hand-over: its sign-in is what it is to show.
    if (!payload.accessToken) hooks.onChatSettled();
  }

  // The shell's state to the frame now: the rows are rebuilt whether or not
  // anything is posted.
  function pushShellState(): void {
    const menu = hooks.buildAppMenuRows();
    if (!isReady() || hooks.frameOnAccount()) return;
    const tiles = hooks.buildWorkspaceTiles(frameOrigin());
    if (tiles) post(SHELL_TO_FRAME_METHODS.WORKSPACES, { items: tiles });
    if (menu) post(SHELL_TO_FRAME_METHODS.APP_MENU, { items: menu });
  }

  function syncFrameShell(): void {
    if (pushScheduled) return;
    pushScheduled = true;
    deps.setTimeout(() => {
      pushScheduled = false;
      pushShellState();
    }, SHELL_PUSH_DELAY_MS);
  }

  // Load and error events of `chat-frame`.
  function onFrameLoad(): void {
    const src = deps.getFrame()?.getAttribute('src');
    if (!src || src === 'about:blank') return;
    if (blankLoadOfNewerAddress(deps.getFrame(), !givenAgain)) {
      givenAgain = true;
      return;
    }
    course++;
    lastSaid.clear();
    flags.frameAdmits = true;
    flags.frameReady = true;
    flags.frameHadSession = false;
    flags.signedOut = false;
    flags.handedOver = false;
    hooks.onFrameLoaded();
    void injectSessionIntoFrame().catch((e) => deps.devLog('[Bridge] hand-over failed', e));
    hooks.markThemeReady();
  }

  function onFrameError(): void {
    frameNotReady();
    hooks.onFrameError();
  }

  // The page's one setter of the frame's address tells the bridge first: a
  // new address has no session and has had no hand-over yet, and until it
  // has loaded nothing the frame sends counts. `ws` is the workspace whose
  // page the address is.
  function frameGiven(url: string, ws: PageWorkspace | null): void {
    frameNotReady();
    givenAgain = false;
    const origin = url && url !== 'about:blank' ? originOf(url) : '';
    target = ws && origin ? { id: ws.id, origin } : null;
  }

  // A removal of `id` has started: when the frame shows that workspace, its
  // page counts no more. Answers how to put that back if the removal fails.
  function workspaceLeaving(id: string): () => void {
    return target?.id === id ? frameNotReady() : () => {};
  }

  // Logs the frame messages of the session's course. A message from the
  // frame's own document at its workspace's origin is logged, within a
  // budget per origin; any other (a page the chat embeds, a window that
  // holds the page) is told in at most a few lines per origin and second,
  // with a count of the rest. The line's text is built only when it is
  // written.
  const now = deps.now ?? (() => Date.now());
  const admittedLines = createLineBudget({ write: sessionLog, now, setTimeout: deps.setTimeout, lines: ADMITTED_LINES });
  const droppedLines = createLineBudget({ write: (line) => sessionLog(line, true), now, setTimeout: deps.setTimeout });
  const mayPopOut = createRateLimit(DESKTOP_POPOUTS, now);
  function logSessionMessage(event: BridgeEvent, parsed: ParsedBridgeMessage): void {
    const win = deps.getFrame()?.contentWindow;
    const fromFrame = !!win && event.source === win;
    const trusted = typeof event.origin === 'string' && deps.origins.has(event.origin);
    const origin = typeof event.origin === 'string' ? event.origin.slice(0, LOG_TEXT_MAX) : 'none';
    const admitted = fromFrame && !!target && event.origin === target.origin && deps.origins.has(target.origin);
    const line = () => `msg ${parsed.method} from=${origin} frame=${fromFrame} trusted=${trusted}`;
    (admitted ? admittedLines : droppedLines)(origin, line);
  }

  const router = createBridgeRouter({
    allowedOrigins: deps.origins,
    getActiveFrame: deps.getFrame,
    frameOrigin: () => target?.origin ?? null,
    loaded: () => flags.frameAdmits,
    handlers,
    onReady: () => {
      flags.frameReady = true;
      hooks.onFrameReady();
    },
    log: deps.devLog,
    storage: deps.storage,
  });

  // The page's one listener of "message" events: each message is read once,
  // logged when it is of the session's course, and routed.
  function onMessage(event: BridgeEvent): void {
    const parsed = parseBridgeMessage(event);
    if (!parsed) return;
    if (SESSION_MSGS.has(parsed.method)) logSessionMessage(event, parsed);
    router(event, parsed);
  }

  return {
    flags,
    handlers,
    onMessage,
    injectSessionIntoFrame,
    syncFrameShell,
    postToFrame: post,
    onFrameLoad,
    onFrameError,
    isReady,
    frameNotReady,
    frameGiven,
    workspaceLeaving,
    frameOrigin,
    frameWorkspace,
  };
}

export type MainBridge = ReturnType<typeof createMainBridge>;
