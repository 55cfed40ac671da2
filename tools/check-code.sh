#!/bin/sh
# Style and static checks of the C++ tree, as ctest runs them:
#   tools/check-code.sh format            clang-format with the tree's .clang-format
#   tools/check-code.sh tidy <build-dir>  clang-tidy with .clang-tidy over the
#                                         layers without GTK (framework core,
#                                         configuration); "tidy-all" takes
#                                         every source file, which is slower
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
case "${1:-}" in
  format)
    find framework src config tests bench -name '*.cpp' -o -name '*.hpp' | sort |
      xargs clang-format --style=file --dry-run --Werror ;;
  tidy|tidy-all)
    build=${2:?usage: check-code.sh tidy <build-dir>}
    if [ "$1" = tidy ]; then
      files=$(ls framework/core/src/*.cpp config/*.cpp)
    else
      files=$(ls framework/core/src/*.cpp framework/gtk/src/*.cpp framework/gtk/src/plugins/*.cpp config/*.cpp src/*.cpp)
    fi
    # One process per core; each prints only its findings.
    echo "$files" | xargs -P "$(nproc)" -n 4 clang-tidy --quiet -p "$build" 2>/dev/null ;;
  *)
    echo "usage: check-code.sh format | tidy <build-dir> | tidy-all <build-dir>" >&2
    exit 2 ;;
esac
