#!/usr/bin/python3
"""Starts the program on the X display and samples the colour at the window's centre every
10 ms for a few seconds. Prints each colour when it changes, as JSON [[ms, "#rrggbb"], ...].

Usage: bench/window/first_frames.py PROGRAM SECONDS   (under an X server; HOME is made afresh)
Uses the system Python for GTK's introspection (python3-gi, gir1.2-gtk-3.0).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main(program, seconds):
    home = tempfile.mkdtemp(prefix="vantrel-frames-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    root = Gdk.get_default_root_window()
    # The window is centred on the screen.
    x, y = root.get_width() // 2, root.get_height() // 2
    seen = []
    started = time.monotonic()
    child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - started < seconds:
            pixel = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
            colour = "#%02x%02x%02x" % tuple(pixel.get_pixels()[:3]) if pixel else None
            if not seen or seen[-1][1] != colour:
                seen.append([round((time.monotonic() - started) * 1000), colour])
            time.sleep(0.01)
    finally:
        child.terminate()
        child.wait()
        shutil.rmtree(home, ignore_errors=True)
    print(json.dumps(seen))


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]))
