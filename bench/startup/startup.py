#!/usr/bin/python3
"""Start-up beside the peers: in one X display, the time from exec until the program's window is
mapped and its shell's first prompt has run (a PROMPT_COMMAND marker file), and the resident size
of the program with that one idle window. Ten runs each; medians and Vesk's ratio to each peer.

Usage: startup.py VESK_EXECUTABLE [--runs N]. Run under xvfb-run (make bench-startup does).
The GL peers draw on Mesa's llvmpipe there, as Vesk does.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

PEERS = [
    ("xterm", ["xterm"], "XTerm"),
    ("kitty", ["kitty", "--config", "NONE"], "kitty"),
    # Alacritty gives its shell the home folder of the password database, not $HOME: name the rc file.
    ("alacritty", ["alacritty", "-e", "/bin/bash", "--rcfile", "{home}/.bashrc", "-i"], "Alacritty"),
]


def mapped_window_of_class(d, wanted):
    """True once a viewable top-level (or its child) carries the wanted WM_CLASS."""
    def walk(window, depth):
        try:
            cls = window.get_wm_class()
            if cls and wanted in cls and window.get_attributes().map_state == X.IsViewable:
                return True
            if depth < 2:
                for child in window.query_tree().children:
                    if walk(child, depth + 1):
                        return True
        except Exception:
            pass
        return False

    return walk(d.screen().root, 0)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(d, command, wm_class, root):
    home = tempfile.mkdtemp(dir=root)
    marker = os.path.join(home, "prompt-ran")
    rc = f"PS1='$ '\nPROMPT_COMMAND='[ -e {marker} ] || : > {marker}'\n"
    for name in (".bashrc", ".bash_profile"):
        with open(os.path.join(home, name), "w") as f:
            f.write(rc)
    env = dict(os.environ, HOME=home, SHELL="/bin/bash", XDG_CONFIG_HOME=os.path.join(home, ".config"))
    command = [part.replace("{home}", home) for part in command]
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = prompt = None
    try:
        while time.monotonic() - start < 60 and (mapped is None or prompt is None):
            now = time.monotonic()
            if prompt is None and os.path.exists(marker):
                prompt = now
            if mapped is None and mapped_window_of_class(d, wm_class):
                mapped = now
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} exited with {process.returncode}")
            time.sleep(0.002)
        if mapped is None or prompt is None:
            raise RuntimeError(f"{command[0]}: no window or prompt within 60 s")
        time.sleep(1.0)  # idle with its one window
        rss = rss_kib(process.pid)
        return max(mapped, prompt) - start, rss
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def measure(d, name, command, wm_class, runs, root):
    times, sizes = [], []
    for _ in range(runs):
        elapsed, rss = one_run(d, command, wm_class, root)
        times.append(elapsed)
        sizes.append(rss)
    result = (statistics.median(times), statistics.median(sizes))
    print(f"{name:10s} start-up {result[0] * 1000:8.1f} ms   RSS {result[1] / 1024:7.1f} MiB   "
          f"(runs: {', '.join(f'{t * 1000:.0f}' for t in times)} ms)", flush=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vesk")
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="vesk-startup-")
    # One connection for the whole run: an X server with no client left resets itself.
    d = display.Display()
    try:
        ours = measure(d, "vesk", [os.path.abspath(args.vesk)], "vesk", args.runs, root)
        for name, command, wm_class in PEERS:
            if not shutil.which(command[0]):
                print(f"{name:10s} not installed, skipped")
                continue
            try:
                theirs = measure(d, name, command, wm_class, args.runs, root)
            except RuntimeError as error:
                print(f"{name:10s} failed: {error}")
                continue
            print(f"{'':10s} vesk / {name}: start-up {ours[0] / theirs[0]:.2f}x, RSS {ours[1] / theirs[1]:.2f}x")
    finally:
        d.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
