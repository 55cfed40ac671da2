// What every area of the main page shares: the browser's and the native
// side's effects (`MainEnv`, created by the entry), the page's own state and
// the small pieces every area uses, and the page's parts, which each area's
// wiring adds in its turn.
import { initialAllowedOrigins, originOf } from '../../murvel-app-shared/bridge-args';
import { BASE_URLS, defaultBaseUrl, getAppName } from '../../murvel-app-shared/constants';
import { ENV } from '../../murvel-app-shared/env';
import { createFrameSlot, type FrameSlot } from '../../murvel-app-shared/frame-slot';
import { createShellView, type ShellView } from '../../murvel-app-shared/shell-view';
import type { StorageLike } from '../../murvel-app-shared/bridge-router';
import type { ColorSchemeQuery } from '../../murvel-app-shared/theme-sync';
import type { NetDeps } from '../../murvel-app-shared/token-manager';
import type { UpdateInfo } from '@fw/updater';
import type { Commands, CurrentWindow } from '../native';
import type { AddWorkspaces } from './add-workspaces';
import type { AppMenu, StartAtLogin } from './app-menu';
import { createBackground, type Background } from './background';
import type { MainBridge } from './frame-bridge';
import type { Keys } from './keys';
import type { LinkRouting } from './link-routing';
import { validateLink, type LinkCheck, type Loader, type Timers } from './loading';
import type { NotifyLevels } from './notify-levels';
import type { PageSessions, PageState, PageWorkspace, StatusState } from './page-sessions';
import type { Palette } from './palette';
import type { Removal } from './removal';
import type { SessionChanges } from './session-changes';
import { createAnnouncer } from './shell';
import type { StatusSummary } from './status';
import type { MainTheme } from './theme';
import type { Updates } from './updates';

// The native side as the main page reaches it.
export interface MainNative {
  commands: Commands;
  onEvent(event: string, fn: (payload: unknown) => void): Promise<unknown>;
  emitActiveWorkspace(id: string | null): Promise<unknown>;
  currentWindow(): Pick<CurrentWindow, 'setTheme' | 'isMaximized' | 'onMaximizedChanged'>;
  deepLinks: { getCurrent(): Promise<string[] | null>; onOpenUrl(handler: (urls: string[]) => void): Promise<unknown> };
  isNotificationPermissionGranted(): Promise<boolean>;
  updater: { check(): Promise<UpdateInfo | null>; download(u: UpdateInfo): Promise<void>; install(u: UpdateInfo): Promise<void> };
  relaunch(): Promise<void>;
}

// The browser's side: the document, the window's events and timers, what
// the navigator offers, the page's address, HTTP, the clock and storage.
export interface MainEnv {
  document: Document;
  window: {
    addEventListener(type: string, fn: (event: never) => void): void;
    setInterval(fn: () => void, ms: number): unknown;
    clearInterval(handle: unknown): void;
    requestAnimationFrame(fn: () => void): void;
  };
  navigator: {
    userAgent: string;
    onLine?: boolean;
    clipboard?: { writeText(text: string): Promise<void> } | null;
    permissions?: { query(d: { name: string }): Promise<{ state: string }> } | null;
    mediaDevices?: { getUserMedia(c: { audio: boolean; video: boolean }): Promise<{ getTracks(): { stop(): void }[] }> } | null;
  };
  pageUrl: string;
  fetch(url: string, init?: RequestInit): Promise<Response>;
  net: NetDeps;
  now(): number;
  random(): number;
  storage: StorageLike | null;
  clearStorage(): void;
  matchMedia: ((query: string) => ColorSchemeQuery) | null;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  native: MainNative;
}

// The page's parts, added by the area wirings in start-up order. Handlers
// reach other areas' parts only when they run, after every wiring is done;
// a part that a start-up step can reach first is read with `?.`.
export interface MainParts {
  sessions: PageSessions;
  bridge: MainBridge;
  nav: LinkRouting;
  changes: SessionChanges;
  theme: MainTheme;
  status: StatusSummary;
  loader: Loader;
  addPage: AddWorkspaces;
  removal: Removal;
  keys: Keys;
  palette: Palette;
  levels: NotifyLevels;
  startAtLogin: StartAtLogin;
  updates: Updates;
  appMenu: AppMenu;
  // Set when their dialogs are set up; nothing opens them before.
  openStatusDialog(): void;
  openShortcutDialog(): void;
}

