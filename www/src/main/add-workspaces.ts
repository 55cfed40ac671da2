// Adding workspaces on the main page: the first-run form, the add dialog and
// the find-my-chats dialog, wired to the live link check and the find logic,
// and how a checked or found link becomes a saved, active workspace.

import { createFindChats, type FindChats } from '../../murvel-app-shared/find-chats-ui';
import type { FoundChat } from '../../murvel-app-shared/chat-home';
import { createLinkChecker, type LinkChecker, type Timers } from '../../murvel-app-shared/link-check-ui';
import { hostOf, originOf, type HttpIo, type LookupResult } from '../../murvel-app-shared/link-resolver';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

// The native commands this module calls (the page's typed wrappers).
export interface AddNative {
  addWorkspace(args: { linkCode: string; name: string; logo: string | null; primaryColor: string; baseUrl: string }): Promise<unknown>;
  switchWorkspace(args: { id: string }): Promise<unknown>;
}

// Every link the page adds starts in this colour until the chat reports its own.
export const ADDED_LINK_COLOR = '#D2400B';

export interface AddHooks {
  trustOrigins(): void;
  renderSidebar(): void;
  // The chat shown leaves the frame: nothing its page sends counts any more.
  leaveFrame(): void;
  switchWorkspace(id: string): Promise<void> | void;
  syncFrameShell(): void;
  announce(message: string): void;
  setStatus(text: string, state: StatusState): void;
}

export interface AddDeps {
  doc: Document;
  state: PageState;
  native: AddNative;
  defaultBase: string;
  io: HttpIo;
  timers?: Timers;
  hooks: AddHooks;
}

function byId<T extends HTMLElement>(doc: Document, id: string): T {
  const el = doc.getElementById(id);
  if (!el) throw new Error('missing element #' + id);
  return el as T;
}

// Closes a dialog on Escape and on a click on its backdrop (the dialog
// element itself, outside its card).
function wireDismiss(dialog: HTMLDialogElement, close: () => void): void {
  dialog.addEventListener('cancel', (e) => {
    e.preventDefault();
    close();
  });
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close();
  });
}

