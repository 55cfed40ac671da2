// The main page's summaries of all workspaces (status bar, title, launcher
// badge and native title, the tray's unread entry), the desktop-notification
// switch, do-not-disturb, recording, and the user's status between the tray,
// the status dialog and the chat.
import { sanitizeStatusRequest } from '../../murvel-app-shared/native-surfaces';
import { badgeTotal, displayName, planNotification, summarizeUnread } from '../../murvel-app-shared/shell-ui';
import type { StorageLike } from '../../murvel-app-shared/bridge-router';
import { SHELL_TO_FRAME_METHODS } from '../../murvel-app-shared/bridge-types';
import { createLineBudget, createRateLimit, DESKTOP_NOTIFICATIONS } from '../../murvel-app-shared/rate-limit';
import type { PageState, PageWorkspace, StatusState } from './page-sessions';

export const NOTIFY_STORAGE_KEY = 'murvel-shell-notify';
export const DND_LABEL_MAX = 40;
// While the keychain has not taken a sign-in: the reason the native side
// gives ("absent": no keychain answers on this computer, "not-answering",
// "locked", "refused": asked again, "given-up": refused too often). Said
// for as long as it holds, each time it holds again, and never once the
// keychain has it.
export const SESSION_NOT_KEPT_TEXT = 'No keychain on this computer: sign-ins will not be kept after a restart';
export const KEYCHAIN_SILENT_TEXT = 'The keychain is not answering: sign-ins may not be kept after a restart';
export const KEYCHAIN_LOCKED_TEXT = 'The keychain is locked: sign-ins may not be kept after a restart';
export const KEYCHAIN_REFUSED_TEXT = 'The keychain refused a sign-in: asking it again';
export const KEYCHAIN_GAVE_UP_TEXT = 'The keychain refused a sign-in: it will not be kept after a restart';
// While the keychain still holds a session the user signed out of (it is
// never used again, and removed when the keychain answers).
export const SIGN_OUT_OWED_TEXT = 'Signed out · the keychain still holds the old sign-in until it answers';
export const SIGN_OUT_REFUSED_TEXT = 'Signed out · the keychain refused to remove the old sign-in: asking it again';
// While the list the page last read says the keychain has not handed over
// the saved sign-ins: they load when it does.
export const KEYCHAIN_NOT_ANSWERING_TEXT = 'The keychain is not answering: saved sign-ins will load when it does';
export const KEYCHAIN_NOT_THERE_TEXT = 'No keychain answers: saved sign-ins will load when one does';
export const KEYCHAIN_LOCKED_READS_TEXT = 'The keychain is locked: saved sign-ins will load when it is unlocked';
// Sign-ins of the last run that the keychain never got: told once each,
// held in the status bar for a while.
export const SESSION_NOT_KEPT_MS = 10000;
export function notKeptText(names: string[]): string {
  const shown = names.length <= 2 ? names.join(' and ') : `${names.slice(0, 2).join(', ')} and ${names.length - 2} more`;
  return `Not kept after the last quit: sign in again to ${shown}`;
}
export const OPEN_A_WORKSPACE_TEXT = 'Open a workspace to set your status';
// A notice (what became of something the user did, or what went wrong)
// stays up this long through routine updates that bring nothing new.
export const NOTICE_HOLD_MS = 5000;

// What the native side says of the keychain: why saved sign-ins are still
// missing, why a sign-in is not in it yet, why a signed-out session still
// is, each a reason or null, and the sign-ins of the last run it never got.
export interface KeychainNews {
  reads: string | null;
  signIns: string | null;
  signOuts: string | null;
  notKept: string[];
}

function reasonIn(value: unknown): string | null {
  return typeof value === 'string' && value ? value : null;
}

// From the event's payload or a list reply's "keychain"; a list without it
// says only whether the keychain answered (no flag: it did).
export function keychainNewsIn(answer: unknown): KeychainNews {
  const o = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  const k = typeof o.keychain === 'object' && o.keychain !== null ? (o.keychain as Record<string, unknown>) : o;
  const notKept = Array.isArray(k.notKept) ? k.notKept.filter((n): n is string => typeof n === 'string') : [];
  const reads = reasonIn(k.reads) ?? (o.keychainAnswering === false ? 'not-answering' : null);
  return { reads, signIns: reasonIn(k.signIns), signOuts: reasonIn(k.signOuts), notKept };
}

