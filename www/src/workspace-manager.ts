import { installDragRegions } from '@fw/drag-region';

// The title bar moves the window: the main window has no system frame.
installDragRegions();
