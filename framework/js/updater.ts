// Updates: check for a newer version, download it, install the downloaded
// one. This program has no update source: the check answers null and the
// native side refuses download and install.

import { invoke } from './core';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export function check(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>('plugin:updater|check');
}

// Fetches the update that `check` found; installs nothing yet.
export function download(update: UpdateInfo): Promise<void> {
  return invoke<void>('plugin:updater|download', { version: update.version });
}

// Installs the update that `download` fetched; the program relaunches after.
export function install(update: UpdateInfo): Promise<void> {
  return invoke<void>('plugin:updater|install', { version: update.version });
}
