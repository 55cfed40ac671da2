// The mini window's page: the active workspace's chat in a compact layout.
import { installDragRegions } from '@fw/drag-region';
import { commands, onEvent } from './native';
import { framePageEffects, onDocumentReady } from './page-effects';
import { installFocusKeeper } from '../murvel-app-shared/focus-keeper';
import { paintBadge } from '../murvel-app-shared/shell-view';
import { startWidgetPage } from './widget-page';

export { buildWidgetUrl, WIDGET_VIEW_PARAM, WIDGET_VIEW_VALUE } from './widget-page';

// The bar moves the mini window, which has no system frame.
installDragRegions();

onDocumentReady(document, () => {
  installFocusKeeper(document);
  const page = framePageEffects();
  startWidgetPage({
    ...page,
    paintBadge: (el, ws, colour) => paintBadge(el, ws, colour),
    addDocumentListener: (type, fn) => document.addEventListener(type, fn),
    native: {
      ...page.native,
      getWorkspaces: () => commands.getWorkspaces(),
      updateUnread: (a) => commands.updateUnread(a),
      onLogout: () => commands.onLogout(),
      widgetOpenFull: () => commands.widgetOpenFull(),
      widgetMinimize: () => commands.widgetMinimize(),
      widgetHide: () => commands.widgetHide(),
      toggleWidget: () => commands.toggleWidget(),
      // The command takes no arguments; the frame's payload is not needed.
      vornStartCall: () => commands.vornStartCall(),
      vornEndCall: () => commands.vornEndCall(),
      listenActiveWorkspace: (fn) => onEvent('shell://active-workspace', () => fn()),
    },
  });
});
