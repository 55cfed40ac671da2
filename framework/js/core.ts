// The page side of the command channel and of events.
//
// A command is a POST to ipc://localhost/<key> with the JSON arguments as the
// body. The native side answers 200 with the JSON reply, or another status
// with the rejection (a JSON string) as the body.

const CHANNEL = 'ipc://localhost/';

export type Args = Record<string, unknown>;

// A lone surrogate (half of a pair, as a cut text or a hostile frame can leave
// behind) becomes U+FFFD, in strings at any depth of the arguments: the
// native side reads them as UTF-8 and would refuse the whole call for one.
function wellFormedString(text: string): string {
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) continue;
    if (unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        i++;
        continue;
      }
    }
    out += text.slice(start, i) + '\uFFFD';
    start = i + 1;
  }
  return start === 0 ? text : out + text.slice(start);
}

export function wellFormed(value: unknown): unknown {
  if (typeof value === 'string') return wellFormedString(value);
  if (Array.isArray(value)) return value.map(wellFormed);
  if (value !== null && typeof value === 'object') {
    const proto = Object.getPrototypeOf(value);
    if (proto !== Object.prototype && proto !== null) return value;
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[wellFormedString(key)] = wellFormed(item);
    return out;
  }
  return value;
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(CHANNEL + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(wellFormed(args)),
    });
  } catch (e) {
    throw String(e);
  }
  const text = await response.text();
  let value: unknown;
  try {
    value = text.length ? JSON.parse(text) : null;
  } catch {
    value = text;
  }
  if (!response.ok) throw value;
  return value as T;
}

export interface Event<T> {
  event: string;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Set<EventCallback<unknown>>>();

window.addEventListener('fw:event', (e) => {
  const { event, payload } = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
  for (const cb of listeners.get(event) ?? []) {
    try {
      cb({ event, payload });
    } catch (err) {
      console.error(err);
    }
  }
});

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler as EventCallback<unknown>);
  await invoke('plugin:event|listen', { event });
  return () => {
    const s = listeners.get(event);
    if (!s) return;
    s.delete(handler as EventCallback<unknown>);
    if (s.size === 0) {
      listeners.delete(event);
      void invoke('plugin:event|unlisten', { event }).catch(() => {});
    }
  };
}

export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const unlisten = await listen<T>(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
