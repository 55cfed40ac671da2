// The main page's menus and updates: the app menu, link notification
// levels, start at login, and the update check with its banner.
import type { MainPage } from './page-context';
import { createAppMenu, createStartAtLogin } from './app-menu';
import { createNotifyLevels } from './notify-levels';
import type { StartupSteps } from './shell';
import { createUpdates } from './updates';

export type MenuSteps = Pick<
  StartupSteps,
  'setupUpdateBanner' | 'hydrateNotifySync' | 'syncNotifyLevels' | 'loadAutostart' | 'checkForDesktopUpdate'
>;

export function wireMenusAndUpdates(page: MainPage): MenuSteps {
  const { env, state, commands, parts: p, setStatus, announce, byId } = page;

  const levels = createNotifyLevels({
    state,
    native: {
      setWorkspaceNotify: (a) => commands.setWorkspaceNotify(a),
      setWorkspaceMuted: (a) => commands.setWorkspaceMuted(a),
    },
    storage: env.storage,
    now: env.now,
    io: page.http,
    hooks: { patchTile: () => p.status.patchTile(), refreshStatus: () => p.status.refreshStatus(), announce, setStatus },
    background: page.background,
  });
  p.levels = levels;

  const startAtLogin = createStartAtLogin({
    native: { autostartGet: () => commands.autostartGet(), autostartSet: (a) => commands.autostartSet(a) },
    announce,
    setStatus,
    syncFrameShell: () => p.bridge?.syncFrameShell(),
  });
  p.startAtLogin = startAtLogin;

  const updates = createUpdates({
    updater: env.native.updater,
    relaunch: () => env.native.relaunch(),
    elements: {
      banner: byId('update-banner'),
      version: byId('update-version'),
      notes: byId('update-notes'),
      restart: byId('btn-update-restart'),
      dismiss: byId('btn-update-dismiss'),
    },
    setStatus,
    refreshStatus: () => p.status.refreshStatus(),
    openExternal: (url) => void p.nav.openExternal(url),
  });
  p.updates = updates;
  const checkForDesktopUpdate = (manual: boolean) => void updates.checkForDesktopUpdate(manual);

  p.appMenu = createAppMenu({
    state,
    notificationsOn: () => p.status.notificationsOn(),
    autostart: () => startAtLogin.value(),
    isMac: page.isMac,
    appName: page.appName,
    actions: {
      setNotificationsOn: (on) => p.status.setNotificationsOn(on),
      setNotifyLevel: (ws, level) => void levels.setNotifyLevel(ws, level),
      setAutostart: (on) => void startAtLogin.setAutostart(on),
      openPalette: () => p.palette.openPalette(),
      toggleWidget: () => p.keys.toggleWidget(),
      openStatusDialog: () => p.openStatusDialog(),
      openShortcutDialog: () => p.openShortcutDialog(),
      openAddDialog: () => p.addPage.openAddDialog(),
      openFindDialog: () => p.addPage.openFindDialog(),
      reloadWorkspace: (id) => p.loader.reloadWorkspace(id),
      moveWorkspace: (ws, step) => void p.removal.moveWorkspace(ws, step),
      confirmRemoveWorkspace: (ws) => p.removal.confirmRemoveWorkspace(ws),
      checkForDesktopUpdate,
      openClearDialog: () => p.removal.openClearDialog(),
      syncFrameShell: () => p.bridge?.syncFrameShell(),
    },
  });

  return {
    setupUpdateBanner: () => updates.setupUpdateBanner(),
    hydrateNotifySync: () => levels.hydrateNotifySync(),
    // One request per signed-in workspace: they wait until the first chat
    // is shown, so that the chat's own requests do not queue behind them.
    syncNotifyLevels: () =>
      p.loader.whenNotLoading(() => {
        void levels.syncNotifyLevels(true);
        env.window.addEventListener('focus', () => void levels.syncNotifyLevels(false));
      }),
    loadAutostart: () => void startAtLogin.loadAutostart(),
    checkForDesktopUpdate: () => checkForDesktopUpdate(false),
  };
}
