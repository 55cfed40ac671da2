// Generated at build time from the native command table. Do not edit.
import { listen, type UnlistenFn } from '@fw/core';

// Every event the native side sends: its name and its payload.
export interface Events {
  'deep-link://new-url': string[];
  'shortcut://quick-switcher': null;
  'shell://active-workspace': string | null;
  'shell://notes': null;
  'shell://session-updated': null;
  'shell://keychain-state': { reads: string | null; signIns: string | null; signOuts: string | null; notKept: string[] };
  'fw://window-maximized': boolean;
  'tray://autostart': null;
  'tray://check-updates': null;
  'tray://dnd': { label: string; until: number } | { label: null };
  'tray://open-workspace': string;
  'tray://set-status': { state: string };
  'tray://shortcut-settings': null;
  'tray://status-custom': null;
}

export type EventName = keyof Events;

export const EVENT_NAMES: readonly EventName[] = [
  'deep-link://new-url',
  'shortcut://quick-switcher',
  'shell://active-workspace',
  'shell://notes',
  'shell://session-updated',
  'shell://keychain-state',
  'fw://window-maximized',
  'tray://autostart',
  'tray://check-updates',
  'tray://dnd',
  'tray://open-workspace',
  'tray://set-status',
  'tray://shortcut-settings',
  'tray://status-custom',
];

// Calls `handler` with the payload of every `name` event until the returned
// function is called.
export function onEvent<K extends EventName>(
  name: K,
  handler: (payload: Events[K]) => void,
): Promise<UnlistenFn> {
  return listen<Events[K]>(name, (event) => handler(event.payload));
}
