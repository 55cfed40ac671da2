// Which document of the chat frame is the one the page gave an address to.
//
// Every address the page gives gets a frame element of its own, which takes
// the place of the one before, and the moment a switch, a removal or a new
// load starts (`release`) an empty element takes the place of the one shown:
// no document of an earlier address can then navigate, reload or cancel the
// load of the frame now shown, stay on screen under another workspace's
// name, or reach the page as the new address's. The slot holds the element
// of the address last given ("held") until it is released. Only the held
// element's load and error events count, and a message is its document's
// only when its source is the held element's window (the bridge routers
// read `held()`) and its origin the origin of the address given.
import { frameAllowList } from './bridge-router';

export interface SlotElement {
  contentWindow: unknown;
  getAttribute(name: string): string | null;
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  hasAttribute(name: string): boolean;
  addEventListener(type: 'load' | 'error', fn: () => void): void;
  cloneNode(deep: boolean): unknown;
  replaceWith(node: never): void;
  focus?(): void;
  ownerDocument?: { activeElement: unknown } | null;
}

export interface FrameSlotEvents {
  load(): void;
  error(): void;
}

export interface FrameSlot<E extends SlotElement = SlotElement> {
  // The element in the page (for the views, the focus and tests).
  element(): E | null;
  // The element whose document counts, or null while none does.
  held(): E | null;
  // The origin of the address given to the held element; null without one.
  origin(): string | null;
  // A new element for `url`, in place of the shown one; `origin` is the
  // workspace's (empty for a blank frame: nothing is delegated).
  give(url: string, origin: string): void;
  // The shown element's document counts for nothing from now on, and goes
  // in the next task (so that what was already waiting to run, a second
  // click say, runs first): an empty element, delegated nothing, takes its
  // place, unless an address was given meanwhile.
  release(): void;
  // Starts reporting the held element's load and error events.
  listen(events: FrameSlotEvents): void;
}

export function createFrameSlot<E extends SlotElement>(first: E | null, later: (fn: () => void) => void): FrameSlot<E> {
  let shown = first;
  let held: E | null = null;
  let givenOrigin: string | null = null;
  let events: FrameSlotEvents | null = null;
  const watched = new WeakSet<E>();

  // A new element in place of the shown one, with `url` (none: empty).
  function put(url: string | null, origin: string): E | null {
    if (!shown) return null;
    const next = shown.cloneNode(false) as E;
    next.removeAttribute('src');
    next.setAttribute('allow', frameAllowList(origin));
    if (url !== null) next.setAttribute('src', url);
    watch(next);
    // The focus stays where the user was typing.
    const focused = shown.ownerDocument?.activeElement === shown;
    shown.replaceWith(next as never);
    if (focused) next.focus?.();
    shown = next;
    return next;
  }

  function watch(el: E): void {
    if (watched.has(el)) return;
    watched.add(el);
    el.addEventListener('load', () => {
      if (el === held) events?.load();
    });
    el.addEventListener('error', () => {
      if (el === held) events?.error();
    });
  }

  return {
    element: () => shown,
    held: () => held,
    origin: () => (held ? givenOrigin : null),
    give(url, origin) {
      held = put(url, origin);
      givenOrigin = held ? origin || null : null;
    },
    release() {
      held = null;
      givenOrigin = null;
      const was = shown;
      later(() => {
        if (shown === was && was?.hasAttribute('src')) put(null, '');
      });
    },
    listen(next) {
      events = next;
      if (shown) watch(shown);
    },
  };
}
