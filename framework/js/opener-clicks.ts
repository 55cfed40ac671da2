// Link clicks that belong in the desktop's handler rather than in a page of
// the program: a plain primary click on a link that asks for a new window
// (target "_blank"), or a Ctrl- or Shift-click, on an http, https, mailto or
// tel address. Every other click is left to the web view.
//
// The native opener plugin injects a bundled copy of this module into every
// page, so it must not depend on the rest of the page-side interface.

export interface ClickLike {
  defaultPrevented: boolean;
  button: number;
  metaKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
}

export interface AnchorLike {
  href: string;
  target: string;
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

function schemeOf(href: string): string | null {
  try {
    return new URL(href).protocol;
  } catch {
    return null;
  }
}

export function shouldOpenExternally(click: ClickLike, anchor: AnchorLike | null | undefined): boolean {
  if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return false;
  if (!anchor || typeof anchor.href !== 'string' || anchor.href === '') return false;
  if (anchor.target !== '_blank' && !click.ctrlKey && !click.shiftKey) return false;
  const scheme = schemeOf(anchor.href);
  return scheme !== null && EXTERNAL_SCHEMES.has(scheme);
}

// The link the click landed on or inside, if any.
function anchorOf(event: Event): AnchorLike | null {
  for (const node of event.composedPath()) {
    const el = node as { tagName?: unknown; href?: unknown; target?: unknown };
    if (typeof el.tagName === 'string' && el.tagName.toUpperCase() === 'A' && typeof el.href === 'string') {
      return { href: el.href, target: typeof el.target === 'string' ? el.target : '' };
    }
  }
  return null;
}

export function openUrl(url: string): Promise<unknown> {
  return fetch('ipc://localhost/plugin%3Aopener%7Copen_url', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ url }),
  }).catch(() => undefined);
}

const INSTALLED = Symbol.for('fw.openerClicks');

// Listens on the window in the bubbling phase, so that page handlers run
// first and a click they prevented stays theirs.
export function installOpenerClicks(target: Window = window): void {
  const marked = target as unknown as Record<symbol, boolean>;
  if (marked[INSTALLED]) return;
  marked[INSTALLED] = true;
  target.addEventListener('click', (event) => {
    const anchor = anchorOf(event);
    if (!shouldOpenExternally(event, anchor)) return;
    event.preventDefault();
    void openUrl(anchor!.href);
  });
}
