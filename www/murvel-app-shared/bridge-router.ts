// Admission, parsing and replies of frame messages, and the two handlers that
// every page shares (permission grants and the media-permission probe).
// Effects (storage, media capture, timers) come in as arguments so that the
// rules run under node without a browser.
import {
  BRIDGE_METHODS,
  BRIDGE_PREFIX,
  isGrantKind,
  GRANTS_STORAGE_KEY,
  MAX_GRANT_KINDS,
  SHELL_TO_FRAME_METHODS,
  type ParsedBridgeMessage,
} from './bridge-types';
import { isObject } from './shell-ui';

export interface FrameWindow {
  postMessage(message: unknown, targetOrigin: string): void;
}
export interface FrameLike {
  contentWindow: FrameWindow | null;
}
export interface BridgeEvent {
  data: unknown;
  origin: unknown;
  source: unknown;
}
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem?(key: string): void;
}

// The frame as its load event finds it: the address it was last given, and
// the page it holds.
export interface LoadedFrame {
  contentWindow: unknown;
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
}

// A blank page's load can be reported after the frame was given a newer
// address, and the blank page's late commit can drop the navigation to that
// address: the frame then holds the blank page (a page of this origin, so
// readable; another origin's page is not) though its address names a chat.
// Such a load is not the address's: answers true, and asks for the address
// again when `again` allows it (once per address, so that nothing loops).
export function blankLoadOfNewerAddress(frame: LoadedFrame | null, again: boolean): boolean {
  const src = frame?.getAttribute('src');
  if (!frame || !src || src === 'about:blank') return false;
  let href: unknown;
  try {
    href = (frame.contentWindow as { location?: { href?: unknown } } | null)?.location?.href;
  } catch {
    return false;
  }
  if (href !== 'about:blank') return false;
  if (again) frame.setAttribute('src', src);
  return true;
}

export type BridgeHandler = (payload: unknown, parsed: ParsedBridgeMessage, event: BridgeEvent) => unknown;

export function parseBridgeMessage(event: { data: unknown } | null | undefined): ParsedBridgeMessage | null {
  const data = event?.data;
  if (typeof data !== 'object' || data === null) return null;
  const { type, payload, callId } = data as Record<string, unknown>;
  if (typeof type !== 'string' || !type.startsWith(BRIDGE_PREFIX)) return null;
  return { method: type.slice(BRIDGE_PREFIX.length), payload, callId };
}

export function validateFrameSource(
  event: BridgeEvent,
  frame: FrameLike | null | undefined,
  allowedOrigins: ReadonlySet<string>,
): boolean {
  const win = frame?.contentWindow;
  if (!win || event.source !== win) return false;
  const { origin } = event;
  return typeof origin === 'string' && origin !== 'null' && allowedOrigins.has(origin);
}

// A message is only ever posted to an explicit http(s) origin: never to "*",
// and never to a value that the platform would read as a wildcard or a path.
export function isPostableOrigin(origin: unknown): origin is string {
  if (typeof origin !== 'string') return false;
  try {
    const url = new URL(origin);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.origin === origin;
  } catch {
    return false;
  }
}

// Posts one message to the frame's current document; a missing frame, an
// unusable target or a throwing post sends nothing. Answers whether it posted.
export function postRaw(frame: FrameLike | null | undefined, frameOrigin: unknown, message: unknown): boolean {
  const win = frame?.contentWindow;
  if (!win || !isPostableOrigin(frameOrigin)) return false;
  try {
    win.postMessage(message, frameOrigin);
    return true;
  } catch {
    return false;
  }
}

export function postToFrame(
  frame: FrameLike | null | undefined,
  frameOrigin: unknown,
  method: string,
  payload?: unknown,
): boolean {
  return postRaw(frame, frameOrigin, { type: BRIDGE_PREFIX + method, payload });
}

export function respondToFrame(
  frame: FrameLike | null | undefined,
  frameOrigin: unknown,
  callId: unknown,
  result?: unknown,
  error?: string,
): boolean {
  if (callId === undefined || callId === null || callId === '') return false;
  const reply: Record<string, unknown> = { type: BRIDGE_PREFIX + SHELL_TO_FRAME_METHODS.RESPONSE, callId };
  if (error) reply.error = error;
  else reply.result = result;
  return postRaw(frame, frameOrigin, reply);
}

function defaultStorage(): StorageLike | null {
  try {
    return (globalThis as { localStorage?: StorageLike }).localStorage ?? null;
  } catch {
    return null;
  }
}

