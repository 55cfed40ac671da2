// Generated at build time from the native command table. Do not edit.
import { invoke } from '@fw/core';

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

export interface WindowPosition {
  x: number;
  y: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface Workspace {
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

export interface WorkspaceList {
  activeId: string | null;
  workspaces: Workspace[];
  keychainAnswering: boolean;
  keychain: { reads: string | null; signIns: string | null; signOuts: string | null; notKept: string[] };
}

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
  | { kind: 'signOutRequested'; id: string; linkCode: string };

// Every command: its arguments and its reply.
export interface Commands {
  'add_workspace': { args: { linkCode: string; name: string; logo?: string | null; primaryColor?: string | null; baseUrl: string }; reply: Workspace };
  'autostart_get': { args: {}; reply: boolean };
  'autostart_set': { args: { on: boolean }; reply: boolean };
  'build_app_header': { args: { linkCode: string; platform: string; version: string; secret: string }; reply: string };
  'check_vorn_permissions': { args: {}; reply: VornPermissions };
  'clear_app_data': { args: {}; reply: null };
  'get_workspace_session': { args: { id?: string | null }; reply: WorkspaceSession };
  'get_workspaces': { args: {}; reply: WorkspaceList };
  'login_success': { args: { linkCode: string; linkName?: string | null; linkLogo?: string | null; primaryColor?: string | null; userId: string; username: string; accessToken: string; refreshToken?: string | null; expireInSeconds?: number | null; id?: string | null }; reply: Workspace };
  'notify': { args: { title: string; body: string }; reply: null };
  'on_logout': { args: { id?: string | null }; reply: null };
  'open_external': { args: { url: string }; reply: null };
  'open_popout_window': { args: { linkCode: string; conversationId: string; threadId?: string | null; width?: number | null; height?: number | null; workspaceId?: string | null }; reply: null };
  'open_system_settings': { args: { pane: string }; reply: null };
  'plugin:app|framework_version': { args: {}; reply: string };
  'plugin:app|identifier': { args: {}; reply: string };
  'plugin:app|name': { args: {}; reply: string };
  'plugin:app|version': { args: {}; reply: string };
  'plugin:event|emit': { args: { event: string; payload?: unknown }; reply: null };
  'plugin:event|emit_to': { args: { event: string; payload?: unknown; target: string }; reply: null };
  'plugin:event|listen': { args: { event: string }; reply: null };
  'plugin:event|unlisten': { args: { event: string }; reply: null };
  'plugin:window|inner_position': { args: { label?: string | null }; reply: WindowPosition };
  'plugin:window|inner_size': { args: { label?: string | null }; reply: WindowSize };
  'plugin:window|internal_toggle_maximize': { args: { label?: string | null }; reply: null };
  'plugin:window|is_focused': { args: { label?: string | null }; reply: boolean };
  'plugin:window|is_maximized': { args: { label?: string | null }; reply: boolean };
  'plugin:window|is_minimized': { args: { label?: string | null }; reply: boolean };
  'plugin:window|is_visible': { args: { label?: string | null }; reply: boolean };
  'plugin:window|outer_position': { args: { label?: string | null }; reply: WindowPosition };
  'plugin:window|outer_size': { args: { label?: string | null }; reply: WindowSize };
  'plugin:window|scale_factor': { args: { label?: string | null }; reply: number };
  'plugin:window|set_theme': { args: { label?: string | null; value?: string | null; theme?: string | null }; reply: null };
  'plugin:window|start_dragging': { args: { label?: string | null }; reply: null };
  'plugin:window|theme': { args: { label?: string | null }; reply: 'light' | 'dark' };
  'plugin:window|title': { args: { label?: string | null }; reply: string };
  'popout_request_signout': { args: { workspaceId: string }; reply: null };
  'quick_switcher_enable': { args: { on: boolean }; reply: null };
  'quick_switcher_get': { args: {}; reply: QuickSwitcherSettings };
  'quick_switcher_set': { args: { accelerator: string }; reply: string };
  'remove_workspace': { args: { id: string }; reply: null };
  'reorder_workspaces': { args: { ids: string[] }; reply: null };
  'request_vorn_permission': { args: { kind: string }; reply: boolean };
  'session_log': { args: { line: string; dropped?: boolean | null }; reply: null };
  'set_badge': { args: { total: number; appName?: string | null; recording?: boolean | null }; reply: null };
  'set_clipboard': { args: { text: string }; reply: null };
  'set_screenshot_protection': { args: { enabled: boolean }; reply: null };
  'set_workspace_muted': { args: { id: string; muted: boolean }; reply: null };
  'set_workspace_notify': { args: { id: string; level: string }; reply: string };
  'switch_workspace': { args: { id: string }; reply: Workspace };
  'take_shell_notes': { args: {}; reply: ShellNote[] };
  'theme_loaded': { args: { primaryColor: string }; reply: null };
  'toggle_widget': { args: {}; reply: boolean };
  'tray_set_status': { args: { kind: string; label?: string | null }; reply: null };
  'tray_set_summary': { args: { label?: string | null; workspaceId?: string | null }; reply: null };
  'update_unread': { args: { count: number; appName?: string | null; id?: string | null }; reply: null };
  'update_workspace_tokens': { args: { id: string; accessToken?: string | null; refreshToken?: string | null; expireInSeconds?: number | null }; reply: null };
  'vorn_end_call': { args: {}; reply: null };
  'vorn_recording_started': { args: {}; reply: null };
  'vorn_recording_stopped': { args: {}; reply: null };
  'vorn_start_call': { args: {}; reply: null };
  'webinar_promote_audio': { args: { enabled: boolean }; reply: null };
  'widget_hide': { args: {}; reply: null };
  'widget_minimize': { args: {}; reply: null };
  'widget_open_full': { args: {}; reply: null };
  'window_close': { args: {}; reply: null };
  'window_maximize': { args: {}; reply: null };
  'window_minimize': { args: {}; reply: null };
}

export type CommandName = keyof Commands;

export function addWorkspace(args: { linkCode: string; name: string; logo?: string | null; primaryColor?: string | null; baseUrl: string }): Promise<Workspace> {
  return invoke('add_workspace', args);
}

export function autostartGet(): Promise<boolean> {
  return invoke('autostart_get');
}

export function autostartSet(args: { on: boolean }): Promise<boolean> {
  return invoke('autostart_set', args);
}

export function buildAppHeader(args: { linkCode: string; platform: string; version: string; secret: string }): Promise<string> {
  return invoke('build_app_header', args);
}

export function checkVornPermissions(): Promise<VornPermissions> {
  return invoke('check_vorn_permissions');
}

export function clearAppData(): Promise<null> {
  return invoke('clear_app_data');
}

export function getWorkspaceSession(args: { id?: string | null } = {}): Promise<WorkspaceSession> {
  return invoke('get_workspace_session', args);
}

export function getWorkspaces(): Promise<WorkspaceList> {
  return invoke('get_workspaces');
}

export function loginSuccess(args: { linkCode: string; linkName?: string | null; linkLogo?: string | null; primaryColor?: string | null; userId: string; username: string; accessToken: string; refreshToken?: string | null; expireInSeconds?: number | null; id?: string | null }): Promise<Workspace> {
  return invoke('login_success', args);
}

export function notify(args: { title: string; body: string }): Promise<null> {
  return invoke('notify', args);
}

export function onLogout(args: { id?: string | null } = {}): Promise<null> {
  return invoke('on_logout', args);
}

export function openExternal(args: { url: string }): Promise<null> {
  return invoke('open_external', args);
}

export function openPopoutWindow(args: { linkCode: string; conversationId: string; threadId?: string | null; width?: number | null; height?: number | null; workspaceId?: string | null }): Promise<null> {
  return invoke('open_popout_window', args);
}

export function openSystemSettings(args: { pane: string }): Promise<null> {
  return invoke('open_system_settings', args);
}

export function appFrameworkVersion(): Promise<string> {
  return invoke('plugin:app|framework_version');
}

export function appIdentifier(): Promise<string> {
  return invoke('plugin:app|identifier');
}

export function appName(): Promise<string> {
  return invoke('plugin:app|name');
}

export function appVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

export function eventEmit(args: { event: string; payload?: unknown }): Promise<null> {
  return invoke('plugin:event|emit', args);
}

export function eventEmitTo(args: { event: string; payload?: unknown; target: string }): Promise<null> {
  return invoke('plugin:event|emit_to', args);
}

export function eventListen(args: { event: string }): Promise<null> {
  return invoke('plugin:event|listen', args);
}

export function eventUnlisten(args: { event: string }): Promise<null> {
  return invoke('plugin:event|unlisten', args);
}

export function windowInnerPosition(args: { label?: string | null } = {}): Promise<WindowPosition> {
  return invoke('plugin:window|inner_position', args);
}

export function windowInnerSize(args: { label?: string | null } = {}): Promise<WindowSize> {
  return invoke('plugin:window|inner_size', args);
}

export function windowInternalToggleMaximize(args: { label?: string | null } = {}): Promise<null> {
  return invoke('plugin:window|internal_toggle_maximize', args);
}

export function windowIsFocused(args: { label?: string | null } = {}): Promise<boolean> {
  return invoke('plugin:window|is_focused', args);
}

export function windowIsMaximized(args: { label?: string | null } = {}): Promise<boolean> {
  return invoke('plugin:window|is_maximized', args);
}

export function windowIsMinimized(args: { label?: string | null } = {}): Promise<boolean> {
  return invoke('plugin:window|is_minimized', args);
}

export function windowIsVisible(args: { label?: string | null } = {}): Promise<boolean> {
  return invoke('plugin:window|is_visible', args);
}

export function windowOuterPosition(args: { label?: string | null } = {}): Promise<WindowPosition> {
  return invoke('plugin:window|outer_position', args);
}

export function windowOuterSize(args: { label?: string | null } = {}): Promise<WindowSize> {
  return invoke('plugin:window|outer_size', args);
}

export function windowScaleFactor(args: { label?: string | null } = {}): Promise<number> {
  return invoke('plugin:window|scale_factor', args);
}

export function windowSetTheme(args: { label?: string | null; value?: string | null; theme?: string | null } = {}): Promise<null> {
  return invoke('plugin:window|set_theme', args);
}

export function windowStartDragging(args: { label?: string | null } = {}): Promise<null> {
  return invoke('plugin:window|start_dragging', args);
}

export function windowTheme(args: { label?: string | null } = {}): Promise<'light' | 'dark'> {
  return invoke('plugin:window|theme', args);
}

export function windowTitle(args: { label?: string | null } = {}): Promise<string> {
  return invoke('plugin:window|title', args);
}

export function popoutRequestSignout(args: { workspaceId: string }): Promise<null> {
  return invoke('popout_request_signout', args);
}

export function quickSwitcherEnable(args: { on: boolean }): Promise<null> {
  return invoke('quick_switcher_enable', args);
}

export function quickSwitcherGet(): Promise<QuickSwitcherSettings> {
  return invoke('quick_switcher_get');
}

export function quickSwitcherSet(args: { accelerator: string }): Promise<string> {
  return invoke('quick_switcher_set', args);
}

export function removeWorkspace(args: { id: string }): Promise<null> {
  return invoke('remove_workspace', args);
}

export function reorderWorkspaces(args: { ids: string[] }): Promise<null> {
  return invoke('reorder_workspaces', args);
}

export function requestVornPermission(args: { kind: string }): Promise<boolean> {
  return invoke('request_vorn_permission', args);
}

export function sessionLog(args: { line: string; dropped?: boolean | null }): Promise<null> {
  return invoke('session_log', args);
}

export function setBadge(args: { total: number; appName?: string | null; recording?: boolean | null }): Promise<null> {
  return invoke('set_badge', args);
}

export function setClipboard(args: { text: string }): Promise<null> {
  return invoke('set_clipboard', args);
}

export function setScreenshotProtection(args: { enabled: boolean }): Promise<null> {
  return invoke('set_screenshot_protection', args);
}

export function setWorkspaceMuted(args: { id: string; muted: boolean }): Promise<null> {
  return invoke('set_workspace_muted', args);
}

export function setWorkspaceNotify(args: { id: string; level: string }): Promise<string> {
  return invoke('set_workspace_notify', args);
}

export function switchWorkspace(args: { id: string }): Promise<Workspace> {
  return invoke('switch_workspace', args);
}

export function takeShellNotes(): Promise<ShellNote[]> {
  return invoke('take_shell_notes');
}

export function themeLoaded(args: { primaryColor: string }): Promise<null> {
  return invoke('theme_loaded', args);
}

export function toggleWidget(): Promise<boolean> {
  return invoke('toggle_widget');
}

export function traySetStatus(args: { kind: string; label?: string | null }): Promise<null> {
  return invoke('tray_set_status', args);
}

export function traySetSummary(args: { label?: string | null; workspaceId?: string | null } = {}): Promise<null> {
  return invoke('tray_set_summary', args);
}

export function updateUnread(args: { count: number; appName?: string | null; id?: string | null }): Promise<null> {
  return invoke('update_unread', args);
}

export function updateWorkspaceTokens(args: { id: string; accessToken?: string | null; refreshToken?: string | null; expireInSeconds?: number | null }): Promise<null> {
  return invoke('update_workspace_tokens', args);
}

export function vornEndCall(): Promise<null> {
  return invoke('vorn_end_call');
}

export function vornRecordingStarted(): Promise<null> {
  return invoke('vorn_recording_started');
}

export function vornRecordingStopped(): Promise<null> {
  return invoke('vorn_recording_stopped');
}

export function vornStartCall(): Promise<null> {
  return invoke('vorn_start_call');
}

export function webinarPromoteAudio(args: { enabled: boolean }): Promise<null> {
  return invoke('webinar_promote_audio', args);
}

export function widgetHide(): Promise<null> {
  return invoke('widget_hide');
}

export function widgetMinimize(): Promise<null> {
  return invoke('widget_minimize');
}

export function widgetOpenFull(): Promise<null> {
  return invoke('widget_open_full');
}

export function windowClose(): Promise<null> {
  return invoke('window_close');
}

export function windowMaximize(): Promise<null> {
  return invoke('window_maximize');
}

export function windowMinimize(): Promise<null> {
  return invoke('window_minimize');
}

// The program's own commands, for the page modules that are handed them.
export const commands = {
  addWorkspace,
  autostartGet,
  autostartSet,
  buildAppHeader,
  checkVornPermissions,
  clearAppData,
  getWorkspaceSession,
  getWorkspaces,
  loginSuccess,
  notify,
  onLogout,
  openExternal,
  openPopoutWindow,
  openSystemSettings,
  popoutRequestSignout,
  quickSwitcherEnable,
  quickSwitcherGet,
  quickSwitcherSet,
  removeWorkspace,
  reorderWorkspaces,
  requestVornPermission,
  sessionLog,
  setBadge,
  setClipboard,
  setScreenshotProtection,
  setWorkspaceMuted,
  setWorkspaceNotify,
  switchWorkspace,
  takeShellNotes,
  themeLoaded,
  toggleWidget,
  traySetStatus,
  traySetSummary,
  updateUnread,
  updateWorkspaceTokens,
  vornEndCall,
  vornRecordingStarted,
  vornRecordingStopped,
  vornStartCall,
  webinarPromoteAudio,
  widgetHide,
  widgetMinimize,
  widgetOpenFull,
  windowClose,
  windowMaximize,
  windowMinimize,
};
