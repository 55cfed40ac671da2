// The main page's navigation: account mode and its back bar, the home
// workspace, conversations, chat links from outside (deep links) and from the
// chat frame, the calendar sign-in hand-back, joining a call, and opening
// everything else in the desktop's browser. The planners of the shared
// modules decide; this module carries their plans out through the page's
// hooks, so every effect (commands, frame, dialogs, status) is injected.

import {
  accountUrl,
  pickHomeWorkspace,
  planDeepLink,
  planFrameUrl,
  safeAccountPath,
} from '../../murvel-app-shared/chat-home';
import {
  calendarSyncPayload,
  createCalendarConnectGate,
  createDeepLinkDeduper,
  deepLinkService,
  isCalendarConnectUrl,
  isCalendarSyncFresh,
  isTrustedDeepLink,
  matchLinkWorkspace,
  parseDeepLink,
  planCalendarSync,
  planVornRouting,
  vornLandingUrl,
  type CalendarPayload,
  type CalendarRoute,
  type TrustContext,
} from '../../murvel-app-shared/deeplink-router';
import { originOf } from '../../murvel-app-shared/link-resolver';
import { createLineBudget, createRateLimit, DESKTOP_OPENS, type RateBound } from '../../murvel-app-shared/rate-limit';
import { displayName } from '../../murvel-app-shared/shell-ui';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

// The native commands this module calls (the page's typed wrappers).
export interface NavNative {
  switchWorkspace(args: { id: string }): Promise<unknown>;
  openExternal(args: { url: string }): Promise<unknown>;
}

// What the rest of the main page offers this module.
export interface NavHooks {
  switchWorkspace(id: string): Promise<void> | void;
  loadWorkspaceFrame(ws: PageWorkspace, extra: { conv: string } | null): Promise<void> | void;
  syncFrameShell(): void;
  hideLoading(): void;
  // Marks the frame and its session not ready and the theme queue not ready.
  markFrameNotReady(): void;
  setFrameSrc(url: string, ws?: PageWorkspace | null): void;
  showFrameView(): void;
  showBackBar(on: boolean): void;
  refreshStatus(): void;
  announce(message: string): void;
  setStatus(text: string, state: StatusState): void;
  postToFrame(method: string, payload: unknown): void;
  openAddDialog(code?: string): void;
  openFindDialog(): void;
  // Several saved links share the code a link names, none on the service it
  // names: the user chooses among them, and `pick` runs with the one chosen.
  // Nothing happens when they choose none.
  chooseWorkspace(linkCode: string, choices: PageWorkspace[], pick: (ws: PageWorkspace) => void): void;
  validateLink(origin: string, code: string): Promise<{ valid: boolean; reason?: string }>;
  // Saves a found link on `origin` (opening it when asked) and returns the record.
  addFoundLink(link: { linkCode: string; name: string }, open: boolean, origin: string): Promise<PageWorkspace>;
  frameReady(): boolean;
  // The workspace whose handed-over page the frame holds (none while the
  // frame's document does not count).
  frameWorkspaceId(): string | null;
  frameSessionReady(): boolean;
  themeMode(): string;
  devLog(...args: unknown[]): void;
  // A line of the session log (`dropped`: about requests dropped).
  log(line: string, dropped?: boolean): void;
}

export interface NavDeps {
  state: PageState;
  native: NavNative;
  defaultBase: string;
  universalHosts: readonly string[];
  allowedOrigins: ReadonlySet<string>;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  hooks: NavHooks;
}

export interface DeepLinkSource {
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<unknown>;
}

// Chat links the frame points to are saved without a dialog, as a person
// following them in the chat would: three at once, then one a minute. A chat
// that saves links by the dozen is not heard beyond that.
export const FRAME_LINKS_ADDED: RateBound = { burst: 3, intervalMs: 60_000 };

export const CALENDAR_STATUS = Object.freeze({
  signIn: 'Sign in to Tarnivelle first, then connect the calendar again',
  notStarted: 'That calendar link did not start on this computer, so it was ignored',
  removed: 'That link was removed, so the calendar sign-in was dropped. Connect again',
});

// How long a call join waits for the link it names to be added: time to
// read the add dialog and press Add, not a standing claim on whatever link
// with that code is added later.
export const ADD_JOIN_WAIT_MS = 10 * 60_000;

