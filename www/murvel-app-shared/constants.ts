// Values every page module reads: version, service origins, platform
// identifiers, service paths and the display name. Fixed at build time.
import { ENV } from './env';

export const APP_VERSION = '1.2.0';

export const BASE_URLS = Object.freeze({
  production: __MURVEL_PRODUCTION_ORIGIN__,
  staging: __MURVEL_STAGING_ORIGIN__,
  development: 'http://127.0.0.1:7100',
});

export const PLATFORMS = Object.freeze({
  DESKTOP_WINDOWS: 'desktop-windows',
  DESKTOP_MACOS: 'desktop-macos',
  DESKTOP_LINUX: 'desktop-linux',
  MOBILE_IOS: 'mobile-ios',
  MOBILE_ANDROID: 'mobile-android',
} as const);

export type DesktopPlatform = 'desktop-windows' | 'desktop-macos' | 'desktop-linux';

// The desktop platform named by a user-agent text ("Mac" is tested first).
export function platformFromUserAgent(userAgent: string): DesktopPlatform {
  const ua = typeof userAgent === 'string' ? userAgent : '';
  if (ua.includes('Mac')) return PLATFORMS.DESKTOP_MACOS;
  if (ua.includes('Win')) return PLATFORMS.DESKTOP_WINDOWS;
  return PLATFORMS.DESKTOP_LINUX;
}

export const TOKEN_REFRESH_THRESHOLD = 0.8;

export const URL_PATHS = Object.freeze({
  appEmbedChat: (linkCode: string) => `/in/${linkCode}/app/embed/chat`,
  refreshToken: '/api/v1/chat-users/refresh-token',
  chatUserLogout: '/api/v1/chat-users/logout',
  linkInfo: (linkCode: string) => `/in/${linkCode}`,
  signup: '/public/signup',
});

export function getAppName(appEnv: string = ENV.APP_ENV): string {
  if (appEnv === 'code') return 'Tarnivelle-C';
  if (appEnv === 'beta') return 'Tarnivelle-B';
  return 'Tarnivelle';
}

// Host names of the service's production, staging and demonstration sites:
// https links on them are first-party.
export const UNIVERSAL_LINK_HOSTS: readonly string[] = Object.freeze([
  __MURVEL_PRODUCTION_LINK_HOST__,
  __MURVEL_STAGING_LINK_HOST__,
  __MURVEL_DEMO_LINK_HOST__,
]);

// The service's own domain: it and every subdomain are first-party hosts.
export const SERVICE_DOMAIN = __MURVEL_SERVICE_DOMAIN__;

// The default base of every page: the configured base, else production.
export function defaultBaseUrl(env: { MURVEL_BASE_URL: string } = ENV): string {
  return env.MURVEL_BASE_URL || BASE_URLS.production;
}
