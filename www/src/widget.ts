import { installDragRegions } from '@fw/drag-region';
import { originOf } from '../murvel-app-shared/bridge-args';
import { commands, getCurrentWindow, onEvent } from './native';
import { browserEffects } from './page-effects';
import { installFocusKeeper } from '../murvel-app-shared/focus-keeper';
import { paintBadge } from '../murvel-app-shared/shell-view';
import { startWidgetPage } from './widget-page';

export { buildWidgetUrl, WIDGET_VIEW_PARAM, WIDGET_VIEW_VALUE } from './widget-page';

// The bar moves the mini window, which has no system frame.
installDragRegions();


function start(): void {
  installFocusKeeper(document);
  startWidgetPage({
    ...browserEffects(),
    document,
    pageOrigin: originOf(location.href),
    paintBadge: (el, ws, colour) => paintBadge(el, ws, colour),
    addDocumentListener: (type, fn) => document.addEventListener(type, fn),
    native: {
      getWorkspaces: () => commands.getWorkspaces(),
      buildAppHeader: (a) => commands.buildAppHeader(a),
      updateUnread: (a) => commands.updateUnread(a),
      loginSuccess: (a) => commands.loginSuccess(a),
      onLogout: () => commands.onLogout(),
      openExternal: (url) => commands.openExternal({ url }),
      widgetOpenFull: () => commands.widgetOpenFull(),
      widgetMinimize: () => commands.widgetMinimize(),
      widgetHide: () => commands.widgetHide(),
      toggleWidget: () => commands.toggleWidget(),
      // The command takes no arguments; the frame's payload is not needed.
      vornStartCall: () => commands.vornStartCall(),
      vornEndCall: () => commands.vornEndCall(),
      setWindowTheme: (theme) => getCurrentWindow().setTheme(theme),
      listenActiveWorkspace: (fn) => onEvent('shell://active-workspace', () => fn()),
    },
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
