// Loading the active workspace's chat into the main page's frame: the list
// at start, switching, the link check, the signed address, the loading
// view with its time-out, the error view and the removal of a workspace
// whose link no longer exists. Effects (commands, HTTP, timers, views, the
// frame) come in as arguments, so the rules run in node tests as they run
// in the page.
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export type LinkCheck = { valid: true } | { valid: false; reason: 'not-found' | 'server-error' | 'network' };
export type ErrorReason = 'server-error' | 'network';

// Switches the user asks for start at most this often; one asked for
// sooner waits out the rest of this time, and of several that wait, only
// the last is carried out.
export const SWITCH_GUARD_MS = 200;
// Page-only fields a switch keeps when the native record replaces the page's.
export const LEVEL_SYNC_FIELDS = ['linkId', 'notifyDirty', 'notifySynced'];
export const LOADING_TIMEOUT_MS = 20_000;
// The loading view shows only for a chat that has not come by then: drawn
// in software, showing it at once held the chat's own request back, and a
// chat that comes sooner replaces what was on screen directly (the previous
// chat, or the splash at start).
export const LOADING_VIEW_DELAY_MS = 250;
// A chat that has a session to restore is shown once it says it has it,
// not at its load: until then it may draw itself signed out. One that has
// not said so this long after its load (a chat of another version, or one
// showing an error of its own) is shown all the same.
export const CHAT_SETTLE_MS = 3_000;
export const LINK_CHECK_TIMEOUT_MS = 8_000;
// A retry from the error view shows the loading view at least this long, so
// that a check that fails at once is still seen to have been made.
export const RETRY_SHOWN_MS = 800;

export const ERROR_MESSAGES: Record<ErrorReason, string> = {
  'server-error': 'The server returned an error. Your other workspaces still work.',
  network: "You're offline or the link is down. Your other workspaces still work.",
};
export const TIMEOUT_MESSAGE = 'The workspace is taking too long to load. Your other workspaces still work.';

export function getErrorMessage(reason: ErrorReason): string {
  return ERROR_MESSAGES[reason] ?? ERROR_MESSAGES.network;
}

