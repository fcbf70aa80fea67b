#!/usr/bin/python3
"""The built application on a real X display: one window titled "Vesk — Default", typed text
reaches the login shell, the shell's grid follows the window's size, the window keeps its
minimum size, the prompt is drawn, and closing the window after the shell exited ends the process.

Usage: vesk_end_to_end.py VESK_EXECUTABLE [SCREENSHOT_DIR]. Needs DISPLAY (xvfb-run -a), xdotool,
xprop, xwininfo, ImageMagick's import and python3-xlib. VESK_RENDERER is passed through.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

BACKGROUND = (0x18, 0x1B, 0x21)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def run(*args, timeout=20):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=timeout).stdout


def wait_for(predicate, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def window_size(window):
    info = run("xwininfo", "-id", window)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return width, height


def type_line(window, text):
    run("xdotool", "windowfocus", "--sync", window)
    run("xdotool", "type", "--delay", "5", text)
    run("xdotool", "key", "Return")


def read_when_written(path, timeout=20.0):
    def ready():
        try:
            with open(path) as f:
                text = f.read()
            return text if text.endswith("\n") else None
        except FileNotFoundError:
            return None

    return wait_for(ready, timeout)


def stty_size(window, path):
    if os.path.exists(path):
        os.unlink(path)
    type_line(window, f"stty size > {path}")
    text = read_when_written(path)
    return tuple(int(v) for v in text.split()) if text else None


def screenshot(window, path):
    run("import", "-window", window, path)
    # Pixel rows as text: "x,y: (r,g,b...)" lines are too many; ask for a histogram of colours
    # instead, and the top rows where the prompt is.
    return path


def colours(path, crop=None):
    args = ["convert", path]
    if crop:
        args += ["-crop", crop, "+repage"]
    args += ["-format", "%c", "histogram:info:-"]
    counts = {}
    for line in run(*args).splitlines():
        m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
        if m:
            counts[tuple(int(v) for v in m.group(2, 3, 4))] = int(m.group(1))
    return counts


def send_delete_window(window_id):
    d = display.Display()
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip before hanging up: python-xlib's flush does not wait until all is written, and
    # a busy server drops what it has not read from a client that is gone. Without it about one
    # close request in three never reached the sanitizer build's window.
    d.sync()
    d.close()


def main():
    executable = os.path.abspath(sys.argv[1])
    shots = sys.argv[2] if len(sys.argv) > 2 else None
    renderer = os.environ.get("VESK_RENDERER", "")
    root = tempfile.mkdtemp(prefix="vesk-e2e-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    out = os.path.join(root, "out")
    with open(os.path.join(home, ".bash_profile"), "w") as f:
        f.write("PS1='e2e$ '\nunset PROMPT_COMMAND\n")
    env = dict(os.environ)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(root, "config"), SHELL="/bin/bash")
    for name in ("VESK_SHELL", "VESK_WORKING_DIRECTORY"):
        env.pop(name, None)
    # In the sanitizer build the GL driver is unloaded before the leak check, so what it keeps
    # shows up unattributable; our own code's leaks are the unit tests' to find.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    process = subprocess.Popen([executable], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        windows = run("xdotool", "search", "--sync", "--onlyvisible", "--class", "vesk", timeout=60).split()
        check(len(windows) == 1, f"one visible window, found {len(windows)}")
        window = windows[0]
        title = run("xprop", "-id", window, "_NET_WM_NAME")
        check('"Vesk \u2014 Default"' in title, f"window title: {title.strip()}")

        type_line(window, f'echo "$TERM $VESK_PANE_ID" > {out}')
        text = read_when_written(out)
        check(text is not None, "the shell wrote the file")
        if text:
            term, pane = (text.split() + ["", ""])[:2]
            check(term == "xterm-256color", f"TERM is {term}")
            check(re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}", pane) is not None,
                  f"VESK_PANE_ID is {pane}")

        size = stty_size(window, out)
        check(size is not None and size != (30, 100), f"stty size is the view's grid, not 30 x 100: {size}")

        run("xdotool", "windowsize", "--sync", window, "100", "100")
        time.sleep(0.3)
        width, height = window_size(window)
        check(width >= 300 and height >= 200, f"never below 300 x 200: {width} x {height}")
        small = stty_size(window, out)
        run("xdotool", "windowsize", "--sync", window, "1000", "700")
        time.sleep(0.3)
        large = stty_size(window, out)
        check(small and large and small[0] < large[0] and small[1] < large[1],
              f"the grid follows the window: {small} then {large}")

        # Clear the screen so the prompt is the first row, then look at it.
        type_line(window, "clear")
        time.sleep(0.5)
        shot = os.path.join(shots or root, f"end-to-end{'-' + renderer if renderer else ''}.png")
        screenshot(window, shot)
        counts = colours(shot)
        total = sum(counts.values())
        check(counts.get(BACKGROUND, 0) > total * 0.6, f"background 0x181B21 fills the window ({counts.get(BACKGROUND, 0)} of {total})")
        prompt = colours(shot, "600x40+0+0")
        check(sum(n for c, n in prompt.items() if c != BACKGROUND) > 20, "text is drawn on the prompt row")

        type_line(window, "exit")
        ended = wait_for(lambda: "Session Ended (0)" in run("xprop", "-id", window, "_NET_WM_NAME"), 20)
        check(ended, "the title tells that the session ended")
        check(process.poll() is None, "the window stays after its shell exited")
        send_delete_window(int(window, 0) if window.startswith("0x") else int(window))
        try:
            code = process.wait(timeout=20)
            check(code == 0, f"exit status {code}")
        except subprocess.TimeoutExpired:
            check(False, "the process ends once its window is closed")
    finally:
        if process.poll() is None:
            process.kill()
        output = process.communicate()[0]
        if failures and output:
            print("--- vesk output ---\n" + output)
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        sys.exit(1)
    print("end to end: all checks passed")


if __name__ == "__main__":
    main()
