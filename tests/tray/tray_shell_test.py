#!/usr/bin/env python3
"""The native window's part in hiding to the tray, under Xvfb and a window manager.

The shell alone on a stand-in page: "hide" unmaps the window and "present" brings it back,
also after a minimise; a minimise by the user is reported to the client as "minimized". The
page knows when it is hidden (document.visibilityState), as its notifications need.

Usage: tray_shell_test.py <velmora-shell>   (exit 77: nothing to test with)
"""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop"]


def fail(message, log=None):
    print("FAIL: " + message, flush=True)
    if log and os.path.exists(log):
        print(open(log, errors="replace").read(), flush=True)
    sys.exit(1)


def wait_for(what, predicate, seconds, log=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what, log)


def start_display(work, started):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "xvfb.log"), "w"))
    started.append(xvfb)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 32)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        fail("Xvfb did not start", os.path.join(work, "xvfb.log"))
    env = dict(os.environ, DISPLAY=":" + number.decode().strip(), NO_AT_BRIDGE="1",
               VELMORA_SHELL_TRACE="1")
    env.pop("WAYLAND_DISPLAY", None)
    wait_for("the display", lambda: subprocess.run(
        ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0, 20)
    wm = subprocess.Popen(["xfwm4", "--compositor=off"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    started.append(wm)
    wait_for("the window manager", lambda: subprocess.run(
        ["wmctrl", "-m"], env=env, capture_output=True).returncode == 0, 20)
    return env


def main():
    if any(shutil.which(tool) is None for tool in TOOLS):
        print("SKIP: needs " + ", ".join(TOOLS))
        return SKIP
    # xfwm4 keeps its settings on the session bus: a private one, gone with the test
    if not os.environ.get("VELMORA_TRAY_TEST_BUS"):
        if shutil.which("dbus-run-session") is None:
            print("SKIP: needs dbus-run-session")
            return SKIP
        os.environ["VELMORA_TRAY_TEST_BUS"] = "1"
        argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)]
        os.execvp(argv[0], argv + sys.argv[1:])

    shell_program = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velmora-tray-shell-test-")
    started = []
    server = None
    try:
        env = start_display(work, started)
        root = os.path.join(work, "site")
        os.makedirs(os.path.join(root, "tok", "app"))
        with open(os.path.join(root, "tok", "app", "main.htm"), "w") as f:
            # the page's visibility, which decides between a note and a tray balloon, comes
            # back as a request for seen?<state>
            f.write("<!doctype html><title>Velmora</title><body>main<script>"
                    "const tell = () => fetch('seen?' + document.visibilityState);"
                    "document.addEventListener('visibilitychange', tell); tell();"
                    "</script></body>")
        seen = []
        http.server.SimpleHTTPRequestHandler.log_message = (
            lambda self, form, *args: seen.append(str(args[0]) if args else ""))
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0),
            lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=root))
        threading.Thread(target=server.serve_forever, daemon=True).start()

        ours, theirs = socket.socketpair()
        log = os.path.join(work, "shell.log")
        shell = subprocess.Popen([shell_program], env=dict(env, VELMORA_SHELL_FD=str(theirs.fileno())),
                                 pass_fds=[theirs.fileno()], stdout=subprocess.DEVNULL,
                                 stderr=open(log, "w"))
        started.append(shell)
        theirs.close()
        ours.sendall(f"open http://127.0.0.1:{server.server_address[1]}/tok/app/main.htm\n".encode())

        def visible():
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(shell.pid), "--name",
                 "^Velmora$"], env=env, capture_output=True, text=True, timeout=10)
            return found.stdout.split()

        def hidden_state(window):
            state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=env,
                                   capture_output=True, text=True, timeout=10).stdout
            return "_NET_WM_STATE_HIDDEN" in state

        window = wait_for("the window", visible, 30, log)[0]
        wait_for("the page", lambda: "page loaded" in open(log).read(), 30, log)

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
    finally:
        if server is not None:
            server.shutdown()
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
