// The mini-window page: the active workspace's chat in the service's compact
// layout, under a small bar with the workspace's badge and name.
import { loginSuccessArgs, unreadCount, type LoginSuccessArgs } from '../murvel-app-shared/bridge-args';
import { createUnreadWriter } from '../murvel-app-shared/unread-writer';
import { BRIDGE_METHODS } from '../murvel-app-shared/bridge-types';
import { getAppName, URL_PATHS } from '../murvel-app-shared/constants';
import { ENV } from '../murvel-app-shared/env';
import { displayName, isObject, type PageWorkspace as ShellWorkspace } from '../murvel-app-shared/shell-ui';
import { createFramePage, createSignInSaver, createStateView, ignore, wsBase, type PageDeps, type PageSession, type StateRow } from './frame-page';

export const WIDGET_VIEW_PARAM = 'view';
export const WIDGET_VIEW_VALUE = 'widget';

// The embedded chat in its compact layout; no conversation is named.
export function buildWidgetUrl(base: string, linkCode: string, themeMode: string, signature: string | null): string {
  const url = new URL(base + URL_PATHS.appEmbedChat(linkCode));
  url.searchParams.set('theme', themeMode);
  url.searchParams.set('app', '1');
  url.searchParams.set(WIDGET_VIEW_PARAM, WIDGET_VIEW_VALUE);
  if (signature) url.searchParams.set('_app_sig', signature);
  return url.toString();
}

type Vars = { name: string };
export const WIDGET_STATES = {
  opening: () => ({ spinner: true, title: '', text: 'Opening…', retry: false, openFull: false }),
  noWorkspace: () => ({
    spinner: false,
    title: 'No workspace yet',
    text: 'Add a chat link in the full app, then open the mini window again.',
    retry: false,
    openFull: true,
  }),
  checking: ({ name }: Vars) => ({ spinner: true, title: '', text: `Opening ${name}…`, retry: false, openFull: false }),
  unreachable: ({ name }: Vars) => ({
    spinner: false,
    title: `Can't reach ${name}`,
    text: "You're offline or the link is down.",
    retry: true,
    openFull: true,
  }),
} satisfies Record<string, (vars: Vars) => StateRow>;

export type WidgetState = keyof typeof WIDGET_STATES;

export type WidgetWorkspace = PageSession & ShellWorkspace;

export interface WidgetNative {
  getWorkspaces(): Promise<unknown>;
  updateUnread(args: { count: number; appName: string; id: string }): Promise<unknown>;
  loginSuccess(args: LoginSuccessArgs & { id: string }): Promise<unknown>;
  onLogout(args: { id: string }): Promise<unknown>;
  widgetOpenFull(): Promise<unknown>;
  widgetMinimize(): Promise<unknown>;
  widgetHide(): Promise<unknown>;
  toggleWidget(): Promise<unknown>;
  vornStartCall(args: Record<string, unknown>): Promise<unknown>;
  vornEndCall(): Promise<unknown>;
  // Runs `fn` on every "shell://active-workspace".
  listenActiveWorkspace(fn: () => void): Promise<unknown>;
}

export type WidgetDeps = PageDeps<WidgetNative> & {
  paintBadge(el: HTMLElement, ws: WidgetWorkspace, colour: boolean): void;
  addDocumentListener(type: 'keydown', fn: (event: KeyboardEvent) => void): void;
};

// The shown workspace: the active one, else the first, else none.
export function pickShown(answer: unknown): WidgetWorkspace | null {
  if (!isObject(answer) || !Array.isArray(answer.workspaces)) return null;
  const list = answer.workspaces.filter(isObject) as unknown as WidgetWorkspace[];
  return list.find((w) => w.id === answer.activeId) ?? list[0] ?? null;
}

export function isWidgetKey(event: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  return (event.key === 'l' || event.key === 'L') && event.shiftKey && (event.ctrlKey || event.metaKey);
}