// What the answer to GET /in/{code} says about the link.
export function linkCheckOf(status: number): LinkCheck {
  if (status >= 200 && status < 300) return { valid: true };
  if (status === 404) return { valid: false, reason: 'not-found' };
  return { valid: false, reason: 'server-error' };
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type FetchStatus = (url: string, init: { cache: 'no-store'; signal?: AbortSignal }) => Promise<{ status: number }>;

// GET origin/in/{code}, no-store, 8 s; only the status is read. A network
// failure or the time-out counts as "network".
export async function validateLink(fetchStatus: FetchStatus, timers: Timers, origin: string, code: string): Promise<LinkCheck> {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  let timer: unknown = null;
  const expired = new Promise<LinkCheck>((resolve) => {
    timer = timers.setTimeout(() => {
      controller?.abort();
      resolve({ valid: false, reason: 'network' });
    }, LINK_CHECK_TIMEOUT_MS);
  });
  const asked = (async (): Promise<LinkCheck> => {
    try {
      const response = await fetchStatus(`${origin}/in/${encodeURIComponent(code)}`, {
        cache: 'no-store',
        signal: controller?.signal,
      });
      return linkCheckOf(response.status);
    } catch {
      return { valid: false, reason: 'network' };
    }
  })();
  try {
    return await Promise.race([asked, expired]);
  } finally {
    timers.clearTimeout(timer);
  }
}

export interface SignDeps {
  themeMode(): string;
  secret: string;
  version: string;
  platform: string;
  buildAppHeader(args: { linkCode: string; platform: string; version: string; secret: string }): Promise<unknown>;
  onSignFailed(): void;
}

// Builds a chat address with the extra parameters. `now`, where there, gives
// it at once when the signature is in already, and null while it is not.
export interface SignedUrl {
  (extra: Record<string, string> | null): Promise<string>;
  now?(extra: Record<string, string> | null): string | null;
}

// A chat's link check and signature, asked for together; `checked` gives
// the check's answer once it is in.
interface Prepared {
  origin: string;
  code: string;
  signed: SignedUrl;
  check: Promise<LinkCheck>;
  checked(): LinkCheck | null;
}

// The embedded-chat address: theme, app, the extra parameters, then the
// signed application header when the build has a secret and the path names
// a link. A failed signature still gives a loadable address.
//
// The signature is asked for at once, so that it can travel beside the link
// check; the address is built when the returned function is called, with the
// theme of that moment, and only then is a failed signature reported.
export function startSignedUrl(deps: SignDeps, origin: string, path: string): SignedUrl {
  let linkCode: string | null = null;
  try {
    linkCode = deps.secret ? linkCodeOfPath(new URL(origin + path).pathname) : null;
  } catch {
    // An unusable origin fails below, when the address is built.
  }
  const header: Promise<string | null> =
    linkCode === null
      ? Promise.resolve(null)
      : deps
          .buildAppHeader({ linkCode, platform: deps.platform, version: deps.version, secret: deps.secret })
          .then(
            (value) => (typeof value === 'string' ? value : null),
            () => null,
          );
  let signature: { value: string | null } | null = linkCode === null ? { value: null } : null;
  void header.then((value) => (signature = { value }));
  const build = (extra: Record<string, string> | null, value: string | null): string => {
    const url = new URL(origin + path);
    url.searchParams.set('theme', deps.themeMode());
    url.searchParams.set('app', '1');
    for (const [key, v] of Object.entries(extra ?? {})) url.searchParams.set(key, v);
    if (linkCode === null) return url.toString();
    if (value === null) deps.onSignFailed();
    else url.searchParams.set('_app_sig', value);
    return url.toString();
  };
  const finish: SignedUrl = async (extra) => build(extra, await header);
  finish.now = (extra) => (signature ? build(extra, signature.value) : null);
  return finish;
}

// The signature of a link depends on nothing but the link code and the
// build's values, so each code is signed once per page: a workspace opened
// again, or signed ahead of a likely switch, loads without the call. A
// failed signature is not kept, and is asked for again next time.
export function createSigner(deps: SignDeps): (origin: string, path: string) => SignedUrl {
  const signed = new Map<string, Promise<unknown>>();
  const buildAppHeader: SignDeps['buildAppHeader'] = (args) => {
    const kept = signed.get(args.linkCode);
    if (kept) return kept;
    const asked = deps.buildAppHeader(args);
    signed.set(args.linkCode, asked);
    asked.then(
      (value) => {
        if (typeof value !== 'string') signed.delete(args.linkCode);
      },
      () => signed.delete(args.linkCode),
    );
    return asked;
  };
  const memo = { ...deps, buildAppHeader };
  return (origin, path) => startSignedUrl(memo, origin, path);
}

export function linkCodeOfPath(pathname: string): string | null {
  const match = /\/in\/([^/]+)/.exec(pathname);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

// The error view's code line: the link code, after the host of a workspace
// that lives on another origin than the default base.
export function errorCodeLine(ws: PageWorkspace, defaultOrigin: string): string {
  const code = String(ws.linkCode ?? '');
  try {
    const base = new URL(String(ws.baseUrl ?? ''));
    if (base.origin !== defaultOrigin) return `${base.host} · ${code}`;
  } catch {
    // No usable base: the workspace lives on the default base.
  }
  return code;
}

function lastActive(ws: PageWorkspace): number {
  const value = Number(ws.lastActiveAt);
  return Number.isFinite(value) ? value : 0;
}

// The workspace with the latest lastActiveAt; ties keep the saved order.
export function mostRecentlyActive(list: PageWorkspace[]): PageWorkspace | null {
  let best: PageWorkspace | null = null;
  for (const ws of list) if (!best || lastActive(ws) > lastActive(best)) best = ws;
  return best;
}

// The saved active workspace when it is in the list, else the most
// recently active one.
export function pickHome(list: PageWorkspace[], savedActiveId: unknown): PageWorkspace | null {
  return list.find((w) => w.id === savedActiveId) ?? mostRecentlyActive(list);
}

export type View = 'empty' | 'loading' | 'error' | 'frame';

// A link check and signature started for a switch while the native side
// records it are used by the load that follows within this time; an older
// one is dropped and the load checks again.
export const AHEAD_MS = 5_000;
// Workspaces (the most recently active others) whose chat address is signed
// once the chat shows, for the switch that is likely next.
export const PRESIGN_COUNT = 3;

export interface LoaderView {
  setView(
    view: View,
    options?: { workspace?: PageWorkspace; title?: string; message?: string; code?: string; note?: string },
  ): void;
  isShowing(view: View): boolean;
  hideView(view: View): void;
}

export interface LoaderFrame {
  // Sets the frame's address (of `ws`'s page); a new address clears the
  // session-ready flag and admits nothing from the frame until it loads.
  setSrc(url: string, ws?: PageWorkspace | null): void;
  // The bridge's `frameNotReady`: the frame's page goes, and nothing it
  // sent counts; the answer loads the chat again (a switch that failed).
  notReady(): () => void;
}

export interface LoaderThemeQueue {
  markReady(): void;
  markNotReady(): void;
  isReady(): boolean;
}

export interface LoaderNative {
  getWorkspaces(): Promise<unknown>;
  switchWorkspace(args: { id: string }): Promise<unknown>;
}

export interface LoaderHooks {
  trustOrigins(): void;
  broadcastActive(): void;
  syncFrameShell(): void;
  refreshStatus(): void;
  setStatus(text: string, state: StatusState): void;
  announce(text: string): void;
  displayName(ws: PageWorkspace): string;
  leaveAccountMode(): void;
  // Removes a workspace without asking; rejects when the removal failed.
  removeWorkspaceSilent(ws: PageWorkspace): Promise<void>;
  // The list read also says whether the keychain answered.
  keychainAnswers(answer: unknown): void;
  // What has the focus in the page now.
  focused(): unknown;
  // The chat is on screen. `since`: for a switch (or the move on after a
  // removal), what had the focus when it started; undefined otherwise.
  chatShown(since: unknown): void;
}

export interface LoaderDeps {
  state: PageState;
  native: LoaderNative;
  view: LoaderView;
  frame: LoaderFrame;
  themeQueue: LoaderThemeQueue;
  timers: Timers;
  now(): number;
  // The time of day of a moment, as the desktop writes it ("14:05").
  timeText(ms: number): string;
  defaultOrigin: string;
  frameBase(ws: PageWorkspace): string;
  checkLink(origin: string, code: string): Promise<LinkCheck>;
  // Asks for the signature of a chat address at once; the returned function
  // builds the address with the extra parameters.
  signUrl(origin: string, path: string): SignedUrl;
  // Where the page keeps the workspace whose chat it gave the frame last
  // (none: nothing is kept).
  lastChat?: { read(): unknown; write(chat: LastChat | null): void };
  hooks: LoaderHooks;
}

// The workspace whose chat the frame was given last: its id and link.
export interface LastChat {
  id: string;
  origin: string;
  code: string;
}

// A kept last chat, when it is one: an id, a link code and the origin of an
// http(s) service, as the page wrote them.
export function readLastChat(value: unknown): LastChat | null {
  if (!isObject(value)) return null;
  const { id, origin, code } = value;
  if (typeof id !== 'string' || !id || typeof code !== 'string' || !code || typeof origin !== 'string') return null;
  try {
    const url = new URL(origin);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.origin !== origin) return null;
  } catch {
    return null;
  }
  return { id, origin, code };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function createLoader(deps: LoaderDeps) {
  const { state, native, view, frame, themeQueue, timers, hooks } = deps;
  let lastSwitchAt = -Infinity;
  // The switch the user asked for last, while it waits out the guard or is
  // under way; `done` answers whether its chat is the one that shows.
  let userSwitch: { id: string; done: Promise<boolean> } | null = null;
  // A switch the user asked for within the guard: it starts when the guard
  // ends, unless another is asked for before then, which takes its place.
  let waiting: { id: string; settle(shown: boolean): void } | null = null;
  let waitTimer: unknown = null;
  // Counts the switches started: only the answer to the last one acts.
  let switches = 0;
  let loadingTimeout: unknown = null;
  // The loading view's delay, and the workspace it is to name.
  let viewDelay: unknown = null;
  let viewFor: PageWorkspace | null = null;
  // The frame was given a chat by a load: it is shown once the chat has its
  // session, or knows it has none (`chatSettled`), or `CHAT_SETTLE_MS` after
  // its load.
  let chatGiven = false;
  let settleTimer: unknown = null;
  // For a switch or the move on after a removal: what had the focus when it
  // started. The chat takes the focus when it shows, as a tab that is
  // selected does, unless the user went elsewhere meanwhile.
  let focusSince: { from: unknown } | null = null;
  let switching = 0;
  let loads = 0;
  const afterLoading: (() => void)[] = [];
  // The link check and signature of the workspace a switch is going to.
  let ahead: ({ id: string; at: number } & Prepared) | null = null;

  const activeWs = () => state.workspaces.find((w) => w.id === state.activeId) ?? null;

  async function loadWorkspaces(): Promise<void> {
    checkLastChatAhead();
    let answer: unknown = null;
    try {
      answer = await native.getWorkspaces();
      const list = isObject(answer) && Array.isArray(answer.workspaces) ? (answer.workspaces.filter(isObject) as PageWorkspace[]) : [];
      const saved = isObject(answer) ? answer.activeId : null;
      state.workspaces.splice(0, state.workspaces.length, ...list);
      const home = pickHome(list, saved);
      state.activeId = home ? home.id : null;
      if (home && home.id !== saved) void native.switchWorkspace({ id: home.id }).catch(() => {});
    } catch {
      state.workspaces.splice(0, state.workspaces.length);
      state.activeId = null;
    }
    hooks.keychainAnswers(answer);
    hooks.trustOrigins();
  }

  // At a start, the link check and signature of the chat the frame was
  // given last go out before the list is read: the start shows that chat
  // again unless the list says otherwise, and its load then takes them as a
  // switch's load takes its own (`takePrepared`), so that it does not wait
  // for them after the list. Any other chat is checked and signed afresh.
  function checkLastChatAhead(): void {
    let last: LastChat | null = null;
    try {
      last = readLastChat(deps.lastChat?.read());
    } catch {
      // No storage: the chat is checked after the list, as on a first start.
    }
    if (last) ahead = { id: last.id, ...prepareLink(last.origin, last.code), at: deps.now() };
  }

  function keepLastChat(chat: LastChat | null): void {
    try {
      deps.lastChat?.write(chat);
    } catch {
      // Storage full or gone: the next start checks after the list.
    }
  }

  function renderSidebar(): void {
    hooks.broadcastActive();
    hooks.syncFrameShell();
    if (state.workspaces.length === 0) {
      keepLastChat(null);
      hideLoading();
      focusSince = null;
      view.setView('empty');
      hooks.refreshStatus();
      return;
    }
    const ws = activeWs();
    if (ws) void loadWorkspaceFrame(ws, null);
    hooks.refreshStatus();
  }

  // `recovery` marks switches the page makes itself to move on from a
  // workspace that is gone; the guard is for the user's own requests, and
  // holding a recovery back would leave no workspace shown.
  // A switch the user asked for that is still under way takes precedence
  // over a recovery that comes after it: the user's chat shows, and moving
  // on to another would undo their choice.
  //
  // Of the user's own requests the last one is the one that shows: one that
  // comes within the guard waits out its rest (taking the place of any that
  // waits already), and a switch under way that a later one overtakes acts
  // on nothing when its answer comes, whichever answers first.
  async function switchWorkspace(id: string, { recovery = false } = {}): Promise<boolean> {
    if (recovery) {
      let asked = userSwitch;
      while (asked && state.workspaces.some((w) => w.id === asked?.id)) {
        if (await asked.done) return false;
        if (userSwitch === asked) break;
        asked = userSwitch;
      }
      if (id === state.activeId) return false;
      return switchTo(id);
    }
    if (userSwitch?.id === id) return userSwitch.done;
    if (!userSwitch && id === state.activeId) return false;
    const rest = lastSwitchAt + SWITCH_GUARD_MS - deps.now();
    let done: Promise<boolean>;
    if (rest > 0) {
      waiting?.settle(false);
      done = new Promise<boolean>((resolve) => (waiting = { id, settle: resolve }));
      if (waitTimer === null) {
        waitTimer = timers.setTimeout(() => {
          waitTimer = null;
          const next = waiting;
          waiting = null;
          if (!next) return;
          lastSwitchAt = deps.now();
          switchTo(next.id).then(next.settle, () => next.settle(false));
        }, rest);
      }
    } else {
      lastSwitchAt = deps.now();
      done = switchTo(id);
    }
    const mine = { id, done };
    userSwitch = mine;
    const over = () => {
      if (userSwitch === mine) userSwitch = null;
    };
    mine.done.then(over, over);
    return mine.done;
  }

  async function switchTo(id: string): Promise<boolean> {
    const mine = ++switches;
    const themeWasReady = themeQueue.isReady();
    if (!focusSince) focusSince = { from: hooks.focused() };
    const putBack = frame.notReady();
    themeQueue.markNotReady();
    // The link check and the signature go out while the native side
    // records the switch; the load that follows uses their answers.
    const target = state.workspaces.find((w) => w.id === id);
    if (target) ahead = { id, ...prepare(target), at: deps.now() };
    // The chat left is off the screen from now on: the loading view comes
    // after its delay counted from here, not from the native side's answer.
    if (!view.isShowing('error') && !view.isShowing('empty')) awaitView(target ?? null);
    let record: unknown;
    switching++;
    try {
      record = await native.switchWorkspace({ id });
    } catch {
      switching--;
      if (mine !== switches) {
        releaseIfIdle();
        return false;
      }
      ahead = null;
      focusSince = null;
      // Nothing else changed: the chat that was shown loads again (a load
      // under way goes on, with its own loading view).
      if (loadingTimeout === null) cancelViewDelay();
      putBack();
      if (themeWasReady) themeQueue.markReady();
      hooks.setStatus('Failed to switch workspace', 'down');
      releaseIfIdle();
      return false;
    }
    switching--;
    if (mine !== switches) {
      // A later switch took over while this one was recorded: it shows.
      releaseIfIdle();
      return false;
    }
    state.activeId = id;
    const index = state.workspaces.findIndex((w) => w.id === id);
    if (index >= 0 && isObject(record)) {
      // The level's sync state stays with the workspace: it mirrors what is
      // kept in local storage, and a level still waiting for its push must
      // not give way to the service's at the next sync.
      const before = state.workspaces[index];
      const kept = Object.fromEntries(LEVEL_SYNC_FIELDS.filter((f) => f in before).map((f) => [f, before[f]]));
      state.workspaces[index] = { ...(record as PageWorkspace), ...kept };
    }
    renderSidebar();
    releaseIfIdle();
    const ws = activeWs();
    if (ws) hooks.announce(`Switched to ${hooks.displayName(ws)}`);
    return true;
  }

  function reloadWorkspace(id: string): void {
    if (id !== state.activeId) void switchWorkspace(id);
    else {
      const ws = activeWs();
      if (ws) void loadWorkspaceFrame(ws, null);
    }
  }

  function cancelViewDelay(): void {
    if (viewDelay !== null) timers.clearTimeout(viewDelay);
    viewDelay = null;
  }

  // The chat view is hidden until the next chat is there; the loading view
  // (naming `ws`, when known) comes after its delay, counted from the first
  // call while none shows. A loading view already up names `ws` at once.
  function awaitView(ws: PageWorkspace | null): void {
    view.hideView('frame');
    viewFor = ws;
    if (view.isShowing('loading')) {
      cancelViewDelay();
      view.setView('loading', ws ? { workspace: ws } : {});
      return;
    }
    if (viewDelay !== null) return;
    viewDelay = timers.setTimeout(() => {
      viewDelay = null;
      view.setView('loading', viewFor ? { workspace: viewFor } : {});
    }, LOADING_VIEW_DELAY_MS);
  }

  // The shown chat is about to be taken away for a removal: the loading
  // view comes after its delay unless the next view comes first.
  function chatLeaving(): void {
    if (!view.isShowing('frame') && !chatGiven && viewDelay === null) return;
    if (!focusSince) focusSince = { from: hooks.focused() };
    awaitView(null);
  }

  // `atOnce` for a retry the user asked for on the error view: it is seen
  // to start.
  function showLoading(ws: PageWorkspace, { atOnce = false } = {}): void {
    if (loadingTimeout !== null) timers.clearTimeout(loadingTimeout);
    if (atOnce) {
      cancelViewDelay();
      view.setView('loading', { workspace: ws });
    } else awaitView(ws);
    loadingTimeout = timers.setTimeout(() => {
      loadingTimeout = null;
      if (view.isShowing('loading')) showError({ ws: activeWs(), message: TIMEOUT_MESSAGE });
    }, LOADING_TIMEOUT_MS);
  }

  function hideLoading(): void {
    if (loadingTimeout !== null) timers.clearTimeout(loadingTimeout);
    if (settleTimer !== null) timers.clearTimeout(settleTimer);
    cancelViewDelay();
    loadingTimeout = null;
    settleTimer = null;
    chatGiven = false;
    releaseIfIdle();
  }

  const busy = () => loadingTimeout !== null || switching > 0;

  function releaseIfIdle(): void {
    if (busy()) return;
    for (const fn of afterLoading.splice(0)) {
      try {
        fn();
      } catch {
        // Held work never keeps the chat or the error view from showing.
      }
    }
  }

  // Runs `fn` once no chat is being switched to or loading: at once, or
  // when the loading view ends (the chat shown, the error view, or nothing
  // left to load). Work that would compete with the chat's own requests
  // waits here.
  function whenNotLoading(fn: () => void): void {
    if (!busy()) fn();
    else afterLoading.push(fn);
  }

  // Starts the link check and asks for the signature of a workspace's chat.
  function prepare(ws: PageWorkspace) {
    return prepareLink(deps.frameBase(ws), String(ws.linkCode));
  }

  function prepareLink(origin: string, code: string): Prepared {
    // The signature travels beside the link check; the address is built
    // after it, and only when the link is there.
    const signed = deps.signUrl(origin, `/in/${encodeURIComponent(code)}/app/embed/chat`);
    const check = deps.checkLink(origin, code);
    let checked: LinkCheck | null = null;
    check.then(
      (value) => (checked = value),
      () => {},
    );
    return { origin, code, signed, check, checked: () => checked };
  }

  // What a switch started for this workspace, when it is recent and for the
  // same link; else a fresh check and signature.
  function takePrepared(ws: PageWorkspace) {
    const ready = ahead;
    ahead = null;
    const origin = deps.frameBase(ws);
    if (ready && ready.id === ws.id && ready.origin === origin && ready.code === String(ws.linkCode) && deps.now() - ready.at <= AHEAD_MS) {
      return ready;
    }
    return prepare(ws);
  }

  // Signs the chat addresses of the workspaces most likely opened next,
  // once the chat shows, so that their switch finds the signature there.
  function presignLikelyNext(): void {
    const others = state.workspaces
      .filter((w) => w.id !== state.activeId)
      .sort((a, b) => lastActive(b) - lastActive(a))
      .slice(0, PRESIGN_COUNT);
    for (const w of others) deps.signUrl(deps.frameBase(w), `/in/${encodeURIComponent(String(w.linkCode))}/app/embed/chat`);
  }

  // `note` says when a retry was made, so that its result is seen as new.
  function showError({ ws, message, note }: { ws: PageWorkspace | null; message: string; note?: string }): void {
    hideLoading();
    focusSince = null;
    frame.setSrc('about:blank');
    view.setView('error', {
      title: ws ? `Can't reach ${hooks.displayName(ws)}` : "Can't reach this workspace",
      message,
      code: ws ? errorCodeLine(ws, deps.defaultOrigin) : undefined,
      ...(note ? { note } : {}),
    });
    hooks.setStatus(`Unreachable · ${ws ? hooks.displayName(ws) : 'workspace'}`, 'down');
  }

  async function loadWorkspaceFrame(
    ws: PageWorkspace,
    extra: Record<string, string> | null,
    { retry = false } = {},
  ): Promise<void> {
    const mine = ++loads;
    const started = deps.now();
    hooks.leaveAccountMode();
    frame.notReady();
    chatGiven = false;
    // The chat view shows the new chat once it is there: a frame element
    // that enters the page hidden costs its thread no drawing while the
    // chat's address is being asked for (what it would show before its
    // load is its blank first page).
    view.hideView('frame');
    showLoading(ws, { atOnce: retry });
    hooks.refreshStatus();
    // A link found and a signature in already (those of a start, asked
    // before the list) are taken in this turn: the chat's address is given
    // before the rest of the start-up's steps run, not after them. A link
    // that failed its check is dealt with after the switch that led here.
    const prepared = takePrepared(ws);
    const { signed } = prepared;
    const answered = prepared.checked();
    const check = answered?.valid ? answered : await prepared.check;
    if (state.activeId !== ws.id) return;
    if (!check.valid) {
      if (check.reason === 'not-found') {
        await recoverFromMissing(ws).catch(() => {});
        return;
      }
      if (retry) {
        const rest = started + RETRY_SHOWN_MS - deps.now();
        if (rest > 0) await new Promise<void>((resolve) => timers.setTimeout(resolve, rest));
        if (mine !== loads || state.activeId !== ws.id) return;
      }
      const note = retry ? `Tried again at ${deps.timeText(deps.now())}.` : undefined;
      showError({ ws, message: getErrorMessage(check.reason), note });
      return;
    }
    const url = signed.now?.(extra) ?? (await signed(extra));
    if (state.activeId !== ws.id) return;
    themeQueue.markNotReady();
    chatGiven = true;
    frame.setSrc(url, ws);
    keepLastChat({ id: ws.id, origin: prepared.origin, code: prepared.code });
  }

  // After the active workspace left the list: the most recently active
  // remaining one loads, or the first-run view shows. Answers whether one
  // remained. Removals of every kind end here.
  async function moveOnAfterRemoval(): Promise<boolean> {
    const next = mostRecentlyActive(state.workspaces);
    state.activeId = null;
    if (next) {
      hooks.syncFrameShell();
      await switchWorkspace(next.id, { recovery: true });
      return true;
    }
    renderSidebar();
    return false;
  }

  async function recoverFromMissing(ws: PageWorkspace): Promise<void> {
    await hooks.removeWorkspaceSilent(ws);
    hooks.announce(`${hooks.displayName(ws)} was removed — the link no longer exists`);
    if (!(await moveOnAfterRemoval())) hooks.setStatus('Workspace removed — link not found', 'idle');
  }

  // The frame said the link of `ws` no longer exists. Only the shell's own
  // check removes it; when the link answers, its chat loads again, and when
  // the check cannot tell, the error view shows.
  async function confirmMissing(ws: PageWorkspace): Promise<void> {
    const check = await deps.checkLink(deps.frameBase(ws), String(ws.linkCode));
    if (state.activeId !== ws.id || !state.workspaces.some((w) => w.id === ws.id)) return;
    if (check.valid) await loadWorkspaceFrame(ws, null);
    else if (check.reason === 'not-found') await recoverFromMissing(ws);
    else showError({ ws, message: getErrorMessage(check.reason) });
  }

  // The chat is put on screen (the bridge has marked the flags and run the
  // hand-over).
  function showChat(): void {
    hideLoading();
    view.setView('frame');
    const since = focusSince;
    focusSince = null;
    hooks.chatShown(since ? since.from : undefined);
    whenNotLoading(presignLikelyNext);
  }

  // The frame's own load. A chat a load gave it waits for its session
  // (`chatSettled`), within a bound; any other page (the account pages, a
  // page the chat went to by itself) shows at once.
  function onFrameLoaded(): void {
    if (!chatGiven) {
      showChat();
      return;
    }
    if (settleTimer === null) {
      settleTimer = timers.setTimeout(() => {
        settleTimer = null;
        if (chatGiven) showChat();
      }, CHAT_SETTLE_MS);
    }
  }

  // The chat in the frame has its session, or knows it has none: it can be
  // seen now without showing the user signed out.
  function chatSettled(): void {
    if (chatGiven) showChat();
  }

  function onFrameError(): void {
    frame.notReady();
    themeQueue.markNotReady();
    showError({ ws: activeWs(), message: getErrorMessage('network') });
  }

  // "Try again" in the error view, and coming back online while it shows.
  function retry(): void {
    const ws = activeWs();
    if (ws) void loadWorkspaceFrame(ws, null, { retry: true });
  }

  return {
    activeWs,
    loadWorkspaces,
    renderSidebar,
    switchWorkspace,
    reloadWorkspace,
    loadWorkspaceFrame,
    showLoading,
    hideLoading,
    whenNotLoading,
    showError,
    recoverFromMissing,
    confirmMissing,
    moveOnAfterRemoval,
    chatLeaving,
    onFrameLoaded,
    chatSettled,
    onFrameError,
    retry,
  };
}

export type Loader = ReturnType<typeof createLoader>;
