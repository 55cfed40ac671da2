// The main page's theme bindings over the shared theme rules: the frame
// theme queue (with its readiness visible, so that a failed switch can put
// it back), start-up, the quick switcher's preference and the chat's report.
import {
  createFrameThemeQueue,
  readThemeMode,
  startPageTheme,
  type ColorSchemeQuery,
  type PageTheme,
  type SetWindowTheme,
  type StorageLike,
  type ThemeDocument,
  type ThemeMessage,
} from '../../murvel-app-shared/theme-sync';

export interface MainThemeDeps {
  document: ThemeDocument;
  storage: StorageLike | null;
  colorScheme: ColorSchemeQuery | null;
  setWindowTheme: SetWindowTheme;
  postToFrame(message: ThemeMessage): void;
}

// A page that cannot evaluate the colour-scheme query treats the desktop as light.
const NO_QUERY: ColorSchemeQuery = { matches: false, addEventListener() {}, removeEventListener() {} };

export function createMainTheme(deps: MainThemeDeps) {
  const queue = createFrameThemeQueue({ post: (message) => deps.postToFrame(message) });
  let ready = false;
  let page: PageTheme | null = null;

  const themeQueue = {
    markReady(): void {
      ready = true;
      queue.markReady();
    },
    markNotReady(): void {
      ready = false;
      queue.markNotReady();
    },
    isReady: () => ready,
  };

  function initShellTheme(): void {
    page = startPageTheme({
      document: deps.document,
      storage: deps.storage,
      colorScheme: deps.colorScheme ?? NO_QUERY,
      setWindowTheme: deps.setWindowTheme,
      queue,
    });
  }

  return {
    themeQueue,
    initShellTheme,
    // Read again whenever a chat address is built: another window may have
    // changed it.
    getShellThemeMode: () => readThemeMode(deps.storage),
    setShellThemePreference: (mode: unknown) => page?.setMode(mode),
    // The chat's report as the bridge read it (the colour is the bridge's).
    onFrameTheme(reading: { effective: string | null; themeMode: string | null }): void {
      page?.handleThemeLoaded({ mode: reading.effective ?? undefined, themeMode: reading.themeMode ?? undefined });
    },
  };
}

export type MainTheme = ReturnType<typeof createMainTheme>;
