// Drag regions: an element that itself carries the attribute
// `data-fw-drag-region` moves the window when pressed with the primary
// button, and a double press toggles maximize. A press on an unmarked child
// (a badge, a button) does neither, so controls inside a title bar keep
// working.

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
// maximize; every other primary press on a marked element starts a drag.
export function dragAction(press: PressLike): DragAction {
  if (press.button !== 0 || !isMarked(press.target)) return null;
  return press.detail === 2 ? 'toggle-maximize' : 'drag';
}

export function installDragRegions(target: Pick<Document, 'addEventListener'> = document): void {
  target.addEventListener('mousedown', (event) => {
    const action = dragAction(event as MouseEvent);
    if (!action) return;
    event.preventDefault();
    const win = getCurrentWindow();
    const call = action === 'drag' ? win.startDragging() : win.toggleMaximize();
    call.catch(() => {});
  });
}
