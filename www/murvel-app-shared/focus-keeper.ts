// Keeps the keyboard focus where the user can see it. Past a page's last
// control the engine hands the focus out of the page, where one Tab press
// shows it nowhere; so Tab and Shift+Tab wrap around inside the page (the
// title bar, the chat frame, the status bar), and while a modal dialog is
// open they go round its own controls only.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), iframe, [tabindex]:not([tabindex="-1"])';

export const FOCUS_WRAP_CLASS = 'focus-wrap';

// Whether an element is shown: not under a hidden attribute or a closed
// dialog and, where the document lays out, not without a box.
function shown(el: Element): boolean {
  if (el.closest('[hidden]')) return false;
  const dialog = el.closest('dialog');
  if (dialog && !dialog.open) return false;
  const rects = (el as HTMLElement).getClientRects?.();
  return rects === undefined || rects.length > 0;
}

// The controls Tab reaches inside `root`, in document order; tab indexes
// other than 0 and -1 are not used by these pages.
export function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.classList.contains(FOCUS_WRAP_CLASS) && shown(el),
  );
}

// Where Tab (or Shift+Tab) from `active` goes when it has to wrap inside
// `list`: the first control after the last, the last before the first, and
// the first (or last) when the focus is not among them. Null when it need
// not wrap, or there is nothing to go to.
export function wrapTarget(list: readonly Element[], active: Element | null, backwards: boolean): Element | null {
  if (list.length === 0) return null;
  const at = active ? list.indexOf(active) : -1;
  if (at < 0) return backwards ? list[list.length - 1] : list[0];
  if (backwards && at === 0) return list[list.length - 1];
  if (!backwards && at === list.length - 1) return list[0];
  return null;
}

function openModal(doc: Document): HTMLDialogElement | null {
  const open = [...doc.querySelectorAll<HTMLDialogElement>('dialog')].filter((d) => d.open);
  return open.at(-1) ?? null;
}

// Adds a focusable sentinel at each end of the body: reaching either one
// with Tab moves on to the page's first control, with Shift+Tab to its last.
// (Tab inside the chat frame never reaches this page's key listener, so a
// sentinel reached without a Tab seen here counts as forwards.) A key
// listener keeps Tab inside an open dialog.
//
// The direction of the last Tab press holds until the focus has moved: the
// engine moves it at once inside the page, but a press it leaves to the
// desktop (Shift+Tab from the first control) comes back as focus on a
// sentinel some turns later, so no timer can tell when the press is over.
export function installFocusKeeper(doc: Document): void {
  const body = doc.body;
  let backwards = false;
  const sentinel = () => {
    const el = doc.createElement('span');
    el.className = FOCUS_WRAP_CLASS;
    el.tabIndex = 0;
    el.addEventListener('focus', () => {
      const list = focusables(body);
      const target = backwards ? list[list.length - 1] : list[0];
      backwards = false;
      if (target) target.focus();
    });
    return el;
  };
  body.prepend(sentinel());
  body.append(sentinel());
  // Focus on a control of this page, in the chat frame or in another window
  // means the last Tab press is spent: a sentinel reached later counts as
  // forwards.
  doc.addEventListener(
    'focusin',
    (event) => {
      if (!(event.target as Element | null)?.classList?.contains(FOCUS_WRAP_CLASS)) backwards = false;
    },
    true,
  );
  doc.defaultView?.addEventListener('blur', () => {
    backwards = false;
  });

  doc.addEventListener(
    'keydown',
    (event) => {
      // With Shift the desktop sends the key as "left tab", which the engine
      // names "Unidentified": its code is still Tab.
      if ((event.key !== 'Tab' && event.code !== 'Tab') || event.altKey || event.ctrlKey || event.metaKey) return;
      backwards = event.shiftKey;
      const dialog = openModal(doc);
      if (!dialog) return;
      const list = focusables(dialog);
      const active = doc.activeElement;
      const inside = !!active && dialog.contains(active);
      const target = wrapTarget(list, inside ? active : null, event.shiftKey);
      if (!target && inside) return;
      event.preventDefault();
      (target as HTMLElement | null)?.focus();
    },
    true,
  );
}