// The stored grants with only well-formed kinds, at most MAX_GRANT_KINDS of
// them; null when the store is missing, unreadable or holds none.
export function readGrants(storage: StorageLike | null = defaultStorage()): Record<string, true> | null {
  let stored: unknown;
  try {
    const raw = storage?.getItem(GRANTS_STORAGE_KEY);
    stored = raw == null ? {} : JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObject(stored)) return null;
  const grants: Record<string, true> = {};
  let count = 0;
  for (const [kind, granted] of Object.entries(stored)) {
    if (count >= MAX_GRANT_KINDS) break;
    if (granted && isGrantKind(kind)) {
      grants[kind] = true;
      count++;
    }
  }
  return count > 0 ? grants : null;
}

export function handleGrantUpdate(payload: unknown, storage: StorageLike | null = defaultStorage()): void {
  if (!isObject(payload)) return;
  const { kind, granted } = payload;
  if (!isGrantKind(kind) || !storage) return;
  try {
    const raw = storage.getItem(GRANTS_STORAGE_KEY);
    const stored: unknown = raw == null ? {} : JSON.parse(raw);
    if (!isObject(stored)) return;
    if (granted) {
      if (!Object.hasOwn(stored, kind) && Object.keys(stored).length >= MAX_GRANT_KINDS) return;
      stored[kind] = true;
    } else {
      delete stored[kind];
    }
    storage.setItem(GRANTS_STORAGE_KEY, JSON.stringify(stored));
  } catch {
    // The store stays as it was.
  }
}

