// Update check. The program has no update source, so the answer is null; the
// shape of a found update is kept for the page code that handles one.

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
