// Taking workspaces away and reordering them: removing one link (after the
// remove-link dialog, or at once), clearing all the app's data (after the
// clear-data dialog) and moving a link up or down. Sessions are revoked on
// the service first, fire and forget, so a failing service never blocks the
// removal.
import { displayName, moveInOrder } from '../../murvel-app-shared/shell-ui';
import { revokeChatUserToken } from '../../murvel-app-shared/token-manager';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export interface RemovalNative {
  removeWorkspace(args: { id: string }): Promise<unknown>;
  clearAppData(): Promise<unknown>;
  reorderWorkspaces(args: { ids: string[] }): Promise<unknown>;
}

export interface RemovalHooks {
  // A switch the page makes itself: it bypasses the guard against the
  // user's rapid switching.
  switchWorkspace(id: string): Promise<unknown>;
  renderSidebar(): void;
  syncFrameShell(): void;
  setFrameBlank(): void;
  // A removal of `id` starts: when the frame shows that workspace, nothing
  // its page sends counts from now on. The answer puts that back.
  workspaceLeaving(id: string): () => void;
  focusFirstRun(): void;
  // A calendar hand-back waiting for a workspace checks it still exists.
  flushCalendarSync(): void;
  announce(text: string): void;
  setStatus(text: string, state: StatusState): void;
}

export interface DialogLike {
  returnValue: string;
  showModal(): void;
  dataset: Record<string, string | undefined>;
  addEventListener(type: 'close', fn: () => void): void;
}

export interface RemovalDialogs {
  remove: DialogLike | null;
  removeName: { textContent: string | null } | null;
  clear: DialogLike | null;
  clearCount: { textContent: string | null } | null;
}

export interface RemovalDeps {
  state: PageState;
  native: RemovalNative;
  dialogs: RemovalDialogs;
  // All local storage of the page's origin.
  storage: { clear(): void } | null;
  frameBase(ws: PageWorkspace): string;
  fetch?: Parameters<typeof revokeChatUserToken>[2];
  hooks: RemovalHooks;
}

export function clearCountText(n: number): string {
  return n === 1 ? '1 workspace and its sign-in' : `${n} workspaces and their sign-ins`;
}

export function createRemoval(deps: RemovalDeps) {
  const { state, native, dialogs, hooks } = deps;

  const find = (id: string) => state.workspaces.find((w) => w.id === id) ?? null;

  function revoke(ws: PageWorkspace): void {
    if (ws.accessToken) revokeChatUserToken(deps.frameBase(ws), ws.accessToken, deps.fetch);
  }

  function openModal(dialog: DialogLike): void {
    dialog.returnValue = '';
    try {
      dialog.showModal();
    } catch {
      // Already open: it stays as it is.
    }
  }

  function confirmRemoveWorkspace(ws: PageWorkspace): void {
    const dialog = dialogs.remove;
    if (!dialog) return;
    if (dialogs.removeName) dialogs.removeName.textContent = displayName(ws);
    dialog.dataset.id = ws.id;
    openModal(dialog);
  }

  // The removal every path shares: the native store first (a failure goes
  // to the caller), then the page's list, whose active workspace becomes the
  // first remaining one as the native side's does.
  async function removeWorkspaceSilent(id: string): Promise<void> {
    const putBack = hooks.workspaceLeaving(id);
    try {
      await native.removeWorkspace({ id });
    } catch (e) {
      // Nothing was removed: the chat that was shown loads again.
      putBack();
      throw e;
    }
    const at = state.workspaces.findIndex((w) => w.id === id);
    if (at >= 0) state.workspaces.splice(at, 1);
    if (state.activeId === id) state.activeId = state.workspaces[0]?.id ?? null;
    hooks.flushCalendarSync();
  }

  async function removeWorkspace(id: string): Promise<void> {
    const ws = find(id);
    if (ws) revoke(ws);
    const wasActive = state.activeId === id;
    try {
      await removeWorkspaceSilent(id);
      if (state.workspaces.length === 0) hooks.setFrameBlank();
      const next = state.activeId;
      if (wasActive && next) {
        state.activeId = null;
        hooks.syncFrameShell();
        await hooks.switchWorkspace(next);
      } else {
        hooks.renderSidebar();
      }
      hooks.announce(ws ? `${displayName(ws)} removed` : 'Workspace removed');
      if (state.workspaces.length === 0) hooks.focusFirstRun();
    } catch {
      hooks.setStatus('Failed to remove workspace', 'down');
    }
  }

  function openClearDialog(): void {
    const dialog = dialogs.clear;
    if (!dialog) return;
    if (dialogs.clearCount) dialogs.clearCount.textContent = clearCountText(state.workspaces.length);
    openModal(dialog);
  }

  async function clearAppData(): Promise<void> {
    for (const ws of state.workspaces) revoke(ws);
    try {
      await native.clearAppData();
    } catch {
      hooks.setStatus('Failed to clear app data', 'down');
      return;
    }
    try {
      deps.storage?.clear();
    } catch {
      // The stored settings stay; the workspaces and sign-ins are gone.
    }
    state.workspaces.splice(0, state.workspaces.length);
    state.activeId = null;
    hooks.setFrameBlank();
    hooks.renderSidebar();
    hooks.announce('App data cleared');
    hooks.setStatus('App data cleared', 'idle');
  }

  async function moveWorkspace(ws: PageWorkspace, step: -1 | 1): Promise<void> {
    const order = moveInOrder(state.workspaces, ws.id, step);
    if (order.every((w, i) => w === state.workspaces[i])) return;
    const ids = order.map((w) => w.id);
    try {
      await native.reorderWorkspaces({ ids });
    } catch {
      hooks.setStatus("Couldn't save the new order", 'down');
      return;
    }
    // The list as it is now, in the saved order (a workspace that left
    // meanwhile stays gone; one added meanwhile goes last, as natively).
    const rank = (w: PageWorkspace) => {
      const i = ids.indexOf(w.id);
      return i < 0 ? ids.length : i;
    };
    state.workspaces.sort((a, b) => rank(a) - rank(b));
    hooks.syncFrameShell();
    const at = state.workspaces.findIndex((w) => w.id === ws.id);
    if (at >= 0) hooks.announce(`${displayName(ws)}, position ${at + 1} of ${state.workspaces.length}`);
  }

  // The dialogs' close handlers: only a close with "confirm" acts.
  function wireDialogs(): void {
    dialogs.remove?.addEventListener('close', () => {
      const id = dialogs.remove?.dataset.id;
      if (dialogs.remove?.returnValue === 'confirm' && id) void removeWorkspace(id);
    });
    dialogs.clear?.addEventListener('close', () => {
      if (dialogs.clear?.returnValue === 'confirm') void clearAppData();
    });
  }

  return {
    confirmRemoveWorkspace,
    removeWorkspace,
    removeWorkspaceSilent,
    openClearDialog,
    clearAppData,
    moveWorkspace,
    wireDialogs,
  };
}

export type Removal = ReturnType<typeof createRemoval>;
