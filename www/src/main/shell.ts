// Small pieces of the main page that belong to no other concern: the
// start-up order, announcements, the active-workspace broadcast, the native
// events, the splash, connectivity and media priming.

export const MEDIA_PRIMED_KEY = 'murvel-media-primed';

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The steps of start-up, in their order. Only `loadWorkspaces` is waited
// for; every listener is in place before the first chat can load, because
// the steps after it run in the same turn as `renderSidebar`, which gives
// the frame its address at the soonest, and a frame loads in turns of its
// own.
export interface StartupSteps {
  initShellTheme(): void;
  showAppName(): void;
  setupFrameListeners(): void;
  setupAddForms(): void;
  setupQuickSwitcher(): void;
  setupStatusDialog(): void;
  setupShortcutDialog(): void;
  setupFindChats(): void;
  setupUpdateBanner(): void;
  loadWorkspaces(): Promise<void>;
  hydrateNotifySync(): void;
  renderSidebar(): void;
  syncNotifyLevels(): void;
  primeMediaPermissions(): void;
  loadAutostart(): void;
  wireButtons(): void;
  setupConnectivity(): void;
  setupWindowControls(): void;
  setupKeyboardShortcuts(): void;
  setupBridgeListeners(): void;
  initDeepLinks(): void;
  initTrayEvents(): void;
  startTokenRefreshLoop(): void;
  hideSplash(): void;
  checkForDesktopUpdate(): void;
}

export const STARTUP_ORDER: readonly (keyof StartupSteps)[] = [
  'initShellTheme', 'showAppName', 'setupFrameListeners', 'setupAddForms', 'setupQuickSwitcher',
  'setupStatusDialog', 'setupShortcutDialog', 'setupFindChats', 'setupUpdateBanner', 'loadWorkspaces',
  'hydrateNotifySync', 'renderSidebar', 'syncNotifyLevels', 'primeMediaPermissions', 'loadAutostart',
  'wireButtons', 'setupConnectivity', 'setupWindowControls', 'setupKeyboardShortcuts', 'setupBridgeListeners',
  'initDeepLinks', 'initTrayEvents', 'startTokenRefreshLoop', 'hideSplash', 'checkForDesktopUpdate',
];

// Runs the steps in order. A step that throws is reported and skipped, so
// one broken piece leaves the rest of the page working.
export async function runStartup(steps: StartupSteps, report: (step: string, error: unknown) => void): Promise<void> {
  for (const name of STARTUP_ORDER) {
    try {
      if (name === 'loadWorkspaces') await steps.loadWorkspaces();
      else steps[name]();
    } catch (error) {
      report(name, error);
    }
  }
}

// Screen-reader announcements: emptied first, then set in the next frame,
// so that the same message twice is read twice.
export function createAnnouncer(el: { textContent: string | null } | null, nextFrame: (fn: () => void) => void) {
  return function announce(message: string): void {
    if (!el) return;
    el.textContent = '';
    nextFrame(() => {
      el.textContent = message;
    });
  };
}

// Emits "shell://active-workspace" when the active id differs from the one
// last emitted (null at first).
export function createBroadcaster(getActiveId: () => string | null, emit: (id: string | null) => Promise<unknown>) {
  let last: string | null = null;
  return function broadcastActive(): void {
    const id = getActiveId();
    if (id === last) return;
    last = id;
    try {
      void emit(id).catch(() => {});
    } catch {
      // The mini window keeps its workspace.
    }
  };
}

export function hideSplash(el: { classList: { add(c: string): void }; addEventListener(type: 'transitionend', fn: () => void, o?: { once: boolean }): void; remove(): void } | null): void {
  if (!el) return;
  el.addEventListener('transitionend', () => el.remove(), { once: true });
  el.classList.add('splash--hidden');
}

interface MediaDevicesLike {
  getUserMedia(constraints: { audio: boolean; video: boolean }): Promise<{ getTracks(): { stop(): void }[] }>;
  enumerateDevices?(): Promise<unknown[]>;
}

// The capture kinds the machine has, from the device list; both when there is
// no list to read.
async function captureKinds(media: MediaDevicesLike): Promise<{ audio: boolean; video: boolean }> {
  if (typeof media.enumerateDevices !== 'function') return { audio: true, video: true };
  try {
    const kinds = new Set((await media.enumerateDevices()).map((d) => (typeof d === 'object' && d !== null ? (d as { kind?: unknown }).kind : null)));
    return { audio: kinds.has('audioinput'), video: kinds.has('videoinput') };
  } catch {
    return { audio: true, video: true };
  }
}

// Asks once per installation for microphone and camera, so that the chat's
// calls later find them granted or refused rather than asking mid-call. Only
// the kinds the machine has are asked for: the engine answers a request for a
// kind without a device by writing its reasons to standard error, the user's
// terminal. Without any device nothing is asked and nothing marked, so a
// device plugged in later is asked for at the next start.
export async function primeMediaPermissions(storage: StorageLike | null, media: MediaDevicesLike | null | undefined): Promise<void> {
  try {
    if (!storage || storage.getItem(MEDIA_PRIMED_KEY)) return;
  } catch {
    return;
  }
  if (!media || typeof media.getUserMedia !== 'function') return;
  const kinds = await captureKinds(media);
  if (!kinds.audio && !kinds.video) return;
  try {
    const stream = await media.getUserMedia(kinds);
    for (const track of stream.getTracks()) track.stop();
  } catch {
    // Refused or no device: marked all the same, never asked again.
  }
  try {
    storage.setItem(MEDIA_PRIMED_KEY, '1');
  } catch {
    // Asked again on the next start.
  }
}

export type EventHandlers = Record<string, (payload: unknown) => void>;

// Registers the native events in the given order; after "shell://notes" the
// queued notes are taken once, before the rest are registered.
export function initTrayEvents(
  listen: (event: string, fn: (payload: unknown) => void) => Promise<unknown>,
  handlers: [string, (payload: unknown) => void][],
  applyShellNotes: () => void,
): void {
  for (const [event, fn] of handlers) {
    try {
      void listen(event, fn).catch(() => {});
    } catch {
      // The page goes on without this event.
    }
    if (event === 'shell://notes') applyShellNotes();
  }
}