export interface MainPage {
  env: MainEnv;
  commands: Commands;
  state: PageState;
  // Origins admitted from the frame; grows as links are saved.
  origins: Set<string>;
  pageOrigin: string;
  defaultBase: string;
  appName: string;
  isMac: boolean;
  devLog(...args: unknown[]): void;
  // A line for the session log; a failure to write it is ignored.
  // `dropped`: a line about messages the page dropped, which the native
  // side counts in a small budget of its own.
  sessionLog(line: string, dropped?: boolean): void;
  byId<T extends HTMLElement = HTMLElement>(id: string): T | null;
  click(id: string, fn: () => void): void;
  // The chat frame's element now in the page, or its placeholder while no
  // address is given; every address the frame is given gets a new one (see
  // `slot`).
  readonly frame: HTMLElement | null;
  // Which of the frame's documents is the one given the last address.
  slot: FrameSlot<HTMLIFrameElement>;
  shellView: ShellView;
  announce(text: string): void;
  setStatus(text: string, state: StatusState): void;
  timers: Timers;
  http: { fetch(url: string, init?: RequestInit): Promise<Response> };
  checkLink(origin: string, code: string): Promise<LinkCheck>;
  // Work the page starts on its own: a few at a time, none while a chat is
  // switched to or loads.
  background: Background;
  // The one setter of the frame's address: a new address has no session and
  // has had no hand-over yet, and until it has loaded nothing the frame
  // sends counts. `ws` is the workspace whose page the address is (none for
  // "about:blank"): the frame's messages are admitted from its origin only
  // and act for it; capture devices are delegated to that origin alone.
  setFrameSrc(url: string, ws?: PageWorkspace | null): void;
  onAccount(): boolean;
  parts: MainParts;
}

export function createMainPage(env: MainEnv, state: PageState): MainPage {
  const doc = env.document;
  const byId = <T extends HTMLElement = HTMLElement>(id: string) => doc.getElementById(id) as T | null;
  const slot = createFrameSlot(byId<HTMLIFrameElement>('chat-frame'), (fn, ms) => env.setTimeout(fn, ms));
  const shellView = createShellView({ document: doc, now: env.now, setTimeout: env.setTimeout });
  const pageOrigin = originOf(env.pageUrl);
  const timers = { setTimeout: env.setTimeout, clearTimeout: env.clearTimeout };
  const parts = {} as MainParts;
  parts.openStatusDialog = () => {};
  parts.openShortcutDialog = () => {};
  return {
    env,
    commands: env.native.commands,
    state,
    origins: initialAllowedOrigins(pageOrigin, BASE_URLS, ENV.APP_ENV),
    pageOrigin,
    defaultBase: defaultBaseUrl(),
    appName: getAppName(ENV.APP_ENV),
    isMac: env.navigator.userAgent.includes('Mac'),
    devLog: ENV.APP_ENV === 'code' ? (...args: unknown[]) => console.log(...args) : () => {},
    sessionLog: (line, dropped) => {
      try {
        void env.native.commands.sessionLog(dropped ? { line, dropped } : { line }).catch(() => {});
      } catch {
        // The log is best effort.
      }
    },
    byId,
    click: (id, fn) =>
      byId(id)?.addEventListener('click', (e) => {
        e.preventDefault();
        fn();
      }),
    get frame() {
      return slot.element() as HTMLElement | null;
    },
    slot,
    shellView,
    announce: createAnnouncer(byId('sr-announcer'), (fn) => env.window.requestAnimationFrame(() => fn())),
    // Notices go through the status summary, which keeps them up long
    // enough to read.
    setStatus: (text, s) => (parts.status ? parts.status.notice(text, s) : shellView.setStatus(text, s)),
    timers,
    http: { fetch: (url, init) => env.fetch(url, init) },
    checkLink: (origin, code) => validateLink((url, init) => env.fetch(url, init), timers, origin, code),
    background: createBackground({ whenIdle: (fn) => (parts.loader ? parts.loader.whenNotLoading(fn) : fn()) }),
    setFrameSrc(url, ws = null) {
      parts.bridge?.frameGiven(url, ws);
      const origin = ws && url !== 'about:blank' ? originOf(url) : '';
      slot.give(url, origin);
    },
    onAccount: () => !!parts.nav?.isOnAccount(),
    parts,
  };
}
