// The main page's composition: each area wires its parts over the shared
// page context, in the start-up's order, then the start-up runs their steps.
import { createMainPage, type MainEnv } from './page-context';
import type { PageState } from './page-sessions';
import { runStartup } from './shell';
import { wireAddingAndRemoval } from './wire-adding';
import { wireKeysAndSwitcher } from './wire-keys';
import { wireLoadingAndStatus } from './wire-loading';
import { wireMenusAndUpdates } from './wire-menus';
import { wireSessionsAndBridge } from './wire-sessions';

export function startMainPage(env: MainEnv, state: PageState): Promise<void> {
  const page = createMainPage(env, state);
  return runStartup(
    {
      ...wireSessionsAndBridge(page),
      ...wireLoadingAndStatus(page),
      ...wireAddingAndRemoval(page),
      ...wireKeysAndSwitcher(page),
      ...wireMenusAndUpdates(page),
    },
    (step, error) => page.devLog('[Startup]', step, error),
  );
}
