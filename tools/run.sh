#!/bin/sh
# Installs what is missing, builds, and opens the window in the current directory (where it
# looks for pg1661.txt).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh" run
"$root/tools/build.sh" -DWORDCOUNT_BUILD_TESTS=OFF -DWORDCOUNT_BUILD_BENCH=OFF
exec "$root/build/src/app/wordcount" "$@"
