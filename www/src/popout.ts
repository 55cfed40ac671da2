// The pop-out window's page: one conversation of one saved workspace.
import { commands } from './native';
import { framePageEffects, onDocumentReady } from './page-effects';
import { startPopoutPage } from './popout-page';
import { installFocusKeeper } from '../murvel-app-shared/focus-keeper';

onDocumentReady(document, () => {
  installFocusKeeper(document);
  const page = framePageEffects();
  startPopoutPage({
    ...page,
    search: location.search,
    now: () => Date.now(),
    native: {
      ...page.native,
      getWorkspaceSession: (a) => commands.getWorkspaceSession(a),
      popoutRequestSignout: (a) => commands.popoutRequestSignout(a),
      openPopoutWindow: (a) => commands.openPopoutWindow(a),
    },
  });
});
