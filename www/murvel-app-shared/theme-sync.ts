// The theme preference shared by the pages, their native windows and the chat
// frame: the modes, the storage key, the theme push with its queue, and how
// every page reads, applies and follows the preference. Effects (storage,
// document, window theme, colour-scheme query, storage events) come in as
// arguments.

export const THEME_MODES = ['light', 'dark', 'system'] as const;
export type ThemeMode = (typeof THEME_MODES)[number];
export type EffectiveTheme = 'light' | 'dark';

export const THEME_QUERY_PARAM = 'theme';
export const THEME_MESSAGE_TYPE = 'MURVEL_APP:theme';
export const SHELL_THEME_STORAGE_KEY = 'murvel-shell-theme';

export interface ThemeMessage {
  type: typeof THEME_MESSAGE_TYPE;
  mode: ThemeMode;
}

export function isValidThemeMode(value: unknown): value is ThemeMode {
  return (THEME_MODES as readonly unknown[]).includes(value);
}

export function normalizeThemeMode(value: unknown): ThemeMode {
  return isValidThemeMode(value) ? value : 'system';
}

export function resolveEffectiveTheme(mode: unknown, systemPrefersDark: boolean): EffectiveTheme {
  const m = normalizeThemeMode(mode);
  if (m === 'system') return systemPrefersDark ? 'dark' : 'light';
  return m;
}

export function buildThemeMessage(mode: unknown): ThemeMessage | null {
  return isValidThemeMode(mode) ? { type: THEME_MESSAGE_TYPE, mode } : null;
}

export interface ThemeLoadedReading {
  primaryColor: string | null;
  effective: EffectiveTheme | null;
  themeMode: ThemeMode | null;
}

export function parseThemeLoadedPayload(payload: unknown): ThemeLoadedReading {
  if (typeof payload !== 'object' || payload === null) return { primaryColor: null, effective: null, themeMode: null };
  const p = payload as { primaryColor?: unknown; mode?: unknown; themeMode?: unknown };
  return {
    primaryColor: typeof p.primaryColor === 'string' && p.primaryColor !== '' ? p.primaryColor : null,
    effective: p.mode === 'dark' || p.mode === 'light' ? p.mode : null,
    themeMode: isValidThemeMode(p.themeMode) ? p.themeMode : null,
  };
}

export interface FrameThemeQueue {
  send(mode: unknown): boolean;
  markReady(): void;
  markNotReady(): void;
  hasPending(): boolean;
}

// Holds theme pushes while the frame loads; only the latest waits, and it is
// posted once the frame is ready.
export function createFrameThemeQueue({ post }: { post: (message: ThemeMessage) => void }): FrameThemeQueue {
  let ready = false;
  let pending: ThemeMode | null = null;
  const flush = () => {
    if (!ready || pending === null) return;
    const message = buildThemeMessage(pending);
    pending = null;
    if (message) post(message);
  };
  return {
    send(mode) {
      if (!isValidThemeMode(mode)) return false;
      pending = mode;
      if (!ready) return false;
      flush();
      return true;
    },
    markReady() {
      ready = true;
      flush();
    },
    markNotReady() {
      ready = false;
    },
    hasPending: () => pending !== null,
  };
}

// --- Page bindings ------------------------------------------------------------

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface ThemeDocument {
  documentElement: { setAttribute(name: string, value: string): void; style: { colorScheme: string } };
}

export interface ColorSchemeQuery {
  readonly matches: boolean;
  addEventListener(type: 'change', listener: (event: { matches: boolean }) => void): void;
  removeEventListener(type: 'change', listener: (event: { matches: boolean }) => void): void;
}

export interface StorageEventSource {
  addEventListener(type: 'storage', listener: (event: { key: string | null }) => void): void;
  removeEventListener(type: 'storage', listener: (event: { key: string | null }) => void): void;
}

// The stored text of the mode: null when none is stored, undefined when the
// storage cannot be read.
function storedThemeText(storage: StorageLike | null | undefined): string | null | undefined {
  try {
    return storage ? storage.getItem(SHELL_THEME_STORAGE_KEY) : null;
  } catch {
    return undefined;
  }
}

