// Deep links: the link the program was started with, and links that later
// launches hand over.

import { invoke, listen, type UnlistenFn } from './core';

// The launch's deep link as a one-element list, or null when there was none.
export function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current');
}

// Calls `handler` with the list of URLs of every later deep link.
export function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>('deep-link://new-url', (event) => handler(event.payload));
}
