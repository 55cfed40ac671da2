// Names of the window-message conversation between a page and its chat frame.
// Every message's `type` is BRIDGE_PREFIX followed by one of these method names.

export const BRIDGE_PREFIX = 'MURVEL_APP:';

// Frame to shell.
export const BRIDGE_METHODS = Object.freeze({
  READY: 'ready',
  ON_LOGIN_SUCCESS: 'onLoginSuccess',
  ON_UNREAD_CHANGE: 'onUnreadChange',
  ON_THEME_LOADED: 'onThemeLoaded',
  ON_LOGOUT: 'onLogout',
  OPEN_WORKSPACE_DRAWER: 'openWorkspaceDrawer',
  OPEN_EXTERNAL: 'openExternal',
  OPEN_WINDOW: 'openWindow',
  VORN_START_CALL: 'vornStartCall',
  VORN_END_CALL: 'vornEndCall',
  WEBINAR_PROMOTE_AUDIO: 'webinarPromoteAudio',
  VORN_RECORDING_STARTED: 'vornRecordingStarted',
  VORN_RECORDING_STOPPED: 'vornRecordingStopped',
  ENABLE_SCREENSHOT_PROTECTION: 'enableScreenshotProtection',
  GRANT_UPDATE: 'grantUpdate',
  REQUEST_MEDIA_PERMISSIONS: 'requestMediaPermissions',
  ON_LINK_NOT_FOUND: 'onLinkNotFound',
  ON_LINK_UNAVAILABLE: 'onLinkUnavailable',
  NOTIFY: 'notify',
  OPEN_SYSTEM_SETTINGS: 'openSystemSettings',
  GET_APP_PERMISSIONS: 'getAppPermissions',
  GET_AUDIO_ROUTES: 'getAudioRoutes',
  SET_AUDIO_ROUTE: 'setAudioRoute',
  SEARCH_RESULTS: 'searchResults',
  SHELL_SHORTCUT: 'shellShortcut',
  VORN_MUTE_CHANGED: 'vornMuteChanged',
  OPEN_APP_PERMISSIONS: 'openAppPermissions',
  PIN_UNLOCK_REQUEST: 'pinUnlockRequest',
  PIN_SAVE_REQUEST: 'pinSaveRequest',
  CALL_STATE: 'callState',
  WIDGET_DATA: 'widgetData',
  STATUS_CHANGED: 'statusChanged',
  SESSION_READY: 'sessionReady',
  CALENDAR_SYNC_RESULT: 'calendarSyncResult',
  APP_MENU_ACTION: 'appMenuAction',
  REQUEST_TOKEN_REFRESH: 'requestTokenRefresh',
} as const);

// Shell to frame.
export const SHELL_TO_FRAME_METHODS = Object.freeze({
  INIT: 'init',
  RESTORE_SESSION: 'restoreSession',
  RESTORE_GRANTS: 'restoreGrants',
  VORN_INVITE: 'vornInvite',
  VORN_JOIN: 'vornJoin',
  FEATURE_UNAVAILABLE: 'featureUnavailable',
  RESPONSE: 'response',
  THEME: 'theme',
  OPEN_TAB: 'openTab',
  SEARCH_CONVERSATIONS: 'searchConversations',
  OPEN_SEARCH_RESULT: 'openSearchResult',
  RUN_ACTION: 'runAction',
  SHARE_FILES: 'shareFiles',
  NATIVE_CALL: 'nativeCall',
  SEND_REPLY: 'sendReply',
  PREFILL_REPLY: 'prefillReply',
  CALENDAR_SYNC_DONE: 'calendarSyncDone',
  SET_STATUS: 'setStatus',
  APP_MENU: 'appMenu',
  WORKSPACES: 'workspaces',
} as const);

export type BridgeMethod = (typeof BRIDGE_METHODS)[keyof typeof BRIDGE_METHODS];
export type ShellToFrameMethod = (typeof SHELL_TO_FRAME_METHODS)[keyof typeof SHELL_TO_FRAME_METHODS];

// Local-storage key of the grant kinds the frame last reported as granted.
export const GRANTS_STORAGE_KEY = 'murvel-bridge-grants';

// Grant kinds are the frame's vocabulary; the shell keeps only ones of this
// shape, and at most MAX_GRANT_KINDS of them, so a hostile frame cannot fill
// the shared storage or smuggle odd keys into another window's hand-over.
export const GRANT_KIND_RE = /^[A-Za-z0-9_.:-]{1,64}$/;
export const MAX_GRANT_KINDS = 32;

// Names every object answers to ("constructor", "hasOwnProperty", …): as
// grant kinds they would read as granted in any store and reach the frame
// as such, so they are never kinds.
const PROTOTYPE_NAMES: ReadonlySet<string> = new Set(Object.getOwnPropertyNames(Object.prototype));

export function isGrantKind(kind: unknown): kind is string {
  return typeof kind === 'string' && GRANT_KIND_RE.test(kind) && !PROTOTYPE_NAMES.has(kind);
}

export interface ParsedBridgeMessage {
  method: string;
  payload: unknown;
  callId: unknown;
}
