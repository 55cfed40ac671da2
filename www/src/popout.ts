import { getCurrentWindow } from './native';

// The first command call: the channel is up.
void getCurrentWindow().theme().catch(() => {});
