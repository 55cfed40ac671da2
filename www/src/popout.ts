import { originOf } from '../murvel-app-shared/bridge-args';
import { commands, getCurrentWindow, onEvent } from './native';
import { startPopoutPage } from './popout-page';
import { browserEffects } from './page-effects';
import { installFocusKeeper } from '../murvel-app-shared/focus-keeper';

function start(): void {
  installFocusKeeper(document);
  startPopoutPage({
    ...browserEffects(),
    document,
    search: location.search,
    pageOrigin: originOf(location.href),
    native: {
      getWorkspaceSession: () => commands.getWorkspaceSession(),
      buildAppHeader: (a) => commands.buildAppHeader(a),
      loginSuccess: (a) => commands.loginSuccess(a),
      popoutRequestSignout: () => commands.popoutRequestSignout(),
      openExternal: (url) => commands.openExternal({ url }),
      openPopoutWindow: (a) => commands.openPopoutWindow(a),
      setWindowTheme: (theme) => getCurrentWindow().setTheme(theme),
    },
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
