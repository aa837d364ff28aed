#!/bin/sh
# What a screen reader finds in the window, read through AT-SPI: runs the window on an X server
# of its own (Qt's offscreen platform has no AT-SPI bridge) with a private D-Bus session, and lets
# accessibility_test.py look. Exits 77, which CTest counts as skipped, when a tool is missing.
#
#   accessibility_test.sh WORDCOUNT-BINARY
set -u
binary=$1
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "skipped: $1 is missing (package $2)"
  exit 77
}

command -v dbus-run-session >/dev/null 2>&1 || skip dbus-run-session dbus-daemon
[ -f /usr/share/dbus-1/services/org.a11y.Bus.service ] || skip "the AT-SPI bus" at-spi2-core
command -v Xvfb >/dev/null 2>&1 || skip Xvfb xvfb
# The Debian module, not whatever python3 comes first on the PATH.
python=""
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import pyatspi; from gi.repository import Gio' >/dev/null 2>&1; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || skip "Python's pyatspi" python3-pyatspi

# A runtime directory of its own keeps Qt and the AT-SPI bus from sharing (or warning about)
# the caller's.
runtime=$(mktemp -d) || exit 1
xvfb=""
# The server is waited for: one still shutting down could remove the socket of the next one
# that takes the same display number.
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb"; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"

# Xvfb picks a free display itself and writes its number once it takes connections, so that
# tests started at the same time cannot claim the same one (as xvfb-run -a can). Without
# -noreset it would reset when the AT-SPI bus launcher, its first client, lets go, and refuse the
# window's connection meanwhile.
Xvfb -displayfd 3 -noreset -screen 0 800x600x24 -nolisten tcp \
  3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$runtime/display" ] && kill -0 "$xvfb" 2>/dev/null && [ "$tries" -lt 300 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -s "$runtime/display" ]; then
  echo "Xvfb did not start:"
  cat "$runtime/xvfb.log"
  exit 1
fi
DISPLAY=":$(cat "$runtime/display")"
export DISPLAY
export QT_ACCESSIBILITY=1
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
dbus-run-session -- "$python" "$here/accessibility_test.py" "$binary" </dev/null
status=$?
if [ "$status" -ne 0 ]; then
  echo "the X server on $DISPLAY said:"
  cat "$runtime/xvfb.log"
fi
exit "$status"
