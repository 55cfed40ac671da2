// Turns values that the chat frame sends into the exact argument kinds that
// the native commands accept. The native side refuses a wrong JSON type
// outright, and a refused sign-in or token update would lose a session (a
// spent refresh token cannot be had again), so the frame's values are
// normalised here rather than passed on as they come.
import { isObject } from './shell-ui';

export const MAX_UNREAD = 4294967295;

// A lifetime in whole seconds: a finite number (or numeric text) of at least
// 0, floored; anything else is null.
export function wholeSeconds(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return null;
  return Math.floor(Math.min(n, Number.MAX_SAFE_INTEGER));
}

// The unread count for `update_unread`: a number floored and held to the
// native u32 range; NaN and anything that is not a number count as 0.
export function unreadCount(value: unknown): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return 0;
  return Math.min(MAX_UNREAD, Math.max(0, Math.floor(value)));
}

function optionalText(value: unknown, blankAsNull: boolean): string | null {
  if (typeof value !== 'string') return null;
  return blankAsNull && value === '' ? null : value;
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

export interface LoginSuccessArgs {
  linkCode: string;
  linkName: string | null;
  linkLogo: string | null;
  primaryColor: string | null;
  userId: string;
  username: string;
  accessToken: string;
  refreshToken: string | null;
  expireInSeconds: number | null;
}

// The `login_success` arguments for a sign-in the frame reported, or null
// when it names no link or carries no access token. `blankAsNull` is the
// pop-out and mini pages' rule: absent, empty or zero values go as null.
export function loginSuccessArgs(payload: unknown, blankAsNull: boolean): LoginSuccessArgs | null {
  if (!isObject(payload)) return null;
  const { linkCode, accessToken } = payload;
  if (typeof linkCode !== 'string' || linkCode === '') return null;
  if (typeof accessToken !== 'string' || accessToken === '') return null;
  const seconds = wholeSeconds(payload.expireInSeconds);
  return {
    linkCode,
    linkName: optionalText(payload.linkName, blankAsNull),
    linkLogo: optionalText(payload.linkLogo, blankAsNull),
    primaryColor: optionalText(payload.primaryColor, blankAsNull),
    userId: idText(payload.userId),
    username: idText(payload.username),
    accessToken,
    refreshToken: optionalText(payload.refreshToken, blankAsNull),
    expireInSeconds: blankAsNull && seconds === 0 ? null : seconds,
  };
}

// The origins a page accepts frame messages from at start: its own, the
// production and staging bases, and the development base only in a
// development build (elsewhere a loopback port is not the service).
export function initialAllowedOrigins(
  pageOrigin: string,
  baseUrls: { production: string; staging: string; development: string },
  appEnv: string,
): Set<string> {
  const set = new Set<string>();
  for (const base of [pageOrigin, baseUrls.production, baseUrls.staging, appEnv === 'code' ? baseUrls.development : '']) {
    const origin = originOf(base);
    if (origin) set.add(origin);
  }
  return set;
}

// The origin (scheme, host, port) of a URL, or '' when it has none.
export function originOf(url: unknown): string {
  if (typeof url !== 'string' || url === '') return '';
  try {
    const origin = new URL(url).origin;
    if (origin !== 'null') return origin;
    // Custom schemes (the pages' own app://) have an opaque origin in URL;
    // the platform still reports them as scheme://host to message events.
    const u = new URL(url);
    return u.host ? `${u.protocol}//${u.host}` : '';
  } catch {
    return '';
  }
}
