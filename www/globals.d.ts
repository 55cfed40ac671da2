// Build-time settings, replaced by the bundler.
declare const __TV_SERVICE_ORIGIN__: string;
declare const __TV_APP_SECRET__: string;
declare const __TV_UPDATE_URL__: string;
declare const __TV_STATUS_URL__: string;
