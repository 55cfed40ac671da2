// Sessions that change outside the main page's frame: sign-out requests and
// sign-outs queued by other windows (the shell notes), a log-out chosen in
// the shell, and sign-ins that a pop-out or the mini window saved.
import { resolveSignOutTarget } from '../../murvel-app-shared/popout';
import { createLastWaits } from '../../murvel-app-shared/rate-limit';
import { displayName, isObject } from '../../murvel-app-shared/shell-ui';
import { revokeChatUserToken } from '../../murvel-app-shared/token-manager';
import type { PageSessions, PageState, PageWorkspace, StatusState } from './page-sessions';

export interface SessionChangesNative {
  takeShellNotes(): Promise<unknown>;
  updateWorkspaceTokens(args: { id: string; accessToken: null; refreshToken: null; expireInSeconds: null }): Promise<unknown>;
  getWorkspaces(): Promise<unknown>;
}

export interface SessionChangesHooks {
  reloadActiveChat(): void; // the active workspace's chat, loaded again
  announce(text: string): void;
  setStatus(text: string, state: StatusState): void;
  refreshStatus(): void; // status bar and badge after sessions changed
  keychainAnswers(answer: unknown): void; // the list read says whether the keychain answered
  keychainWasSilent(): boolean; // the keychain has been silent at some time this run
}

export interface SessionChangesDeps {
  state: PageState;
  sessions: PageSessions;
  native: SessionChangesNative;
  fetch?: Parameters<typeof revokeChatUserToken>[2];
  hooks?: Partial<SessionChangesHooks>;
}

// Fields only the page keeps; a record from the native side never replaces them.
export const PAGE_ONLY_FIELDS = ['linkId', 'role', 'kind', 'memberCount', 'notifyDirty', 'notifySynced', 'failureCount'];

export function createSessionChanges(deps: SessionChangesDeps) {
  const { state, sessions, native } = deps;
  const hooks: SessionChangesHooks = {
    reloadActiveChat() {},
    announce() {},
    setStatus() {},
    refreshStatus() {},
    keychainAnswers() {},
    keychainWasSilent: () => false,
    ...deps.hooks,
  };
  const find = (id: string) => state.workspaces.find((w) => w.id === id) ?? null;

  async function logoutWorkspace(id: string): Promise<void> {
    const ws = find(id);
    if (!ws) return;
    if (ws.accessToken) revokeChatUserToken(sessions.wsBase(ws), ws.accessToken, deps.fetch);
    try {
      await native.updateWorkspaceTokens({ id, accessToken: null, refreshToken: null, expireInSeconds: null });
    } catch {
      hooks.setStatus('Failed to log out', 'down');
      return;
    }
    sessions.clearSession(ws);
    if (state.activeId === id) hooks.reloadActiveChat();
    hooks.announce(`Logged out of ${displayName(ws)}`);
  }

  function dropSignedOutSession(id: string): void {
    const ws = find(id);
    if (!ws) return;
    const had = !!(ws.accessToken || ws.refreshToken);
    sessions.clearSession(ws);
    if (!had) return;
    if (state.activeId === id) hooks.reloadActiveChat();
    hooks.announce(`Signed out of ${displayName(ws)}`);
  }

  async function applyShellNotes(): Promise<void> {
    let notes: unknown;
    try {
      notes = await native.takeShellNotes();
    } catch {
      return;
    }
    if (!Array.isArray(notes)) return;
    for (const note of notes) {
      if (!isObject(note)) continue;
      if (note.kind === 'signOutRequested') {
        const target = resolveSignOutTarget(note, state.workspaces) as PageWorkspace | null;
        if (target) await logoutWorkspace(target.id);
      } else if (note.kind === 'signedOut' && typeof note.id === 'string') {
        dropSignedOutSession(note.id);
      }
    }
  }

  // Another window saved a sign-in, or the keychain handed over saved
  // sessions late: the returned records overwrite the page's copies of the
  // same ids, so the next renewal spends the newest refresh token. Another
  // window's sign-in does not reload the frame. After a silence of the
  // keychain the frame is loaded again when its workspace had no session and
  // now has one, so that the chat gets the session the keychain held back.
  // The unread count stays the page's:
  // a sign-in never changes it, and the chat may have reported a newer one
  // while the list was read.
  // One read at a time: of the notices that come while one is under way
  // (a chat in another window that signs in without end sends one per
  // sign-in), one waits and reads the list once after it, which then holds
  // every change they told of.
  const readOnce = createLastWaits<null>(readSessions);
  function onSessionUpdated(): Promise<void> {
    return readOnce('list', null);
  }

  async function readSessions(): Promise<void> {
    let answer: unknown;
    try {
      answer = await native.getWorkspaces();
    } catch {
      return;
    }
    hooks.keychainAnswers(answer);
    const signedIn = (ws: PageWorkspace | null) => !!(ws && (ws.accessToken || ws.refreshToken));
    const active = state.activeId ? find(state.activeId) : null;
    const activeHadSession = signedIn(active);
    const list = isObject(answer) && Array.isArray(answer.workspaces) ? answer.workspaces : [];
    for (const record of list) {
      if (!isObject(record) || typeof record.id !== 'string') continue;
      const ws = find(record.id);
      if (!ws) continue;
      for (const [key, value] of Object.entries(record)) {
        if (!PAGE_ONLY_FIELDS.includes(key) && key !== 'unreadCount') (ws as Record<string, unknown>)[key] = value;
      }
    }
    hooks.refreshStatus();
    const gained = !!active && state.activeId === active.id && !activeHadSession && signedIn(active);
    if (gained && hooks.keychainWasSilent()) hooks.reloadActiveChat();
  }

  return { logoutWorkspace, dropSignedOutSession, applyShellNotes, onSessionUpdated };
}

export type SessionChanges = ReturnType<typeof createSessionChanges>;
