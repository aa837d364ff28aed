#!/bin/sh
# Installs what is missing, builds everything, and runs every test. Then it builds and tests again
# under the sanitizers, each build in a directory of its own next to build/:
#   build-asan/  core and command-line tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-tsan/  core and command-line tests under ThreadSanitizer
#   build-fuzz/  the core's fuzz target (clang), replaying its seed corpus
# Every run goes on when one before it failed; the last line says which ones failed, if any.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/tools/install-deps.sh" test
"$root/tools/build.sh" -DWORDCOUNT_BUILD_TESTS=ON -DWORDCOUNT_BUILD_BENCH=ON

failed=""
run_tests() {  # name, then the directory whose tests to run
  echo "=== $1 tests"
  ctest --test-dir "$2" --output-on-failure --timeout 300 -j "$jobs" || failed="$failed $1"
}

# Configures (with the given -D options) a tree without the window and the benchmarks, and
# builds the listed targets of it: sanitized Qt and Google Benchmark would add nothing to test.
sanitized_build() {  # directory, then -D options, then "--", then targets
  dir=$root/$1
  shift
  options=""
  while [ "$1" != "--" ]; do
    options="$options $1"
    shift
  done
  shift
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWORDCOUNT_BUILD_APP=OFF -DWORDCOUNT_BUILD_BENCH=OFF $options >/dev/null
  cmake --build "$dir" --target "$@"
}

run_tests main "$root/build"

# A finding ends the test with a report: the builds make every finding fatal.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"

# Ninja's "<directory>/all" targets build just what the tests of a directory need.
sanitized_build build-asan -DWORDCOUNT_BUILD_TESTS=ON -DWORDCOUNT_SANITIZE=address,undefined \
  -- tests/core/all tests/cli/all
run_tests asan+ubsan/core "$root/build-asan/tests/core"
run_tests asan+ubsan/cli "$root/build-asan/tests/cli"

sanitized_build build-tsan -DWORDCOUNT_BUILD_TESTS=ON -DWORDCOUNT_SANITIZE=thread \
  -- tests/core/all tests/cli/all
run_tests tsan/core "$root/build-tsan/tests/core"
run_tests tsan/cli "$root/build-tsan/tests/cli"

if command -v clang++ >/dev/null; then
  sanitized_build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DWORDCOUNT_BUILD_TESTS=OFF \
    -DWORDCOUNT_BUILD_FUZZ=ON -- core_fuzz
  run_tests fuzz "$root/build-fuzz/fuzz"
else
  echo "=== no clang++: the fuzz target is left out"
fi

if [ -n "$failed" ]; then
  echo "FAILED:$failed"
  exit 1
fi
echo "All test runs passed."
