// What the service knows of each saved link that the desktop does not store
// natively (its id, the user's role, its kind and size, the user's level),
// the requests that fetch it, the rules that merge it into the page's copies
// and the push of a level changed on this computer.
import { readJson, request, type HttpIo } from './link-resolver';
import { applyNotifyLevel, LINK_KINDS, NOTIFY_LEVELS, notifyLevel, readCount, type LinkKind, type PageWorkspace } from './shell-ui';

export const MY_LINKS_PATH = '/api/v1/chat-users/me/links?status=ACTIVE';
export const LINK_ROLES = ['owner', 'admin', 'agent', 'member'] as const;
export type LinkRole = (typeof LINK_ROLES)[number];
export const LINK_SETTINGS_ROLES: readonly LinkRole[] = ['owner', 'admin'];

const LINK_ID_RE = /^[0-9a-f]{24}$/i;

// One row of the user's links as the service reports it; every field is
// checked before use.
export type MyLinkRow = Record<string, unknown>;

// Which access token asked which service: an answer belongs to the
// workspaces that have both.
export interface LinkMetaRequest {
  base: string;
  accessToken: string;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

// The service path resolved against a workspace's base (the path replaces
// any path of the base); null for a base that is no http or https URL.
function serviceUrl(base: unknown, path: string): string | null {
  if (!nonEmpty(base)) return null;
  try {
    const url = new URL(path, base);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.toString() : null;
  } catch {
    return null;
  }
}

// The user's active links on one service; an empty list on any failure.
export async function fetchMyLinks(base: unknown, accessToken: unknown, io: HttpIo): Promise<MyLinkRow[]> {
  const url = serviceUrl(base, MY_LINKS_PATH);
  if (!url || !nonEmpty(accessToken)) return [];
  const response = await request(io, url, {
    method: 'GET',
    headers: { Authorization: `Bearer ${accessToken}`, Accept: 'application/json' },
  });
  if (!response || response.status < 200 || response.status >= 300) return [];
  const body = await readJson(response);
  if (!isObject(body)) return [];
  const rows = isObject(body.data) && Array.isArray(body.data.results) ? body.data.results : body.results;
  return Array.isArray(rows) ? rows.filter(isObject) : [];
}

export function needsNotifyPush(ws: PageWorkspace | null | undefined): boolean {
  if (!ws) return false;
  return ws.notifyDirty === true || (ws.notifySynced !== true && notifyLevel(ws) !== 'all');
}

export function pendingNotifyPushes(list: readonly (PageWorkspace | null | undefined)[]): PageWorkspace[] {
  return (Array.isArray(list) ? list : []).filter(
    (ws): ws is PageWorkspace => !!ws && needsNotifyPush(ws) && nonEmpty(ws.linkId) && nonEmpty(ws.accessToken) && nonEmpty(ws.baseUrl),
  );
}

// Merges one answer into the workspaces that have the request's base and
// the access token it was made with: another account's workspace on the
// same service keeps its own role, link id and level.
export function applyLinkMeta(
  list: readonly (PageWorkspace | null | undefined)[],
  asked: LinkMetaRequest,
  rows: readonly unknown[],
): void {
  const byCode = new Map<string, MyLinkRow>();
  for (const row of Array.isArray(rows) ? rows : []) {
    if (isObject(row) && typeof row.code === 'string') byCode.set(row.code, row);
  }
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws || (typeof ws.baseUrl === 'string' ? ws.baseUrl : '') !== asked.base) continue;
    if (!nonEmpty(ws.accessToken) || ws.accessToken !== asked.accessToken) continue;
    const row = typeof ws.linkCode === 'string' ? byCode.get(ws.linkCode) : undefined;
    if (!row) continue;
    const count = readCount(row.memberCount);
    ws.memberCount = count > 0 ? Math.trunc(count) : null;
    ws.role = (LINK_ROLES as readonly unknown[]).includes(row.role) ? (row.role as LinkRole) : null;
    ws.kind = (LINK_KINDS as readonly unknown[]).includes(row.kind) ? (row.kind as LinkKind) : null;
    if (typeof row._id === 'string' && LINK_ID_RE.test(row._id)) ws.linkId = row._id;
    if ((NOTIFY_LEVELS as readonly unknown[]).includes(row.notifyLevel) && !needsNotifyPush(ws)) {
      if (notifyLevel(ws) !== row.notifyLevel) applyNotifyLevel(ws, row.notifyLevel);
      ws.notifySynced = true;
    }
  }
}

export function linkNotifyPath(linkId: string): string {
  return `/api/v1/chat-users/me/links/${encodeURIComponent(linkId)}/notify`;
}

// PUTs the workspace's level; true when the service took it (any 2xx).
export async function pushLinkNotify(ws: PageWorkspace | null | undefined, io: Pick<HttpIo, 'fetch'>): Promise<boolean> {
  if (!ws || !nonEmpty(ws.linkId) || !nonEmpty(ws.accessToken)) return false;
  const url = serviceUrl(ws.baseUrl, linkNotifyPath(ws.linkId));
  if (!url) return false;
  try {
    const response = await io.fetch(url, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${ws.accessToken}`, 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify({ level: notifyLevel(ws) }),
    });
    return response.status >= 200 && response.status < 300;
  } catch {
    return false;
  }
}

export function markNotifySynced(ws: PageWorkspace | null | undefined): void {
  if (!ws) return;
  ws.notifyDirty = false;
  ws.notifySynced = true;
}

export function linkMetaRequests(list: readonly (PageWorkspace | null | undefined)[]): LinkMetaRequest[] {
  const seen = new Set<string>();
  const requests: LinkMetaRequest[] = [];
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws || !nonEmpty(ws.baseUrl) || !nonEmpty(ws.accessToken)) continue;
    const key = JSON.stringify([ws.baseUrl, ws.accessToken]);
    if (seen.has(key)) continue;
    seen.add(key);
    requests.push({ base: ws.baseUrl, accessToken: ws.accessToken });
  }
  return requests;
}

// The workspaces each request's answer belongs to (the request's base and
// access token), found in one pass over the list: merging every answer into
// the whole list would go over it once per request, and with one request per
// signed-in workspace a long list made that pass the page's longest task.
export function workspacesAsked(
  list: readonly (PageWorkspace | null | undefined)[],
  requests: readonly LinkMetaRequest[],
): PageWorkspace[][] {
  const key = (base: string, token: string) => JSON.stringify([base, token]);
  const index = new Map(requests.map((r, i) => [key(r.base, r.accessToken), i]));
  const groups: PageWorkspace[][] = requests.map(() => []);
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws || !nonEmpty(ws.accessToken)) continue;
    const i = index.get(key(typeof ws.baseUrl === 'string' ? ws.baseUrl : '', ws.accessToken));
    if (i !== undefined) groups[i].push(ws);
  }
  return groups;
}

export function canOpenLinkSettings(ws: PageWorkspace | null | undefined): boolean {
  return (
    !!ws &&
    (LINK_SETTINGS_ROLES as readonly unknown[]).includes(ws.role) &&
    typeof ws.linkId === 'string' &&
    LINK_ID_RE.test(ws.linkId)
  );
}

// The link's settings page on its service, for owners and admins.
export function linkSettingsUrl(ws: PageWorkspace | null | undefined): string | null {
  if (!ws || !canOpenLinkSettings(ws)) return null;
  const url = serviceUrl(ws.baseUrl, `/client/chat-links/${ws.linkId as string}`);
  if (!url) return null;
  const settings = new URL(url);
  settings.hash = 'settings';
  return settings.toString();
}
