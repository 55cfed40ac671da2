// The dialog that sets the global quick-switcher hot key: it captures a key
// combination from the keyboard, and changes the native setting only through
// "Save" and its checkbox.
import { acceleratorFromEvent, formatAccelerator, type KeyEventLike } from '../../murvel-app-shared/native-surfaces';

export const DEFAULT_ACCELERATOR = 'CmdOrCtrl+Shift+K';
export const TEXTS = Object.freeze({
  unavailable: 'Shortcuts are not available here.',
  taken: 'Another app is using this shortcut. Pick a different one.',
  capture: 'Use Ctrl (or Cmd) with Shift or Alt, plus a letter, number or F-key.',
  enableFailed: 'Could not change the shortcut',
  setFailed: 'Could not set that shortcut',
  saved: 'Quick switcher shortcut set to ',
});

export interface ShortcutElements {
  dialog: HTMLElement & { open: boolean; showModal(): void; close(): void };
  form: HTMLFormElement;
  input: HTMLInputElement;
  error: HTMLElement;
  enabled: HTMLInputElement;
  reset: HTMLButtonElement;
  cancel: HTMLButtonElement;
  save: HTMLButtonElement;
}

export interface ShortcutDeps {
  elements: ShortcutElements;
  isMac: boolean;
  native: {
    quickSwitcherGet(): Promise<{ accelerator?: unknown; enabled?: unknown; registered?: unknown }>;
    quickSwitcherSet(args: { accelerator: string }): Promise<unknown>;
    quickSwitcherEnable(args: { on: boolean }): Promise<unknown>;
  };
  announce(text: string): void;
}

const errorText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : '');

export function createShortcutDialog(deps: ShortcutDeps) {
  const el = deps.elements;
  let draft: string | null = null;

  const setError = (text: string) => {
    el.error.textContent = text;
  };

  function showShortcutDraft(accelerator: string | null): void {
    draft = accelerator;
    el.input.value = accelerator ? formatAccelerator(accelerator, deps.isMac) : '';
  }

  async function openShortcutDialog(): Promise<void> {
    if (el.dialog.open) return;
    setError('');
    el.save.disabled = true;
    try {
      const s = await deps.native.quickSwitcherGet();
      showShortcutDraft(typeof s?.accelerator === 'string' ? s.accelerator : DEFAULT_ACCELERATOR);
      el.enabled.checked = s?.enabled === true;
      if (s?.enabled === true && s?.registered !== true) setError(TEXTS.taken);
    } catch {
      // Shown in the open dialog: a text in a closed one would reach nobody.
      showShortcutDraft(null);
      setError(TEXTS.unavailable);
    }
    if (el.dialog.open) return;
    el.dialog.showModal();
    el.input.focus();
  }

  // A consumed key goes no further: the page's own keys (Ctrl+K, Ctrl+Shift+A)
  // must not act while a combination is being captured.
  // Shift+Tab comes as the desktop's "left tab", which the engine names
  // "Unidentified": its code is still Tab.
  function onCaptureKey(e: KeyEventLike & { key: string; preventDefault(): void; stopPropagation(): void }): void {
    if (e.key === 'Tab' || e.code === 'Tab' || e.key === 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    const accelerator = acceleratorFromEvent(e, deps.isMac);
    if (!accelerator) {
      setError(TEXTS.capture);
      return;
    }
    setError('');
    showShortcutDraft(accelerator);
    el.save.disabled = false;
  }

  function reset(): void {
    showShortcutDraft(DEFAULT_ACCELERATOR);
    setError('');
    el.save.disabled = false;
  }

  async function onToggle(): Promise<void> {
    const on = el.enabled.checked;
    try {
      await deps.native.quickSwitcherEnable({ on });
      setError('');
    } catch (e) {
      el.enabled.checked = !on;
      setError(errorText(e) || TEXTS.enableFailed);
    }
  }

  async function save(): Promise<void> {
    if (!draft) return;
    try {
      const answer = await deps.native.quickSwitcherSet({ accelerator: draft });
      const normal = typeof answer === 'string' && answer ? answer : draft;
      showShortcutDraft(normal);
      deps.announce(TEXTS.saved + formatAccelerator(normal, deps.isMac));
      el.dialog.close();
    } catch (e) {
      setError(errorText(e) || TEXTS.setFailed);
    }
  }

  function setupShortcutDialog(): void {
    el.input.addEventListener('keydown', (e) => onCaptureKey(e as KeyboardEvent));
    el.reset.addEventListener('click', (e) => {
      e.preventDefault();
      reset();
    });
    el.cancel.addEventListener('click', (e) => {
      e.preventDefault();
      el.dialog.close();
    });
    el.enabled.addEventListener('change', () => void onToggle());
    el.form.addEventListener('submit', (e) => {
      e.preventDefault();
      void save();
    });
  }

  return { openShortcutDialog, setupShortcutDialog, showShortcutDraft, draft: () => draft };
}

export type ShortcutDialog = ReturnType<typeof createShortcutDialog>;
