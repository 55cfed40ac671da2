// Ending and restarting the program.

import { invoke } from './core';

export function exit(code = 0): Promise<void> {
  return invoke<void>('plugin:process|exit', { code });
}

export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}
