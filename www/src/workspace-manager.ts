// The main window's page: creates the browser's and the native side's
// effects and starts the page over them (./main/main-page.ts).
import { installDragRegions } from '@fw/drag-region';
import { installFocusKeeper } from '../murvel-app-shared/focus-keeper';
import { defaultNetDeps } from '../murvel-app-shared/token-manager';
import { startMainPage } from './main/main-page';
import type { MainEnv } from './main/page-context';
import type { PageState } from './main/page-sessions';
import { commands, deepLink, emitEvent, getCurrentWindow, notification, onEvent, processApi, updater } from './native';
import { browserEffects, onDocumentReady } from './page-effects';

// The title bar moves the window: the main window has no system frame.
installDragRegions();

// Module load, before the document is ready.
const effects = browserEffects();
const state: PageState = { workspaces: [], activeId: null };

const env: MainEnv = {
  document,
  window: {
    addEventListener: (type, fn) => window.addEventListener(type, fn as unknown as EventListener),
    setInterval: (fn, ms) => window.setInterval(fn, ms),
    clearInterval: (handle) => window.clearInterval(handle as number),
    requestAnimationFrame: (fn) => void window.requestAnimationFrame(() => fn()),
  },
  navigator,
  pageUrl: location.href,
  fetch: (url, init) => fetch(url, init),
  net: defaultNetDeps(),
  now: () => Date.now(),
  random: () => Math.random(),
  storage: effects.storage,
  clearStorage: () => window.localStorage.clear(),
  matchMedia: effects.matchMedia,
  setTimeout: effects.setTimeout,
  clearTimeout: effects.clearTimeout,
  native: {
    commands,
    onEvent: (event, fn) => onEvent(event as never, fn as never),
    emitActiveWorkspace: (id) => emitEvent('shell://active-workspace', id as never),
    currentWindow: () => getCurrentWindow(),
    deepLinks: { getCurrent: () => deepLink.getCurrent(), onOpenUrl: (handler) => deepLink.onOpenUrl(handler) },
    isNotificationPermissionGranted: () => notification.isPermissionGranted(),
    updater: { check: () => updater.check(), download: (u) => updater.download(u), install: (u) => updater.install(u) },
    relaunch: () => processApi.relaunch(),
  },
};

onDocumentReady(document, () => {
  installFocusKeeper(document);
  void startMainPage(env, state);
});
