#!/bin/sh
# Installs what is missing, builds everything, and runs every test; CTest's summary comes last.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" test
"$root/tools/build.sh" -DWORDCOUNT_BUILD_TESTS=ON -DWORDCOUNT_BUILD_BENCH=ON
cd "$root/build"
exec ctest --output-on-failure --timeout 300 -j "$(nproc)"