// The stored mode: JSON, or the raw text when it is not JSON; "system" when
// missing, unreadable or no mode.
export function readThemeMode(storage: StorageLike | null | undefined): ThemeMode {
  const raw = storedThemeText(storage);
  if (raw === null || raw === undefined) return 'system';
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    value = raw;
  }
  return normalizeThemeMode(value);
}

// Writes only a change: the value stored already, or "system" where nothing
// is stored (which reads as "system"), is left as it is, so that a window
// reporting the mode in effect neither wakes the other windows nor puts
// back a key that "Clear app data" has just removed.
export function storeThemeMode(storage: StorageLike | null | undefined, mode: unknown): ThemeMode {
  const m = normalizeThemeMode(mode);
  const text = JSON.stringify(m);
  const stored = storedThemeText(storage);
  if (stored === text || (stored === null && m === 'system')) return m;
  try {
    storage?.setItem(SHELL_THEME_STORAGE_KEY, text);
  } catch {
    // A full or refused storage keeps the old value; the page still shows the new mode.
  }
  return m;
}

export type SetWindowTheme = (theme: EffectiveTheme | null) => unknown;

// Paints the document in the effective theme and sets the native window's
// theme: forced for "light" and "dark", following the desktop for "system".
export function applyEffectiveTheme(
  doc: ThemeDocument,
  setWindowTheme: SetWindowTheme | null | undefined,
  effective: unknown,
  mode: unknown,
): void {
  if (effective !== 'light' && effective !== 'dark') return;
  doc.documentElement.setAttribute('data-theme', effective);
  doc.documentElement.style.colorScheme = effective;
  if (!setWindowTheme) return;
  const m = normalizeThemeMode(mode);
  try {
    const result = setWindowTheme(m === 'system' ? null : effective);
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // The page keeps its own theme when the window refuses.
  }
}

export interface PageThemeDeps {
  document: ThemeDocument;
  storage: StorageLike | null | undefined;
  colorScheme: ColorSchemeQuery;
  setWindowTheme?: SetWindowTheme | null;
  queue: FrameThemeQueue;
  // The pop-out and mini-window pages follow changes made in other windows.
  storageEvents?: StorageEventSource | null;
}

export interface PageTheme {
  mode(): ThemeMode;
  setMode(mode: unknown): ThemeMode;
  handleThemeLoaded(payload: unknown): ThemeLoadedReading;
  reload(): ThemeMode;
  dispose(): void;
}

// A page's theme from start-up: reads and applies the stored mode, follows the
// system while the mode is "system", takes the frame's reports and the
// shell's changes, and with `storageEvents` follows other windows.
export function startPageTheme(deps: PageThemeDeps): PageTheme {
  let mode = readThemeMode(deps.storage);
  const apply = (effective: EffectiveTheme) => applyEffectiveTheme(deps.document, deps.setWindowTheme, effective, mode);
  const applyMode = () => apply(resolveEffectiveTheme(mode, deps.colorScheme.matches));
  applyMode();

  const onSystem = (event: { matches: boolean }) => {
    if (mode !== 'system') return;
    apply(event.matches ? 'dark' : 'light');
    deps.queue.send('system');
  };
  deps.colorScheme.addEventListener('change', onSystem);

  const reload = () => {
    mode = readThemeMode(deps.storage);
    applyMode();
    deps.queue.send(mode);
    return mode;
  };
  const onStorage = (event: { key: string | null }) => {
    if (event.key === SHELL_THEME_STORAGE_KEY) reload();
  };
  deps.storageEvents?.addEventListener('storage', onStorage);

  return {
    mode: () => mode,
    setMode(next) {
      mode = storeThemeMode(deps.storage, next);
      applyMode();
      deps.queue.send(mode);
      return mode;
    },
    handleThemeLoaded(payload) {
      const reading = parseThemeLoadedPayload(payload);
      if (reading.themeMode) mode = storeThemeMode(deps.storage, reading.themeMode);
      if (reading.effective) apply(reading.effective);
      return reading;
    },
    reload,
    dispose() {
      deps.colorScheme.removeEventListener('change', onSystem);
      deps.storageEvents?.removeEventListener('storage', onStorage);
    },
  };
}
