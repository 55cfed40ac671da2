#!/usr/bin/env bash
# Sets up, builds the test build (test hook on, warnings as errors) and runs
# every test: unit, page and end-to-end. The end-to-end tests start their own
# displays, buses and keyrings, so they run in parallel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/tools/setup.sh"
# Line tables only (-g1): a crash in a test still names file and line, and the
# build of a 2-core machine is a third shorter than with full debug data.
# A test secret of 31 characters signs the chat addresses; the rig's chat
# service checks the signatures with the same value.
cmake -S "$here" -B "$here/build-test" -G Ninja -DTV_TEST_HOOKS=ON -DTV_WERROR=ON \
  -DMURVEL_APP_SECRET=tarnivelle-test-secret-31-chars -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$here/build-test"
# The fuzz target and the unit tests under the sanitizers are a clang build of
# their own (build-test/fuzz) that ctest's fuzz and sanitizer runs use. It is
# built here, where its progress shows, rather than silently inside ctest.
if command -v clang++ >/dev/null 2>&1; then
  echo "test: building the fuzz target and the sanitized unit tests with clang in build-test/fuzz (minutes the first time)"
  sh "$here/tools/fuzz-channel.sh" build "$here/build-test/fuzz"
fi
cd "$here/build-test"
ctest --output-on-failure -j"$(nproc)"
