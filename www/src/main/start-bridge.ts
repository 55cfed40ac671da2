// The origins the main page admits frame messages from, beyond its first
// ones: the default base and every saved workspace's.
import { originOf } from '../../murvel-app-shared/bridge-args';
import type { PageState } from './page-sessions';

// Adds the default base and every saved workspace's origin; origins are
// never removed while the page lives.
export function trustOrigins(origins: Set<string>, state: PageState, defaultBase: string): void {
  for (const url of [defaultBase, ...state.workspaces.map((w) => w.baseUrl)]) {
    const origin = originOf(url);
    if (origin) origins.add(origin);
  }
}
