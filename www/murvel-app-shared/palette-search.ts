// The quick switcher's search over the chat frame: reading its untrusted
// answer, highlighting matches, and the shortcuts the frame hands back.
import { clip, isObject } from './shell-ui';

export const MAX_ROWS = 6;
export const MAX_ACTIONS = 3;
export const ID_RE = /^[A-Za-z0-9_-]{1,64}$/;
export const ACTION_ID_RE = /^[a-z]+:[A-Za-z0-9_-]{1,64}$/;
export const CANNED_REPLIES_ACTION = 'canned-replies';

export const DESKTOP_SHELL_SHORTCUTS: readonly string[] = Object.freeze([
  'mod+k', 'mod+,', 'mod+shift+a', 'mod+shift+l',
  ...Array.from({ length: 9 }, (_, i) => `mod+${i + 1}`),
]);

export interface SearchRow {
  kind: 'conversation' | 'message';
  conversationId: string;
  messageId: string | null;
  parentMessageId: string | null;
  name: string;
  snippet: string;
  type: string;
  linkName: string;
}

export interface SearchAction {
  id: string;
  label: string;
  kbd: string;
}

export interface HighlightPart {
  text: string;
  mark: boolean;
}

export type ShellShortcut =
  | { action: 'palette' | 'linkSettings' | 'add' | 'widget' }
  | { action: 'workspace'; index: number };

// A single-line text of at most `max` code points, "…" at the end when cut;
// anything but a string gives "".
export function str(value: unknown, max: number): string {
  return clip(value, max);
}

const validId = (v: unknown): v is string => typeof v === 'string' && ID_RE.test(v);

// The answer to the request `requestId`: at most six rows and three
// actions, each bounded and cleaned. A chat that searches several links names
// each row's link in the row (`linkName`); a row without one takes the
// answer's, and a row the chat marks as not in the user's list (`inList`
// false) names none.
export function parseSearchResults(
  payload: unknown,
  requestId: unknown,
): { conversations: SearchRow[]; actions: SearchAction[] } | null {
  if (!isObject(payload) || payload.requestId !== requestId) return null;
  const linkName = str(payload.linkName, 40);
  const conversations: SearchRow[] = [];
  for (const item of Array.isArray(payload.items) ? payload.items : []) {
    if (conversations.length >= MAX_ROWS) break;
    if (!isObject(item) || !validId(item.conversationId)) continue;
    const kind = item.kind === 'message' ? 'message' : 'conversation';
    if (kind === 'message' && !validId(item.messageId)) continue;
    conversations.push({
      kind,
      conversationId: item.conversationId,
      messageId: kind === 'message' ? (item.messageId as string) : null,
      parentMessageId: kind === 'message' && validId(item.parentMessageId) ? item.parentMessageId : null,
      name: str(item.name, 60) || 'Conversation',
      snippet: str(item.snippet, 90),
      type: str(typeof item.type === 'string' ? item.type.toLowerCase() : item.type, 20),
      linkName: item.inList === false ? '' : str(item.linkName, 40) || linkName,
    });
  }
  const actions: SearchAction[] = [];
  for (const action of Array.isArray(payload.actions) ? payload.actions : []) {
    if (actions.length >= MAX_ACTIONS) break;
    if (!isObject(action) || typeof action.id !== 'string' || !ACTION_ID_RE.test(action.id)) continue;
    actions.push({ id: action.id, label: str(action.label, 70), kbd: str(action.kbd, 6) });
  }
  return { conversations, actions };
}

// Lower-casing one code point can change its length ("İ" gives two code
// units), so matches are searched in the lower-cased text and mapped back to
// whole code points of the original: the parts joined give the text exactly.
export function highlightParts(text: unknown, query: unknown): HighlightPart[] {
  const source = typeof text === 'string' ? text : '';
  const q = typeof query === 'string' ? query.trim() : '';
  if (!q) return [{ text: source, mark: false }];
  const needle = Array.from(q, (c) => c.toLowerCase()).join('');

  // For every code unit of the lower-cased text, the original code point it
  // came from: [start, end) in `source`.
  let lowered = '';
  const startOf: number[] = [];
  const endOf: number[] = [];
  for (let i = 0; i < source.length; ) {
    const cp = String.fromCodePoint(source.codePointAt(i) as number);
    const low = cp.toLowerCase();
    for (let k = 0; k < low.length; k++) {
      startOf.push(i);
      endOf.push(i + cp.length);
    }
    lowered += low;
    i += cp.length;
  }

  const parts: HighlightPart[] = [];
  let done = 0;   // end in `source` of what the parts already hold
  let from = 0;   // where the next search in `lowered` starts
  for (;;) {
    const at = lowered.indexOf(needle, from);
    if (at < 0) break;
    const start = startOf[at];
    const end = endOf[at + needle.length - 1];
    if (start < done) {
      // The match begins inside a code point already marked.
      from = at + 1;
      continue;
    }
    if (start > done) parts.push({ text: source.slice(done, start), mark: false });
    parts.push({ text: source.slice(start, end), mark: true });
    done = end;
    from = at + needle.length;
  }
  if (done < source.length) parts.push({ text: source.slice(done), mark: false });
  return parts;
}

const SHORTCUT_ACTIONS: Readonly<Record<string, 'palette' | 'linkSettings' | 'add' | 'widget'>> = {
  'mod+k': 'palette',
  'mod+,': 'linkSettings',
  'mod+shift+a': 'add',
  'mod+shift+l': 'widget',
};

export function parseShellShortcut(payload: unknown): ShellShortcut | null {
  if (!isObject(payload) || typeof payload.combo !== 'string') return null;
  const combo = payload.combo;
  if (!DESKTOP_SHELL_SHORTCUTS.includes(combo)) return null;
  const digit = /^mod\+([1-9])$/.exec(combo);
  if (digit) return { action: 'workspace', index: Number(digit[1]) - 1 };
  return { action: SHORTCUT_ACTIONS[combo] };
}
