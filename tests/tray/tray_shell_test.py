#!/usr/bin/env python3
"""The native window's part in hiding to the tray, under Xvfb and a window manager.

The shell alone on a stand-in page: "hide" unmaps the window and "present" brings it back,
also after a minimise; a minimise by the user is reported to the client as "minimized". The
page knows when it is hidden (document.visibilityState), as its notifications need.

Usage: tray_shell_test.py <velmora-shell>   (exit 77: nothing to test with)
"""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import (DesktopSession, fail, find_windows, on_private_bus,  # noqa: E402
                             read, scratch, wait_for, xprop)

TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop"]

# the page's visibility, which decides between a note and a tray balloon, comes back as a
# request for seen?<state>
PAGE = ("<!doctype html><title>Velmora</title><body>main<script>"
        "const tell = () => fetch('seen?' + document.visibilityState);"
        "document.addEventListener('visibilitychange', tell); tell();"
        "</script></body>")


def main():
    skip = on_private_bus(TOOLS)
    if skip:
        return skip
    shell_program = sys.argv[1]
    with scratch("velmora-tray-shell-test-") as work, DesktopSession(work) as session:
        env = session.env
        url, seen = session.serve_page(PAGE)
        log = os.path.join(work, "shell.log")
        shell, ours = session.start_shell(shell_program, log)
        ours.sendall(f"open {url}\n".encode())

        def visible():
            return find_windows(env, "^Velmora$", shell.pid)

        def hidden_state(window):
            return "_NET_WM_STATE_HIDDEN" in xprop(env, window, "_NET_WM_STATE")

        window = wait_for("the window", visible, 30, log)[0]
        wait_for("the page", lambda: "page loaded" in read(log), 30, log)

        def page_saw(state, since):
            return any(f"seen?{state}" in line for line in seen[since:])

        wait_for("the page shown", lambda: page_saw("visible", 0), 10, log)
        mark = len(seen)
        ours.sendall(b"hide\n")
        wait_for("the window to hide", lambda: not visible(), 10, log)
        wait_for("the page to know it is hidden", lambda: page_saw("hidden", mark), 10, log)
        mark = len(seen)
        ours.sendall(b"present\n")
        wait_for("the window again", visible, 10, log)
        wait_for("the page to know it is shown", lambda: page_saw("visible", mark), 10, log)

        # the user minimises: the client hears of it, hides the window, and shows it later
        ours.settimeout(10)
        subprocess.run(["xdotool", "windowminimize", window], env=env, check=True, timeout=10)
        heard = b""
        # the window's placement reports may come first
        while not heard.endswith(b"\n") or heard.split(b"\n")[-2].startswith(b"placement "):
            try:
                chunk = ours.recv(64)
            except socket.timeout:
                fail("the minimise was not reported", log)
            if not chunk:
                fail("the shell ended", log)
            heard += chunk
        heard = b"".join(line + b"\n" for line in heard.split(b"\n")[:-1]
                         if not line.startswith(b"placement "))
        if heard != b"minimized\n":
            fail(f"the shell said {heard!r}", log)
        ours.sendall(b"hide\n")
        wait_for("the minimised window to hide", lambda: not visible(), 10, log)
        ours.sendall(b"present\n")
        wait_for("the window restored", lambda: visible() and not hidden_state(window), 10, log)

        ours.close()
        if shell.wait(timeout=10) != 0:
            fail("the shell failed at its socket's end", log)
        print("PASS", flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
