// The main window's page: composes the page modules with the browser's and
// the native side's effects, then runs the start-up.
import { installDragRegions } from '@fw/drag-region';
import { buildWorkspaceTiles } from '../murvel-app-shared/app-menu';
import { initialAllowedOrigins, originOf } from '../murvel-app-shared/bridge-args';
import { APP_VERSION, BASE_URLS, UNIVERSAL_LINK_HOSTS, defaultBaseUrl, getAppName, platformFromUserAgent } from '../murvel-app-shared/constants';
import { ENV } from '../murvel-app-shared/env';
import { sanitizeStatusChanged } from '../murvel-app-shared/native-surfaces';
import { displayName } from '../murvel-app-shared/shell-ui';
import { linkSettingsUrl } from '../murvel-app-shared/link-meta';
import { createShellView, renderPalette } from '../murvel-app-shared/shell-view';
import { defaultNetDeps } from '../murvel-app-shared/token-manager';
import { createAddWorkspaces } from './main/add-workspaces';
import { createKeys } from './main/keys';
import { createPalette } from './main/palette';
import { createShortcutDialog } from './main/shortcut-dialog';
import { createUpdates } from './main/updates';
import { createAppMenu, createStartAtLogin, type AppMenu } from './main/app-menu';
import { createMainBridge, type MainBridge } from './main/frame-bridge';
import { createLinkRouting, type LinkRouting } from './main/link-routing';
import { createLoader, startSignedUrl, validateLink, type Loader, type View } from './main/loading';
import { createPageSessions, type PageState, type PageWorkspace, type StatusState } from './main/page-sessions';
import { createNotifyLevels } from './main/notify-levels';
import { createRemoval, type DialogLike } from './main/removal';
import { createSessionChanges } from './main/session-changes';
import {
  createAnnouncer,
  createBroadcaster,
  hideSplash,
  initTrayEvents,
  primeMediaPermissions,
  runStartup,
} from './main/shell';
import { trustOrigins } from './main/start-bridge';
import { createStatus, setupStatusDialog } from './main/status';
import { createMainTheme } from './main/theme';
import { setupWindowControls } from './main/window-controls';
import { commands, deepLink, emitEvent, getCurrentWindow, notification, onEvent, processApi, updater } from './native';
import { browserEffects } from './page-effects';

// The title bar moves the window: the main window has no system frame.
installDragRegions();


const devLog = ENV.APP_ENV === 'code' ? (...args: unknown[]) => console.log(...args) : () => {};
const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T | null;

// Module load, before the document is ready: storage is read here so that
// the notification switch holds from the first event on.
const effects = browserEffects();
const state: PageState = { workspaces: [], activeId: null };
const appName = getAppName(ENV.APP_ENV);
const defaultBase = defaultBaseUrl();
const origins = initialAllowedOrigins(originOf(location.href), BASE_URLS, ENV.APP_ENV);
const isMac = navigator.userAgent.includes('Mac');

