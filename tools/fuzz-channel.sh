#!/bin/sh
# Builds the command-channel fuzz target with clang (coverage, address and
# undefined-behaviour sanitizers) in a build directory of its own, and runs it.
# The same build holds the unit tests, which ctest runs under the sanitizers.
#
#   tools/fuzz-channel.sh build [build-dir]
#   tools/fuzz-channel.sh run [build-dir] [seconds] [runs]
#
# ctest runs "build" once and then a short "run" (20 s or 20000 inputs). For a
# real session, e.g. ten minutes on all cores:
#   tools/fuzz-channel.sh build build-fuzz
#   build-fuzz/tests/fuzz/channel_fuzz -max_total_time=600 -jobs=$(nproc) \
#       build-fuzz/corpus tests/fuzz/seeds
# Crashes are written as crash-* files in the working directory; replay one
# with: build-fuzz/tests/fuzz/channel_fuzz crash-<hash>
set -eu
mode=${1:?usage: fuzz-channel.sh build|run [build-dir] [seconds] [runs]}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-fuzz}
seconds=${3:-20}
runs=${4:--1}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DTV_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -gline-tables-only" \
    -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" >/dev/null
fi

case "$mode" in
  build)
    # Low priority: other tests may be running beside this build.
    exec nice -n 10 ninja -C "$build" channel_fuzz fw_unit_tests unit_tests ;;
  run)
    mkdir -p "$build/corpus"
    cd "$build"
    exec "$build/tests/fuzz/channel_fuzz" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
      "$build/corpus" "$src/tests/fuzz/seeds" ;;
  *)
    echo "usage: fuzz-channel.sh build|run [build-dir] [seconds] [runs]" >&2
    exit 2 ;;
esac
