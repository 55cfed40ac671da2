// The quick switcher: its own entries (workspaces and the page's actions),
// the conversations and actions the chat finds for the typed query, their
// order and filtering, the debounced search round trip with the frame, and
// opening, closing and running an entry.
import { displayName } from '../../murvel-app-shared/shell-ui';
import { highlightParts, parseSearchResults, type SearchAction, type SearchRow } from '../../murvel-app-shared/palette-search';
import { PALETTE_OPTION_PREFIX, type PaletteRow } from '../../murvel-app-shared/shell-view';
import type { PageState, PageWorkspace } from './page-sessions';

export const SEARCH_DELAY_MS = 220;
export const MIN_SEARCH_LENGTH = 2;
export const WORKSPACES_GROUP = 'Workspaces';
export const ACTIONS_GROUP = 'Actions';
// The chat searches the conversations of all the user's links; each row's
// badge names its link.
export const CONVERSATIONS_GROUP = 'Conversations · all links';

export interface PaletteEntry extends PaletteRow {
  run(): void;
  fromSearch?: boolean;
}

// What the local entries depend on.
export interface PaletteInputs {
  workspaces: readonly PageWorkspace[];
  activeId: string | null;
  defaultOrigin: string;
  isMac: boolean;
  onAccount: boolean;
  effectiveTheme: 'light' | 'dark';
  notificationsOn: boolean;
  linkSettingsUrl(ws: PageWorkspace): string | null;
}

// What the entries do; each comes from the part of the page that owns it.
export interface PaletteActions {
  switchWorkspace(id: string): void;
  openAddDialog(): void;
  openFindDialog(): void;
  openAccount(path: string): void;
  backToChat(): void;
  backToChatIfAccount(): void;
  reloadWorkspace(id: string): void;
  copyLink(ws: PageWorkspace): void;
  openExternal(url: string): void;
  logoutWorkspace(ws: PageWorkspace): void;
  setShellThemePreference(mode: 'light' | 'dark'): void;
  setNotificationsOn(on: boolean): void;
  toggleWidget(): void;
  checkForDesktopUpdate(manual: boolean): void;
  postToFrame(method: string, payload: unknown): void;
}

export const modKey = (isMac: boolean) => (isMac ? '⌘' : 'Ctrl+');
export const modShiftKey = (isMac: boolean) => (isMac ? '⇧⌘' : 'Ctrl+Shift+');

function originOf(url: unknown): string {
  try {
    return new URL(String(url)).origin;
  } catch {
    return '';
  }
}

function hostOf(url: unknown): string {
  try {
    return new URL(String(url)).host;
  } catch {
    return '';
  }
}

// "/in/" and the code, after the host when the workspace lives elsewhere than
// the default base.
export function workspaceSub(ws: PageWorkspace, defaultOrigin: string): string {
  const path = `/in/${typeof ws.linkCode === 'string' ? ws.linkCode : ''}`;
  const base = typeof ws.baseUrl === 'string' ? ws.baseUrl : '';
  if (!base || originOf(base) === defaultOrigin) return path;
  return hostOf(base) + path;
}

