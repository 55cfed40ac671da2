// The browser's own effects as the page modules take them, and what the
// pop-out and mini pages pass in alike.
import { originOf } from '../murvel-app-shared/bridge-args';
import type { StorageLike } from '../murvel-app-shared/bridge-router';
import { commands, getCurrentWindow } from './native';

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

// Runs `start` once the document's content is loaded.
export function onDocumentReady(doc: Document, start: () => void): void {
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}

// A pop-out or mini page's effects, with the native calls both make.
export function framePageEffects() {
  return {
    ...browserEffects(),
    document,
    pageOrigin: originOf(location.href),
    native: {
      buildAppHeader: (a: Parameters<typeof commands.buildAppHeader>[0]) => commands.buildAppHeader(a),
      loginSuccess: (a: Parameters<typeof commands.loginSuccess>[0]) => commands.loginSuccess(a),
      openExternal: (url: string) => commands.openExternal({ url }),
      setWindowTheme: (theme: Parameters<ReturnType<typeof getCurrentWindow>['setTheme']>[0]) => getCurrentWindow().setTheme(theme),
    },
  };
}
