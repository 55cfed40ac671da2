// The native rows the shell adds to the chat's account menu and the
// workspace tiles it gives the chat's rail: built, bounded and checked here.
import { cutCodePoints } from './code-points';
import { displayName, readCount, type PageWorkspace } from './shell-ui';

export const APP_MENU_KINDS = ['action', 'toggle', 'info'] as const;
export type AppMenuKind = (typeof APP_MENU_KINDS)[number];

export const APP_MENU_ICONS = [
  'bell', 'clock', 'links', 'lock', 'shield', 'help', 'install', 'kbd', 'out', 'media', 'profile',
] as const;
export type AppMenuIcon = (typeof APP_MENU_ICONS)[number];

export const ID_RE = /^[a-z][a-zA-Z0-9-]{0,39}$/;
export const MAX_ITEMS = 24;
export const MAX_LABEL = 60;
export const MAX_KBD = 16;
export const MAX_META = 30;
export const MAX_TILE_NAME = 80;
export const MAX_TILE_UNREAD = 99_999;

const LINK_CODE_RE = /^[A-Za-z0-9_-]{1,64}$/;

export interface AppMenuDefinition {
  id?: unknown;
  label?: unknown;
  kind?: unknown;
  checked?: unknown;
  danger?: unknown;
  kbd?: unknown;
  meta?: unknown;
  icon?: unknown;
}

export interface AppMenuItem {
  id: string;
  label: string;
  kind: AppMenuKind;
  checked?: boolean;
  danger?: true;
  kbd?: string;
  meta?: string;
  icon?: AppMenuIcon;
}

export interface WorkspaceTile {
  linkCode: string;
  name: string;
  unread: number;
  current: boolean;
  logo?: string;
}

// Control characters U+0000–U+001F become spaces; the text is trimmed and cut
// to `max` code points, without an ellipsis.
export function cleanText(value: unknown, max: number): string {
  if (typeof value !== 'string') return '';
  return cutCodePoints(value.replace(/[\u0000-\u001f]/g, ' ').trim(), max);
}

export function buildAppMenuItems(definitions: readonly (AppMenuDefinition | null | undefined)[]): AppMenuItem[] {
  const rows: AppMenuItem[] = [];
  const taken = new Set<string>();
  for (const def of Array.isArray(definitions) ? definitions : []) {
    if (rows.length >= MAX_ITEMS) break;
    if (!def || typeof def !== 'object') continue;
    const id = String(def.id);
    if (!ID_RE.test(id) || taken.has(id)) continue;
    const label = cleanText(def.label, MAX_LABEL);
    if (!label) continue;
    const kind = (APP_MENU_KINDS as readonly unknown[]).includes(def.kind) ? (def.kind as AppMenuKind) : 'action';
    const row: AppMenuItem = { id, label, kind };
    if (kind === 'toggle') row.checked = def.checked === true;
    if (def.danger === true) row.danger = true;
    const kbd = cleanText(def.kbd, MAX_KBD);
    if (kbd) row.kbd = kbd;
    const meta = cleanText(def.meta, MAX_META);
    if (meta) row.meta = meta;
    if ((APP_MENU_ICONS as readonly unknown[]).includes(def.icon)) row.icon = def.icon as AppMenuIcon;
    taken.add(id);
    rows.push(row);
  }
  return rows;
}

// The id of the chosen row, when the rows last built offer it and it is no
// info row; otherwise null.
export function parseAppMenuAction(payload: unknown, rows: readonly AppMenuItem[]): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const id = (payload as { id?: unknown }).id;
  if (typeof id !== 'string' || !ID_RE.test(id)) return null;
  const row = (Array.isArray(rows) ? rows : []).find((r) => r.id === id);
  return row && row.kind !== 'info' ? id : null;
}

export function buildWorkspaceTiles(
  list: readonly (PageWorkspace | null | undefined)[],
  activeId: string | null | undefined,
): WorkspaceTile[] {
  const tiles: WorkspaceTile[] = [];
  for (const ws of Array.isArray(list) ? list : []) {
    if (!ws || typeof ws.linkCode !== 'string' || !LINK_CODE_RE.test(ws.linkCode)) continue;
    const tile: WorkspaceTile = {
      linkCode: ws.linkCode,
      name: cleanText(displayName(ws), MAX_TILE_NAME) || ws.linkCode,
      unread: Math.min(MAX_TILE_UNREAD, Math.max(0, readCount(ws.unreadCount))),
      current: activeId != null && ws.id === activeId,
    };
    if (typeof ws.logo === 'string' && /^https:\/\//i.test(ws.logo)) tile.logo = ws.logo;
    tiles.push(tile);
  }
  return tiles;
}
