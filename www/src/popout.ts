import { invoke } from '@fw/core';

void invoke('plugin:event|listen', { event: 'fw://ready' }).catch(() => {});
