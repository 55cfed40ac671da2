// The main page's theme: the stored mode, the document's marks, the native
// window's theme, the frame theme queue and the chat's own theme report.
import type { StorageLike } from '../../murvel-app-shared/bridge-router';
import {
  createFrameThemeQueue,
  normalizeThemeMode,
  resolveEffectiveTheme,
  SHELL_THEME_STORAGE_KEY,
} from '../../murvel-app-shared/theme-sync';

export type ThemeMode = 'light' | 'dark' | 'system';
export type Effective = 'light' | 'dark';

interface MediaQueryLike {
  matches: boolean;
  addEventListener?(type: 'change', fn: () => void): void;
}

export interface ShellThemeDeps {
  storage: StorageLike | null;
  matchMedia: ((query: string) => MediaQueryLike) | null;
  root: { setAttribute(name: string, value: string): void; style: { colorScheme: string } };
  // The native window's theme; null follows the desktop.
  setWindowTheme(theme: Effective | null): Promise<unknown>;
  // Posts a theme push to the frame's current document.
  postToFrame(message: unknown): void;
}

// The stored mode: JSON, or the raw text when it is not JSON; "system" when
// storage fails or holds anything else.
export function readStoredMode(storage: StorageLike | null): ThemeMode {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(SHELL_THEME_STORAGE_KEY) ?? null;
  } catch {
    return 'system';
  }
  if (raw === null) return 'system';
  let value: unknown = raw;
  try {
    value = JSON.parse(raw);
  } catch {
    // Taken as it stands.
  }
  return normalizeThemeMode(value) as ThemeMode;
}

export function createShellTheme(deps: ShellThemeDeps) {
  let mode: ThemeMode = 'system';
  let effective: Effective = 'light';
  let queueReady = false;
  let mql: MediaQueryLike | null = null;
  try {
    mql = deps.matchMedia ? deps.matchMedia('(prefers-color-scheme: dark)') : null;
  } catch {
    mql = null;
  }
  const queue = createFrameThemeQueue({ post: (message: unknown) => deps.postToFrame(message) });

  const getShellThemeMode = (): ThemeMode => readStoredMode(deps.storage);
  const systemPrefersDark = (): boolean => !!mql && mql.matches;

  function persistShellThemeMode(next: unknown): void {
    try {
      deps.storage?.setItem(SHELL_THEME_STORAGE_KEY, JSON.stringify(normalizeThemeMode(next)));
    } catch {
      // The mode still holds for this run.
    }
  }

  function applyShellTheme(theme: unknown): void {
    if (theme !== 'light' && theme !== 'dark') return;
    effective = theme;
    deps.root.setAttribute('data-theme', theme);
    deps.root.style.colorScheme = theme;
    const native = mode === 'system' ? null : theme;
    try {
      void deps.setWindowTheme(native).catch(() => {});
    } catch {
      // The window keeps its theme.
    }
  }

  function sendThemeToFrame(next: unknown): void {
    queue.send(next);
  }

  function setShellThemePreference(next: unknown): void {
    mode = normalizeThemeMode(next) as ThemeMode;
    persistShellThemeMode(mode);
    applyShellTheme(resolveEffectiveTheme(mode, systemPrefersDark()));
    sendThemeToFrame(mode);
  }

  function initShellTheme(): void {
    mode = getShellThemeMode();
    applyShellTheme(resolveEffectiveTheme(mode, systemPrefersDark()));
    mql?.addEventListener?.('change', () => {
      if (mode !== 'system') return;
      applyShellTheme(resolveEffectiveTheme('system', systemPrefersDark()));
      sendThemeToFrame('system');
    });
  }

  // The chat's report, already read by the bridge (which passed a colour
  // on): a valid mode is stored, a light or dark effective theme applied.
  function onFrameTheme(reading: { effective: string | null; themeMode: string | null }): void {
    if (reading.themeMode) {
      mode = normalizeThemeMode(reading.themeMode) as ThemeMode;
      persistShellThemeMode(mode);
    }
    if (reading.effective === 'light' || reading.effective === 'dark') applyShellTheme(reading.effective);
  }

  return {
    getShellThemeMode,
    persistShellThemeMode,
    systemPrefersDark,
    applyShellTheme,
    sendThemeToFrame,
    setShellThemePreference,
    initShellTheme,
    onFrameTheme,
    mode: () => mode,
    effective: () => effective,
    themeQueue: {
      markReady(): void {
        queueReady = true;
        queue.markReady();
      },
      markNotReady(): void {
        queueReady = false;
        queue.markNotReady();
      },
      isReady: () => queueReady,
    },
  };
}

export type ShellTheme = ReturnType<typeof createShellTheme>;
