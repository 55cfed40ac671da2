import { onEvent } from './native';

// The first command call: the channel is up and the page listens.
void onEvent('fw://ready', () => {}).catch(() => {});
