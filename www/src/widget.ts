import { onEvent } from './native';
import { installDragRegions } from '@fw/drag-region';

// The bar moves the mini window, which has no system frame.
installDragRegions();

// The first command call: the channel is up and the page listens.
void onEvent('fw://ready', () => {}).catch(() => {});
