#!/usr/bin/env bash
# Sets up, builds the test build (test hook on, warnings as errors) and runs
# every test: unit, page and end-to-end. The end-to-end tests start their own
# displays, buses and keyrings, so they run in parallel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/tools/setup.sh"
cmake -S "$here" -B "$here/build-test" -G Ninja -DTV_TEST_HOOKS=ON -DTV_WERROR=ON
cmake --build "$here/build-test"
cd "$here/build-test"
ctest --output-on-failure -j"$(nproc)"