export interface MediaEnv {
  mediaDevices?: { getUserMedia?(constraints: { audio: boolean; video: boolean }): Promise<{ getTracks(): { stop(): void }[] }> } | null;
  permissions?: { query(descriptor: { name: string }): Promise<{ state: string }> } | null;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const MEDIA_PROBE_TIMEOUT_MS = 60_000;

function defaultMediaEnv(): MediaEnv {
  const nav = (globalThis as { navigator?: { mediaDevices?: MediaEnv['mediaDevices']; permissions?: MediaEnv['permissions'] } })
    .navigator;
  return {
    mediaDevices: nav?.mediaDevices ?? null,
    permissions: nav?.permissions ?? null,
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  };
}

// Which devices a probe payload asks for: the microphone unless only video
// is wanted, the camera when video is.
export function wantedDevices(payload: unknown): { mic: boolean; cam: boolean } {
  const p = isObject(payload) ? payload : null;
  return {
    mic: !p || p.audio === true || !p.video,
    cam: !!p?.video,
  };
}

export async function handleRequestMediaPermissions(
  payload: unknown,
  callId: unknown,
  frame: FrameLike | null | undefined,
  frameOrigin: unknown,
  env: MediaEnv = defaultMediaEnv(),
): Promise<void> {
  const want = wantedDevices(payload);
  const getUserMedia = env.mediaDevices?.getUserMedia?.bind(env.mediaDevices);
  if (!getUserMedia) {
    respondToFrame(frame, frameOrigin, callId, undefined, 'Media devices not available');
    return;
  }
  const granted = { mic: false, cam: false };
  try {
    if (!env.permissions) throw new Error('no permission query');
    if (want.mic) granted.mic = (await env.permissions.query({ name: 'microphone' })).state === 'granted';
    if (want.cam) granted.cam = (await env.permissions.query({ name: 'camera' })).state === 'granted';
  } catch {
    // Devices not yet answered count as not granted.
  }
  const state = (wanted: boolean, ok: boolean) => (wanted ? (ok ? 'granted' : 'denied') : 'prompt');
  const needMic = want.mic && !granted.mic;
  const needCam = want.cam && !granted.cam;
  if (!needMic && !needCam) {
    respondToFrame(frame, frameOrigin, callId, { granted: true, mic: state(want.mic, true), cam: state(want.cam, true) });
    return;
  }
  let timer: unknown;
  try {
    const stream = await Promise.race([
      getUserMedia({ audio: needMic, video: needCam }),
      new Promise<never>((_, reject) => {
        timer = env.setTimeout(() => reject(new Error('timeout')), MEDIA_PROBE_TIMEOUT_MS);
      }),
    ]);
    for (const track of stream.getTracks()) track.stop();
    respondToFrame(frame, frameOrigin, callId, { granted: true, mic: state(want.mic, true), cam: state(want.cam, true) });
  } catch (e) {
    const message = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
    respondToFrame(frame, frameOrigin, callId, {
      granted: false,
      mic: state(want.mic, false),
      cam: state(want.cam, false),
      error: message || 'Permission denied',
    });
  } finally {
    env.clearTimeout(timer);
  }
}

// The chat frame's `allow` list for the workspace whose address it is given:
// capture devices and the other features that need the user's consent for
// that origin alone, so that a page the frame navigates to, or one the chat
// embeds without delegating to it, gets none; autoplay, fullscreen,
// picture-in-picture and protected media stay open to every page it shows.
// The clipboard is not delegated: the user's own copy and paste need no
// grant.
// Without an address (`origin` empty) nothing is delegated. This is the
// frame's only list: the pages' markup sets none, and every address the
// frame is given comes with it.
export const FRAME_OWN_FEATURES = [
  'camera',
  'microphone',
  'display-capture',
  'screen-wake-lock',
  'geolocation',
  'gyroscope',
  'accelerometer',
  'magnetometer',
];
export const FRAME_MEDIA_FEATURES = 'autoplay *; fullscreen *; picture-in-picture *; encrypted-media *';

export function frameAllowList(origin: string): string {
  const own = isPostableOrigin(origin) ? origin : "'none'";
  return [...FRAME_OWN_FEATURES.map((f) => `${f} ${own}`), FRAME_MEDIA_FEATURES].join('; ');
}

export interface BridgeRouterOptions {
  allowedOrigins: ReadonlySet<string>;
  getActiveFrame: () => FrameLike | null | undefined;
  // The origin of the workspace whose address the frame was last given, or
  // null without one. When given, only messages from it are admitted: a
  // message acts for the workspace whose page sent it.
  frameOrigin?: () => string | null;
  // Whether the frame holds that workspace's page: it has loaded the address
  // it was last given, and nothing has started to replace it. Until then only
  // "ready" is heard, which the page posts while it is still being read and
  // which acts on nothing of a workspace; nothing else of the page being
  // replaced counts.
  loaded?: () => boolean;
  handlers: Record<string, BridgeHandler | undefined>;
  onReady?: () => void;
  log?: (...args: unknown[]) => void;
  storage?: StorageLike | null;
}

// The listener for the window's "message" events. It admits only messages
// whose source is the current chat frame's window and whose origin is in the
// page's live allowed set; everything else is dropped without a word. A
// caller that has already parsed the message passes it on (`parsed`, the
// message of `event.data`), so that a flood is read once. The checks go from
// the cheapest: the origin's text before the frame's window.
export type BridgeRouter = (event: BridgeEvent, parsed?: ParsedBridgeMessage | null) => void;

export function createBridgeRouter(options: BridgeRouterOptions): BridgeRouter {
  const { allowedOrigins, getActiveFrame, onReady, log = () => {} } = options;
  const handlers: Record<string, BridgeHandler | undefined> = { ...options.handlers };
  if (!handlers[BRIDGE_METHODS.GRANT_UPDATE]) {
    const storage = options.storage;
    handlers[BRIDGE_METHODS.GRANT_UPDATE] = (payload) =>
      storage === undefined ? handleGrantUpdate(payload) : handleGrantUpdate(payload, storage);
  }
  const { frameOrigin, loaded } = options;
  return (event, given) => {
    if (frameOrigin && event.origin !== frameOrigin()) return;
    if (!validateFrameSource(event, getActiveFrame(), allowedOrigins)) return;
    const parsed = given === undefined ? parseBridgeMessage(event) : given;
    if (!parsed) return;
    if (loaded && !loaded() && parsed.method !== BRIDGE_METHODS.READY) return;
    const guard = (fn: () => unknown) => {
      try {
        const r = fn();
        if (r && typeof (r as Promise<unknown>).catch === 'function') {
          (r as Promise<unknown>).catch((e) => log('[BridgeRouter] handler error for', parsed.method, e));
        }
      } catch (e) {
        log('[BridgeRouter] handler error for', parsed.method, e);
      }
    };
    if (parsed.method === BRIDGE_METHODS.READY) {
      if (onReady) guard(onReady);
      const ready = Object.hasOwn(handlers, BRIDGE_METHODS.READY) ? handlers[BRIDGE_METHODS.READY] : undefined;
      if (ready) guard(() => ready(parsed.payload, parsed, event));
      return;
    }
    const handler = Object.hasOwn(handlers, parsed.method) ? handlers[parsed.method] : undefined;
    if (!handler) return;
    guard(() => handler(parsed.payload, parsed, event));
  };
}
