import { installDragRegions } from '@fw/drag-region';
import { initialAllowedOrigins, originOf } from '../murvel-app-shared/bridge-args';
import { BASE_URLS, defaultBaseUrl } from '../murvel-app-shared/constants';
import { ENV } from '../murvel-app-shared/env';
import { displayName } from '../murvel-app-shared/shell-ui';
import { defaultNetDeps } from '../murvel-app-shared/token-manager';
import { createMainBridge, type MainBridgeNative } from './main/frame-bridge';
import { createPageSessions, type PageState } from './main/page-sessions';
import { createSessionChanges } from './main/session-changes';
import { startBridge } from './main/start-bridge';
import { commands, notification, onEvent } from './native';
import { browserEffects } from './page-effects';

// The title bar moves the window: the main window has no system frame.
installDragRegions();


const devLog = ENV.APP_ENV === 'code' ? (...args: unknown[]) => console.log(...args) : () => {};

async function start(): Promise<void> {
  const effects = browserEffects();
  const state: PageState = { workspaces: [], activeId: null };
  const frame = document.getElementById('chat-frame') as HTMLIFrameElement | null;
  const origins = initialAllowedOrigins(originOf(location.href), BASE_URLS, ENV.APP_ENV);
  let bridge: ReturnType<typeof createMainBridge> | null = null;
  const sessions = createPageSessions({
    state,
    updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
    defaultBase: defaultBaseUrl(),
    now: () => Date.now(),
    random: () => Math.random(),
    net: defaultNetDeps(),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (h) => window.clearInterval(h as number),
    hooks: {
      handOver: () => void bridge?.injectSessionIntoFrame(),
      setStatus: () => {},
      displayName: (ws) => displayName(ws),
      devLog,
    },
  });
  const native: MainBridgeNative = {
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
  };
  bridge = createMainBridge({
    state,
    sessions,
    native,
    getFrame: () => frame,
    origins,
    pageOrigin: originOf(location.href),
    storage: effects.storage,
    permissions: navigator.permissions ?? null,
    setTimeout: effects.setTimeout,
    devLog,
    hooks: {
      // Shows the chat once it has loaded, in place of the splash.
      onFrameLoaded: () => {
        if (frame) frame.hidden = false;
        document.getElementById('app')?.setAttribute('hidden', '');
      },
    },
  });
  const changes = createSessionChanges({
    state,
    sessions,
    native: {
      takeShellNotes: () => commands.takeShellNotes(),
      updateWorkspaceTokens: (a) => commands.updateWorkspaceTokens(a),
      getWorkspaces: () => commands.getWorkspaces(),
    },
  });
  await startBridge({
    state,
    origins,
    defaultBase: defaultBaseUrl(),
    bridge,
    sessions,
    changes,
    frame,
    getWorkspaces: () => commands.getWorkspaces(),
    addMessageListener: (fn) => window.addEventListener('message', fn as unknown as EventListener),
    onEvent: (name, fn) => onEvent(name, () => fn()),
  });
}

void start();
