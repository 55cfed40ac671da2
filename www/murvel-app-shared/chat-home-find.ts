// Find my chats: the chat links that an e-mail address or handle belongs to,
// looked up on the service, and the wording of the answer. Every look-up
// resolves to a status; nothing throws.

import { safeLinkCode } from './chat-home';
import { originOf, readJson, request, type Description, type HttpIo } from './link-resolver';

export const FIND_MY_LINKS_PATH = '/api/v1/chat-users/find-my-links';
export const IDENTIFIER_MAX = 254;

export interface FoundChat {
  linkCode: string;
  name: string;
}

export type FindResult =
  | { status: 'invalid' }
  | { status: 'network' }
  | { status: 'none'; message: string }
  | { status: 'server-error'; message?: string }
  | { status: 'found'; links: FoundChat[] };

// The typed identifier: trimmed, at most 254 code points, no white space
// inside, one leading "@" removed; empty when unusable.
export function normalizeIdentifier(value: unknown): string {
  if (typeof value !== 'string') return '';
  const text = value.trim();
  if (!text || [...text].length > IDENTIFIER_MAX || /\s/.test(text)) return '';
  return text.startsWith('@') ? text.slice(1) : text;
}

const noneFor = (identifier: string) => ({ status: 'none' as const, message: 'No chats found for ' + identifier + '.' });

export async function findMyLinks(baseUrl: unknown, typed: unknown, io: HttpIo): Promise<FindResult> {
  const identifier = normalizeIdentifier(typed);
  if (!identifier) return { status: 'invalid' };
  const origin = originOf(baseUrl);
  if (!origin) return { status: 'network' };
  const response = await request(io, origin + FIND_MY_LINKS_PATH, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ identifier }),
  });
  if (!response) return { status: 'network' };
  const body = await readJson(response);
  if (response.status === 400 || response.status === 404) {
    const message = (body as { message?: unknown } | null)?.message;
    return typeof message === 'string' && message ? { status: 'none', message } : noneFor(identifier);
  }
  if (response.status === 429) {
    return { status: 'server-error', message: 'Too many tries. Wait a minute and try again.' };
  }
  if (!response.ok) return { status: 'server-error' };

  const data = (body as { data?: unknown } | null)?.data;
  const rows: unknown[] = Array.isArray(body) ? body : Array.isArray(data) ? data : [];
  const links: FoundChat[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    const r = (row && typeof row === 'object' ? row : {}) as { code?: unknown; name?: unknown };
    const code = safeLinkCode(r.code);
    if (!code || seen.has(code)) continue;
    seen.add(code);
    const name = typeof r.name === 'string' ? r.name.trim() : '';
    links.push({ linkCode: code, name: name || code });
  }
  return links.length ? { status: 'found', links } : noneFor(identifier);
}

export function describeFind(result: FindResult | null | undefined): Description {
  switch (result?.status) {
    case 'found': {
      const n = result.links.length;
      return { tone: 'success', text: n === 1 ? 'Found 1 chat link' : 'Found ' + n + ' chat links' };
    }
    case 'none':
      return { tone: 'warning', text: result.message || 'No chats found.' };
    case 'invalid':
      return { tone: 'danger', text: 'Type the email or handle you joined with.' };
    case 'network':
      return { tone: 'danger', text: "Can't reach Tarnivelle. Check your connection and try again." };
    default:
      return {
        tone: 'danger',
        text: (result as { message?: string } | null)?.message || 'Something went wrong. Try again in a moment.',
      };
  }
}
