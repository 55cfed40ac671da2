// The main page's loading and status: the theme, the status bar with the
// title, badge and tray summary, loading workspaces into the frame, the
// views and their buttons, connectivity, the window buttons and the splash.
import { APP_VERSION, platformFromUserAgent } from '../../murvel-app-shared/constants';
import { ENV } from '../../murvel-app-shared/env';
import { originOf } from '../../murvel-app-shared/bridge-args';
import { displayName } from '../../murvel-app-shared/shell-ui';
import { createLoader, createSigner, type View } from './loading';
import type { MainPage } from './page-context';
import type { PageWorkspace } from './page-sessions';
import { createBroadcaster, hideSplash, primeMediaPermissions, type StartupSteps } from './shell';
import { trustOrigins } from './start-bridge';
import { createStatus, setupStatusDialog } from './status';
import { createMainTheme } from './theme';
import { setupWindowControls } from './window-controls';

export type LoadingSteps = Pick<
  StartupSteps,
  | 'initShellTheme'
  | 'showAppName'
  | 'setupStatusDialog'
  | 'loadWorkspaces'
  | 'renderSidebar'
  | 'primeMediaPermissions'
  | 'wireButtons'
  | 'setupConnectivity'
  | 'setupWindowControls'
  | 'hideSplash'
>;

// How long the first chat shows before the once-per-installation media
// question is asked.
export const MEDIA_PRIME_AFTER_MS = 3_000;
// And how long after the start-up's background requests are over.
export const MEDIA_PRIME_SETTLE_MS = 1_000;

// Where the page keeps the workspace whose chat it showed last.
export const LAST_CHAT_KEY = 'murvel-last-chat';

const VIEWS: Record<View, string> = { empty: 'empty-state', loading: 'loading-state', error: 'error-state', frame: 'chat-frame' };

