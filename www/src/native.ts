// Every native command and event the pages use, by name, with its argument
// and reply types. Page entries call the native side only through this
// module; the shared modules get these functions passed in. The commands and
// the native side's events come from the generated wrappers in ./native/,
// written from the native command table at build time.
import { emit, emitTo } from '@fw/core';
import type { UnlistenFn } from '@fw/core';
import { onEvent as onNativeEvent, type Events } from './native/events.gen';

export type { UnlistenFn } from '@fw/core';
export { getCurrentWindow, type CurrentWindow, type Theme } from '@fw/window';
export * as deepLink from '@fw/deep-link';
export * as notification from '@fw/notification';
export * as updater from '@fw/updater';
export * as processApi from '@fw/process';
export * as appInfo from '@fw/app';

// --- Commands ---------------------------------------------------------------

export { commands } from './native/commands.gen';
export type {
  QuickSwitcherSettings,
  ShellNote,
  VornPermissions,
  Workspace as StoredWorkspace,
  WorkspaceList,
  WorkspaceSession,
} from './native/commands.gen';
export type Commands = typeof import('./native/commands.gen').commands;

// --- Events -----------------------------------------------------------------

export type EventPayloads = Events;
export type EventName = keyof EventPayloads;
export type DndPayload = EventPayloads['tray://dnd'];

export function onEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<UnlistenFn> {
  return onNativeEvent(event, handler);
}

export function emitEvent<E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void> {
  return emit(event, payload);
}

export function emitEventTo<E extends EventName>(target: string, event: E, payload: EventPayloads[E]): Promise<void> {
  return emitTo(target, event, payload);
}
