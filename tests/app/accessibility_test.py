"""Finds the window's two lists through AT-SPI, by role, and checks that their names and
descriptions tell a screen reader which count each one shows.

Run by accessibility_test.sh inside a D-Bus session and an X server; argv[1] is the window's
binary. Exits 0 when the lists are as expected, 1 otherwise.
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import Gio, GLib

EXPECTED = {
    "Default count": "Case-sensitive words of pg1661.txt, each with its number of occurrences",
    "Custom count": "Words of pg1661.txt ignoring the case of ASCII letters, each with its "
    "number of occurrences",
}
LIST_ROLES = {pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_LIST}
WAIT_SECONDS = 60


def lists_of(node, depth=0):
    """The accessibles with a list role at or below `node`; the rows of a list are not searched."""
    if node is None:
        return []
    if node.getRole() in LIST_ROLES:
        return [node]
    if depth > 8:
        return []
    found = []
    for index in range(node.childCount):
        found += lists_of(node.getChildAtIndex(index), depth + 1)
    return found


def find_lists(pid):
    """The lists of the application with process `pid`, once it shows two; else what it shows."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.get_process_id() == pid:
            return lists_of(application)
    return []


def announce_screen_reader():
    """Says on the session bus what a screen reader says when it starts; Qt then enables its
    AT-SPI bridge as it would for a user of one."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled",
                                         GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def main():
    announce_screen_reader()
    with tempfile.TemporaryDirectory() as directory:
        window = subprocess.Popen([sys.argv[1]], cwd=directory, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            lists = []
            ended = None
            while time.monotonic() < deadline:
                lists = find_lists(window.pid)
                ended = window.poll()
                if len(lists) >= 2 or ended is not None:
                    break
                time.sleep(0.2)
            # Read before the window goes, and its accessibles with it.
            shown = [(item.getRoleName(), item.name, item.description) for item in lists]
        finally:
            window.kill()
            window.wait()
    for role, name, description in shown:
        print(f"{role}: {name!r}: {description!r}")
    if ended is not None:
        print(f"the window ended with status {ended} before it showed both lists")
        return 1
    if len(shown) != 2 or {name: description for _, name, description in shown} != EXPECTED:
        print("expected two lists:", EXPECTED)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
