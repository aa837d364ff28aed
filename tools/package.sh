#!/bin/sh
# Builds the Debian package as Debian builds its own: in a build directory of its own
# (build-package/ unless one is given), with the flags of dpkg-buildflags and every hardening
# feature on (fortify, stack protector, relro, bind now, PIE), the programs stripped by CPack.
# The path of the .deb is the last line printed. Needs dpkg-dev for dpkg-buildflags and
# dpkg-shlibdeps.
#
#   tools/package.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# dpkg-buildflags maps the directory it is called from out of the debug information.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake reads no CPPFLAGS: the preprocessor flags go in with the compiler's.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

first=""
[ -f "$dir/CMakeCache.txt" ] || first="-G Ninja"
# Build type None: the flags above and nothing else, as Debian's own CMake builds use.
# shellcheck disable=SC2086
cmake -S "$root" -B "$dir" $first -DCMAKE_BUILD_TYPE=None \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  -DWORDCOUNT_BUILD_APP=ON -DWORDCOUNT_BUILD_TESTS=OFF -DWORDCOUNT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir"

cd "$dir"
rm -f wordcount_*.deb
cpack -G DEB >/dev/null
set -- wordcount_*.deb
[ -f "$1" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
echo "$dir/$1"