export function startWidgetPage(deps: WidgetDeps) {
  const doc = deps.document;
  const { native } = deps;
  const page = createFramePage({ ...deps, prefix: 'widget', initPayload: {} });
  const { el } = page;
  const tile = el('widget-tile');
  const barName = el('widget-name');
  const appName = getAppName(ENV.APP_ENV);
  let ws: WidgetWorkspace | null = null;
  const view = createStateView(page, WIDGET_STATES, () => (ws ? displayName(ws) : 'this workspace'), 'checking');
  const show = view.show;

  async function load(): Promise<void> {
    const current = page.beginLoad();
    let answer: unknown = null;
    try {
      answer = await native.getWorkspaces();
    } catch {
      answer = null;
    }
    if (!current()) return;
    ws = pickShown(answer);
    if (!ws) {
      barName.textContent = appName;
      tile.hidden = true;
      return show('noWorkspace');
    }
    const base = wsBase(ws);
    page.origins.add(base);
    tile.hidden = false;
    try {
      deps.paintBadge(tile, ws, true);
    } catch {
      // The badge stays as it was; the name still shows the workspace.
    }
    barName.textContent = displayName(ws);
    doc.title = `${displayName(ws)} — Tarnivelle mini`;
    show('checking');
    const reachable = await page.linkAnswers(base, ws.linkCode);
    if (!current()) return;
    if (!reachable) return show('unreachable');
    const sig = await page.signature(ws.linkCode);
    if (!current()) return;
    page.setFrameAddress(buildWidgetUrl(base, ws.linkCode, page.themeMode, sig), ws);
  }

  const click = (id: string, fn: () => void) => el(id).addEventListener('click', fn);
  click('btn-widget-full', () => ignore(native.widgetOpenFull()));
  click('btn-widget-open', () => ignore(native.widgetOpenFull()));
  click('btn-widget-min', () => ignore(native.widgetMinimize()));
  click('btn-widget-close', () => ignore(native.widgetHide()));
  deps.addDocumentListener('keydown', (event) => {
    if (!isWidgetKey(event)) return;
    event.preventDefault();
    ignore(native.toggleWidget());
  });
  try {
    ignore(native.listenActiveWorkspace(() => void load()));
  } catch {
    // Without the event the page loads at start and on Try again only.
  }
  const unread = createUnreadWriter({
    write: (id, count) => native.updateUnread({ count, appName, id }),
    setTimeout: deps.setTimeout,
    clearTimeout: deps.clearTimeout,
  });
  // Every message is admitted only from the origin of the workspace the
  // frame was given (the frame page's rule), and what it leads to names that
  // workspace: the active one may have changed since.
  const shownId = () => page.frameWorkspace?.id ?? null;
  const saveSignIn = createSignInSaver((signIn) => native.loginSuccess(signIn));
  page.start(
    {
      [BRIDGE_METHODS.ON_UNREAD_CHANGE]: (payload) => {
        const id = shownId();
        if (id) unread.report(id, unreadCount(payload));
      },
      [BRIDGE_METHODS.ON_LOGIN_SUCCESS]: (payload) => {
        const shown = page.frameWorkspace;
        const args = loginSuccessArgs(payload, true);
        if (args && shown?.id && args.linkCode === shown.linkCode) saveSignIn({ ...args, id: shown.id });
      },
      [BRIDGE_METHODS.ON_LOGOUT]: () => {
        const id = shownId();
        if (id) ignore(native.onLogout({ id }));
      },
      [BRIDGE_METHODS.OPEN_WORKSPACE_DRAWER]: () => ignore(native.widgetOpenFull()),
      [BRIDGE_METHODS.VORN_START_CALL]: (payload) => ignore(native.vornStartCall(isObject(payload) ? payload : {})),
      [BRIDGE_METHODS.VORN_END_CALL]: () => ignore(native.vornEndCall()),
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
