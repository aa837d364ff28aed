#!/bin/sh
# Builds the .deb as tools/package.sh does and checks it as Debian would: lintian --pedantic must
# find no error and no warning (its other tags are printed for the log), and dpkg must install the
# package into a scratch root and remove it again, leaving no file of it behind.
# Exits 77 (a skip) when lintian or dpkg-dev is missing.
#
#   deb_package.sh SOURCE_DIR WORK_DIR
set -eu
source_dir=$1
work=$2

for tool in lintian dpkg-buildflags dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (tools/install-deps.sh test installs it)"
    exit 77
  fi
done

mkdir -p "$work"
log=$work/package.log
if ! sh "$source_dir/tools/package.sh" "$work/build" >"$log" 2>&1; then
  cat "$log"
  echo "FAIL: tools/package.sh failed"
  exit 1
fi
deb=$(tail -n 1 "$log")
echo "package: $deb"

# Every tag is shown; only errors and warnings fail. lintian warns on stderr when run as root.
status=0
tags=$(lintian --pedantic --display-info --display-experimental --show-overrides \
  --fail-on error,warning "$deb" 2>&1) || status=$?
printf '%s\n' "$tags" | grep -v 'running with root privileges' || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian found errors or warnings (exit status $status)"
  exit 1
fi

# A root of its own, with an empty dpkg database: the host's packages are not touched, and the
# libraries the package depends on are the host's, so --force-depends.
target=$work/root
rm -rf "$target"
admin=$target/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
: >"$admin/status"
: >"$admin/available"
dpkg --root="$target" --force-depends --force-not-root -i "$deb" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"
  echo "FAIL: dpkg -i failed"
  exit 1
}
# The counter as installed (hardened and stripped) still runs.
version=$("$target/usr/bin/wordcount-cli" --version) || {
  echo "FAIL: the installed wordcount-cli --version failed"
  exit 1
}
echo "installed: $version"
dpkg --root="$target" --force-not-root -r wordcount >>"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"
  echo "FAIL: dpkg -r failed"
  exit 1
}
left=$(find "$target" -mindepth 1 -not -path "$target/var" -not -path "$target/var/lib" \
  -not -path "$admin" -not -path "$admin/*")
if [ -n "$left" ]; then
  echo "FAIL: left behind after dpkg -r:"
  echo "$left"
  exit 1
fi
if dpkg-query --admindir="$admin" -W wordcount >/dev/null 2>&1; then
  echo "FAIL: dpkg still knows the package after dpkg -r:"
  dpkg-query --admindir="$admin" -l wordcount
  exit 1
fi
rm -rf "$target"
echo "PASS: lintian clean; installs and removes without a trace"
