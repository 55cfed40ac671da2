// The desktop's rows in the chat's account menu: which rows the page offers
// for its current state, what each chosen row does, and the start-at-login
// setting that one of them shows.
import { buildAppMenuItems, parseAppMenuAction, type AppMenuDefinition, type AppMenuItem } from '../../murvel-app-shared/app-menu';
import { APP_VERSION } from '../../murvel-app-shared/constants';
import { notifyLevel, type NotifyLevel } from '../../murvel-app-shared/shell-ui';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export const NOTIFY_SHORT: Readonly<Record<NotifyLevel, string>> = Object.freeze({ all: 'All', mentions: 'Mentions', off: 'Off' });
export const NEXT_LEVEL: Readonly<Record<NotifyLevel, NotifyLevel>> = Object.freeze({ all: 'mentions', mentions: 'off', off: 'all' });

// What the rows show besides the list: the notification switch, start at
// login (null: unknown, the row is not offered), the platform and the name.
export interface AppMenuInputs {
  workspaces: readonly PageWorkspace[];
  activeId: string | null;
  notificationsOn: boolean;
  autostart: boolean | null;
  isMac: boolean;
  appName: string;
}

export function appMenuDefs(i: AppMenuInputs): AppMenuDefinition[] {
  const active = i.workspaces.find((w) => w.id === i.activeId) ?? null;
  const mod = i.isMac ? '⌘' : 'Ctrl+';
  const shift = i.isMac ? '⇧⌘' : 'Ctrl+Shift+';
  const move = i.isMac ? '⌥⌘' : 'Alt+Ctrl+';
  // A move is offered only where it moves something: not up from the top,
  // not down from the bottom.
  const at = active ? i.workspaces.indexOf(active) : -1;
  const canUp = at > 0;
  const canDown = at >= 0 && at < i.workspaces.length - 1;
  const defs: (AppMenuDefinition | false)[] = [
    { id: 'notifications', label: 'Desktop notifications', kind: 'toggle', checked: i.notificationsOn, icon: 'bell' },
    !!active && { id: 'notifyLevel', label: 'Link notifications', meta: NOTIFY_SHORT[notifyLevel(active)], icon: 'bell' },
    i.autostart !== null && { id: 'startAtLogin', label: 'Start at login', kind: 'toggle', checked: i.autostart, icon: 'install' },
    { id: 'quickSwitcher', label: 'Quick switcher', kbd: `${mod}K`, icon: 'kbd' },
    { id: 'miniWindow', label: 'Mini chat window', kbd: `${shift}L`, icon: 'media' },
    { id: 'setStatus', label: 'Set a status…', icon: 'clock' },
    { id: 'shortcut', label: 'Quick switcher shortcut…', icon: 'kbd' },
    { id: 'addLink', label: 'Add a link or domain…', kbd: `${shift}A`, icon: 'links' },
    { id: 'findChats', label: 'Find my chats by email', icon: 'links' },
    !!active && { id: 'reload', label: 'Reload this link', icon: 'links' },
    canUp && { id: 'moveUp', label: 'Move this link up', kbd: `${move}↑`, icon: 'links' },
    canDown && { id: 'moveDown', label: 'Move this link down', kbd: `${move}↓`, icon: 'links' },
    !!active && { id: 'removeLink', label: 'Remove this link from the app', danger: true, icon: 'out' },
    { id: 'checkUpdates', label: 'Check for updates', icon: 'install' },
    { id: 'clearData', label: 'Clear app data…', danger: true, icon: 'out' },
    { id: 'version', label: `${i.appName} ${APP_VERSION}`, kind: 'info', icon: 'install' },
  ];
  return defs.filter((d): d is AppMenuDefinition => d !== false);
}

// What the rows do; each comes from the part of the page that owns it.
export interface AppMenuActions {
  setNotificationsOn(on: boolean): void;
  setNotifyLevel(ws: PageWorkspace, level: NotifyLevel): void;
  setAutostart(on: boolean): void;
  openPalette(): void;
  toggleWidget(): void;
  openStatusDialog(): void;
  openShortcutDialog(): void;
  openAddDialog(): void;
  openFindDialog(): void;
  reloadWorkspace(id: string): void;
  moveWorkspace(ws: PageWorkspace, step: -1 | 1): void;
  confirmRemoveWorkspace(ws: PageWorkspace): void;
  checkForDesktopUpdate(manual: boolean): void;
  openClearDialog(): void;
  syncFrameShell(): void;
}

