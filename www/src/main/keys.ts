// The page's own keys, the shortcuts the chat hands back while it has the
// focus, and the small actions behind them (link settings, canned replies,
// the mini window, copying a link).
import { CANNED_REPLIES_ACTION, parseShellShortcut } from '../../murvel-app-shared/palette-search';
import { linkUrl } from '../../murvel-app-shared/shell-ui';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

export type PageKeyAction =
  | { action: 'workspace'; index: number }
  | { action: 'palette' | 'linkSettings' | 'add' | 'newConversation' | 'widget' | 'cannedReplies' }
  | { action: 'move'; step: -1 | 1 };

export interface PageKeyContext {
  hasActive: boolean;
  dialogOpen: boolean;
}

// The first row of the page's key table that matches, or null (the key
// then keeps its default action). "mod" is Cmd or Ctrl, either of them.
export function pageKeyAction(e: KeyLike, ctx: PageKeyContext): PageKeyAction | null {
  if (!(e.ctrlKey || e.metaKey)) return null;
  const shift = !!e.shiftKey;
  const alt = !!e.altKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (!shift && /^[1-9]$/.test(key)) return { action: 'workspace', index: Number(key) - 1 };
  if (!shift && key === 'k') return { action: 'palette' };
  if (!shift && !alt && key === ',') return { action: 'linkSettings' };
  if (shift && key === 'a') return { action: 'add' };
  if (!shift && !alt && key === 'n' && ctx.hasActive) return { action: 'newConversation' };
  if (shift && key === 'l') return { action: 'widget' };
  if (!shift && !alt && key === ';' && ctx.hasActive && !ctx.dialogOpen) return { action: 'cannedReplies' };
  if (alt && (key === 'ArrowUp' || key === 'ArrowDown') && ctx.hasActive) return { action: 'move', step: key === 'ArrowUp' ? -1 : 1 };
  return null;
}

export interface KeysDeps {
  state: PageState;
  defaultBase: string;
  native: {
    toggleWidget(): Promise<unknown>;
    setClipboard(args: { text: string }): Promise<unknown>;
  };
  // The page's own clipboard interface, when it has one.
  pageClipboard: { writeText(text: string): Promise<void> } | null;
  linkSettingsUrl(ws: PageWorkspace): string | null;
  hooks: {
    switchWorkspace(id: string): void;
    openPalette(): void;
    openAddDialog(): void;
    openExternal(url: string): void;
    backToChatIfAccount(): void;
    moveWorkspace(ws: PageWorkspace, step: -1 | 1): void;
    focusFrame(): void;
    postToFrame(method: string, payload: unknown): void;
    announce(text: string): void;
    setStatus(text: string, state: StatusState): void;
  };
}

export function createKeys(deps: KeysDeps) {
  const { state, hooks } = deps;
  const active = () => state.workspaces.find((w) => w.id === state.activeId) ?? null;

  function switchTo(index: number): void {
    const ws = state.workspaces[index];
    if (ws) hooks.switchWorkspace(ws.id);
  }

  function openActiveLinkSettings(): void {
    const ws = active();
    if (!ws) return;
    const url = deps.linkSettingsUrl(ws);
    if (url) hooks.openExternal(url);
    else hooks.announce('Only owners and admins can open link settings.');
  }

  function openCannedReplies(): void {
    hooks.backToChatIfAccount();
    hooks.focusFrame();
    hooks.postToFrame('runAction', { id: CANNED_REPLIES_ACTION });
  }

  function toggleWidget(): void {
    void deps.native.toggleWidget().catch(() => hooks.setStatus("Couldn't open the mini window", 'down'));
  }

  async function copyLink(ws: PageWorkspace): Promise<void> {
    const url = linkUrl(ws, deps.defaultBase);
    try {
      await deps.native.setClipboard({ text: url });
    } catch {
      try {
        if (!deps.pageClipboard) return;
        await deps.pageClipboard.writeText(url);
      } catch {
        return;
      }
    }
    hooks.announce('Link copied');
    hooks.setStatus(`Copied ${url}`, 'ok');
  }

  function runPageKey(a: PageKeyAction): void {
    switch (a.action) {
      case 'workspace': return switchTo(a.index);
      case 'palette': return hooks.openPalette();
      case 'linkSettings': return openActiveLinkSettings();
      case 'add': return hooks.openAddDialog();
      case 'newConversation':
        hooks.backToChatIfAccount();
        return hooks.postToFrame('runAction', { id: 'new-conversation' });
      case 'widget': return toggleWidget();
      case 'cannedReplies': return openCannedReplies();
      case 'move': {
        const ws = active();
        if (ws) hooks.moveWorkspace(ws, a.step);
      }
    }
  }

  // The document's key listener.
  function onKeyDown(e: KeyLike & { preventDefault(): void }, dialogOpen: boolean): void {
    const a = pageKeyAction(e, { hasActive: !!active(), dialogOpen });
    if (!a) return;
    e.preventDefault();
    runPageKey(a);
  }

  function setupKeyboardShortcuts(doc: Pick<Document, 'addEventListener' | 'querySelector'>): void {
    doc.addEventListener('keydown', (e) => onKeyDown(e as KeyboardEvent, !!doc.querySelector('dialog[open]')));
  }

  // The frame's "shellShortcut": combos the chat hands back while it has the focus.
  function runShellShortcut(payload: unknown): void {
    const s = parseShellShortcut(payload);
    if (!s) return;
    switch (s.action) {
      case 'palette': return hooks.openPalette();
      case 'linkSettings': return openActiveLinkSettings();
      case 'add': return hooks.openAddDialog();
      case 'widget': return toggleWidget();
      case 'workspace':
        if (s.index < state.workspaces.length) switchTo(s.index);
    }
  }

  return { onKeyDown, setupKeyboardShortcuts, runShellShortcut, openActiveLinkSettings, openCannedReplies, toggleWidget, copyLink };
}

export type Keys = ReturnType<typeof createKeys>;
