// The main page's adding and removal: the first-run form, the add and find
// dialogs, and removing, clearing and moving workspaces.
import { createAddWorkspaces } from './add-workspaces';
import type { MainPage } from './page-context';
import { createRemoval, type DialogLike } from './removal';
import type { StartupSteps } from './shell';
import { trustOrigins } from './start-bridge';

export type AddingSteps = Pick<StartupSteps, 'setupAddForms' | 'setupFindChats'>;

export function wireAddingAndRemoval(page: MainPage): AddingSteps {
  const { env, state, commands, parts: p, setStatus, announce, byId } = page;

  const addPage = createAddWorkspaces({
    doc: env.document,
    state,
    native: { addWorkspace: (a) => commands.addWorkspace(a), switchWorkspace: (a) => commands.switchWorkspace(a) },
    defaultBase: page.defaultBase,
    io: page.http,
    timers: page.timers,
    hooks: {
      trustOrigins: () => trustOrigins(page.origins, state, page.defaultBase),
      renderSidebar: () => p.loader.renderSidebar(),
      leaveFrame: () => void p.bridge?.frameNotReady(),
      switchWorkspace: async (id) => void (await p.loader.switchWorkspace(id)),
      syncFrameShell: () => p.bridge?.syncFrameShell(),
      announce,
      setStatus,
    },
  });
  p.addPage = addPage;

  p.removal = createRemoval({
    state,
    native: {
      removeWorkspace: (a) => commands.removeWorkspace(a),
      clearAppData: () => commands.clearAppData(),
      reorderWorkspaces: (a) => commands.reorderWorkspaces(a),
    },
    dialogs: {
      remove: byId('remove-link-dialog') as (HTMLDialogElement & DialogLike) | null,
      removeName: byId('remove-link-name'),
      clear: byId('clear-data-dialog') as (HTMLDialogElement & DialogLike) | null,
      clearCount: byId('clear-count'),
    },
    storage: { clear: () => env.clearStorage() },
    fetch: (url, init) => env.fetch(url, init as RequestInit),
    frameBase: (ws) => p.sessions.wsBase(ws),
    hooks: {
      switchWorkspace: (id) => p.loader.switchWorkspace(id, { recovery: true }),
      renderSidebar: () => p.loader.renderSidebar(),
      syncFrameShell: () => p.bridge?.syncFrameShell(),
      setFrameBlank: () => page.setFrameSrc('about:blank'),
      // The chat on screen goes for its removal: the loading view comes
      // after its delay unless the next chat (or view) comes first.
      workspaceLeaving: (id) => {
        if (id === state.activeId) p.loader?.chatLeaving();
        return p.bridge?.workspaceLeaving(id) ?? (() => {});
      },
      focusFirstRun: () => byId('input-first-link')?.focus(),
      flushCalendarSync: () => p.nav.flushCalendarSync(),
      announce,
      setStatus,
    },
  });

  return {
    setupAddForms: () => addPage.setupAddForms(),
    setupFindChats: () => addPage.setupFindChats(),
  };
}
