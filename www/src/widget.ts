import { invoke } from '@fw/core';
import { installDragRegions } from '@fw/drag-region';

// The bar moves the mini window, which has no system frame.
installDragRegions();

void invoke('plugin:event|listen', { event: 'fw://ready' }).catch(() => {});
