// Every native command and event the pages use, by name, with its argument
// and reply types. Page entries call the native side only through this
// module; the shared modules get these functions passed in.
import { emit, emitTo, invoke, listen, type UnlistenFn } from '@fw/core';

export type { UnlistenFn } from '@fw/core';
export { getCurrentWindow, type CurrentWindow, type Theme } from '@fw/window';
export * as deepLink from '@fw/deep-link';
export * as notification from '@fw/notification';
export * as updater from '@fw/updater';
export * as processApi from '@fw/process';
export * as appInfo from '@fw/app';

// --- Replies ----------------------------------------------------------------

// A saved workspace as the workspace commands return it (keys in byte order).
export interface StoredWorkspace {
  accessToken: string | null;
  baseUrl: string;
  id: string;
  lastActiveAt: number;
  linkCode: string;
  logo: string | null;
  muted: boolean;
  name: string;
  notify?: string;
  primaryColor: string;
  refreshToken: string | null;
  tokenExpiresAt: number | null;
  tokenIssuedAt: number | null;
  unreadCount: number;
  userId: string | null;
  username: string | null;
}

// The session a pop-out or the mini window reads for its own link.
export interface WorkspaceSession {
  accessToken: string | null;
  baseUrl: string;
  id: string;
  linkCode: string;
  logo: string | null;
  name: string;
  primaryColor: string;
  refreshToken: string | null;
  userId: string | null;
  username: string | null;
}

export type ShellNote =
  | { kind: 'signedOut'; id: string; linkCode: string }
  | { kind: 'signOutRequested'; linkCode: string };

export interface QuickSwitcherSettings {
  accelerator: string;
  enabled: boolean;
  registered: boolean;
}

export interface VornPermissions {
  mic: string;
  cam: string;
  screen: string;
}

// --- Application commands ---------------------------------------------------

export const commands = {
  addWorkspace: (a: { linkCode: string; name: string; logo?: string | null; primaryColor?: string | null; baseUrl: string }) =>
    invoke<StoredWorkspace>('add_workspace', a),
  getWorkspaces: () => invoke<StoredWorkspace[]>('get_workspaces'),
  switchWorkspace: (a: { id: string }) => invoke<StoredWorkspace>('switch_workspace', a),
  removeWorkspace: (a: { id: string }) => invoke<null>('remove_workspace', a),
  reorderWorkspaces: (a: { ids: string[] }) => invoke<null>('reorder_workspaces', a),
  setWorkspaceMuted: (a: { id: string; muted: boolean }) => invoke<null>('set_workspace_muted', a),
  setWorkspaceNotify: (a: { id: string; level: string }) => invoke<string>('set_workspace_notify', a),
  clearAppData: () => invoke<null>('clear_app_data'),
  loginSuccess: (a: {
    linkCode: string; linkName?: string | null; linkLogo?: string | null; primaryColor?: string | null;
    userId: string; username: string; accessToken: string; refreshToken?: string | null; expireInSeconds?: number | null;
  }) => invoke<StoredWorkspace>('login_success', a),
  updateWorkspaceTokens: (a: { id: string; accessToken?: string | null; refreshToken?: string | null; expireInSeconds?: number | null }) =>
    invoke<null>('update_workspace_tokens', a),
  onLogout: () => invoke<null>('on_logout'),
  getWorkspaceSession: () => invoke<WorkspaceSession | null>('get_workspace_session'),
  buildAppHeader: (a: { linkCode: string; platform: string; version: string; secret: string }) =>
    invoke<string>('build_app_header', a),
  sessionLog: (a: { line: string }) => invoke<null>('session_log', a),
  takeShellNotes: () => invoke<ShellNote[]>('take_shell_notes'),
  notify: (a: { title: string; body: string }) => invoke<null>('notify', a),
  setBadge: (a: { total: number; appName?: string | null; recording?: boolean | null }) => invoke<null>('set_badge', a),
  themeLoaded: (a: { primaryColor: string }) => invoke<null>('theme_loaded', a),
  updateUnread: (a: { count: number; appName?: string | null }) => invoke<null>('update_unread', a),
  windowClose: () => invoke<null>('window_close'),
  windowMinimize: () => invoke<null>('window_minimize'),
  windowMaximize: () => invoke<null>('window_maximize'),
  setScreenshotProtection: (a: { enabled: boolean }) => invoke<null>('set_screenshot_protection', a),
  openSystemSettings: (a: { pane: string }) => invoke<null>('open_system_settings', a),
  openExternal: (a: { url: string }) => invoke<null>('open_external', a),
  setClipboard: (a: { text: string }) => invoke<null>('set_clipboard', a),
  toggleWidget: () => invoke<boolean>('toggle_widget'),
  widgetHide: () => invoke<null>('widget_hide'),
  widgetMinimize: () => invoke<null>('widget_minimize'),
  widgetOpenFull: () => invoke<null>('widget_open_full'),
  traySetStatus: (a: { kind: string; label?: string | null }) => invoke<null>('tray_set_status', a),
  traySetSummary: (a: { label?: string | null; workspaceId?: string | null }) => invoke<null>('tray_set_summary', a),
  quickSwitcherGet: () => invoke<QuickSwitcherSettings>('quick_switcher_get'),
  quickSwitcherSet: (a: { accelerator: string }) => invoke<string>('quick_switcher_set', a),
  quickSwitcherEnable: (a: { on: boolean }) => invoke<null>('quick_switcher_enable', a),
  autostartGet: () => invoke<boolean>('autostart_get'),
  autostartSet: (a: { on: boolean }) => invoke<boolean>('autostart_set', a),
  openPopoutWindow: (a: { linkCode: string; conversationId: string; threadId?: string | null; width?: number | null; height?: number | null }) =>
    invoke<null>('open_popout_window', a),
  popoutRequestSignout: () => invoke<null>('popout_request_signout'),
  checkVornPermissions: () => invoke<VornPermissions>('check_vorn_permissions'),
  vornStartCall: () => invoke<null>('vorn_start_call'),
  vornEndCall: () => invoke<null>('vorn_end_call'),
  vornRecordingStarted: () => invoke<null>('vorn_recording_started'),
  vornRecordingStopped: () => invoke<null>('vorn_recording_stopped'),
  webinarPromoteAudio: (a: { enabled: boolean }) => invoke<null>('webinar_promote_audio', a),
  requestVornPermission: (a: { kind: string }) => invoke<boolean>('request_vorn_permission', a),
};

export type Commands = typeof commands;

// --- Events -----------------------------------------------------------------

export interface DndPayload {
  label: string | null;
  until?: number;
}

// Event name and payload of every event the pages listen to or emit.
export interface EventPayloads {
  'fw://ready': null;
  'shell://active-workspace': { id: string } | null;
  'shell://notes': null;
  'shell://session-updated': null;
  'shortcut://quick-switcher': null;
  'tray://open-workspace': string;
  'tray://status-custom': null;
  'tray://set-status': { state: string };
  'tray://dnd': DndPayload;
  'tray://shortcut-settings': null;
  'tray://check-updates': null;
}

export type EventName = keyof EventPayloads;

export function onEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<UnlistenFn> {
  return listen<EventPayloads[E]>(event, (e) => handler(e.payload));
}

export function emitEvent<E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void> {
  return emit(event, payload);
}

export function emitEventTo<E extends EventName>(target: string, event: E, payload: EventPayloads[E]): Promise<void> {
  return emitTo(target, event, payload);
}
