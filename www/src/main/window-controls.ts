// The title bar's window buttons and key hints. The maximize button follows
// the window's real state: it is read at start and after every change the
// native side reports, whoever made it (the button, a double press on the
// title bar, the window manager).

export const RESTORE_PATH = 'M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z';
export const MAXIMIZE_PATH = 'M.5.5h9v9h-9z';

export interface MaximizeLook {
  path: string;
  label: string;
  tooltip: string;
}

export function maximizeLook(maximized: boolean): MaximizeLook {
  return maximized
    ? { path: RESTORE_PATH, label: 'Restore window', tooltip: 'Restore' }
    : { path: MAXIMIZE_PATH, label: 'Maximize window', tooltip: 'Maximize' };
}

export function modKeyHints(isMac: boolean): { modKey: string; modEnter: string } {
  return isMac ? { modKey: '⌘K', modEnter: '⌘' } : { modKey: 'Ctrl K', modEnter: 'Ctrl+' };
}

interface ButtonLike {
  addEventListener(type: 'click', fn: () => void): void;
  setAttribute(name: string, value: string): void;
  querySelector(selector: string): { setAttribute(name: string, value: string): void } | null;
}

export interface WindowControlsDeps {
  doc: {
    getElementById(id: string): ButtonLike | null;
    querySelectorAll(selector: string): Iterable<{ textContent: string | null }>;
  };
  isMac: boolean;
  native: {
    minimize(): Promise<unknown>;
    maximize(): Promise<unknown>;
    close(): Promise<unknown>;
    isMaximized(): Promise<boolean>;
    onMaximizedChanged(fn: (maximized: boolean) => void): Promise<unknown>;
  };
}

export function setupWindowControls(deps: WindowControlsDeps) {
  const { doc, native } = deps;
  let maximized = false;
  const maxButtons = ['btn-maximize', 'btn-maximize-mac'].map((id) => doc.getElementById(id));

  function paint(next: boolean): void {
    maximized = next;
    const look = maximizeLook(next);
    const button = maxButtons[0];
    if (!button) return;
    button.setAttribute('aria-label', look.label);
    button.setAttribute('title', look.tooltip);
    button.querySelector('path')?.setAttribute('d', look.path);
  }

  const quiet = (call: () => Promise<unknown>) => () => {
    try {
      void call().catch(() => {});
    } catch {
      // A failed window request changes nothing.
    }
  };
  for (const id of ['btn-minimize', 'btn-minimize-mac']) doc.getElementById(id)?.addEventListener('click', quiet(native.minimize));
  for (const id of ['btn-close', 'btn-close-mac']) doc.getElementById(id)?.addEventListener('click', quiet(native.close));
  // A change the window reports is newer than any answer to a question
  // asked before it: such an answer, however late it comes, paints nothing.
  let changes = 0;
  const askState = (): Promise<void> => {
    const asked = changes;
    return native.isMaximized().then((state) => {
      if (changes === asked) paint(state === true);
    });
  };
  // After the toggle the window is asked for its state rather than the
  // flag flipped: the state event may already have painted the new look.
  const toggle = () => native.maximize().then(askState, () => {});
  for (const button of maxButtons) button?.addEventListener('click', quiet(toggle));

  // Every change, whoever made it, repaints the button.
  void native
    .onMaximizedChanged((state) => {
      changes += 1;
      paint(state);
    })
    .catch(() => {});
  void askState().catch(() => {});

  const hints = modKeyHints(deps.isMac);
  for (const el of doc.querySelectorAll('[data-mod-key]')) el.textContent = hints.modKey;
  for (const el of doc.querySelectorAll('[data-mod-enter]')) el.textContent = hints.modEnter;

  return { isMaximized: () => maximized };
}
