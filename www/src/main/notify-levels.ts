// Each link's notification level on this computer, kept in step with the
// service: a level changed here is stored natively at once and pushed to the
// service; a level changed elsewhere is taken over when nothing local waits.
// The link ids and the dirty and synced flags outlive the page in local
// storage.
import {
  applyLinkMeta,
  fetchMyLinks,
  linkMetaRequests,
  markNotifySynced,
  pendingNotifyPushes,
  pushLinkNotify,
  workspacesAsked,
} from '../../murvel-app-shared/link-meta';
import type { HttpIo } from '../../murvel-app-shared/link-resolver';
import { applyNotifyLevel, displayName, NOTIFY_LABELS, notifyLevel, type NotifyLevel } from '../../murvel-app-shared/shell-ui';
import { immediate, type Background } from './background';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export const NOTIFY_SYNC_KEY = 'murvel-notify-sync';
export const NOTIFY_SYNC_MS = 60_000;

export interface NotifyLevelsNative {
  setWorkspaceNotify(args: { id: string; level: string }): Promise<unknown>;
  setWorkspaceMuted(args: { id: string; muted: boolean }): Promise<unknown>;
}

export interface NotifyLevelsHooks {
  patchTile(): void; // the frame's rail and menu, the status bar
  refreshStatus(): void;
  announce(text: string): void;
  setStatus(text: string, state: StatusState): void;
}

export interface NotifyStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface NotifyLevelsDeps {
  state: PageState;
  native: NotifyLevelsNative;
  storage: NotifyStorage | null;
  now(): number;
  io: HttpIo;
  hooks: NotifyLevelsHooks;
  // The sync's requests and stores are background work: a few at a time,
  // behind the chat's own.
  background?: Background;
}

interface SyncEntry {
  linkId: string | null;
  dirty: boolean;
  synced: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function createNotifyLevels(deps: NotifyLevelsDeps) {
  const { state, native, hooks } = deps;
  const background = deps.background ?? immediate;
  let lastSyncAt = -Infinity;

  const find = (id: string) => state.workspaces.find((w) => w.id === id) ?? null;

  function hydrateNotifySync(): void {
    let saved: unknown = {};
    try {
      const raw = deps.storage?.getItem(NOTIFY_SYNC_KEY);
      if (raw) saved = JSON.parse(raw);
    } catch {
      saved = {};
    }
    if (!isObject(saved)) return;
    for (const ws of state.workspaces) {
      const entry = Object.prototype.hasOwnProperty.call(saved, ws.id) ? saved[ws.id] : undefined;
      if (!isObject(entry)) continue;
      if (typeof entry.linkId === 'string') ws.linkId = entry.linkId;
      ws.notifyDirty = entry.dirty === true;
      ws.notifySynced = entry.synced === true;
    }
  }

  function saveNotifySync(): void {
    const entries: Record<string, SyncEntry> = {};
    for (const ws of state.workspaces) {
      const linkId = typeof ws.linkId === 'string' && ws.linkId ? ws.linkId : null;
      if (!linkId && ws.notifyDirty !== true && ws.notifySynced !== true) continue;
      entries[ws.id] = { linkId, dirty: ws.notifyDirty === true, synced: ws.notifySynced === true };
    }
    try {
      deps.storage?.setItem(NOTIFY_SYNC_KEY, JSON.stringify(entries));
    } catch {
      // Kept in memory for this run; the next save tries again.
    }
  }

  // Fetches every account's links, takes over what the service changed,
  // then pushes what changed here. Unforced syncs run at most once a minute.
  // Every request goes out in list order through the background queue, so
  // a long list never holds up the chat's own requests.
  async function syncNotifyLevels(force = false): Promise<void> {
    const startedAt = deps.now();
    if (!force && startedAt - lastSyncAt < NOTIFY_SYNC_MS) return;
    lastSyncAt = startedAt;
    const before = new Map(state.workspaces.map((ws) => [ws.id, notifyLevel(ws)]));
    const requests = linkMetaRequests(state.workspaces);
    const answers = await Promise.all(requests.map((r) => background.run(() => fetchMyLinks(r.base, r.accessToken, deps.io))));
    // Each answer goes to the workspaces of its request only, looked up in
    // the list as it is now (a switch or a removal may have changed it).
    const asked = workspacesAsked(state.workspaces, requests);
    requests.forEach((request, i) => applyLinkMeta(asked[i], request, answers[i]));
    for (const ws of state.workspaces) {
      const was = before.get(ws.id);
      const level = notifyLevel(ws);
      if (was === undefined || was === level) continue;
      // Through the queue too: each store rewrites the list on the native
      // side's one worker, where a switch's own call must not wait behind
      // a burst of them.
      void background.run(() => native.setWorkspaceNotify({ id: ws.id, level })).catch(() => {
        // The native store catches up at the next change.
      });
      hooks.patchTile();
    }
    await Promise.all(
      pendingNotifyPushes(state.workspaces).map((ws) =>
        background.run(async () => {
          const pushed = notifyLevel(ws);
          // A level changed again while this push ran is still to be pushed.
          if ((await pushLinkNotify(ws, deps.io)) && notifyLevel(ws) === pushed) markNotifySynced(ws);
        }),
      ),
    );
    saveNotifySync();
    hooks.refreshStatus();
  }

  // Stores the level natively (falling back to the mute flag, which keeps
  // "all" and "off"), then marks it for the push to the service.
  async function setNotifyLevel(target: PageWorkspace, level: NotifyLevel): Promise<void> {
    const id = target.id;
    const live = () => find(id) ?? target;
    let inForce: NotifyLevel;
    try {
      inForce = applyNotifyLevel(live(), await native.setWorkspaceNotify({ id, level }));
    } catch {
      try {
        await native.setWorkspaceMuted({ id, muted: level !== 'all' });
        inForce = applyNotifyLevel(live(), level === 'all' ? 'all' : 'off');
      } catch {
        hooks.setStatus(`Couldn't change notifications for ${displayName(live())}`, 'down');
        return;
      }
    }
    hooks.patchTile();
    const ws = live();
    hooks.announce(`${displayName(ws)}: ${NOTIFY_LABELS[inForce].toLowerCase()} on this computer`);
    ws.notifyDirty = true;
    saveNotifySync();
    await syncNotifyLevels(true);
  }

  return { hydrateNotifySync, saveNotifySync, syncNotifyLevels, setNotifyLevel };
}

export type NotifyLevels = ReturnType<typeof createNotifyLevels>;
