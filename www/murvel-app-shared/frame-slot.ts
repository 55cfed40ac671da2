// Which document of the chat frame is the one the page gave an address to.
//
// Every address the page gives gets a frame element of its own, which takes
// the place of the one shown in one step: the document it replaces is gone
// in the task in which the new frame enters, so it never runs beside it and
// cannot navigate, reload or cancel its load, reach it, or appear as its
// load. The moment a switch, a removal or a new load starts (`release`), the
// shown document counts for nothing and is hidden, so that nothing of an
// earlier address stays on screen under another workspace's name; it leaves
// the page with the next frame, or, when none follows, as soon as the page
// shows something else (`letGo`) or it loads again (a page it navigates to
// runs no script), and at the latest `RELEASED_FOR_MS` later, a plain
// element holding no document taking its place. (Removing it at
// once would put its teardown on the page's thread between the link check
// and the chat's request; an empty frame element in its place would cost
// the engine a new frame and a blank page's load there.) The slot holds the
// element of the address last given ("held") until it is released. Only the
// held element's load and error events count, and a message is its
// document's only when its source is the held element's window (the bridge
// routers read `held()`) and its origin the origin of the address given.
import { frameAllowList } from './bridge-router';

// What the slot puts in the page while no address is given: it takes the
// shown element's attributes (its id, its view's visibility), no document.
export interface SlotPlaceholder {
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  hasAttribute(name: string): boolean;
  replaceWith(node: never): void;
  focus?(): void;
  readonly attributes: ArrayLike<{ name: string; value: string }>;
}

// How long a released document may stay, hidden and unheard, when no
// address follows. A switch gives the next address well within it (the
// link check and the native record answer in tens of milliseconds, a few
// hundred on a loaded machine), so its teardown normally comes with the
// next frame; a failed switch, a removal or a load that never comes does
// not leave it running (a call's capture, its timers and requests) for
// longer than this.
export const RELEASED_FOR_MS = 1_000;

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
  readonly attributes: ArrayLike<{ name: string; value: string }>;
  readonly style: { setProperty(name: string, value: string, priority: string): void };
  ownerDocument?: {
    activeElement: unknown;
    body?: unknown;
    contains?(node: never): boolean;
    createElement(tag: 'div'): unknown;
  } | null;
}

export interface FrameSlotEvents {
  load(): void;
  error(): void;
}

export interface FrameSlot<E extends SlotElement = SlotElement> {
  // The element in the page (for the views, the focus and tests): the
  // frame, or the placeholder while none is given.
  element(): E | SlotPlaceholder | null;
  // The element whose document counts, or null while none does.
  held(): E | null;
  // The origin of the address given to the held element; null without one.
  origin(): string | null;
  // A new element for `url`, in place of the shown one; `origin` is the
  // workspace's (empty for a blank frame: nothing is delegated).
  give(url: string, origin: string): void;
  // The shown element's document counts for nothing from now on and is
  // hidden; it goes when the next address is given, at `letGo`, when it
  // loads again, or `RELEASED_FOR_MS` from now, whichever comes first.
  release(): void;
  // The page shows something other than a chat being loaded: a released
  // document still in the page goes now.
  letGo(): void;
  // The held frame is on screen now. It takes the focus when the user was
  // in the chat it replaced, and, with `since` given (what had the focus
  // when a switch to it started), as a tab that is selected does; either
  // way only while the user has not gone somewhere else meanwhile.
  focusShown(since?: unknown): void;
  // Starts reporting the held element's load and error events.
  listen(events: FrameSlotEvents): void;
}

// The attributes the slot itself sets: the frame's address, delegations
// and sandbox, the placeholder's place outside the Tab order, and the
// hiding of a released document.
const OWN_ATTRIBUTES = ['src', 'allow', 'sandbox', 'tabindex', 'style'];

// `to` takes the attributes of `from` but the slot's own, which it loses.
function takeAttributes(from: SlotPlaceholder, to: SlotPlaceholder): void {
  for (const { name } of Array.from(to.attributes)) {
    if (OWN_ATTRIBUTES.includes(name) || !from.hasAttribute(name)) to.removeAttribute(name);
  }
  for (const { name, value } of Array.from(from.attributes)) {
    if (!OWN_ATTRIBUTES.includes(name)) to.setAttribute(name, value);
  }
}

