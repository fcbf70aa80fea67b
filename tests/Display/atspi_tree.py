#!/usr/bin/env python3
# Walks the accessible tree of the application with the given process id over AT-SPI, as a
# screen reader's review does, once it shows a tab list. One line per object reached:
# "role<TAB>x,y,width,height" (screen extents). Exit status 0 when a tab list was found.
import sys
import time

import pyatspi


def walk(node, lines, depth=0):
    if node is None or depth > 40:
        return
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    lines.append(f"{node.getRoleName()}\t{extents.x},{extents.y},{extents.width},{extents.height}")
    for index in range(node.childCount):
        walk(node.getChildAtIndex(index), lines, depth + 1)


def main():
    pid, timeout = int(sys.argv[1]), float(sys.argv[2]) if len(sys.argv) > 2 else 20
    deadline = time.monotonic() + timeout
    last = []
    while time.monotonic() < deadline:
        try:
            for app in pyatspi.Registry.getDesktop(0):
                if app is None or app.get_process_id() != pid:
                    continue
                lines = []
                for index in range(app.childCount):
                    walk(app.getChildAtIndex(index), lines)
                last = lines
                if any(line.startswith("page tab list\t") for line in lines):
                    print("\n".join(lines))
                    return 0
        except Exception as error:  # the application may not be on the bus yet
            last = [f"({error})"]
        time.sleep(0.2)
    print("\n".join(last))
    return 1


if __name__ == "__main__":
    sys.exit(main())
