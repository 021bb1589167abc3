#!/usr/bin/env python3
"""The native window under Xvfb and a window manager, alone and with the real client.

The window keeps to the client's origin and sends only clicked links to the browser.
The window maps and its page connects and draws; the page address stays out of what other
users can read; the client outlives its window and a second start brings one back; closing
the window ends the client through its exit flow. Start-up and memory figures are printed.

Usage: shell_window_test.py <velmora> [screenshot.png]   (exit 77: nothing to test with)
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import (DesktopSession, Store, children, close_window, fail,  # noqa: E402
                             find_windows, name_of, on_private_bus, read, scratch, shell_pid,
                             traced, wait_for)

TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "import", "convert"]


def memory_kb(pid, field):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def windows(env, pid):
    return find_windows(env, "Velmora", pid)


def paints(log):
    return [line for line in read(log).splitlines() if "velmora-shell: first paint" in line]


NAVIGATION_PAGE = """<!doctype html><title>Velmora</title>
<body style="margin:0"><a href="https://example.invalid/clicked"
  style="display:block;height:400px;background:#c33">a link to the outside</a>
<script>
window.open("https://example.invalid/opened-without-a-click");
setTimeout(() => { location.href = "http://127.0.0.1:1/elsewhere"; }, 200);
setTimeout(() => { document.title = "Velmora stays on " + location.pathname; }, 1000);
</script>"""


def check_navigation(session, shell_program):
    """The shell alone on a stand-in page: it keeps to the page's origin, sends a clicked link
    to the desktop's browser (a stand-in xdg-open), and ends with its socket."""
    env, work = session.env, session.work
    url, _ = session.serve_page(NAVIGATION_PAGE)
    tools = os.path.join(work, "bin")
    opened = os.path.join(work, "opened")
    os.makedirs(tools)
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> "{opened}"\n')
    os.chmod(os.path.join(tools, "xdg-open"), 0o700)

    log = os.path.join(work, "navigation.log")
    shell, ours = session.start_shell(shell_program, log, PATH=tools + ":" + env["PATH"])
    ours.sendall(f"open {url}\n".encode())
    window = wait_for("the stand-in page's title",
                      lambda: find_windows(env, "Velmora stays on"), 30, log)[0]
    name = subprocess.run(["xdotool", "getwindowname", window], env=env,
                          capture_output=True, text=True).stdout.strip()
    if name != "Velmora stays on /tok/app/main.htm":
        fail(f"the page left its origin: {name}", log)
    subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"],
                   env=env, check=True, timeout=10)
    wait_for("the clicked link", lambda: os.path.exists(opened), 10, log)
    time.sleep(0.5)
    if read(opened) != "https://example.invalid/clicked\n":
        fail("only the clicked link may reach the browser: " + read(opened), log)
    ours.close()
    try:
        if shell.wait(timeout=10) != 0:
            fail("the shell failed at its socket's end", log)
    except subprocess.TimeoutExpired:
        fail("the shell outlived its socket", log)


def main():
    skip = on_private_bus(TOOLS)
    if skip:
        return skip
    velmora = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    with scratch("velmora-shell-test-") as work, DesktopSession(work) as session:
        env = session.env
        home = os.path.join(work, "app")
        log = os.path.join(work, "client.log")
        check_navigation(session, os.path.join(os.path.dirname(velmora), "velmora-shell"))

        Store(home)
        launched = time.monotonic()
        client = session.start_client(velmora, home, log)

        # the window maps and its page connects: the client's start-up shows the window once
        # the page has answered get_resume_data
        shell = wait_for("the shell", lambda: shell_pid(client), 20, log)
        wait_for("the window", lambda: windows(env, shell), 20, log)
        traced(log, "present", waiting_for="the start-up past get_resume_data")
        painted = wait_for("the first paint", lambda: paints(log), 30, log)[0]
        monotonic_us = int(painted.split("monotonic ")[1].split()[0])
        in_shell_ms = float(painted.split(" at ")[1].split()[0])
        time.sleep(1)  # the page's first data, the status bar

        # the token travels only over the socket
        url = read(os.path.join(home, "ui-url")).strip()
        token = url.split("/")[3]
        for part in ("cmdline", "environ"):
            if token.encode() in open(f"/proc/{shell}/{part}", "rb").read():
                fail(f"the page token is in the shell's {part}")

        # figures: memory of the shell and its web engine processes
        family = [shell] + children(shell)
        rss = sum(memory_kb(p, "Rss") for p in family)
        pss = sum(memory_kb(p, "Pss") for p in family)
        names = sorted(name_of(p) for p in family)
        print(f"FIGURE client start to first paint: {monotonic_us / 1000 - launched * 1000:.0f} ms")
        print(f"FIGURE shell main() to first paint: {in_shell_ms:.0f} ms")
        print(f"FIGURE shell processes {names}: RSS {rss / 1024:.0f} MB, PSS {pss / 1024:.0f} MB")
        for p in family:
            print(f"FIGURE   {name_of(p)}: RSS {memory_kb(p, 'Rss') / 1024:.0f} MB")

        # the window's content is drawn, not blank
        window = windows(env, shell)[0]
        picture = shot or os.path.join(work, "shot.png")
        subprocess.run(["import", "-window", window, picture], env=env, check=True, timeout=20)
        colours = int(subprocess.run(["convert", picture, "-format", "%k", "info:"],
                                     capture_output=True, text=True, check=True).stdout)
        print(f"screenshot {picture}: {colours} colours")
        if colours < 50:
            fail(f"the window looks blank ({colours} colours)", log)

        # the page's process dies: the page loads again (the close below is answered by it)
        loads = lambda: read(log).count("velmora-shell: page loaded")
        web = [p for p in children(shell) if name_of(p).startswith("WebKitWebProces")]
        if len(web) != 1:
            fail(f"expected one web process, found {web}", log)
        os.kill(web[0], signal.SIGKILL)
        wait_for("the page loaded again", lambda: loads() >= 2, 30, log)

        # a second start while the window is up keeps one window
        again = session.start_again(velmora, home)
        if again != 0 or shell_pid(client) != shell or len(windows(env, shell)) != 1:
            fail("a second start did not keep the one window", log)

        # the client outlives its window, and a second start opens a new one
        os.kill(shell, signal.SIGKILL)
        wait_for("the old shell's end", lambda: shell_pid(client) is None, 10, log)
        time.sleep(0.5)
        if client.poll() is not None:
            fail("the client ended with its window", log)
        if session.start_again(velmora, home) != 0:
            fail("the second start failed", log)
        shell = wait_for("a new shell", lambda: shell_pid(client), 20, log)
        wait_for("the new window", lambda: windows(env, shell), 20, log)
        wait_for("the new page's paint", lambda: len(paints(log)) >= 2, 30, log)

        # closing the window asks the client, whose exit flow asks the page (it says yes: the
        # user turned the question off)
        close_window(env, windows(env, shell)[0], client, log)
        wait_for("the shell's end", lambda: not os.path.exists(f"/proc/{shell}"), 10, log)
        print("PASS", flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
