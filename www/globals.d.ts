// Build-time settings, replaced by the bundler (see build-settings.mjs).
declare const __MURVEL_BASE_URL__: string;
declare const __MURVEL_PRODUCTION_ORIGIN__: string;
declare const __MURVEL_STAGING_ORIGIN__: string;
declare const __MURVEL_PRODUCTION_LINK_HOST__: string;
declare const __MURVEL_STAGING_LINK_HOST__: string;
declare const __MURVEL_DEMO_LINK_HOST__: string;
declare const __MURVEL_SERVICE_DOMAIN__: string;
declare const __MURVEL_APP_SECRET__: string;
declare const __APP_ENV__: string;
declare const __MURVEL_UPDATE_ENDPOINT__: string;
declare const __MURVEL_STATUS_URL__: string;
declare const __MURVEL_RELEASE_NOTES_URL__: string;
