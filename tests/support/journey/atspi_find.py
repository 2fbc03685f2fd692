#!/usr/bin/python3
"""Finds a widget of a running program through AT-SPI, as a screen reader would.

  atspi_find.py find <pid> <role> <name> <timeout seconds>
      prints "x y width height" (screen pixels) of the first showing accessible of the
      program with that role name ("push button", "text", ...) and accessible name, waiting
      for it until the timeout; exits 1 when none shows in time.
  atspi_find.py tree <pid>
      prints the program's accessible tree: role, name, state and rectangle of each node.
"""
import sys
import time

import pyatspi

# A dialog of many rows stays quick to search; a runaway tree cannot hang the test.
MAX_NODES = 5000


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left while we looked
            continue
    return None


def walk(node, depth=0, seen=None):
    seen = seen if seen is not None else [0]
    if node is None or seen[0] >= MAX_NODES:
        return
    seen[0] += 1
    yield node, depth
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, seen)


def rect(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x, extents.y, extents.width, extents.height


def showing(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def find(pid, role, name, timeout):
    deadline = time.monotonic() + timeout
    while True:
        app = application(pid)
        for node, _ in walk(app):
            try:
                if node.getRoleName() == role and node.name == name and showing(node):
                    x, y, w, h = rect(node)
                    if w > 0 and h > 0:
                        print(x, y, w, h)
                        return 0
            except Exception:
                continue
        if time.monotonic() >= deadline:
            return 1
        time.sleep(0.2)


def tree(pid):
    app = application(pid)
    if app is None:
        print("no accessible application with pid", pid)
        return 1
    for node, depth in walk(app):
        try:
            x, y, w, h = rect(node) if depth else (0, 0, 0, 0)
            mark = "" if depth == 0 or showing(node) else " (hidden)"
            print("%s%s %r [%d %d %d %d]%s" % ("  " * depth, node.getRoleName(), node.name,
                                               x, y, w, h, mark))
        except Exception as error:
            print("%s? %s" % ("  " * depth, error))
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "find":
        return find(int(argv[2]), argv[3], argv[4], float(argv[5]))
    if len(argv) == 3 and argv[1] == "tree":
        return tree(int(argv[2]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
