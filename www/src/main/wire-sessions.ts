// The main page's sessions and frame bridge: the session copy and its
// renewal, the bridge's handlers, link routing and deep links, the sessions
// other windows change, and the native events.
import { buildWorkspaceTiles } from '../../murvel-app-shared/app-menu';
import { UNIVERSAL_LINK_HOSTS } from '../../murvel-app-shared/constants';
import { displayName } from '../../murvel-app-shared/shell-ui';
import { createMainBridge } from './frame-bridge';
import { createLinkRouting } from './link-routing';
import type { MainPage } from './page-context';
import { createPageSessions } from './page-sessions';
import { createSessionChanges } from './session-changes';
import { initTrayEvents, type StartupSteps } from './shell';

export type SessionSteps = Pick<
  StartupSteps,
  'setupFrameListeners' | 'setupBridgeListeners' | 'initDeepLinks' | 'initTrayEvents' | 'startTokenRefreshLoop'
>;

export function wireSessionsAndBridge(page: MainPage): SessionSteps {
  const { env, state, commands, parts: p, setStatus, announce, devLog } = page;

  const sessions = createPageSessions({
    state,
    updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
    defaultBase: page.defaultBase,
    now: env.now,
    random: env.random,
    net: env.net,
    setInterval: (fn, ms) => env.window.setInterval(fn, ms),
    clearInterval: (h) => env.window.clearInterval(h),
    hooks: { handOver: () => void p.bridge?.injectSessionIntoFrame(), setStatus, displayName: (ws) => displayName(ws), devLog },
    background: page.background,
  });
  p.sessions = sessions;

  p.bridge = createMainBridge({
    state,
    sessions,
    native: {
      loginSuccess: (a) => commands.loginSuccess(a),
      updateUnread: (a) => commands.updateUnread(a),
      themeLoaded: (a) => commands.themeLoaded(a),
      onLogout: (a) => commands.onLogout(a),
      openPopoutWindow: (a) => commands.openPopoutWindow(a),
      vornStartCall: () => commands.vornStartCall(),
      vornEndCall: () => commands.vornEndCall(),
      webinarPromoteAudio: (a) => commands.webinarPromoteAudio(a),
      setScreenshotProtection: (a) => commands.setScreenshotProtection(a),
      openSystemSettings: (a) => commands.openSystemSettings(a),
      isNotificationPermissionGranted: () => env.native.isNotificationPermissionGranted(),
      sessionLog: (a) => commands.sessionLog(a),
    },
    getFrame: () => page.slot.held(),
    releaseFrame: () => page.slot.release(),
    origins: page.origins,
    pageOrigin: page.pageOrigin,
    storage: env.storage,
    permissions: env.navigator.permissions ?? null,
    setTimeout: env.setTimeout,
    clearTimeout: env.clearTimeout,
    devLog,
    now: env.now,
    hooks: {
      setStatus,
      announce,
      onUnreadChanged: () => p.status.patchTile(),
      onSignedIn: () => p.status.patchTile(),
      applyFrameTheme: (reading) => {
        p.status.patchTile();
        p.theme.onFrameTheme(reading);
      },
      onRecordingChanged: (on) => p.status.setRecording(on),
      confirmMissingLink: (ws) => void p.loader?.confirmMissing(ws).catch(() => {}),
      setFrameSrc: (url) => page.setFrameSrc(url),
      onFrameNotify: (payload, from) => p.status.showFrameNotification(payload, from),
      onStatusChanged: (tray) => void commands.traySetStatus({ kind: tray.state, label: tray.label }).catch(() => {}),
      // A chat's rail shows the saved links of its own service only: a
      // tile it hands back names its code on that service, so a tile of
      // another service's link could only offer to add it there; and no
      // service learns of the user's links elsewhere.
      buildWorkspaceTiles: (origin) =>
        buildWorkspaceTiles(state.workspaces.filter((w) => sessions.wsBase(w) === origin), state.activeId),
      buildAppMenuRows: () => p.appMenu?.buildRows() ?? null,
      onAppMenuAction: (payload) => p.appMenu?.onAppMenuAction(payload),
      onFrameLoaded: () => {
        p.loader?.onFrameLoaded();
        p.status.refreshStatus();
      },
      onChatSettled: () => p.loader?.chatSettled(),
      // After the hand-over: the status says the chat is there; a chat deep
      // link, then a call join, that waited.
      onHandedOver: () => {
        p.status.refreshStatus();
        void p.nav?.onFrameLoaded();
      },
      markThemeReady: () => p.theme.themeQueue.markReady(),
      onFrameError: () => p.loader?.onFrameError(),
      reloadChat: () => {
        if (state.activeId) p.loader?.reloadWorkspace(state.activeId);
      },
      onFrameReady: () => void p.nav?.onFrameReady(),
      openQuickSwitcher: () => p.palette.openPalette(),
      onSearchResults: (payload) => p.palette.onFrameSearchResults(payload),
      onShellShortcut: (payload) => p.keys.runShellShortcut(payload),
      routeFrameUrl: (url) => void p.nav?.routeFrameUrl(url),
      onSessionReady: () => p.nav?.onSessionReady(),
      onCalendarSyncResult: (payload) => p.nav?.onCalendarSyncResult(payload),
      frameOnAccount: page.onAccount,
    },
  });

  const nav = createLinkRouting({
    state,
    native: { switchWorkspace: (a) => commands.switchWorkspace(a), openExternal: (a) => commands.openExternal(a) },
    defaultBase: page.defaultBase,
    universalHosts: UNIVERSAL_LINK_HOSTS,
    allowedOrigins: page.origins,
    now: env.now,
    setTimeout: env.setTimeout,
    hooks: {
      switchWorkspace: async (id) => void (await p.loader.switchWorkspace(id)),
      loadWorkspaceFrame: (ws, extra) => p.loader.loadWorkspaceFrame(ws, extra),
      syncFrameShell: () => p.bridge?.syncFrameShell(),
      hideLoading: () => p.loader.hideLoading(),
      markFrameNotReady: () => {
        p.bridge?.frameNotReady();
        p.theme.themeQueue.markNotReady();
      },
      setFrameSrc: page.setFrameSrc,
      showFrameView: () => page.shellView.setView('frame'),
      showBackBar: (on) => {
        const bar = page.byId('frame-back');
        if (bar) bar.hidden = !on;
      },
      refreshStatus: () => p.status.refreshStatus(),
      announce,
      setStatus,
      postToFrame: (method, payload) => p.bridge?.postToFrame(method, payload),
      openAddDialog: (code) => p.addPage.openAddDialog(code),
      openFindDialog: () => p.addPage.openFindDialog(),
      chooseWorkspace: (code, choices, pick) => p.palette.openChoice(code, choices, pick),
      validateLink: page.checkLink,
      addFoundLink: (link, open, origin) => p.addPage.addFoundLink(link, open, origin),
      // Links go to the frame only once it has had its hand-over: the chat
      // drops every message before "init".
      frameReady: () => !!p.bridge?.isReady(),
      frameWorkspaceId: () => (p.bridge?.isReady() ? p.bridge.frameWorkspace()?.id ?? null : null),
      frameSessionReady: () => !!p.bridge?.flags.frameSessionReady,
      themeMode: () => p.theme.getShellThemeMode(),
      devLog,
      log: page.sessionLog,
    },
  });
  p.nav = nav;

  p.changes = createSessionChanges({
    state,
    sessions,
    fetch: (url, init) => env.fetch(url, init as RequestInit),
    native: {
      takeShellNotes: () => commands.takeShellNotes(),
      updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
      getWorkspaces: () => commands.getWorkspaces(),
    },
    hooks: {
      reloadActiveChat: () => p.loader.retry(),
      announce,
      setStatus,
      refreshStatus: () => p.status.refreshStatus(),
      keychainAnswers: (answer) => p.status.keychainAnswers(answer),
      keychainWasSilent: () => p.status.keychainWasSilent(),
    },
  });

  return {
    setupFrameListeners: () => {
      page.slot.listen({ load: () => p.bridge.onFrameLoad(), error: () => p.bridge.onFrameError() });
    },
    setupBridgeListeners: () => {
      env.window.addEventListener('message', (e) => p.bridge.onMessage(e as never));
    },
    initDeepLinks: () => void nav.initDeepLinks(env.native.deepLinks),
    // The native events, in the order they are registered; the queued shell
    // notes are taken once, right after "shell://notes" is followed.
    initTrayEvents: () =>
      initTrayEvents(
        (event, fn) => env.native.onEvent(event, fn),
        [
          ['tray://open-workspace', (id) => {
            if (typeof id === 'string' && state.workspaces.some((w) => w.id === id)) void p.loader.switchWorkspace(id);
          }],
          ['tray://check-updates', () => void p.updates.checkForDesktopUpdate(true)],
          ['tray://set-status', (payload) => p.status.sendStatusToFrame(payload)],
          ['tray://status-custom', () => p.openStatusDialog()],
          ['tray://shortcut-settings', () => p.openShortcutDialog()],
          ['shortcut://quick-switcher', () => p.palette.openPalette()],
          ['shell://session-updated', () => void p.changes.onSessionUpdated()],
          ['shell://notes', () => void p.changes.applyShellNotes()],
          ['tray://dnd', (payload) => p.status.onDnd(payload)],
          ['tray://autostart', () => void p.startAtLogin.loadAutostart()],
          ['shell://keychain-state', (payload) => p.status.onKeychainState(payload)],
        ],
        () => void p.changes.applyShellNotes(),
      ),
    startTokenRefreshLoop: () => sessions.startTokenRefreshLoop(),
  };
}
