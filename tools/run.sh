#!/usr/bin/env bash
# Sets up, builds the program as users get it (without the test hook) and
# starts it. Arguments are handed to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/tools/setup.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_TEST_HOOKS=OFF
cmake --build "$here/build"
exec "$here/build/src/tarnivelle" "$@"
