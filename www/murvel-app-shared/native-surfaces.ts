// Cleaning of the texts that reach native surfaces: the tray status (set by
// the user or reported by the chat) and the captured quick-switcher key.
import { cutCodePoints } from './code-points';

export const STATUS_STATES = ['active', 'away', 'custom'] as const;
export type StatusState = (typeof STATUS_STATES)[number];

export const MAX_NAME = 60;
export const MAX_STATUS_TEXT = 80;
export const MAX_STATUS_EMOJI = 16;

export const KEY_BY_CODE: Readonly<Record<string, string>> = Object.freeze({
  Space: 'Space',
  Slash: 'Slash',
  Period: 'Period',
  Comma: 'Comma',
});

export interface StatusRequest {
  state: StatusState;
  text: string;
  emoji: string;
}

export interface TrayStatus {
  state: StatusState;
  label: string;
}

// Controls, bidirectional embeddings, overrides and isolates: each could
// reorder or hide what a native surface shows.
const UNSAFE_RE = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;

export function cleanLabel(value: unknown, max: number = MAX_NAME): string {
  if (typeof value !== 'string') return '';
  return cutCodePoints(value.replace(UNSAFE_RE, ' ').replace(/\s+/g, ' ').trim(), max);
}

const cleanEmoji = (value: unknown) => cleanLabel(value, MAX_STATUS_EMOJI).replace(/\s+/g, '');

export function sanitizeStatusRequest(value: unknown): StatusRequest | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as { state?: unknown; text?: unknown; emoji?: unknown };
  if (!(STATUS_STATES as readonly unknown[]).includes(v.state)) return null;
  const state = v.state as StatusState;
  if (state !== 'custom') return { state, text: '', emoji: '' };
  const text = cleanLabel(v.text, MAX_STATUS_TEXT);
  if (!text) return null;
  return { state, text, emoji: cleanEmoji(v.emoji) };
}

export function sanitizeStatusChanged(payload: unknown): TrayStatus | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { text?: unknown; emoji?: unknown; away?: unknown };
  const text = cleanLabel(p.text, MAX_STATUS_TEXT);
  const emoji = cleanEmoji(p.emoji);
  if (text) return { state: 'custom', label: emoji ? `${emoji} ${text}` : text };
  return p.away === true ? { state: 'away', label: 'Away' } : { state: 'active', label: 'Active' };
}

export interface KeyEventLike {
  code?: unknown;
  metaKey?: unknown;
  ctrlKey?: unknown;
  altKey?: unknown;
  shiftKey?: unknown;
}

function keyFromCode(code: unknown): string {
  if (typeof code !== 'string') return '';
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  return Object.prototype.hasOwnProperty.call(KEY_BY_CODE, code) ? KEY_BY_CODE[code] : '';
}

export function acceleratorFromEvent(event: KeyEventLike | null | undefined, isMac: boolean): string {
  if (!event) return '';
  const key = keyFromCode(event.code);
  if (!key) return '';
  if (!isMac && event.metaKey === true) return '';
  const mods: string[] = [];
  if (isMac ? event.metaKey === true : event.ctrlKey === true) mods.push('CmdOrCtrl');
  if (isMac && event.ctrlKey === true) mods.push('Ctrl');
  if (event.altKey === true) mods.push('Alt');
  if (event.shiftKey === true) mods.push('Shift');
  const primary = mods.includes('CmdOrCtrl') || mods.includes('Ctrl');
  const secondary = mods.includes('Alt') || mods.includes('Shift');
  return primary && secondary ? [...mods, key].join('+') : '';
}

const MAC_SYMBOLS: Readonly<Record<string, string>> = { Ctrl: '⌃', Alt: '⌥', Shift: '⇧', CmdOrCtrl: '⌘', Super: '⌘' };
const MAC_ORDER = ['Ctrl', 'Alt', 'Shift', 'CmdOrCtrl', 'Super'];

export function formatAccelerator(accelerator: unknown, isMac: boolean): string {
  if (typeof accelerator !== 'string') return '';
  const parts = accelerator.split('+').filter(Boolean);
  if (!isMac) return parts.map((p) => (p === 'CmdOrCtrl' ? 'Ctrl' : p)).join('+');
  const mods = parts.filter((p) => MAC_ORDER.includes(p)).sort((a, b) => MAC_ORDER.indexOf(a) - MAC_ORDER.indexOf(b));
  const rest = parts.filter((p) => !MAC_ORDER.includes(p));
  return mods.map((p) => MAC_SYMBOLS[p]).join('') + rest.join('');
}
