// The update check of the main page and its banner. Without an update
// address in the build the page never asks the updater.
import { APP_VERSION } from '../../murvel-app-shared/constants';
import { ENV } from '../../murvel-app-shared/env';
import type { StatusState } from './page-sessions';

export interface UpdateHandle {
  version?: unknown;
}

export interface Updater<U extends UpdateHandle = UpdateHandle> {
  check(): Promise<U | null>;
  download(update: U): Promise<unknown>;
  install(update: U): Promise<unknown>;
}

export const TEXTS = Object.freeze({
  notConfigured: 'Updates are not configured for this build',
  checking: 'Checking for updates…',
  upToDate: "You're up to date · v",
  checkFailed: "Couldn't check for updates — try again later",
  installing: 'Installing update…',
  installFailed: "Update couldn't be installed — try again from settings",
});

export interface BannerElements {
  banner: HTMLElement | null;
  version: HTMLElement | null;
  notes: HTMLElement | null;
  restart: HTMLElement | null;
  dismiss: HTMLElement | null;
}

export interface UpdatesDeps<U extends UpdateHandle> {
  updater: Updater<U>;
  relaunch(): Promise<unknown>;
  elements: BannerElements;
  setStatus(text: string, state: StatusState): void;
  refreshStatus(): void;
  openExternal(url: string): void;
}

export function createUpdates<U extends UpdateHandle>(deps: UpdatesDeps<U>) {
  const el = deps.elements;
  let pending: U | null = null;

  function showUpdateBanner(version: unknown): void {
    if (el.version) el.version.textContent = typeof version === 'string' && version ? ` · v${version}` : '';
    if (el.notes) el.notes.hidden = !ENV.MURVEL_RELEASE_NOTES_URL;
    if (el.banner) el.banner.hidden = false;
  }

  async function checkForDesktopUpdate(manual: boolean): Promise<void> {
    if (!ENV.MURVEL_UPDATE_ENDPOINT) {
      if (manual) deps.setStatus(TEXTS.notConfigured, 'idle');
      return;
    }
    if (manual) deps.setStatus(TEXTS.checking, 'busy');
    try {
      const update = await deps.updater.check();
      if (!update) {
        if (manual) deps.setStatus(TEXTS.upToDate + APP_VERSION, 'ok');
        return;
      }
      await deps.updater.download(update);
      pending = update;
      showUpdateBanner(update.version);
      deps.refreshStatus();
    } catch {
      if (manual) deps.setStatus(TEXTS.checkFailed, 'down');
    }
  }

  async function restartNow(): Promise<void> {
    const update = pending;
    if (!update) return;
    deps.setStatus(TEXTS.installing, 'busy');
    try {
      await deps.updater.install(update);
      await deps.relaunch();
    } catch {
      deps.setStatus(TEXTS.installFailed, 'down');
    }
  }

  function setupUpdateBanner(): void {
    el.dismiss?.addEventListener('click', (e) => {
      e.preventDefault();
      if (el.banner) el.banner.hidden = true;
    });
    el.notes?.addEventListener('click', (e) => {
      e.preventDefault();
      if (ENV.MURVEL_RELEASE_NOTES_URL) deps.openExternal(ENV.MURVEL_RELEASE_NOTES_URL);
    });
    el.restart?.addEventListener('click', (e) => {
      e.preventDefault();
      void restartNow();
    });
  }

  return { checkForDesktopUpdate, showUpdateBanner, setupUpdateBanner, restartNow, pending: () => pending };
}

export type Updates = ReturnType<typeof createUpdates>;
