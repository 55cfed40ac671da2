#!/usr/bin/env bash
# Sets up, builds the program as users get it (without the test hook) and
# starts it. Arguments are handed to the program.
#
# The build is one for users, as the Debian package's is: APP_ENV "release",
# set on every run, so that a value an older build/ folder kept does not stay
# by itself. TV_APP_ENV=code asks for a development build instead (see the
# README's build settings).
#
# When the build's default service is the local chat service
# (http://127.0.0.1:7100) and nothing listens there yet, the service is
# started first and stopped again when the program exits. A service that was
# already running is left alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
"$here/tools/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TEST_HOOKS=OFF -DTV_BUILD_TESTS=OFF -DAPP_ENV="${TV_APP_ENV:-release}"
# Only the program and what it is made of: no tests, no test tools.
cmake --build "$build" --target tarnivelle

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n 1
}
base="$(cache_value MURVEL_BASE_URL)"
base="${base:-http://127.0.0.1:7100}"

service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

if [ "${base%/}" = "http://127.0.0.1:7100" ] && ! listening 7100; then
  ready="$(mktemp)"
  trap 'stop_service; rm -f "$ready"' EXIT
  # The secret goes through the environment, not the command line.
  TV_APP_SECRET="$(cache_value MURVEL_APP_SECRET)" node "$here/service/server.mjs" --port 7100 >"$ready" &
  service_pid=$!
  for _ in $(seq 100); do
    if grep -q '"ready":true' "$ready"; then break; fi
    if ! kill -0 "$service_pid" 2>/dev/null; then
      service_pid=""
      echo "run: the local chat service did not start" >&2
      break
    fi
    sleep 0.1
  done
  "$build/src/tarnivelle" "$@" && status=0 || status=$?
  exit "$status"
fi
exec "$build/src/tarnivelle" "$@"
