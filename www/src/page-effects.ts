// The browser's own effects as the page modules take them.
import type { StorageLike } from '../murvel-app-shared/bridge-router';

function localStorageOrNull(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function browserEffects() {
  return {
    userAgent: navigator.userAgent,
    storage: localStorageOrNull(),
    matchMedia: typeof window.matchMedia === 'function' ? (query: string) => window.matchMedia(query) : null,
    fetch: (url: string, init: Record<string, unknown>) => fetch(url, init as RequestInit),
    setTimeout: (fn: () => void, ms: number): unknown => window.setTimeout(fn, ms),
    clearTimeout: (handle: unknown) => window.clearTimeout(handle as number),
    addWindowListener: (type: 'storage' | 'message', fn: (event: never) => void) =>
      window.addEventListener(type, fn as unknown as EventListener),
  };
}
