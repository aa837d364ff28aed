#!/bin/sh
# Installs the Debian packages that building, running or testing wordcount needs and that this
# machine lacks. Safe to run again: with nothing missing it does nothing and prints nothing.
#
#   tools/install-deps.sh run    what building and running needs
#   tools/install-deps.sh test   that, plus what the tests and benchmarks need
set -eu

build="g++ cmake ninja-build pkg-config libicu-dev qt6-base-dev fonts-dejavu-core"
# wordcount-cli -z reads compressed files and archives through libarchive.
build="$build libarchive-dev"
# It inflates gzip streams with ISA-L (igzip), about three times as fast as zlib.
build="$build libisal-dev"
tests="libgtest-dev libgmock-dev libbenchmark-dev desktop-file-utils appstream"
# The sanitizer builds use g++'s own runtimes (libasan8, libubsan1 and libtsan2 come with it); the
# fuzz target needs clang and its libFuzzer runtime.
tests="$tests clang libclang-rt-dev"
# The .deb is built with dpkg-dev's flags and tools and checked with lintian.
tests="$tests dpkg-dev lintian"
# The window's lists are checked as a screen reader sees them: AT-SPI on a private D-Bus session,
# under Xvfb.
tests="$tests python3-pyatspi at-spi2-core dbus-daemon xvfb"
# The Windows resource script is compiled by llvm-rc (llvm), which clang only recommends.
tests="$tests llvm"
# The manual pages are formatted by groff, which a minimal system lacks.
tests="$tests groff-base"
# wordcount-cli --merge is tested behind GNU parallel, which runs the shards as the README shows.
tests="$tests parallel"
# bench/compare.py counts the threads that a run over many files starts with strace.
tests="$tests strace"
# A count in the locale's own character set is tested in a Big5 locale that the test makes with
# localedef, from the character maps of locales.
tests="$tests locales"

case "${1:-run}" in
  run) wanted="$build" ;;
  test) wanted="$build $tests" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=""
for package in $wanted; do
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=""
else
  as_root="sudo"
fi
# A first run installs a few hundred packages: apt's own lines show how far it has got.
echo "install-deps: missing:$missing"
echo "install-deps: updating the package lists (apt-get update)"
$as_root apt-get update
echo "install-deps: installing the missing packages and what they need (apt-get install)"
# shellcheck disable=SC2086  # $missing is a list of names
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
echo "install-deps: done"