export function createFrameSlot<E extends SlotElement>(
  first: E | null,
  later: (fn: () => void, ms: number) => void,
): FrameSlot<E> {
  let shown: E | SlotPlaceholder | null = first;
  // Whether the placeholder is shown.
  let vacant = false;
  // New frame elements are copies of the first (which never returns to the
  // page once it has left).
  const template = first;
  // Every frame's sandbox: the first element's as the page declares it (a
  // released element's is tightened).
  const sandbox = first?.getAttribute('sandbox') ?? null;
  let held: E | null = null;
  let givenOrigin: string | null = null;
  let events: FrameSlotEvents | null = null;
  const watched = new WeakSet<E>();
  // The released element still in the page, hidden, and whether the user
  // was in it when it was hidden (hiding it may move the focus away).
  let leaving: { el: E; focused: boolean } | null = null;
  // A frame that entered hidden (its view shows it once its chat is there)
  // while the user was in the one it replaced: it takes the focus when it
  // is shown, unless the user has gone somewhere else by then.
  let focusWhenShown: E | SlotPlaceholder | null = null;

  // Whether the focus is in `el`, or was when it was hidden and has gone
  // nowhere else since.
  function hasFocus(el: E | SlotPlaceholder): boolean {
    const doc = template?.ownerDocument;
    const active = doc?.activeElement;
    if (active === el) return true;
    return leaving?.el === el && leaving.focused && (active == null || active === doc?.body);
  }

  // `next` in place of the shown element, in one step; the focus stays
  // where the user was typing.
  function replaceShown(next: E | SlotPlaceholder): void {
    const was = shown;
    if (!was) return;
    const focused = hasFocus(was);
    was.replaceWith(next as never);
    focusWhenShown = null;
    if (focused) {
      next.focus?.();
      const doc = template?.ownerDocument;
      if (doc && doc.activeElement !== next) focusWhenShown = next;
    }
    shown = next;
    leaving = null;
  }

  // A new frame element for `url` in place of the shown element; its
  // address and delegations are set before it enters the page, so the
  // engine makes no blank page for it first.
  function put(url: string, origin: string): E | null {
    if (!shown || !template) return null;
    const next = template.cloneNode(false) as E;
    takeAttributes(shown, next);
    if (sandbox === null) next.removeAttribute('sandbox');
    else next.setAttribute('sandbox', sandbox);
    next.setAttribute('allow', frameAllowList(origin));
    next.setAttribute('src', url);
    watch(next);
    replaceShown(next);
    vacant = false;
    return next;
  }

  // The placeholder in place of the shown frame element.
  function vacate(): void {
    const doc = template?.ownerDocument;
    if (!shown || !doc) return;
    const blank = doc.createElement('div') as SlotPlaceholder;
    takeAttributes(shown, blank);
    // It can hold the focus the frame had, out of the Tab order.
    blank.setAttribute('tabindex', '-1');
    replaceShown(blank);
    vacant = true;
  }

  function watch(el: E): void {
    if (watched.has(el)) return;
    watched.add(el);
    el.addEventListener('load', () => {
      if (el === held) events?.load();
      // A released document that loads again (it navigated itself) does
      // not wait any longer.
      else if (el === leaving?.el) vacate();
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
      if (!was || vacant || leaving || !was.hasAttribute('src')) return;
      const el = was as E;
      leaving = { el, focused: template?.ownerDocument?.activeElement === el };
      el.style.setProperty('display', 'none', 'important');
      // Whatever it navigates to from now on runs no script.
      el.setAttribute('sandbox', '');
      later(() => {
        if (leaving?.el === el) vacate();
      }, RELEASED_FOR_MS);
    },
    letGo() {
      if (leaving) vacate();
    },
    focusShown(since) {
      const el = held;
      const wanted = el !== null && (focusWhenShown === el || since !== undefined);
      focusWhenShown = null;
      if (!el || !wanted) return;
      const doc = template?.ownerDocument;
      const active = doc?.activeElement;
      // Nowhere else: no element, the page itself, one that has left the
      // page (the chat left), or what had the focus when the switch began.
      const nowhere =
        active == null || active === doc?.body || doc?.contains?.(active as never) === false || (since != null && active === since);
      if (nowhere) el.focus?.();
    },
    listen(next) {
      events = next;
      if (shown && !vacant) watch(shown as E);
    },
  };
}