export function paletteSource(i: PaletteInputs, a: PaletteActions): PaletteEntry[] {
  const mod = modKey(i.isMac);
  const entries: PaletteEntry[] = i.workspaces.map((ws, at) => {
    const unread = typeof ws.unreadCount === 'number' && ws.unreadCount > 0 ? String(ws.unreadCount) : undefined;
    return {
      group: WORKSPACES_GROUP,
      label: displayName(ws),
      sub: workspaceSub(ws, i.defaultOrigin),
      count: unread,
      kbd: at < 9 ? `${mod}${at + 1}` : undefined,
      ws,
      run: () => a.switchWorkspace(ws.id),
    };
  });
  const active = i.workspaces.find((w) => w.id === i.activeId) ?? null;
  const action = (label: string, run: () => void, kbd?: string): PaletteEntry => ({ group: ACTIONS_GROUP, label, kbd, run });
  entries.push(action('Add workspace', () => a.openAddDialog(), `${modShiftKey(i.isMac)}A`));
  entries.push(action('Find my chats by email', () => a.openFindDialog()));
  if (active) {
    const name = displayName(active);
    entries.push(action(`Your account — ${name}`, () => a.openAccount('/my')));
    if (i.onAccount) entries.push(action('Back to chats', () => a.backToChat()));
    entries.push(action(`Reload ${name}`, () => a.reloadWorkspace(active.id)));
    entries.push(action(`Copy link — ${name}`, () => a.copyLink(active)));
    const settings = i.linkSettingsUrl(active);
    if (settings) entries.push(action(`Open link settings — ${name}`, () => a.openExternal(settings), `${mod},`));
    entries.push(action(`Log out of ${name}`, () => a.logoutWorkspace(active)));
  }
  const other = i.effectiveTheme === 'dark' ? 'light' : 'dark';
  entries.push(action(`Appearance: ${other === 'light' ? 'Light' : 'Dark'}`, () => a.setShellThemePreference(other)));
  entries.push(action(
    i.notificationsOn ? 'Turn notifications off' : 'Turn notifications on',
    () => a.setNotificationsOn(!i.notificationsOn),
  ));
  entries.push(action('Mini chat window', () => a.toggleWidget(), `${modShiftKey(i.isMac)}L`));
  entries.push(action('Check for updates', () => a.checkForDesktopUpdate(true)));
  return entries;
}

export interface SearchState {
  query: string | null;
  requestId: string | null;
  rows: SearchRow[];
  actions: SearchAction[];
  timer: unknown;
}

const GROUPISH = /channel|group/;

// The entries made from the accepted answer; `query` marks the snippets.
export function conversationEntries(rows: readonly SearchRow[], actions: readonly SearchAction[], query: string, a: PaletteActions): PaletteEntry[] {
  const entries: PaletteEntry[] = rows.map((row) => ({
    group: CONVERSATIONS_GROUP,
    label: row.name,
    avatar: row.name,
    avatarGroup: row.kind === 'conversation' && GROUPISH.test(row.type),
    parts: row.kind === 'message' ? highlightParts(row.snippet, query) : [{ text: row.type || 'chat', mark: false }],
    quote: row.kind === 'message',
    badge: row.linkName || undefined,
    fromSearch: true,
    run: () => {
      a.backToChatIfAccount();
      a.postToFrame('openSearchResult', {
        kind: row.kind,
        conversationId: row.conversationId,
        messageId: row.messageId,
        parentMessageId: row.parentMessageId,
      });
    },
  }));
  for (const act of actions) {
    entries.push({
      group: ACTIONS_GROUP,
      label: act.label,
      kbd: act.kbd || undefined,
      fromSearch: true,
      run: () => a.postToFrame('runAction', { id: act.id }),
    });
  }
  return entries;
}

// The order shown: found conversations, matching workspaces, found actions,
// matching local actions. `query` is lower-cased and trimmed.
export function orderEntries(local: readonly PaletteEntry[], found: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const matches = (e: PaletteEntry) => !query || `${e.label} ${e.sub ?? ''}`.toLowerCase().includes(query);
  const shownLocal = local.filter(matches);
  const shownFound = query ? found : [];
  const isAction = (e: PaletteEntry) => e.group === ACTIONS_GROUP;
  return [
    ...shownFound.filter((e) => !isAction(e)),
    ...shownLocal.filter((e) => !isAction(e)),
    ...shownFound.filter(isAction),
    ...shownLocal.filter(isAction),
  ];
}

// The links the chat's search covers: every saved one.
export const scopeText = (count: number) => `searching ${count} ${count === 1 ? 'link' : 'links'}`;

// The choice among saved links that share the code a link names (none of
// them on the service it names): one row per link, each naming the address
// it is saved on. Until the user picks one, nothing is opened.
export const choiceGroup = (code: string) => `Open ${code} in`;
export const choicePrompt = (code: string) => `Choose where to open ${code}`;
export const choiceScope = (count: number, code: string) => `${count} saved links have ${code}`;