export function createLinkRouting(deps: NavDeps) {
  const { state, native, hooks } = deps;
  const defaultOrigin = originOf(deps.defaultBase) ?? deps.defaultBase;
  const fresh = createDeepLinkDeduper(undefined, deps.now);
  const gate = createCalendarConnectGate(undefined, undefined, deps.now);
  const trust = (): TrustContext => ({ hosts: deps.universalHosts, origins: deps.allowedOrigins });
  const mayAddFromFrame = createRateLimit(FRAME_LINKS_ADDED, deps.now);
  // Links the chat hands to the browser, held to the desktop opener's bound
  // before any call; what is dropped beyond either bound is told in a few
  // lines a second.
  const mayOpenFromFrame = createRateLimit(DESKTOP_OPENS, deps.now);
  const dropLines = createLineBudget({ write: (line) => hooks.log(line, true), now: deps.now, setTimeout: deps.setTimeout });

  let onAccount = false;
  let pendingDeepLink: { linkCode: string; conversationId: string | null; wsId: string } | null = null;
  let pendingCalendar: { payload: CalendarPayload; at: number; wsId: string } | null = null;
  // A call join waits for the page of one workspace: named by its id, or,
  // while that link is still being added, by its link code on the service
  // the call's link named, for as long as adding a link may take.
  let pendingVornJoin: {
    conversationCode: string;
    wsId: string | null;
    linkCode: string | null;
    service?: string;
    at?: number;
  } | null = null;

  const byId = (id: string | null) => (id ? state.workspaces.find((w) => w && w.id === id) ?? null : null);
  const active = () => byId(state.activeId);
  const wsBase = (ws: PageWorkspace | null) => originOf(ws?.baseUrl) ?? defaultOrigin;
  // The service a link from outside names, and whether it names it exactly:
  // only a link of the default service may mean that service's link saved on
  // another address (`matchLinkWorkspace`).
  const linkService = (url: string) => {
    const service = deepLinkService(url, deps.universalHosts, defaultOrigin);
    return { service, exact: service !== defaultOrigin };
  };
  // What the add dialog is filled with to add `code` on `service`: the bare
  // code on the default service, else the link's address there.
  const addInput = (code: string, service: string) => (service === defaultOrigin ? code : `${service}/in/${code}`);

  // The user chooses among the saved links `ids`; the choice is carried out
  // only while the link chosen is still saved.
  function offerChoice(linkCode: string, ids: readonly string[], then: (ws: PageWorkspace) => Promise<void>): void {
    const choices = ids.map(byId).filter((w): w is PageWorkspace => !!w);
    if (!choices.length) return;
    hooks.log(`a link to ${linkCode} waits for the user's choice among ${choices.length} saved links`);
    hooks.chooseWorkspace(linkCode, choices, (ws) => {
      const chosen = byId(ws.id);
      if (chosen) void then(chosen);
    });
  }

  function setFrameAccountMode(on: boolean): void {
    onAccount = on;
    hooks.showBackBar(on);
  }

  function openAccount(path?: string | null): void {
    const ws = active() ?? pickHomeWorkspace(state.workspaces, state.activeId, null);
    if (!ws) {
      hooks.openFindDialog();
      return;
    }
    if (ws.id !== state.activeId) {
      state.activeId = ws.id;
      void native.switchWorkspace({ id: ws.id }).catch(() => {});
      hooks.syncFrameShell();
    }
    const url = accountUrl(wsBase(ws), safeAccountPath(path) || '/my', hooks.themeMode());
    if (!url) return;
    hooks.hideLoading();
    hooks.markFrameNotReady();
    hooks.setFrameSrc(url, ws);
    hooks.showFrameView();
    setFrameAccountMode(true);
    hooks.refreshStatus();
    hooks.announce('Opening your account');
  }

  function backToChat(): void {
    setFrameAccountMode(false);
    const ws = active();
    if (ws) void hooks.loadWorkspaceFrame(ws, null);
  }

  function backToChatIfAccount(): void {
    if (onAccount) backToChat();
  }

  // `service`, `exact`: the service a preferred code's link names, and
  // whether exactly (`matchLinkWorkspace`); the active workspace's when the
  // link came from its chat.
  function openHome(code?: string | null, service: string = wsBase(active()), exact = true): void {
    let home: PageWorkspace | null;
    if (code) {
      const match = matchLinkWorkspace(state.workspaces, code, service, wsBase, exact);
      if (match.kind === 'choose') {
        offerChoice(code, match.choices.map((w) => w.id), async (ws) => openHome(code, wsBase(ws), true));
        return;
      }
      home = match.kind === 'saved' ? match.ws : null;
      if (!home) {
        hooks.openAddDialog(addInput(code, service));
        return;
      }
    } else {
      home = pickHomeWorkspace(state.workspaces, state.activeId, null);
      if (!home) {
        hooks.openFindDialog();
        return;
      }
    }
    if (home.id !== state.activeId) void hooks.switchWorkspace(home.id);
    else if (onAccount) backToChat();
  }

  async function navigateToConversation(id: string, conversationId: string | null): Promise<void> {
    const ws = byId(id);
    if (!ws) return;
    // From here nothing the page now in the frame sends counts, as for any
    // switch: the active workspace changes before the native side answers.
    hooks.markFrameNotReady();
    state.activeId = ws.id;
    try {
      await native.switchWorkspace({ id: ws.id });
    } catch {
      // The page goes on with its own active id.
    }
    hooks.syncFrameShell();
    await hooks.loadWorkspaceFrame(ws, conversationId ? { conv: conversationId } : null);
    hooks.announce('Opening conversation');
  }

  // `origin`, `exact`: the service the link names, and whether exactly
  // (`matchLinkWorkspace`; a link the frame points to always does).
  async function handleDeepLink(
    linkCode: string,
    conversationId: string | null,
    fromFrame: boolean,
    origin: string = wsBase(active()),
    exact: boolean = fromFrame,
  ): Promise<void> {
    const plan = planDeepLink({
      workspaces: state.workspaces,
      activeId: state.activeId,
      linkCode,
      conversationId,
      frameReady: hooks.frameReady(),
      frameOnAccount: onAccount,
      fromFrame,
      origin,
      originOf: wsBase,
      exact: exact || fromFrame,
    });
    switch (plan.action) {
      case 'offer':
        hooks.openAddDialog(addInput(linkCode, origin));
        return;
      case 'add':
        return addLinkFromFrame(linkCode, conversationId, origin);
      case 'choose':
        offerChoice(linkCode, plan.choices ?? [], (ws) => handleDeepLink(linkCode, conversationId, false, wsBase(ws), true));
        return;
      case 'switch':
        if (plan.conversationId) return navigateToConversation(plan.id as string, plan.conversationId);
        await hooks.switchWorkspace(plan.id as string);
        return;
      case 'load':
        return navigateToConversation(plan.id as string, plan.conversationId);
      case 'wait':
        if (state.activeId) pendingDeepLink = { linkCode, conversationId: plan.conversationId, wsId: state.activeId };
        return;
      case 'inFrame':
        if (hooks.frameWorkspaceId() !== state.activeId) return;
        hooks.postToFrame('openSearchResult', { kind: 'conversation', conversationId: plan.conversationId });
        return;
      default:
        return;
    }
  }

  // A chat link that the frame pointed to is checked and saved on the service
  // it was resolved against, so its next load asks the same service.
  async function addLinkFromFrame(
    linkCode: string,
    conversationId: string | null,
    origin: string = wsBase(active()),
  ): Promise<void> {
    if (!mayAddFromFrame()) {
      dropLines('saved', () => 'a chat link from the chat was not saved: too many at once');
      return;
    }
    const check = await hooks.validateLink(origin, linkCode);
    if (!check.valid) {
      hooks.openAddDialog(addInput(linkCode, origin));
      return;
    }
    try {
      const ws = await hooks.addFoundLink({ linkCode, name: linkCode }, !conversationId, origin);
      if (conversationId) await navigateToConversation(ws.id, conversationId);
      hooks.announce('Opening ' + displayName(ws));
    } catch {
      hooks.openAddDialog(addInput(linkCode, origin));
    }
  }

  async function openExternal(url: string): Promise<void> {
    try {
      await native.openExternal({ url });
    } catch {
      hooks.setStatus("Couldn't open that link", 'down');
    }
  }

  async function routeFrameUrl(url: unknown): Promise<void> {
    if (typeof url !== 'string') return;
    let resolved: URL;
    try {
      resolved = new URL(url, wsBase(active()));
    } catch {
      return;
    }
    if (isCalendarConnectUrl(resolved.href, trust())) gate.markStarted();
    const plan = planFrameUrl(resolved.href, trust());
    if (!plan) return;
    // The link names its own service exactly: a code that service has no
    // saved link for is a new link there, never another service's.
    const { service } = linkService(resolved.href);
    switch (plan.kind) {
      case 'chat':
        return handleDeepLink(plan.linkCode, plan.conversationId, true, service);
      case 'chats':
        return openHome(plan.linkCode, service, true);
      case 'find':
        if (plan.linkCode) openHome(plan.linkCode, service, true);
        else hooks.openFindDialog();
        return;
      case 'my':
        return openAccount(plan.path);
      case 'vorn':
        return handleVornDeepLink(plan.conversationCode, null);
      default:
        if (!mayOpenFromFrame()) {
          dropLines('opened', () => `a link from the chat was not opened: more than ${DESKTOP_OPENS.burst} at once`);
          return;
        }
        return openExternal(plan.url);
    }
  }

  function handleRegisterClient(event?: { preventDefault(): void }): Promise<void> {
    event?.preventDefault();
    return openExternal(defaultOrigin + '/public/signup');
  }

  function flushCalendarSync(): void {
    const waiting = pendingCalendar;
    if (!waiting) return;
    if (!isCalendarSyncFresh(waiting, deps.now())) {
      pendingCalendar = null;
      return;
    }
    if (!byId(waiting.wsId)) {
      pendingCalendar = null;
      hooks.setStatus(CALENDAR_STATUS.removed, 'down');
      return;
    }
    if (waiting.wsId !== state.activeId || waiting.wsId !== hooks.frameWorkspaceId() || !hooks.frameSessionReady() || onAccount) return;
    pendingCalendar = null;
    hooks.postToFrame('calendarSyncDone', waiting.payload);
  }

  function handleCalendarSync(route: CalendarRoute): void {
    const ws = active();
    const plan = planCalendarSync({
      activeWorkspace: ws,
      started: gate.isRecent(),
      sessionReady: hooks.frameSessionReady(),
      frameOnAccount: onAccount,
    });
    if (plan.action === 'ignore') return hooks.setStatus(CALENDAR_STATUS.signIn, 'down');
    if (plan.action === 'drop' || !ws || !gate.take()) return hooks.setStatus(CALENDAR_STATUS.notStarted, 'down');
    pendingCalendar = { payload: calendarSyncPayload(route), at: deps.now(), wsId: ws.id };
    if (plan.backToChat) backToChat();
    flushCalendarSync();
  }

  // Only to the handed-over page of the workspace the join is for.
  function forwardVornJoinToIframe(conversationCode: string | null | undefined, wsId: string | null = state.activeId): void {
    if (!conversationCode || !wsId || hooks.frameWorkspaceId() !== wsId) return;
    hooks.postToFrame('vornJoin', { conversationCode });
  }

  // The join waiting for the workspace now handed over, if there is one.
  function takeVornJoin(): { conversationCode: string; wsId: string } | null {
    const join = pendingVornJoin;
    const ws = byId(hooks.frameWorkspaceId());
    if (!join || !ws) return null;
    if (!join.wsId && deps.now() - (join.at ?? 0) > ADD_JOIN_WAIT_MS) {
      pendingVornJoin = null;
      return null;
    }
    // A link added meanwhile takes the call only when it is the one the call
    // named: that code on that service, never the same code elsewhere.
    if (join.wsId ? join.wsId !== ws.id : join.linkCode !== ws.linkCode || wsBase(ws) !== join.service) return null;
    pendingVornJoin = null;
    return { conversationCode: join.conversationCode, wsId: ws.id };
  }

  // `service`, `exact`: the service the link names (the active workspace's
  // when the link came from its chat), and whether exactly.
  async function handleVornDeepLink(
    conversationCode: unknown,
    linkCode: string | null | undefined,
    service: string = wsBase(active()),
    exact = true,
  ): Promise<void> {
    const plan = planVornRouting(conversationCode, {
      workspaces: state.workspaces,
      activeWorkspace: active(),
      iframeReady: hooks.frameReady(),
      linkCode,
      service,
      serviceOf: wsBase,
      exact,
    });
    switch (plan.action) {
      case 'add':
        pendingVornJoin = { conversationCode: plan.conversationCode, wsId: null, linkCode: plan.linkCode, service, at: deps.now() };
        hooks.openAddDialog(addInput(plan.linkCode, service));
        return;
      case 'choose': {
        const { conversationCode: code, linkCode: chosenCode } = plan;
        offerChoice(chosenCode, plan.choices, (ws) => handleVornDeepLink(code, chosenCode, wsBase(ws), true));
        return;
      }
      case 'forward':
        return forwardVornJoinToIframe(plan.conversationCode);
      case 'queue':
        pendingVornJoin = { conversationCode: plan.conversationCode, wsId: state.activeId, linkCode: null };
        return;
      case 'queue-switch':
        pendingVornJoin = { conversationCode: plan.conversationCode, wsId: plan.switchToId, linkCode: null };
        await hooks.switchWorkspace(plan.switchToId);
        return;
      case 'landing': {
        const url = vornLandingUrl(deps.defaultBase, plan.conversationCode);
        if (url) await openExternal(url);
        return;
      }
      default:
        hooks.announce('No workspace available to open the meeting');
    }
  }

  async function routeDeepLinkUrl(url: unknown): Promise<void> {
    if (typeof url !== 'string' || !isTrustedDeepLink(url, trust())) return;
    if (!fresh(url)) return;
    const route = parseDeepLink(url);
    if (!route) return;
    // Of several saved links with the code, the one on the service the link
    // names, else the user's choice: the list's order and the workspace
    // shown choose nothing.
    const { service, exact } = linkService(url);
    switch (route.kind) {
      case 'calendarSync':
        return handleCalendarSync(route);
      case 'vorn':
        return handleVornDeepLink(route.conversationCode, route.linkCode ?? null, service, exact);
      case 'my':
        return openAccount(route.path);
      case 'chats':
        return openHome(route.linkCode, service, exact);
      case 'chat': {
        const { linkCode, conversationId } = route;
        if (!linkCode) return;
        if (route.fromWidget) {
          // The mini window's link opens only a signed-in workspace.
          const match = matchLinkWorkspace(state.workspaces, linkCode, service, wsBase, exact);
          if (match.kind === 'choose') {
            const signedIn = match.choices.filter((w) => !!w.accessToken).map((w) => w.id);
            offerChoice(linkCode, signedIn, (ws) => handleDeepLink(linkCode, conversationId, false, wsBase(ws), true));
            return;
          }
          if (match.kind !== 'saved' || !match.ws.accessToken) return;
        }
        hooks.devLog('[DeepLink] received:', linkCode, conversationId);
        return handleDeepLink(linkCode, conversationId, false, service, exact);
      }
    }
  }

  // Intake: every later URL as it arrives, and once the URL the program was
  // started with; the de-duplication lets a start URL that comes both ways
  // through once.
  async function initDeepLinks(source: DeepLinkSource): Promise<void> {
    const routeAll = async (urls: unknown) => {
      if (!Array.isArray(urls)) return;
      for (const url of urls) await routeDeepLinkUrl(url);
    };
    await Promise.resolve()
      .then(() => source.onOpenUrl((urls) => void routeAll(urls)))
      .catch(() => {});
    await Promise.resolve()
      .then(() => source.getCurrent())
      .then(routeAll)
      .catch(() => {});
  }

  // The frame loaded (after the hand-over): a waiting chat deep link, then a
  // waiting call join.
  async function onFrameLoaded(): Promise<void> {
    await takePendingDeepLink();
    const join = takeVornJoin();
    if (join) forwardVornJoinToIframe(join.conversationCode, join.wsId);
  }

  // A waiting chat deep link is carried out only once the workspace it
  // waits for is the active one again.
  async function takePendingDeepLink(): Promise<void> {
    const waiting = pendingDeepLink;
    if (!waiting || waiting.wsId !== state.activeId) return;
    pendingDeepLink = null;
    await handleDeepLink(waiting.linkCode, waiting.conversationId, false, wsBase(active()), true);
  }

  function onCalendarSyncResult(payload: unknown): void {
    if (payload && typeof payload === 'object' && (payload as { ok?: unknown }).ok === true) gate.close();
  }

  return {
    setFrameAccountMode,
    isOnAccount: () => onAccount,
    openAccount,
    backToChat,
    backToChatIfAccount,
    openHome,
    navigateToConversation,
    handleDeepLink,
    addLinkFromFrame,
    routeFrameUrl,
    openExternal,
    handleRegisterClient,
    routeDeepLinkUrl,
    initDeepLinks,
    handleCalendarSync,
    flushCalendarSync,
    handleVornDeepLink,
    forwardVornJoinToIframe,
    onFrameLoaded,
    onFrameReady: takePendingDeepLink,
    onSessionReady: flushCalendarSync,
    onCalendarSyncResult,
  };
}

export type LinkRouting = ReturnType<typeof createLinkRouting>;
