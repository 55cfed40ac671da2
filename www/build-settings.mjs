// The deployment values compiled into the pages. Each becomes the constant
// `__<NAME>__` of the bundles (declared in globals.d.ts). The CMake build
// hands its cache variables of the same names over in a JSON file; these
// defaults serve a build run by hand and the page tests.
export const SETTINGS = {
  MURVEL_BASE_URL: 'http://127.0.0.1:7100',
  MURVEL_PRODUCTION_ORIGIN: 'https://tarnivelle.example',
  MURVEL_STAGING_ORIGIN: 'https://staging.tarnivelle.example',
  MURVEL_PRODUCTION_LINK_HOST: 'tarnivelle.example',
  MURVEL_STAGING_LINK_HOST: 'staging.tarnivelle.example',
  MURVEL_DEMO_LINK_HOST: 'demo.tarnivelle.example',
  MURVEL_SERVICE_DOMAIN: 'tarnivelle.example',
  MURVEL_APP_SECRET: '',
  APP_ENV: 'code',
  MURVEL_UPDATE_ENDPOINT: '',
  MURVEL_STATUS_URL: '',
  MURVEL_RELEASE_NOTES_URL: '',
};

// esbuild's `define` for the given values over the defaults. A name that is
// not a setting is refused, so a misspelt override cannot pass unnoticed.
export function defineFor(values = {}) {
  const define = {};
  for (const [name, value] of Object.entries(values)) {
    if (!(name in SETTINGS)) throw new Error(`unknown build setting ${name}`);
    if (typeof value !== 'string') throw new Error(`build setting ${name} must be a string`);
  }
  for (const [name, fallback] of Object.entries(SETTINGS)) {
    define[`__${name}__`] = JSON.stringify(values[name] ?? fallback);
  }
  return define;
}