export function createAddWorkspaces(deps: AddDeps) {
  const { doc, state, native, hooks } = deps;
  const defaultOrigin = originOf(deps.defaultBase) ?? deps.defaultBase;
  const getBaseUrl = () => deps.defaultBase;
  let lastFocusTrigger: Element | null = null;

  const addDialog = byId<HTMLDialogElement>(doc, 'add-workspace-dialog');
  const addInput = byId<HTMLInputElement>(doc, 'input-link-code');
  const addLine = byId(doc, 'link-code-error');
  const addButton = byId<HTMLButtonElement>(doc, 'btn-dialog-add');
  const firstInput = byId<HTMLInputElement>(doc, 'input-first-link');
  const firstLine = byId(doc, 'first-link-result');
  const findDialog = byId<HTMLDialogElement>(doc, 'find-chats-dialog');
  const findInput = byId<HTMLInputElement>(doc, 'input-find-id');
  const findAll = byId<HTMLButtonElement>(doc, 'btn-find-all');

  let addChecker: LinkChecker;
  let firstChecker: LinkChecker;
  let find: FindChats;

  const remember = () => {
    lastFocusTrigger = doc.activeElement;
  };
  const giveFocusBack = () => {
    const el = lastFocusTrigger as HTMLElement | null;
    lastFocusTrigger = null;
    if (el && typeof el.focus === 'function') el.focus();
  };

  function appendAndTrust(record: PageWorkspace): void {
    if (!state.workspaces.some((w) => w && w.id === record.id)) state.workspaces.push(record);
    hooks.trustOrigins();
  }

  // As every switch does, the chat shown leaves the frame the moment the
  // switch starts, before anything names the new workspace as active.
  async function activate(record: PageWorkspace): Promise<void> {
    hooks.leaveFrame();
    state.activeId = record.id;
    await native.switchWorkspace({ id: record.id });
    hooks.renderSidebar();
  }

  async function addFromLookup(result: LookupResult): Promise<PageWorkspace> {
    const link = result.link;
    if (result.status !== 'found' || !link) throw new Error('not found');
    const record = (await native.addWorkspace({
      linkCode: link.linkCode,
      name: link.name,
      logo: link.icon ?? null,
      primaryColor: ADDED_LINK_COLOR,
      baseUrl: link.baseUrl,
    })) as PageWorkspace | null;
    if (!record || !record.id) throw new Error('no workspace');
    appendAndTrust(record);
    await activate(record);
    hooks.announce(link.name + ' added');
    return record;
  }

  // A found link is saved on `origin`: the default base for find-my-chats,
  // the frame's service for a link the chat pointed to.
  async function addFoundLink(link: FoundChat, open: boolean, origin: string = defaultOrigin): Promise<PageWorkspace> {
    const saved = state.workspaces.find(
      (w) => w && w.linkCode === link.linkCode && (originOf(w.baseUrl) ?? defaultOrigin) === origin,
    );
    if (saved) {
      if (open) await hooks.switchWorkspace(saved.id);
      return saved;
    }
    const record = (await native.addWorkspace({
      linkCode: link.linkCode,
      name: link.name,
      logo: null,
      primaryColor: ADDED_LINK_COLOR,
      baseUrl: origin,
    })) as PageWorkspace | null;
    if (!record || !record.id) throw new Error('no workspace');
    appendAndTrust(record);
    if (open) await activate(record);
    else hooks.syncFrameShell();
    return record;
  }

  function openAddDialog(code?: string | null): void {
    remember();
    addChecker.reset();
    if (!addDialog.open) addDialog.showModal();
    if (code) {
      addInput.value = code;
      addInput.dispatchEvent(new (doc.defaultView as Window & typeof globalThis).Event('input'));
    }
    addInput.focus();
  }

  function closeAddDialog(): void {
    if (addDialog.open) addDialog.close();
    addChecker.reset();
    giveFocusBack();
  }

  async function submitWith(
    checker: LinkChecker,
    input: HTMLInputElement,
    line: HTMLElement,
    done: () => void,
  ): Promise<void> {
    const result = await checker.submit();
    if (result.status !== 'found') {
      input.focus();
      return;
    }
    try {
      await addFromLookup(result);
      done();
    } catch {
      line.removeAttribute('data-tone');
      line.textContent = 'Could not save the workspace. Try again.';
    }
  }

  function handleAddWorkspace(e?: Event): Promise<void> {
    e?.preventDefault();
    return submitWith(addChecker, addInput, addLine, closeAddDialog);
  }

  function handleFirstRun(e?: Event): Promise<void> {
    e?.preventDefault();
    return submitWith(firstChecker, firstInput, firstLine, () => firstChecker.reset());
  }

  function setupAddForms(): void {
    firstChecker = createLinkChecker({
      input: firstInput,
      output: firstLine,
      getBaseUrl,
      io: deps.io,
      timers: deps.timers,
    });
    addChecker = createLinkChecker({
      input: addInput,
      output: addLine,
      getBaseUrl,
      io: deps.io,
      timers: deps.timers,
      onChange: (result) => {
        addButton.disabled = !result || result.status !== 'found';
      },
    });
    byId(doc, 'first-link-prefix').textContent = hostOf(defaultOrigin) + '/in/';
    byId(doc, 'first-run-form').addEventListener('submit', (e) => void handleFirstRun(e));
    byId(doc, 'add-workspace-form').addEventListener('submit', (e) => void handleAddWorkspace(e));
    byId(doc, 'btn-dialog-cancel').addEventListener('click', closeAddDialog);
    wireDismiss(addDialog, closeAddDialog);
  }

  function openFindDialog(): void {
    if (findDialog.open) return;
    remember();
    find.reset();
    findDialog.showModal();
    findInput.focus();
  }

  function closeFindDialog(): void {
    if (findDialog.open) findDialog.close();
    giveFocusBack();
  }

  async function pickFound(link: FoundChat): Promise<void> {
    try {
      await addFoundLink(link, true);
      closeFindDialog();
      hooks.announce(link.name + ' opened');
    } catch {
      hooks.setStatus('Could not add ' + link.name, 'down');
    }
  }

  async function addAllFound(): Promise<void> {
    const result = find.last();
    if (!result || result.status !== 'found') return;
    try {
      for (const link of result.links) await addFoundLink(link, false);
      await addFoundLink(result.links[0], true);
      closeFindDialog();
      hooks.announce(result.links.length + ' links added');
    } catch {
      hooks.setStatus('Could not add every link', 'down');
    }
  }

  function setupFindChats(): void {
    find = createFindChats({
      form: byId<HTMLFormElement>(doc, 'find-chats-form'),
      input: findInput,
      output: byId(doc, 'find-result'),
      list: byId(doc, 'find-list'),
      getBaseUrl: () => defaultOrigin,
      getKnownCodes: () => state.workspaces.map((w) => w.linkCode),
      onPick: (link) => void pickFound(link),
      onResult: (result) => {
        findAll.hidden = !(result && result.status === 'found' && result.links.length > 1);
      },
      io: deps.io,
    });
    findAll.addEventListener('click', () => void addAllFound());
    byId(doc, 'btn-find-cancel').addEventListener('click', closeFindDialog);
    wireDismiss(findDialog, closeFindDialog);
  }

  return {
    setupAddForms,
    setupFindChats,
    openAddDialog,
    closeAddDialog,
    openFindDialog,
    closeFindDialog,
    handleAddWorkspace,
    handleFirstRun,
    addFromLookup,
    addFoundLink,
    addAllFound,
  };
}

export type AddWorkspaces = ReturnType<typeof createAddWorkspaces>;