// The status line the keychain calls for, if any: a sign-in not kept
// first, then saved sign-ins still missing, then a signed-out session
// still held.
export function keychainLine(news: KeychainNews): string | null {
  switch (news.signIns) {
    case null:
      break;
    case 'absent':
      return SESSION_NOT_KEPT_TEXT;
    case 'locked':
      return KEYCHAIN_LOCKED_TEXT;
    case 'refused':
      return KEYCHAIN_REFUSED_TEXT;
    case 'given-up':
      return KEYCHAIN_GAVE_UP_TEXT;
    default:
      return KEYCHAIN_SILENT_TEXT;
  }
  switch (news.reads) {
    case null:
      break;
    case 'absent':
      return KEYCHAIN_NOT_THERE_TEXT;
    case 'locked':
      return KEYCHAIN_LOCKED_READS_TEXT;
    default:
      return KEYCHAIN_NOT_ANSWERING_TEXT;
  }
  if (news.signOuts === null) return null;
  return news.signOuts === 'refused' || news.signOuts === 'given-up' ? SIGN_OUT_REFUSED_TEXT : SIGN_OUT_OWED_TEXT;
}

export interface StatusInputs {
  online: boolean;
  active: PageWorkspace | null;
  listEmpty: boolean;
  frameReady: boolean;
  // The error view shows for the active workspace: its chat cannot be reached.
  unreachable: boolean;
  onAccount: boolean;
  recording: boolean;
  keychainSilent: boolean;
  // What the keychain calls for (keychainLine), which says more than
  // keychainSilent alone.
  keychain?: string | null;
  name: string;
  total: number;
}

// The status bar's text and its dot.
type Line = { text: string; state: StatusState };

// The status bar's text and dot, by the first rule that applies.
export function statusLine(i: StatusInputs): Line {
  if (i.recording) return { text: `Recording · ${i.active ? i.name : 'Vorn call'}`, state: 'busy' };
  const unread = i.total > 0 ? ` · ${i.total} unread across workspaces` : '';
  if (!i.online) return { text: `Offline · reconnects automatically${unread}`, state: 'down' };
  if (i.keychain) return { text: i.keychain, state: 'down' };
  if (i.keychainSilent) return { text: KEYCHAIN_NOT_ANSWERING_TEXT, state: 'down' };
  if (!i.active) return i.listEmpty ? { text: 'Ready · no workspaces yet', state: 'idle' } : { text: 'Ready', state: 'idle' };
  if (i.unreachable) return { text: `Unreachable · ${i.name}`, state: 'down' };
  if (!i.frameReady) return { text: `Connecting · ${i.name}`, state: 'busy' };
  if (i.onAccount) return { text: `Your account · ${i.name}`, state: 'ok' };
  return { text: `Connected · ${i.name}${unread}`, state: 'ok' };
}

// The do-not-disturb line, or null when it hides.
export function dndLine(label: string | null, notifyOn: boolean): string | null {
  if (label) return `Do not disturb · ${label}`;
  return notifyOn ? null : 'Notifications off';
}

export function titleText(appName: string, name: string | null, recording: boolean): string {
  return appName + (name !== null ? ` — ${name}` : '') + (recording ? ' · Recording' : '');
}

// The tray's do-not-disturb label: a string payload label, trimmed and cut
// to 40 characters; anything else, or nothing left, is none.
export function dndLabelOf(payload: unknown): string | null {
  const raw = typeof payload === 'object' && payload !== null ? (payload as { label?: unknown }).label : undefined;
  if (typeof raw !== 'string') return null;
  const label = Array.from(raw.trim()).slice(0, DND_LABEL_MAX).join('');
  return label || null;
}

export function readNotifyOn(storage: StorageLike | null): boolean {
  try {
    return storage?.getItem(NOTIFY_STORAGE_KEY) !== 'off';
  } catch {
    return true;
  }
}

export interface StatusView {
  setStatus(text: string, state: StatusState): void;
  setStatusQuiet(quiet: boolean): void;
  routineStatus(fn: () => void): void;
  setTitle(text: string): void;
  setDndLine(text: string | null): void;
}

export interface StatusNative {
  setBadge(args: { total: number; appName: string; recording: boolean }): Promise<unknown>;
  traySetSummary(args: { label: string | null; workspaceId: string | null }): Promise<unknown>;
  notify(args: { title: string; body: string }): Promise<unknown>;
}

export interface StatusDeps {
  state: PageState;
  view: StatusView;
  native: StatusNative;
  appName: string;
  storage: StorageLike | null;
  online(): boolean;
  hasFocus(): boolean;
  frameReady(): boolean;
  // Whether the error view shows: the bar then says what the view says.
  unreachable(): boolean;
  frameOnAccount(): boolean;
  // The origin of a workspace's service.
  serviceOf(ws: PageWorkspace): string;
  postToFrame(method: string, payload: unknown): void;
  announce(text: string): void;
  syncFrameShell(): void;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  // A line for the session log (`dropped`: about requests dropped).
  log?(line: string, dropped?: boolean): void;
}

function ignore(call: () => Promise<unknown>): void {
  try {
    void call().catch(() => {});
  } catch {
    // Fire and forget: a failing command changes nothing on the page.
  }
}

