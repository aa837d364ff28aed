#!/bin/sh
# Configures (with the given -D options) and builds everything into build/ at the top of the tree.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
first=""
[ -f "$root/build/CMakeCache.txt" ] || first="-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo"
# shellcheck disable=SC2086
cmake -S "$root" -B "$root/build" $first "$@" >/dev/null
cmake --build "$root/build"
