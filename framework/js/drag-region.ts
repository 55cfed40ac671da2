// Drag regions: an element that itself carries the attribute
// `data-fw-drag-region` moves the window when pressed with the primary
// button and moved, and a double press toggles maximize. A press on an
// unmarked child (a badge, a button) does neither, so controls inside a
// title bar keep working.
//
// The move starts at the first motion with the button held, not at the
// press: once the window manager has taken the pointer for a move, it eats
// the second press of a double press, so a move started at every press
// would make the double press work only when the second press outran the
// command.

import { getCurrentWindow } from './window';

export const DRAG_REGION_ATTRIBUTE = 'data-fw-drag-region';

export interface PressLike {
  button: number;
  detail: number;
  target: unknown;
}

export type DragAction = 'drag' | 'toggle-maximize' | null;

function isMarked(target: unknown): boolean {
  const el = target as { hasAttribute?: (name: string) => boolean } | null;
  return !!el && typeof el.hasAttribute === 'function' && el.hasAttribute(DRAG_REGION_ATTRIBUTE);
}

// What a mouse press does. The second press of a double press toggles
// maximize; every other primary press on a marked element may start a drag.
export function dragAction(press: PressLike): DragAction {
  if (press.button !== 0 || !isMarked(press.target)) return null;
  return press.detail === 2 ? 'toggle-maximize' : 'drag';
}

type Listen = (type: 'mousedown' | 'mousemove' | 'mouseup', fn: (event: Event) => void) => void;

export function installDragRegions(target: { addEventListener: Listen } = document as never): void {
  let armed = false;
  target.addEventListener('mousedown', (event) => {
    const action = dragAction(event as MouseEvent);
    armed = action === 'drag';
    if (!action) return;
    event.preventDefault();
    if (action === 'toggle-maximize') getCurrentWindow().toggleMaximize().catch(() => {});
  });
  target.addEventListener('mousemove', (event) => {
    if (!armed) return;
    armed = false;
    // The button was let go outside the page: no move.
    if (((event as MouseEvent).buttons & 1) === 0) return;
    getCurrentWindow().startDragging().catch(() => {});
  });
  target.addEventListener('mouseup', () => {
    armed = false;
  });
}
