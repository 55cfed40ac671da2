import { installDragRegions } from '@fw/drag-region';

// The bar moves the mini window, which has no system frame.
installDragRegions();