function start(): void {
  const frame = byId<HTMLIFrameElement>('chat-frame');
  const shellView = createShellView({ document, now: () => Date.now(), setTimeout: effects.setTimeout });
  const announce = createAnnouncer(byId('sr-announcer'), (fn) => requestAnimationFrame(() => fn()));
  const setStatus = (text: string, s: StatusState) => shellView.setStatus(text, s);
  let bridge: MainBridge | null = null;
  let loader: Loader | null = null;
  let appMenu: AppMenu | null = null;

  let nav: LinkRouting | null = null;
  const onAccount = () => !!nav?.isOnAccount();

  const sessions = createPageSessions({
    state,
    updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
    defaultBase,
    now: () => Date.now(),
    random: () => Math.random(),
    net: defaultNetDeps(),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (h) => window.clearInterval(h as number),
    hooks: { handOver: () => void bridge?.injectSessionIntoFrame(), setStatus, displayName: (ws) => displayName(ws), devLog },
  });

  const theme = createMainTheme({
    document,
    storage: effects.storage,
    colorScheme: effects.matchMedia ? effects.matchMedia('(prefers-color-scheme: dark)') : null,
    setWindowTheme: (t) => getCurrentWindow().setTheme(t),
    postToFrame: (message) => {
      try {
        frame?.contentWindow?.postMessage(message, sessions.wsBase(sessions.active()));
      } catch {
        // The frame is gone or on another origin: the push is dropped.
      }
    },
  });

  const status = createStatus({
    state,
    view: {
      setStatus,
      setStatusQuiet: (q) => shellView.setStatusQuiet(q),
      routineStatus: (fn) => shellView.routineStatus(fn),
      setTitle: (t) => shellView.setTitle(t),
      setDndLine: (line) => {
        const el = byId('status-dnd');
        if (!el) return;
        el.hidden = line === null;
        if (line !== null) el.textContent = line;
      },
    },
    native: {
      setBadge: (a) => commands.setBadge(a),
      traySetSummary: (a) => commands.traySetSummary(a),
      notify: (a) => commands.notify(a),
    },
    appName,
    storage: effects.storage,
    online: () => navigator.onLine !== false,
    hasFocus: () => document.hasFocus(),
    frameReady: () => !!bridge?.flags.frameReady,
    frameOnAccount: onAccount,
    postToFrame: (method, payload) => bridge?.postToFrame(method, payload),
    announce,
    syncFrameShell: () => bridge?.syncFrameShell(),
  });

  bridge = createMainBridge({
    state,
    sessions,
    native: {
      loginSuccess: (a) => commands.loginSuccess(a),
      updateUnread: (a) => commands.updateUnread(a),
      themeLoaded: (a) => commands.themeLoaded(a),
      onLogout: () => commands.onLogout(),
      openPopoutWindow: (a) => commands.openPopoutWindow(a),
      vornStartCall: () => commands.vornStartCall(),
      vornEndCall: () => commands.vornEndCall(),
      webinarPromoteAudio: (a) => commands.webinarPromoteAudio(a),
      setScreenshotProtection: (a) => commands.setScreenshotProtection(a),
      openSystemSettings: (a) => commands.openSystemSettings(a),
      isNotificationPermissionGranted: () => notification.isPermissionGranted(),
      sessionLog: (a) => commands.sessionLog(a),
    },
    getFrame: () => frame,
    origins,
    pageOrigin: originOf(location.href),
    storage: effects.storage,
    permissions: navigator.permissions ?? null,
    setTimeout: effects.setTimeout,
    devLog,
    hooks: {
      setStatus,
      announce,
      onUnreadChanged: () => status.patchTile(),
      applyFrameTheme: (reading) => {
        status.patchTile();
        theme.onFrameTheme(reading);
      },
      onRecordingChanged: (on) => status.setRecording(on),
      recoverMissingLink: (ws) => void loader?.recoverFromMissing(ws).catch(() => {}),
      onFrameNotify: (payload) => status.showFrameNotification(payload),
      onStatusChanged: (payload) => {
        const tray = sanitizeStatusChanged(payload);
        if (tray) void commands.traySetStatus({ kind: tray.state, label: tray.label }).catch(() => {});
      },
      buildWorkspaceTiles: () => buildWorkspaceTiles(state.workspaces, state.activeId),
      buildAppMenuRows: () => appMenu?.buildRows() ?? null,
      onAppMenuAction: (payload) => appMenu?.onAppMenuAction(payload),
      onFrameLoaded: () => {
        loader?.onFrameLoaded();
        status.refreshStatus();
      },
      markThemeReady: () => theme.themeQueue.markReady(),
      onFrameError: () => loader?.onFrameError(),
      onFrameReady: () => void nav?.onFrameReady(),
      openQuickSwitcher: () => palette.openPalette(),
      onSearchResults: (payload) => palette.onFrameSearchResults(payload),
      onShellShortcut: (payload) => keys.runShellShortcut(payload),
      routeFrameUrl: (url) => void nav?.routeFrameUrl(url),
      onSessionReady: () => nav?.onSessionReady(),
      onCalendarSyncResult: (payload) => nav?.onCalendarSyncResult(payload),
      frameOnAccount: onAccount,
    },
  });

  const timers = { setTimeout: effects.setTimeout, clearTimeout: effects.clearTimeout };
  function setFrameSrc(url: string): void {
    if (bridge) bridge.flags.frameSessionReady = false;
    frame?.setAttribute('src', url);
  }
  const checkLink = (origin: string, code: string) => validateLink((url, init) => fetch(url, init), timers, origin, code);
  const views: Record<View, string> = { empty: 'empty-state', loading: 'loading-state', error: 'error-state', frame: 'chat-frame' };
  loader = createLoader({
    state,
    native: {
      getWorkspaces: () => commands.getWorkspaces(),
      switchWorkspace: (a) => commands.switchWorkspace(a),
    },
    view: {
      setView: (view, options) => shellView.setView(view, options),
      isShowing: (view) => byId(views[view])?.hidden === false,
    },
    frame: {
      setSrc: setFrameSrc,
      get flags() {
        return bridge!.flags;
      },
    },
    themeQueue: theme.themeQueue,
    timers,
    now: () => Date.now(),
    defaultOrigin: originOf(defaultBase),
    frameBase: (ws) => sessions.wsBase(ws),
    checkLink,
    signUrl: (origin, path) =>
      startSignedUrl(
        {
          themeMode: () => theme.getShellThemeMode(),
          secret: ENV.MURVEL_APP_SECRET,
          version: APP_VERSION,
          platform: platformFromUserAgent(navigator.userAgent),
          buildAppHeader: (a) => commands.buildAppHeader(a),
          onSignFailed: () => setStatus('Authentication error — check app secret', 'down'),
        },
        origin,
        path,
      ),
    hooks: {
      trustOrigins: () => trustOrigins(origins, state, defaultBase),
      broadcastActive: createBroadcaster(() => state.activeId, (id) => emitEvent('shell://active-workspace', id as never)),
      syncFrameShell: () => bridge?.syncFrameShell(),
      refreshStatus: () => status.refreshStatus(),
      setStatus,
      announce,
      displayName: (ws) => displayName(ws),
      leaveAccountMode: () => nav?.setFrameAccountMode(false),
      removeWorkspaceSilent: (ws: PageWorkspace) => removal.removeWorkspaceSilent(ws.id),
    },
  });
  const load = loader;

  const httpIo = { fetch: (url: string, init?: RequestInit) => fetch(url, init) };
  const addPage = createAddWorkspaces({
    doc: document,
    state,
    native: { addWorkspace: (a) => commands.addWorkspace(a), switchWorkspace: (a) => commands.switchWorkspace(a) },
    defaultBase,
    io: httpIo,
    timers,
    hooks: {
      trustOrigins: () => trustOrigins(origins, state, defaultBase),
      renderSidebar: () => load.renderSidebar(),
      switchWorkspace: async (id) => void (await load.switchWorkspace(id)),
      syncFrameShell: () => bridge?.syncFrameShell(),
      announce,
      setStatus,
    },
  });
  const links = createLinkRouting({
    state,
    native: { switchWorkspace: (a) => commands.switchWorkspace(a), openExternal: (a) => commands.openExternal(a) },
    defaultBase,
    universalHosts: UNIVERSAL_LINK_HOSTS,
    allowedOrigins: origins,
    now: () => Date.now(),
    hooks: {
      switchWorkspace: async (id) => void (await load.switchWorkspace(id)),
      loadWorkspaceFrame: (ws, extra) => load.loadWorkspaceFrame(ws, extra),
      syncFrameShell: () => bridge?.syncFrameShell(),
      hideLoading: () => load.hideLoading(),
      markFrameNotReady: () => {
        bridge?.frameNavigating();
        theme.themeQueue.markNotReady();
      },
      setFrameSrc,
      showFrameView: () => shellView.setView('frame'),
      showBackBar: (on) => {
        const bar = byId('frame-back');
        if (bar) bar.hidden = !on;
      },
      refreshStatus: () => status.refreshStatus(),
      announce,
      setStatus,
      postToFrame: (method, payload) => bridge?.postToFrame(method, payload),
      openAddDialog: (code) => addPage.openAddDialog(code),
      openFindDialog: () => addPage.openFindDialog(),
      validateLink: checkLink,
      addFoundLink: (link, open, origin) => addPage.addFoundLink(link, open, origin),
      frameReady: () => !!bridge?.flags.frameReady,
      frameSessionReady: () => !!bridge?.flags.frameSessionReady,
      themeMode: () => theme.getShellThemeMode(),
      devLog,
    },
  });
  nav = links;

  const changes = createSessionChanges({
    state,
    sessions,
    native: {
      takeShellNotes: () => commands.takeShellNotes(),
      updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
      getWorkspaces: () => commands.getWorkspaces(),
    },
    hooks: {
      reloadActiveChat: () => load.retry(),
      announce,
      setStatus,
      refreshStatus: () => status.refreshStatus(),
    },
  });

  const removal = createRemoval({
    state,
    native: {
      removeWorkspace: (a) => commands.removeWorkspace(a),
      clearAppData: () => commands.clearAppData(),
      reorderWorkspaces: (a) => commands.reorderWorkspaces(a),
    },
    dialogs: {
      remove: byId('remove-link-dialog') as (HTMLDialogElement & DialogLike) | null,
      removeName: byId('remove-link-name'),
      clear: byId('clear-data-dialog') as (HTMLDialogElement & DialogLike) | null,
      clearCount: byId('clear-count'),
    },
    storage: { clear: () => window.localStorage.clear() },
    frameBase: (ws) => sessions.wsBase(ws),
    hooks: {
      switchWorkspace: (id) => load.switchWorkspace(id, { recovery: true }),
      renderSidebar: () => load.renderSidebar(),
      syncFrameShell: () => bridge?.syncFrameShell(),
      setFrameBlank: () => setFrameSrc('about:blank'),
      focusFirstRun: () => byId('input-first-link')?.focus(),
      flushCalendarSync: () => links.flushCalendarSync(),
      announce,
      setStatus,
    },
  });

  const levels = createNotifyLevels({
    state,
    native: {
      setWorkspaceNotify: (a) => commands.setWorkspaceNotify(a),
      setWorkspaceMuted: (a) => commands.setWorkspaceMuted(a),
    },
    storage: effects.storage,
    now: () => Date.now(),
    io: httpIo,
    hooks: { patchTile: () => status.patchTile(), refreshStatus: () => status.refreshStatus(), announce, setStatus },
  });

  const startAtLogin = createStartAtLogin({
    native: { autostartGet: () => commands.autostartGet(), autostartSet: (a) => commands.autostartSet(a) },
    announce,
    setStatus,
    syncFrameShell: () => bridge?.syncFrameShell(),
  });

  const keys = createKeys({
    state,
    defaultBase,
    native: { toggleWidget: () => commands.toggleWidget(), setClipboard: (a) => commands.setClipboard(a) },
    pageClipboard: navigator.clipboard ?? null,
    linkSettingsUrl: (ws) => linkSettingsUrl(ws),
    hooks: {
      switchWorkspace: (id) => void load.switchWorkspace(id),
      openPalette: () => palette.openPalette(),
      openAddDialog: () => addPage.openAddDialog(),
      openExternal: (url) => void links.openExternal(url),
      backToChatIfAccount: () => links.backToChatIfAccount(),
      moveWorkspace: (ws, step) => void removal.moveWorkspace(ws, step),
      focusFrame: () => frame?.focus(),
      postToFrame: (method, payload) => bridge?.postToFrame(method, payload),
      announce,
      setStatus,
    },
  });
  const toggleWidget = () => keys.toggleWidget();

  const updates = createUpdates({
    updater: { check: () => updater.check(), download: (u) => updater.download(u), install: (u) => updater.install(u) },
    relaunch: () => processApi.relaunch(),
    elements: {
      banner: byId('update-banner'),
      version: byId('update-version'),
      notes: byId('update-notes'),
      restart: byId('btn-update-restart'),
      dismiss: byId('btn-update-dismiss'),
    },
    setStatus,
    refreshStatus: () => status.refreshStatus(),
    openExternal: (url) => void links.openExternal(url),
  });
  const checkForDesktopUpdate = (manual: boolean) => void updates.checkForDesktopUpdate(manual);

  const palette = createPalette({
    state,
    elements: {
      dialog: byId<HTMLDialogElement>('quick-switcher'),
      input: byId<HTMLInputElement>('palette-input'),
      list: byId('palette-list'),
      scope: byId('palette-scope'),
    },
    inputs: () => ({
      defaultOrigin: originOf(defaultBase),
      isMac,
      onAccount: onAccount(),
      effectiveTheme: document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light',
      notificationsOn: status.notificationsOn(),
      linkSettingsUrl: (ws) => linkSettingsUrl(ws),
    }),
    actions: {
      switchWorkspace: (id) => void load.switchWorkspace(id),
      openAddDialog: () => addPage.openAddDialog(),
      openFindDialog: () => addPage.openFindDialog(),
      openAccount: (path) => links.openAccount(path),
      backToChat: () => links.backToChat(),
      backToChatIfAccount: () => links.backToChatIfAccount(),
      reloadWorkspace: (id) => load.reloadWorkspace(id),
      copyLink: (ws) => void keys.copyLink(ws),
      openExternal: (url) => void links.openExternal(url),
      logoutWorkspace: (ws) => void changes.logoutWorkspace(ws.id),
      setShellThemePreference: (mode) => theme.setShellThemePreference(mode),
      setNotificationsOn: (on) => status.setNotificationsOn(on),
      toggleWidget,
      checkForDesktopUpdate,
      postToFrame: (method, payload) => bridge?.postToFrame(method, payload),
    },
    frameReady: () => !!bridge?.flags.frameReady,
    frameOnAccount: onAccount,
    toggleWidget: () => commands.toggleWidget(),
    render: renderPalette,
    activeElement: () => document.activeElement as HTMLElement | null,
    now: () => Date.now(),
    setTimeout: effects.setTimeout,
    clearTimeout: effects.clearTimeout,
  });
  const openPalette = () => palette.openPalette();

  let openShortcutDialog = () => {};

  let openStatusDialog = () => {};

  appMenu = createAppMenu({
    state,
    notificationsOn: () => status.notificationsOn(),
    autostart: () => startAtLogin.value(),
    isMac,
    appName,
    actions: {
      setNotificationsOn: (on) => status.setNotificationsOn(on),
      setNotifyLevel: (ws, level) => void levels.setNotifyLevel(ws, level),
      setAutostart: (on) => void startAtLogin.setAutostart(on),
      openPalette,
      toggleWidget,
      openStatusDialog: () => openStatusDialog(),
      openShortcutDialog: () => openShortcutDialog(),
      openAddDialog: () => addPage.openAddDialog(),
      openFindDialog: () => addPage.openFindDialog(),
      reloadWorkspace: (id) => load.reloadWorkspace(id),
      moveWorkspace: (ws, step) => void removal.moveWorkspace(ws, step),
      confirmRemoveWorkspace: (ws) => removal.confirmRemoveWorkspace(ws),
      checkForDesktopUpdate,
      openClearDialog: () => removal.openClearDialog(),
      syncFrameShell: () => bridge?.syncFrameShell(),
    },
  });
  const click = (id: string, fn: () => void) =>
    byId(id)?.addEventListener('click', (e) => {
      e.preventDefault();
      fn();
    });

  void runStartup(
    {
      initShellTheme: () => theme.initShellTheme(),
      showAppName: () => {
        shellView.setTitle(appName);
        const splashName = document.querySelector('.splash__name');
        if (splashName) splashName.textContent = appName;
      },
      setupFrameListeners: () => {
        frame?.addEventListener('load', () => {
          bridge?.onFrameLoad();
          const src = frame.getAttribute('src');
          // After the hand-over: a chat deep link, then a call join, that waited.
          if (src && src !== 'about:blank') void links.onFrameLoaded();
        });
        frame?.addEventListener('error', () => bridge?.onFrameError());
      },
      // The quick switcher, the shortcut dialog and the update banner have
      // their elements; nothing opens them yet.
      setupAddForms: () => addPage.setupAddForms(),
      setupQuickSwitcher: () => palette.setupPalette(),
      setupStatusDialog: () => {
        const dialog = byId<HTMLDialogElement>('status-dialog');
        const form = byId<HTMLFormElement>('status-form');
        const text = byId<HTMLInputElement>('input-status-text');
        const emoji = byId<HTMLInputElement>('input-status-emoji');
        const save = byId<HTMLButtonElement>('btn-status-save');
        const cancel = byId<HTMLButtonElement>('btn-status-cancel');
        if (!dialog || !form || !text || !emoji || !save || !cancel) return;
        openStatusDialog = setupStatusDialog({ dialog, form, text, emoji, save, cancel }, (r) => status.sendStatusToFrame(r));
      },
      setupShortcutDialog: () => {
        const dialog = byId<HTMLDialogElement>('shortcut-dialog');
        const form = byId<HTMLFormElement>('shortcut-form');
        const input = byId<HTMLInputElement>('input-shortcut');
        const error = byId('shortcut-error');
        const enabled = byId<HTMLInputElement>('input-shortcut-on');
        const reset = byId<HTMLButtonElement>('btn-shortcut-reset');
        const cancel = byId<HTMLButtonElement>('btn-shortcut-cancel');
        const save = byId<HTMLButtonElement>('btn-shortcut-save');
        if (!dialog || !form || !input || !error || !enabled || !reset || !cancel || !save) return;
        const shortcuts = createShortcutDialog({
          elements: { dialog, form, input, error, enabled, reset, cancel, save },
          isMac,
          native: {
            quickSwitcherGet: () => commands.quickSwitcherGet(),
            quickSwitcherSet: (a) => commands.quickSwitcherSet(a),
            quickSwitcherEnable: (a) => commands.quickSwitcherEnable(a),
          },
          announce,
        });
        shortcuts.setupShortcutDialog();
        openShortcutDialog = () => void shortcuts.openShortcutDialog();
      },
      setupFindChats: () => addPage.setupFindChats(),
      setupUpdateBanner: () => updates.setupUpdateBanner(),
      loadWorkspaces: () => load.loadWorkspaces(),
      hydrateNotifySync: () => levels.hydrateNotifySync(),
      renderSidebar: () => load.renderSidebar(),
      // One request per signed-in workspace: they wait until the first chat
      // is shown, so that the chat's own requests do not queue behind them.
      syncNotifyLevels: () =>
        load.whenNotLoading(() => {
          void levels.syncNotifyLevels(true);
          window.addEventListener('focus', () => void levels.syncNotifyLevels(false));
        }),
      primeMediaPermissions: () => void primeMediaPermissions(effects.storage, navigator.mediaDevices),
      loadAutostart: () => void startAtLogin.loadAutostart(),
      wireButtons: () => {
        const statusPage = byId('btn-status-page');
        if (statusPage) statusPage.hidden = !ENV.MURVEL_STATUS_URL;
        click('btn-quick-switch', () => palette.openPalette());
        click('btn-find-chats', () => addPage.openFindDialog());
        byId('btn-register-client')?.addEventListener('click', (e) => void links.handleRegisterClient(e));
        click('btn-frame-back', () => links.backToChat());
        click('btn-retry-load', () => load.retry());
        click('btn-status-page', () => {
          if (ENV.MURVEL_STATUS_URL) void links.openExternal(ENV.MURVEL_STATUS_URL);
        });
        click('btn-remove-errored', () => {
          const ws = load.activeWs();
          if (ws) void removal.removeWorkspace(ws.id);
        });
        removal.wireDialogs();
      },
      setupConnectivity: () => {
        window.addEventListener('online', () => {
          status.refreshStatus();
          if (load.activeWs() && byId('error-state')?.hidden === false) load.retry();
        });
        window.addEventListener('offline', () => status.refreshStatus());
      },
      setupWindowControls: () => {
        const win = getCurrentWindow();
        setupWindowControls({
          doc: document as never,
          isMac,
          native: {
            minimize: () => commands.windowMinimize(),
            maximize: () => commands.windowMaximize(),
            close: () => commands.windowClose(),
            isMaximized: () => win.isMaximized(),
            onMaximizedChanged: (fn) => win.onMaximizedChanged(fn),
          },
        });
      },
      setupKeyboardShortcuts: () => keys.setupKeyboardShortcuts(document),
      setupBridgeListeners: () => {
        window.addEventListener('message', (e) => bridge?.diagnosticListener(e as never));
        window.addEventListener('message', (e) => bridge?.router(e as never));
      },
      initDeepLinks: () =>
        void links.initDeepLinks({
          getCurrent: () => deepLink.getCurrent(),
          onOpenUrl: (handler) => deepLink.onOpenUrl(handler),
        }),
      initTrayEvents: () =>
        initTrayEvents(
          (event, fn) => onEvent(event as never, fn as never),
          [
            ['tray://open-workspace', (id) => {
              if (typeof id === 'string' && state.workspaces.some((w) => w.id === id)) void load.switchWorkspace(id);
            }],
            ['tray://check-updates', () => checkForDesktopUpdate(true)],
            ['tray://set-status', (payload) => status.sendStatusToFrame(payload)],
            ['tray://status-custom', () => openStatusDialog()],
            ['tray://shortcut-settings', () => openShortcutDialog()],
            ['shortcut://quick-switcher', () => openPalette()],
            ['shell://session-updated', () => void changes.onSessionUpdated()],
            ['shell://notes', () => void changes.applyShellNotes()],
            ['tray://dnd', (payload) => status.onDnd(payload)],
          ],
          () => void changes.applyShellNotes(),
        ),
      startTokenRefreshLoop: () => sessions.startTokenRefreshLoop(),
      hideSplash: () => hideSplash(byId('splash-screen')),
      checkForDesktopUpdate: () => checkForDesktopUpdate(false),
    },
    (step, error) => devLog('[Startup]', step, error),
  );
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();