export function wireLoadingAndStatus(page: MainPage): LoadingSteps {
  const { env, state, commands, parts: p, setStatus, announce, byId, shellView, click } = page;
  const doc = env.document;

  const theme = createMainTheme({
    document: doc,
    storage: env.storage,
    colorScheme: env.matchMedia ? env.matchMedia('(prefers-color-scheme: dark)') : null,
    setWindowTheme: (t) => env.native.currentWindow().setTheme(t),
    postToFrame: (message) => {
      try {
        const origin = page.slot.origin();
        if (origin) page.slot.held()?.contentWindow?.postMessage(message, origin);
      } catch {
        // The frame is gone or on another origin: the push is dropped.
      }
    },
  });
  p.theme = theme;

  const status = createStatus({
    state,
    view: {
      setStatus: (text, s) => shellView.setStatus(text, s),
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
    appName: page.appName,
    storage: env.storage,
    online: () => env.navigator.onLine !== false,
    hasFocus: () => doc.hasFocus(),
    frameReady: () => !!p.bridge?.isReady(),
    unreachable: () => byId(VIEWS.error)?.hidden === false,
    frameOnAccount: page.onAccount,
    serviceOf: (ws) => p.sessions.wsBase(ws),
    postToFrame: (method, payload) => p.bridge?.postToFrame(method, payload),
    announce,
    syncFrameShell: () => p.bridge?.syncFrameShell(),
    now: env.now,
    setTimeout: env.setTimeout,
    log: page.sessionLog,
  });
  p.status = status;

  const load = createLoader({
    state,
    native: {
      getWorkspaces: () => commands.getWorkspaces(),
      switchWorkspace: (a) => commands.switchWorkspace(a),
    },
    view: {
      setView: (view, options) => {
        // Only a chat being loaded waits for the next frame; any other view
        // ends the page left there.
        if (view !== 'loading') page.slot.letGo();
        shellView.setView(view, options);
        // The first-run view is there to be typed into: its link field takes
        // the focus, as the add dialog's does.
        if (view === 'empty') byId('input-first-link')?.focus();
      },
      isShowing: (view) => byId(VIEWS[view])?.hidden === false,
      hideView: (view) => shellView.hideView(view),
    },
    frame: {
      setSrc: page.setFrameSrc,
      notReady: () => p.bridge.frameNotReady(),
    },
    themeQueue: theme.themeQueue,
    timers: page.timers,
    now: env.now,
    timeText: (ms) => new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }),
    defaultOrigin: originOf(page.defaultBase),
    frameBase: (ws) => p.sessions.wsBase(ws),
    checkLink: page.checkLink,
    lastChat: env.storage
      ? {
          read: () => JSON.parse(env.storage?.getItem(LAST_CHAT_KEY) ?? 'null') as unknown,
          // None kept leaves no key behind (a cleared page keeps nothing).
          write: (chat) =>
            chat ? env.storage?.setItem(LAST_CHAT_KEY, JSON.stringify(chat)) : env.storage?.removeItem?.(LAST_CHAT_KEY),
        }
      : undefined,
    signUrl: createSigner({
      themeMode: () => theme.getShellThemeMode(),
      secret: ENV.MURVEL_APP_SECRET,
      version: APP_VERSION,
      platform: platformFromUserAgent(env.navigator.userAgent),
      buildAppHeader: (a) => commands.buildAppHeader(a),
      onSignFailed: () => setStatus('Authentication error — check app secret', 'down'),
    }),
    hooks: {
      trustOrigins: () => trustOrigins(page.origins, state, page.defaultBase),
      broadcastActive: createBroadcaster(() => state.activeId, (id) => env.native.emitActiveWorkspace(id)),
      syncFrameShell: () => p.bridge?.syncFrameShell(),
      refreshStatus: () => status.refreshStatus(),
      setStatus,
      announce,
      displayName: (ws) => displayName(ws),
      leaveAccountMode: () => p.nav?.setFrameAccountMode(false),
      removeWorkspaceSilent: (ws: PageWorkspace) => p.removal.removeWorkspaceSilent(ws.id),
      keychainAnswers: (answer) => status.keychainAnswers(answer),
      focused: () => doc.activeElement,
      chatShown: (since) => page.slot.focusShown(since),
    },
  });
  p.loader = load;

  return {
    initShellTheme: () => theme.initShellTheme(),
    showAppName: () => {
      shellView.setTitle(page.appName);
      const splashName = doc.querySelector('.splash__name');
      if (splashName) splashName.textContent = page.appName;
    },
    setupStatusDialog: () => {
      const dialog = byId<HTMLDialogElement>('status-dialog');
      const form = byId<HTMLFormElement>('status-form');
      const text = byId<HTMLInputElement>('input-status-text');
      const emoji = byId<HTMLInputElement>('input-status-emoji');
      const save = byId<HTMLButtonElement>('btn-status-save');
      const cancel = byId<HTMLButtonElement>('btn-status-cancel');
      if (!dialog || !form || !text || !emoji || !save || !cancel) return;
      p.openStatusDialog = setupStatusDialog({ dialog, form, text, emoji, save, cancel }, (r) => status.sendStatusToFrame(r));
    },
    loadWorkspaces: () => load.loadWorkspaces(),
    renderSidebar: () => load.renderSidebar(),
    // On a first start the engine sets up its capture devices for this
    // question, which held the first chat back and holds the page's
    // thread while it runs (a good part of a second on a busy machine): it
    // waits until the chat has been shown for a while and the start-up's
    // background requests are over, then a second more, so that it does
    // not fall on the end of the link-level sync, which has work of its
    // own; and it never starts while a chat is being switched to or loads.
    primeMediaPermissions: () =>
      load.whenNotLoading(() =>
        env.setTimeout(
          () =>
            page.background.whenDrained(() =>
              env.setTimeout(
                () => load.whenNotLoading(() => void primeMediaPermissions(env.storage, env.navigator.mediaDevices)),
                MEDIA_PRIME_SETTLE_MS,
              ),
            ),
          MEDIA_PRIME_AFTER_MS,
        ),
      ),
    // The title bar's and the content column's buttons.
    wireButtons: () => {
      const statusPage = byId('btn-status-page');
      if (statusPage) statusPage.hidden = !ENV.MURVEL_STATUS_URL;
      click('btn-quick-switch', () => p.palette.openPalette());
      click('btn-find-chats', () => p.addPage.openFindDialog());
      byId('btn-register-client')?.addEventListener('click', (e) => void p.nav.handleRegisterClient(e));
      click('btn-frame-back', () => p.nav.backToChat());
      click('btn-retry-load', () => load.retry());
      click('btn-status-page', () => {
        if (ENV.MURVEL_STATUS_URL) void p.nav.openExternal(ENV.MURVEL_STATUS_URL);
      });
      click('btn-remove-errored', () => {
        const ws = load.activeWs();
        if (ws) void p.removal.removeWorkspace(ws.id);
      });
      p.removal.wireDialogs();
    },
    setupConnectivity: () => {
      env.window.addEventListener('online', () => {
        status.refreshStatus();
        if (load.activeWs() && byId('error-state')?.hidden === false) load.retry();
      });
      env.window.addEventListener('offline', () => status.refreshStatus());
    },
    setupWindowControls: () => {
      const win = env.native.currentWindow();
      setupWindowControls({
        doc: doc as never,
        isMac: page.isMac,
        native: {
          minimize: () => commands.windowMinimize(),
          maximize: () => commands.windowMaximize(),
          close: () => commands.windowClose(),
          isMaximized: () => win.isMaximized(),
          onMaximizedChanged: (fn) => win.onMaximizedChanged(fn),
        },
      });
    },
    // The splash fades once the first chat (or the error or first-run view)
    // shows: drawn in software, its frames held up the chat's requests.
    hideSplash: () => load.whenNotLoading(() => hideSplash(byId('splash-screen'))),
  };
}
