// The page's own window. The native side knows which window a call comes
// from (the channel maps the calling web view to its window), so no call
// names a label.

import { invoke, listen, type UnlistenFn } from './core';

export type Theme = 'light' | 'dark';

export interface CurrentWindow {
  // The window's effective theme ("light" or "dark").
  theme(): Promise<Theme>;
  // Forces the window's theme; null lets it follow the desktop again.
  setTheme(theme: Theme | null): Promise<void>;
  // Starts moving the window with the pointer that is pressed right now.
  startDragging(): Promise<void>;
  // Maximizes the window, or restores it when it is maximized.
  toggleMaximize(): Promise<void>;
  // Whether the window is maximized now.
  isMaximized(): Promise<boolean>;
  // Calls `handler` with the new state whenever the window is maximized or
  // restored, whoever did it (a button, a title-bar double press, the
  // window manager).
  onMaximizedChanged(handler: (maximized: boolean) => void): Promise<UnlistenFn>;
}

export const MAXIMIZED_EVENT = 'fw://window-maximized';

const current: CurrentWindow = {
  theme: () => invoke<Theme>('plugin:window|theme'),
  setTheme: (theme) => invoke<void>('plugin:window|set_theme', { theme }),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  toggleMaximize: () => invoke<void>('plugin:window|internal_toggle_maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  onMaximizedChanged: (handler) => listen<unknown>(MAXIMIZED_EVENT, (e) => handler(e.payload === true)),
};

export function getCurrentWindow(): CurrentWindow {
  return current;
}
