// Entry of the standalone copy that the opener plugin injects into pages.
//
// Only the program's own top-level pages take clicks over. In a frame (the
// chat service's page inside the main window) the command channel refuses
// the call, so a prevented click there would open nothing at all; the frame
// hands its links over through its own bridge instead.
import { installOpenerClicks } from './opener-clicks';

if (window.top === window) installOpenerClicks();
