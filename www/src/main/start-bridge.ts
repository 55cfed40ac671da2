// The main page's bridge start-up: reads the saved workspaces into the
// page's copy, trusts their origins, registers the diagnostic listener and
// the router, follows the shell notes and sessions saved by other windows,
// and starts the refresh loop. It sets no frame address of its own.
import { originOf } from '../../murvel-app-shared/bridge-args';
import type { BridgeEvent } from '../../murvel-app-shared/bridge-router';
import type { MainBridge } from './frame-bridge';
import type { PageSessions, PageState, PageWorkspace } from './page-sessions';
import type { SessionChanges } from './session-changes';
import { isObject } from '../../murvel-app-shared/shell-ui';

// Adds the default base and every saved workspace's origin; origins are
// never removed while the page lives.
export function trustOrigins(origins: Set<string>, state: PageState, defaultBase: string): void {
  for (const url of [defaultBase, ...state.workspaces.map((w) => w.baseUrl)]) {
    const origin = originOf(url);
    if (origin) origins.add(origin);
  }
}

// Replaces the page's copy with a `get_workspaces` answer.
export function takeWorkspaceList(state: PageState, answer: unknown): void {
  const list = isObject(answer) && Array.isArray(answer.workspaces) ? answer.workspaces.filter(isObject) : [];
  state.workspaces.splice(0, state.workspaces.length, ...(list as unknown as PageWorkspace[]));
  const activeId = isObject(answer) && typeof answer.activeId === 'string' ? answer.activeId : null;
  state.activeId = activeId && state.workspaces.some((w) => w.id === activeId) ? activeId : null;
}

export interface StartBridgeDeps {
  state: PageState;
  origins: Set<string>;
  defaultBase: string;
  bridge: MainBridge;
  sessions: PageSessions;
  changes: SessionChanges;
  frame: HTMLIFrameElement | null;
  getWorkspaces(): Promise<unknown>;
  addMessageListener(fn: (event: BridgeEvent) => void): void;
  onEvent(name: 'shell://notes' | 'shell://session-updated', fn: () => void): Promise<unknown>;
}

export async function startBridge(deps: StartBridgeDeps): Promise<void> {
  try {
    takeWorkspaceList(deps.state, await deps.getWorkspaces());
  } catch {
    takeWorkspaceList(deps.state, null);
  }
  trustOrigins(deps.origins, deps.state, deps.defaultBase);
  deps.addMessageListener(deps.bridge.diagnosticListener);
  deps.addMessageListener(deps.bridge.router);
  deps.frame?.addEventListener('load', () => deps.bridge.onFrameLoad());
  deps.frame?.addEventListener('error', () => deps.bridge.onFrameError());
  const follow = (name: 'shell://notes' | 'shell://session-updated', fn: () => void) => {
    try {
      void deps.onEvent(name, fn).catch(() => {});
    } catch {
      // Without the event the page still acts on its own notes at start.
    }
  };
  follow('shell://notes', () => void deps.changes.applyShellNotes());
  follow('shell://session-updated', () => void deps.changes.onSessionUpdated());
  await deps.changes.applyShellNotes();
  deps.sessions.startTokenRefreshLoop();
}
