// The pop-out page: one conversation of one saved workspace in the chat
// frame, signed in with that workspace's session.
import { loginSuccessArgs, type LoginSuccessArgs } from '../murvel-app-shared/bridge-args';
import { BRIDGE_METHODS } from '../murvel-app-shared/bridge-types';
import { buildPopoutUrl, isOwnLogin, parsePopoutRequest, planPopOut, popOutOnWorkspace, type PopOutOpen } from '../murvel-app-shared/popout';
import { createRateLimit, DESKTOP_POPOUTS } from '../murvel-app-shared/rate-limit';
import { displayName, isObject, type PageWorkspace as ShellWorkspace } from '../murvel-app-shared/shell-ui';
import { createFramePage, createSignInSaver, createStateView, ignore, wsBase, type PageDeps, type PageSession, type StateRow } from './frame-page';

export const SIGNOUT_WAIT_MS = 6_000;

type Vars = { name: string };
export const POPOUT_STATES = {
  opening: () => ({ spinner: true, title: '', text: 'Opening…', retry: false }),
  cannotOpen: () => ({ spinner: false, title: "This window can't open", text: 'Open the conversation again from Tarnivelle.', retry: false }),
  notFound: () => ({
    spinner: false,
    title: 'Workspace not found',
    text: 'This chat link is no longer in Tarnivelle. Add it in the main window, then open the conversation again.',
    retry: false,
  }),
  signInFirst: ({ name }: Vars) => ({
    spinner: false,
    title: 'Sign in first',
    text: `Sign in to ${name} in the main window, then open the conversation again.`,
    retry: false,
  }),
  checking: ({ name }: Vars) => ({ spinner: true, title: '', text: `Opening ${name}…`, retry: false }),
  unreachable: ({ name }: Vars) => ({ spinner: false, title: `Can't reach ${name}`, text: "You're offline or the link is down.", retry: true }),
  signingOut: () => ({ spinner: true, title: 'Signing you out', text: 'Finishing in the main window…', retry: false }),
  signOutPending: () => ({
    spinner: false,
    title: 'Sign out from the main window',
    text: 'You are not signed out yet. Sign out from the main window and this window will close.',
    retry: false,
  }),
} satisfies Record<string, (vars: Vars) => StateRow>;

export type PopoutState = keyof typeof POPOUT_STATES;

export type PopoutWorkspace = PageSession & ShellWorkspace;

export interface PopoutNative {
  getWorkspaceSession(args: { id?: string }): Promise<unknown>;
  loginSuccess(args: LoginSuccessArgs & { id: string }): Promise<unknown>;
  popoutRequestSignout(args: { workspaceId: string }): Promise<unknown>;
  openPopoutWindow(args: PopOutOpen): Promise<unknown>;
}

// `now`: the clock the page paces its chat's pop-outs by.
export type PopoutDeps = PageDeps<PopoutNative> & { search: string; now?(): number };

export function startPopoutPage(deps: PopoutDeps) {
  const doc = deps.document;
  const { native } = deps;
  const page = createFramePage({ ...deps, prefix: 'popout', initPayload: { popOutWindow: true } });
  const req = parsePopoutRequest(deps.search);
  let ws: PopoutWorkspace | null = null;
  const view = createStateView(page, POPOUT_STATES, () => (ws ? displayName(ws) : 'this workspace'), 'checking');
  const show = view.show;

  async function load(): Promise<void> {
    const current = page.beginLoad();
    if (!req) return show('cannotOpen');
    let record: unknown = null;
    try {
      record = await native.getWorkspaceSession(req.workspaceId ? { id: req.workspaceId } : {});
    } catch {
      record = null;
    }
    if (!current()) return;
    if (!isObject(record) || record.linkCode !== req.linkCode || (req.workspaceId && record.id !== req.workspaceId)) {
      ws = null;
      return show('notFound');
    }
    ws = record as unknown as PopoutWorkspace;
    const base = wsBase(ws);
    page.origins.add(base);
    doc.title = `${displayName(ws)} — Tarnivelle`;
    if (!ws.accessToken) return show('signInFirst');
    show('checking');
    const reachable = await page.linkAnswers(base, req.linkCode);
    if (!current()) return;
    if (!reachable) return show('unreachable');
    const sig = await page.signature(req.linkCode);
    if (!current()) return;
    page.setFrameAddress(buildPopoutUrl(base, req, page.themeMode, sig), ws);
  }

  function requestSignOut(): void {
    page.blankFrame();
    show('signingOut');
    // The workspace this window was opened for, as its address names it; the
    // native side holds it to the window's own.
    if (req?.workspaceId) ignore(native.popoutRequestSignout({ workspaceId: req.workspaceId }));
    deps.setTimeout(() => show('signOutPending'), SIGNOUT_WAIT_MS);
  }

  const saveSignIn = createSignInSaver((signIn) => native.loginSuccess(signIn));
  // The chat's pop-outs go at the desktop's pace, as in the main window.
  const mayPopOut = createRateLimit(DESKTOP_POPOUTS, deps.now ?? (() => Date.now()));

  page.start(
    {
      // Admitted only from the shown workspace's origin (the frame page's
      // rule), and saved on that workspace by its id.
      [BRIDGE_METHODS.ON_LOGIN_SUCCESS]: (payload) => {
        const shown = page.frameWorkspace;
        if (!req || !shown?.id || !isOwnLogin(payload, req)) return;
        const args = loginSuccessArgs(payload, true);
        if (args) saveSignIn({ ...args, id: shown.id });
      },
      [BRIDGE_METHODS.ON_LOGOUT]: () => requestSignOut(),
      [BRIDGE_METHODS.OPEN_WINDOW]: (payload) => {
        const plan = planPopOut(payload, { hosts: [], origins: page.origins });
        if (!plan) return;
        // Only a conversation of this window's own workspace opens, on it.
        const url = isObject(payload) ? payload.url : null;
        const open = popOutOnWorkspace(plan, url, page.frameWorkspace, page.frameOrigin(), []);
        if (open && mayPopOut()) ignore(native.openPopoutWindow(open));
      },
    },
    view,
    load,
  );

  return {
    load,
    get state() {
      return view.state;
    },
    get workspace() {
      return ws;
    },
    page,
  };
}
