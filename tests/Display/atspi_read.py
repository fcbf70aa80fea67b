#!/usr/bin/env python3
# Reads a terminal view through AT-SPI as a screen reader does: in the application with the
# given process id, finds the accessible named "Terminal" and waits until its text holds the
# expected words. Exit status 0 when found; the text last read goes to stdout.
import sys
import time

import pyatspi


def terminals(node, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.name == "Terminal" and node.queryText() is not None:
            yield node
    except NotImplementedError:
        pass
    for index in range(node.childCount):
        yield from terminals(node.getChildAtIndex(index), depth + 1)


def main():
    pid, expected, timeout = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]) if len(sys.argv) > 3 else 20
    deadline = time.monotonic() + timeout
    last = ""
    while time.monotonic() < deadline:
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is None or app.get_process_id() != pid:
                    continue
                for terminal in terminals(app):
                    text = terminal.queryText()
                    last = text.getText(0, text.characterCount)
                    if expected in last:
                        print(terminal.getRoleName())
                        print(last)
                        return 0
        except Exception as error:  # the application may not be on the bus yet
            last = f"({error})"
        time.sleep(0.2)
    print(last)
    return 1


if __name__ == "__main__":
    sys.exit(main())