// `send`, fire and forget, only with arguments other than the last ones.
function whenChanged<A>(send: (args: A) => Promise<unknown>): (args: A) => void {
  let last: string | null = null;
  return (args) => {
    const key = JSON.stringify(args);
    if (key === last) return;
    last = key;
    ignore(() => send(args));
  };
}

export function createStatus(deps: StatusDeps) {
  const { state, view, native } = deps;
  let notifyOn = readNotifyOn(deps.storage);
  let dndLabel: string | null = null;
  let recording = false;
  let keychain: KeychainNews = { reads: null, signIns: null, signOuts: null, notKept: [] };
  // Whether saved sign-ins have been missing at some time this run: the
  // keychain may hand them over late.
  let keychainSilentSeen = false;
  // A text that routine updates leave in place until `until`, and only
  // while `lasts` holds for the routine line they would show.
  let held: { text: string; state: StatusState; until: number; lasts: (line: Line) => boolean } | null = null;
  const toldNotKept = new Set<string>();
  const keychainSilent = () => keychain.reads !== null;

  const activeWs = () => state.workspaces.find((w) => w.id === state.activeId) ?? null;
  // Notifications the chats ask for, held to the desktop's bound: past it a
  // request is dropped before it is read, with a few lines a second.
  const mayNotify = createRateLimit(DESKTOP_NOTIFICATIONS, deps.now);
  const tooMany = createLineBudget({ write: (line) => deps.log?.(line, true), now: deps.now, setTimeout: deps.setTimeout });

  // The launcher badge and the tray's unread entry hear of a change, not of
  // every routine update.
  const tellBadge = whenChanged((args: { total: number; appName: string; recording: boolean }) => native.setBadge(args));
  const tellTraySummary = whenChanged((args: { label: string | null; workspaceId: string | null }) => native.traySetSummary(args));

  function syncBadge(): void {
    tellBadge({ total: badgeTotal(state.workspaces), appName: deps.appName, recording });
  }

  // The routine line for the page as it is now.
  function currentLine(active = activeWs(), total = summarizeUnread(state.workspaces).total): Line {
    return statusLine({
      online: deps.online(),
      active,
      listEmpty: state.workspaces.length === 0,
      frameReady: deps.frameReady(),
      unreachable: deps.unreachable(),
      onAccount: deps.frameOnAccount(),
      recording,
      keychainSilent: keychainSilent(),
      keychain: keychainLine(keychain),
      name: active ? displayName(active) : '',
      total,
    });
  }
  const lineKey = (line: Line) => `${line.state} ${line.text}`;

  function refreshStatus(): void {
    view.routineStatus(() => {
      const active = activeWs();
      const { total, top } = summarizeUnread(state.workspaces);
      const name = active ? displayName(active) : '';
      const line = currentLine(active, total);
      if (held && (deps.now() >= held.until || !held.lasts(line))) held = null;
      view.setStatus(held ? held.text : line.text, held ? held.state : line.state);
      const dnd = dndLine(dndLabel, notifyOn);
      view.setDndLine(dnd);
      view.setTitle(titleText(deps.appName, active ? name : null, recording));
      view.setStatusQuiet(deps.online() && !recording && keychainLine(keychain) === null && dnd === null && !held);
      syncBadge();
      tellTraySummary({ label: top ? `${displayName(top)} · ${top.unreadCount} unread` : null, workspaceId: top ? top.id : null });
    });
  }

  // Shows `text` at once; routine updates bring the usual line back after
  // `ms`, or once `lasts` no longer holds.
  function hold(text: string, st: StatusState, ms: number, lasts: (line: Line) => boolean = () => true): void {
    held = { text, state: st, until: deps.now() + ms, lasts };
    view.setStatus(text, st);
    deps.setTimeout(() => refreshStatus(), ms);
  }

  // A notice of the page's own. Routine updates that would show the line
  // that was there when it came leave it up for `NOTICE_HOLD_MS`: the
  // page's own later work (a sync, a keychain answering, a count) must not
  // take it away before it can be read, while a change of the line itself
  // (another workspace, a chat there, offline) shows at once. Work in
  // progress ("busy") is not held: what follows it replaces it.
  function notice(text: string, st: StatusState): void {
    if (st === 'busy') {
      held = null;
      view.setStatus(text, st);
      return;
    }
    const at = lineKey(currentLine());
    hold(text, st, NOTICE_HOLD_MS, (line) => lineKey(line) === at);
  }

  function setNotificationsOn(on: boolean): void {
    notifyOn = on;
    try {
      deps.storage?.setItem(NOTIFY_STORAGE_KEY, on ? 'on' : 'off');
    } catch {
      // The switch still holds for this run.
    }
    deps.announce(on ? 'Notifications on' : 'Notifications off on this computer. Unread badges still update.');
    refreshStatus();
    deps.syncFrameShell();
  }

  // `from`: the workspace whose chat posted it. The chat may speak for the
  // user's other links on its own service, never for those of another.
  function showFrameNotification(payload: unknown, from: PageWorkspace): void {
    if (!notifyOn) return;
    const dropped = () =>
      tooMany(from.id, () => `notification from the chat dropped: more than ${DESKTOP_NOTIFICATIONS.burst} at once`);
    if (!mayNotify.ready()) return dropped();
    const service = deps.serviceOf(from);
    const plan = planNotification(payload, {
      workspaces: state.workspaces.filter((w) => deps.serviceOf(w) === service),
      activeId: state.activeId,
      dnd: dndLabel !== null,
      focused: deps.hasFocus(),
      from: from.id,
    });
    if (!plan) return;
    if (!mayNotify()) return dropped();
    ignore(() => native.notify({ title: plan.title, body: plan.body }));
  }

  function onDnd(payload: unknown): void {
    dndLabel = dndLabelOf(payload);
    refreshStatus();
  }

  // From every list the page reads and every change the native side tells:
  // the line says what the keychain does not hold yet for as long as that
  // lasts; the sign-ins of the last run it never got are told once each.
  function onKeychainNews(news: KeychainNews): void {
    const before = keychain;
    keychain = news;
    if (news.reads !== null) keychainSilentSeen = true;
    if ((before.reads === null) !== (news.reads === null)) {
      deps.log?.(news.reads === null ? 'status: the keychain answers again' : 'status: the keychain is not answering');
    }
    const line = keychainLine(news);
    if (line !== keychainLine(before)) deps.log?.(`status: keychain line: ${line ?? 'none'}`);
    const fresh = news.notKept.filter((name) => !toldNotKept.has(name));
    for (const name of fresh) toldNotKept.add(name);
    if (fresh.length > 0) {
      deps.log?.(`status: sign-ins not kept: ${fresh.length}`);
      hold(notKeptText(fresh), 'down', SESSION_NOT_KEPT_MS);
    } else if (keychainLine(before) !== line || before.reads !== news.reads) {
      refreshStatus();
    }
  }

  function setRecording(on: boolean): void {
    recording = on;
    refreshStatus();
  }

  function sendStatusToFrame(request: unknown): void {
    const clean = sanitizeStatusRequest(request);
    if (!clean) return;
    if (!deps.frameReady() || !activeWs()) {
      notice(OPEN_A_WORKSPACE_TEXT, 'down');
      return;
    }
    deps.postToFrame(SHELL_TO_FRAME_METHODS.SET_STATUS, clean);
  }

  // After any change of one workspace's shown data (unread, colour,
  // sign-in, level).
  function patchTile(): void {
    deps.syncFrameShell();
    refreshStatus();
  }

  return {
    refreshStatus,
    notice,
    syncBadge,
    patchTile,
    setNotificationsOn,
    notificationsOn: () => notifyOn,
    showFrameNotification,
    onDnd,
    // "shell://keychain-state": what the keychain holds changed.
    onKeychainState: (payload: unknown) => onKeychainNews(keychainNewsIn(payload)),
    // A list the native side read for the page: what it said of the keychain.
    keychainAnswers: (answer: unknown) => onKeychainNews(keychainNewsIn(answer)),
    keychainWasSilent: () => keychainSilentSeen,
    dndLabel: () => dndLabel,
    setRecording,
    recording: () => recording,
    sendStatusToFrame,
  };
}

export type StatusSummary = ReturnType<typeof createStatus>;

// The status dialog's parts.
export interface StatusDialogElements {
  dialog: { open: boolean; showModal(): void; close(): void };
  form: { addEventListener(type: 'submit', fn: (e: { preventDefault(): void }) => void): void };
  text: { value: string; focus(): void; addEventListener(type: 'input', fn: () => void): void };
  emoji: { value: string };
  save: { disabled: boolean };
  cancel: { addEventListener(type: 'click', fn: () => void): void };
}

export function setupStatusDialog(el: StatusDialogElements, send: (request: unknown) => void) {
  el.text.addEventListener('input', () => {
    el.save.disabled = el.text.value.trim() === '';
  });
  el.cancel.addEventListener('click', () => el.dialog.close());
  el.form.addEventListener('submit', (e) => {
    e.preventDefault();
    try {
      send({ state: 'custom', text: el.text.value, emoji: el.emoji.value });
    } finally {
      el.dialog.close();
    }
  });
  return function openStatusDialog(): void {
    if (el.dialog.open) return;
    el.text.value = '';
    el.emoji.value = '';
    el.save.disabled = true;
    try {
      el.dialog.showModal();
    } catch {
      return;
    }
    el.text.focus();
  };
}