export function choiceEntries(code: string, choices: readonly PageWorkspace[], pick: (ws: PageWorkspace) => void): PaletteEntry[] {
  return choices.map((ws) => ({
    group: choiceGroup(code),
    label: displayName(ws),
    sub: `${hostOf(ws.baseUrl) || '?'}/in/${code}`,
    ws,
    run: () => pick(ws),
  }));
}

export interface PaletteElements {
  dialog: (HTMLElement & { open: boolean; showModal(): void; close(): void }) | null;
  input: HTMLInputElement | null;
  list: HTMLElement | null;
  scope: HTMLElement | null;
}

export interface PaletteDeps {
  state: PageState;
  elements: PaletteElements;
  inputs(): Omit<PaletteInputs, 'workspaces' | 'activeId'>;
  actions: PaletteActions;
  frameReady(): boolean;
  frameOnAccount(): boolean;
  toggleWidget(): Promise<unknown>;
  render(list: HTMLElement | null, entries: readonly PaletteRow[], selected: number): void;
  activeElement(): { focus(): void } | null;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export function createPalette(deps: PaletteDeps) {
  const { state, elements: el, actions } = deps;
  const search: SearchState = { query: null, requestId: null, rows: [], actions: [], timer: null };
  let entries: PaletteEntry[] = [];
  let index = 0;
  let lastFocus: { focus(): void } | null = null;
  // While the user chooses among saved links: what the rows are. No row is
  // selected until the user moves to one (Enter picks a row only when it is
  // the one left by what they typed), so a key pressed as the choice comes
  // up picks nothing.
  let choice: { code: string; rows: PaletteEntry[]; placeholder: string | null } | null = null;

  function clearSearch(): void {
    search.query = null;
    search.requestId = null;
    search.rows = [];
    search.actions = [];
  }

  function requestFrameSearch(query: string): void {
    if (search.timer !== null) deps.clearTimeout(search.timer);
    search.timer = null;
    const active = state.workspaces.some((w) => w.id === state.activeId);
    if (Array.from(query).length < MIN_SEARCH_LENGTH || !deps.frameReady() || deps.frameOnAccount() || !active) {
      clearSearch();
      return;
    }
    search.timer = deps.setTimeout(() => {
      search.timer = null;
      search.query = query;
      search.requestId = `qs_${deps.now().toString(36)}`;
      actions.postToFrame('searchConversations', { q: query, requestId: search.requestId });
    }, SEARCH_DELAY_MS);
  }

  function filterPalette(arrived = false): void {
    const text = (el.input?.value ?? '').trim();
    const query = text.toLowerCase();
    if (choice) {
      showEntries(orderEntries(choice.rows, [], query), -1, choiceScope(choice.rows.length, choice.code));
      return;
    }
    if (!arrived && query !== (search.query ?? '').toLowerCase()) {
      search.rows = [];
      search.actions = [];
      requestFrameSearch(text);
    }
    const local = paletteSource(
      { ...deps.inputs(), workspaces: state.workspaces, activeId: state.activeId },
      actions,
    );
    const found = conversationEntries(search.rows, search.actions, search.query ?? '', actions);
    showEntries(orderEntries(local, found, query), 0, scopeText(state.workspaces.length));
  }

  // Shows `next` with the selection kept where it can be (none below
  // `lowest`: -1 leaves no row selected).
  function showEntries(next: PaletteEntry[], lowest: number, scope: string): void {
    entries = next;
    index = Math.max(lowest, Math.min(index, entries.length - 1));
    deps.render(el.list, entries, index);
    if (index >= 0 && index < entries.length) el.input?.setAttribute('aria-activedescendant', PALETTE_OPTION_PREFIX + index);
    else el.input?.removeAttribute('aria-activedescendant');
    if (el.scope) el.scope.textContent = scope;
  }

  // The frame's "searchResults": only the answer to the request last sent.
  function onFrameSearchResults(payload: unknown): void {
    if (search.requestId === null) return;
    const parsed = parseSearchResults(payload, search.requestId);
    if (!parsed) return;
    search.rows = parsed.conversations;
    search.actions = parsed.actions;
    if (el.dialog?.open) filterPalette(true);
  }

  function openPalette(): void {
    if (!el.dialog || el.dialog.open) return;
    lastFocus = deps.activeElement();
    if (el.input) el.input.value = '';
    index = 0;
    filterPalette();
    el.dialog.showModal();
    el.input?.focus();
  }

  // Opens the switcher on the saved links `choices` of the code `code`;
  // `pick` runs with the one the user picks. A newer choice takes the place
  // of one still open; closing the switcher picks nothing.
  function openChoice(code: string, choices: readonly PageWorkspace[], pick: (ws: PageWorkspace) => void): void {
    if (!el.dialog) return;
    const placeholder = choice ? choice.placeholder : el.input?.getAttribute('placeholder') ?? null;
    choice = { code, rows: choiceEntries(code, choices, pick), placeholder };
    if (search.timer !== null) deps.clearTimeout(search.timer);
    search.timer = null;
    clearSearch();
    if (!el.dialog.open) lastFocus = deps.activeElement();
    if (el.input) {
      el.input.value = '';
      el.input.setAttribute('placeholder', choicePrompt(code));
    }
    index = -1;
    filterPalette();
    if (!el.dialog.open) el.dialog.showModal();
    el.input?.focus();
  }

  function endChoice(): void {
    if (!choice) return;
    if (el.input && choice.placeholder !== null) el.input.setAttribute('placeholder', choice.placeholder);
    choice = null;
  }

  function closePalette(): void {
    endChoice();
    if (el.dialog?.open) el.dialog.close();
    const back = lastFocus;
    lastFocus = null;
    back?.focus();
  }

  function runPalette(at: number, newWindow: boolean): void {
    const choosing = !!choice;
    // While choosing, Enter with no row selected picks the one row left.
    const entry = entries[at] ?? (choosing && at < 0 && entries.length === 1 ? entries[0] : undefined);
    if (!entry) return;
    closePalette();
    entry.run();
    if (choosing || !newWindow || !(entry.ws || entry.fromSearch)) return;
    // The mini window ends up shown: a false answer means it was showing
    // and has just been hidden.
    void deps
      .toggleWidget()
      .then((shown) => (shown === false ? deps.toggleWidget() : undefined))
      .catch(() => {});
  }

  function move(step: 1 | -1): void {
    if (!entries.length) return;
    index = index < 0 ? (step === 1 ? 0 : entries.length - 1) : (index + step + entries.length) % entries.length;
    filterPalette();
    el.list?.querySelector(`#${PALETTE_OPTION_PREFIX}${index}`)?.scrollIntoView?.({ block: 'nearest' });
  }

  function setupPalette(): void {
    const { input, list, dialog } = el;
    input?.addEventListener('input', () => {
      index = choice ? -1 : 0;
      filterPalette();
    });
    input?.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        move(e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        runPalette(index, e.ctrlKey || e.metaKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closePalette();
      }
    });
    list?.addEventListener('click', (e) => {
      const row = (e.target as Element | null)?.closest?.('[data-index]');
      if (row) runPalette(Number(row.getAttribute('data-index')), false);
    });
    dialog?.addEventListener('click', (e) => {
      if (e.target === dialog) closePalette();
    });
    // Escape handled by the dialog itself still gives the focus back.
    dialog?.addEventListener('cancel', (e) => {
      e.preventDefault();
      closePalette();
    });
  }

  return {
    openPalette,
    openChoice,
    isChoosing: () => !!choice,
    closePalette,
    runPalette,
    filterPalette,
    requestFrameSearch,
    onFrameSearchResults,
    setupPalette,
    isOpen: () => !!el.dialog?.open,
    entries: () => entries,
    index: () => index,
    search: () => search,
  };
}

export type Palette = ReturnType<typeof createPalette>;