export interface AppMenuDeps {
  state: PageState;
  notificationsOn(): boolean;
  autostart(): boolean | null;
  isMac: boolean;
  appName: string;
  actions: AppMenuActions;
}

export function createAppMenu(deps: AppMenuDeps) {
  const { state, actions } = deps;
  let rows: AppMenuItem[] = [];

  const active = () => state.workspaces.find((w) => w.id === state.activeId) ?? null;

  // Rebuilt on every shell-state push; a chosen row is judged against these.
  function buildRows(): AppMenuItem[] {
    rows = buildAppMenuItems(
      appMenuDefs({
        workspaces: state.workspaces,
        activeId: state.activeId,
        notificationsOn: deps.notificationsOn(),
        autostart: deps.autostart(),
        isMac: deps.isMac,
        appName: deps.appName,
      }),
    );
    return rows;
  }

  const withActive = (fn: (ws: PageWorkspace) => void) => () => {
    const ws = active();
    if (ws) fn(ws);
  };

  const table: Record<string, () => void> = {
    notifications: () => actions.setNotificationsOn(!deps.notificationsOn()),
    notifyLevel: withActive((ws) => actions.setNotifyLevel(ws, NEXT_LEVEL[notifyLevel(ws)])),
    startAtLogin: () => actions.setAutostart(!deps.autostart()),
    quickSwitcher: () => actions.openPalette(),
    miniWindow: () => actions.toggleWidget(),
    setStatus: () => actions.openStatusDialog(),
    shortcut: () => actions.openShortcutDialog(),
    addLink: () => actions.openAddDialog(),
    findChats: () => actions.openFindDialog(),
    reload: withActive((ws) => actions.reloadWorkspace(ws.id)),
    moveUp: withActive((ws) => actions.moveWorkspace(ws, -1)),
    moveDown: withActive((ws) => actions.moveWorkspace(ws, 1)),
    removeLink: withActive((ws) => actions.confirmRemoveWorkspace(ws)),
    checkUpdates: () => actions.checkForDesktopUpdate(true),
    clearData: () => actions.openClearDialog(),
  };

  function runAppMenuAction(id: string): void {
    if (Object.prototype.hasOwnProperty.call(table, id)) table[id]();
    actions.syncFrameShell();
  }

  // The frame's "appMenuAction": only a row offered in the last push counts.
  function onAppMenuAction(payload: unknown): void {
    const id = parseAppMenuAction(payload, rows);
    if (id) runAppMenuAction(id);
  }

  return { buildRows, rows: () => rows, runAppMenuAction, onAppMenuAction };
}

export type AppMenu = ReturnType<typeof createAppMenu>;

export interface StartAtLoginDeps {
  native: {
    autostartGet(): Promise<unknown>;
    autostartSet(args: { on: boolean }): Promise<unknown>;
  };
  announce(text: string): void;
  setStatus(text: string, state: StatusState): void;
  syncFrameShell(): void;
}

// The value the page last read or set; it is read again whenever the tray's
// own toggle changed it ("tray://autostart"), so the row follows the tray.
export function createStartAtLogin(deps: StartAtLoginDeps) {
  let value: boolean | null = null;

  async function loadAutostart(): Promise<void> {
    try {
      value = (await deps.native.autostartGet()) === true;
    } catch {
      value = null;
    }
    deps.syncFrameShell();
  }

  async function setAutostart(on: boolean): Promise<void> {
    try {
      value = (await deps.native.autostartSet({ on })) === true;
      deps.announce(value ? 'Tarnivelle starts at login' : 'Start at login is off');
    } catch {
      deps.setStatus("Couldn't change start at login", 'down');
    }
    deps.syncFrameShell();
  }

  return { loadAutostart, setAutostart, value: () => value };
}

export type StartAtLogin = ReturnType<typeof createStartAtLogin>;
