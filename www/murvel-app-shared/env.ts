// The build-time configuration, fixed when the pages are built.
export interface Env {
  readonly MURVEL_BASE_URL: string;
  readonly MURVEL_APP_SECRET: string;
  readonly APP_ENV: string;
  readonly MURVEL_UPDATE_ENDPOINT: string;
  readonly MURVEL_STATUS_URL: string;
  readonly MURVEL_RELEASE_NOTES_URL: string;
}

export const ENV: Env = Object.freeze({
  MURVEL_BASE_URL: __MURVEL_BASE_URL__,
  MURVEL_APP_SECRET: __MURVEL_APP_SECRET__,
  APP_ENV: __APP_ENV__,
  MURVEL_UPDATE_ENDPOINT: __MURVEL_UPDATE_ENDPOINT__,
  MURVEL_STATUS_URL: __MURVEL_STATUS_URL__,
  MURVEL_RELEASE_NOTES_URL: __MURVEL_RELEASE_NOTES_URL__,
});
