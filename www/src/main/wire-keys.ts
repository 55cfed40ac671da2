// The main page's keys and quick switcher: the page's key table, the
// shortcuts the chat hands back, the quick switcher and the dialog of its
// global key.
import { originOf } from '../../murvel-app-shared/bridge-args';
import { linkSettingsUrl } from '../../murvel-app-shared/link-meta';
import { renderPalette } from '../../murvel-app-shared/shell-view';
import { createKeys } from './keys';
import type { MainPage } from './page-context';
import { createPalette } from './palette';
import type { StartupSteps } from './shell';
import { createShortcutDialog } from './shortcut-dialog';

export type KeySteps = Pick<StartupSteps, 'setupQuickSwitcher' | 'setupShortcutDialog' | 'setupKeyboardShortcuts'>;

export function wireKeysAndSwitcher(page: MainPage): KeySteps {
  const { env, state, commands, parts: p, setStatus, announce, byId } = page;
  const doc = env.document;

  const keys = createKeys({
    state,
    defaultBase: page.defaultBase,
    native: { toggleWidget: () => commands.toggleWidget(), setClipboard: (a) => commands.setClipboard(a) },
    pageClipboard: env.navigator.clipboard ?? null,
    linkSettingsUrl: (ws) => linkSettingsUrl(ws),
    hooks: {
      switchWorkspace: (id) => void p.loader.switchWorkspace(id),
      openPalette: () => p.palette.openPalette(),
      openAddDialog: () => p.addPage.openAddDialog(),
      openExternal: (url) => void p.nav.openExternal(url),
      backToChatIfAccount: () => p.nav.backToChatIfAccount(),
      moveWorkspace: (ws, step) => void p.removal.moveWorkspace(ws, step),
      focusFrame: () => page.frame?.focus(),
      postToFrame: (method, payload) => p.bridge?.postToFrame(method, payload),
      announce,
      setStatus,
    },
  });
  p.keys = keys;

  const palette = createPalette({
    state,
    elements: {
      dialog: byId<HTMLDialogElement>('quick-switcher'),
      input: byId<HTMLInputElement>('palette-input'),
      list: byId('palette-list'),
      scope: byId('palette-scope'),
    },
    inputs: () => ({
      defaultOrigin: originOf(page.defaultBase),
      isMac: page.isMac,
      onAccount: page.onAccount(),
      effectiveTheme: doc.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light',
      notificationsOn: p.status.notificationsOn(),
      linkSettingsUrl: (ws) => linkSettingsUrl(ws),
    }),
    actions: {
      switchWorkspace: (id) => void p.loader.switchWorkspace(id),
      openAddDialog: () => p.addPage.openAddDialog(),
      openFindDialog: () => p.addPage.openFindDialog(),
      openAccount: (path) => p.nav.openAccount(path),
      backToChat: () => p.nav.backToChat(),
      backToChatIfAccount: () => p.nav.backToChatIfAccount(),
      reloadWorkspace: (id) => p.loader.reloadWorkspace(id),
      copyLink: (ws) => void keys.copyLink(ws),
      openExternal: (url) => void p.nav.openExternal(url),
      logoutWorkspace: (ws) => void p.changes.logoutWorkspace(ws.id),
      setShellThemePreference: (mode) => p.theme.setShellThemePreference(mode),
      setNotificationsOn: (on) => p.status.setNotificationsOn(on),
      toggleWidget: () => keys.toggleWidget(),
      checkForDesktopUpdate: (manual) => void p.updates.checkForDesktopUpdate(manual),
      postToFrame: (method, payload) => p.bridge?.postToFrame(method, payload),
    },
    frameReady: () => !!p.bridge?.isReady(),
    frameOnAccount: page.onAccount,
    toggleWidget: () => commands.toggleWidget(),
    render: renderPalette,
    activeElement: () => doc.activeElement as HTMLElement | null,
    now: env.now,
    setTimeout: env.setTimeout,
    clearTimeout: env.clearTimeout,
  });
  p.palette = palette;

  return {
    setupQuickSwitcher: () => palette.setupPalette(),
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
        isMac: page.isMac,
        native: {
          quickSwitcherGet: () => commands.quickSwitcherGet(),
          quickSwitcherSet: (a) => commands.quickSwitcherSet(a),
          quickSwitcherEnable: (a) => commands.quickSwitcherEnable(a),
        },
        announce,
      });
      shortcuts.setupShortcutDialog();
      p.openShortcutDialog = () => void shortcuts.openShortcutDialog();
    },
    setupKeyboardShortcuts: () => keys.setupKeyboardShortcuts(doc),
  };
}
