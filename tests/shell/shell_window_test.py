#!/usr/bin/env python3
"""The native window under Xvfb and a window manager, alone and with the real client.

The window keeps to the client's origin and sends only clicked links to the browser.
The window maps and its page connects and draws; the page address stays out of what other
users can read; the client outlives its window and a second start brings one back; closing
the window ends the client through its exit flow. Start-up and memory figures are printed.

Usage: shell_window_test.py <velmora> [screenshot.png]   (exit 77: nothing to test with)
"""
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "import", "convert"]


def fail(message, log=None):
    print("FAIL: " + message, flush=True)
    if log and os.path.exists(log):
        print(f"---- {os.path.basename(log)} ----\n" + open(log, errors="replace").read(), flush=True)
    sys.exit(1)


def wait_for(what, predicate, seconds, log=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what, log)


def children(pid):
    """Every descendant of pid, found through /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
            parents.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def shell_pid(client):
    shells = [p for p in children(client.pid) if name_of(p) == "velmora-shell"]
    return shells[0] if len(shells) == 1 else None


def memory_kb(pid, field):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def windows(display, pid):
    found = subprocess.run(
        ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "Velmora"],
        env=display, capture_output=True, text=True, timeout=10,
    )
    return found.stdout.split()


def paints(log):
    with open(log, errors="replace") as f:
        return [line for line in f if "velmora-shell: first paint" in line]


NAVIGATION_PAGE = """<!doctype html><title>Velmora</title>
<body style="margin:0"><a href="https://example.invalid/clicked"
  style="display:block;height:400px;background:#c33">a link to the outside</a>
<script>
window.open("https://example.invalid/opened-without-a-click");
setTimeout(() => { location.href = "http://127.0.0.1:1/elsewhere"; }, 200);
setTimeout(() => { document.title = "Velmora stays on " + location.pathname; }, 1000);
</script>"""


def check_navigation(shell_program, env, work):
    """The shell alone on a stand-in page: it keeps to the page's origin, sends a clicked link
    to the desktop's browser (a stand-in xdg-open), and ends with its socket."""
    import http.server
    import socket
    import threading

    root = os.path.join(work, "site")
    os.makedirs(os.path.join(root, "tok", "app"))
    with open(os.path.join(root, "tok", "app", "main.htm"), "w") as f:
        f.write(NAVIGATION_PAGE)
    handler = lambda *a: http.server.SimpleHTTPRequestHandler(*a, directory=root)
    http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    tools = os.path.join(work, "bin")
    opened = os.path.join(work, "opened")
    os.makedirs(tools)
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> "{opened}"\n')
    os.chmod(os.path.join(tools, "xdg-open"), 0o700)

    ours, theirs = socket.socketpair()
    shell_env = dict(env, PATH=tools + ":" + env["PATH"], VELMORA_SHELL_FD=str(theirs.fileno()))
    log = os.path.join(work, "navigation.log")
    shell = subprocess.Popen([shell_program], env=shell_env, pass_fds=[theirs.fileno()],
                             stdout=subprocess.DEVNULL, stderr=open(log, "w"))
    theirs.close()
    try:
        ours.sendall(f"open http://127.0.0.1:{server.server_address[1]}/tok/app/main.htm\n".encode())
        window = wait_for("the stand-in page's title", lambda: subprocess.run(
            ["xdotool", "search", "--name", "Velmora stays on"], env=env,
            capture_output=True, text=True).stdout.split(), 30, log)[0]
        name = subprocess.run(["xdotool", "getwindowname", window], env=env,
                              capture_output=True, text=True).stdout.strip()
        if name != "Velmora stays on /tok/app/main.htm":
            fail(f"the page left its origin: {name}", log)
        subprocess.run(["xdotool", "mousemove", "--window", window, "100", "100", "click", "1"],
                       env=env, check=True, timeout=10)
        wait_for("the clicked link", lambda: os.path.exists(opened), 10, log)
        time.sleep(0.5)
        if open(opened).read() != "https://example.invalid/clicked\n":
            fail("only the clicked link may reach the browser: " + open(opened).read(), log)
        ours.close()
        try:
            if shell.wait(timeout=10) != 0:
                fail("the shell failed at its socket's end", log)
        except subprocess.TimeoutExpired:
            fail("the shell outlived its socket", log)
    finally:
        if shell.poll() is None:
            shell.kill()
            shell.wait()
        server.shutdown()


def main():
    if any(shutil.which(tool) is None for tool in TOOLS):
        print("SKIP: needs " + ", ".join(TOOLS))
        return SKIP
    # xfwm4 keeps its settings on the session bus: a private one, gone with the test
    if not os.environ.get("VELMORA_SHELL_TEST_BUS"):
        if shutil.which("dbus-run-session") is None:
            print("SKIP: needs dbus-run-session")
            return SKIP
        os.environ["VELMORA_SHELL_TEST_BUS"] = "1"
        argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)]
        os.execvp(argv[0], argv + sys.argv[1:])

    velmora = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    work = tempfile.mkdtemp(prefix="velmora-shell-test-")
    home = os.path.join(work, "app")
    log = os.path.join(work, "client.log")
    started = []  # (process, name) in start order; ended in reverse

    try:
        read_end, write_end = os.pipe()
        # -noreset: the server would otherwise reset whenever its last client leaves (the
        # probes below), refusing whoever connects meanwhile
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "xvfb.log"), "w"),
        )
        started.append(xvfb)
        os.close(write_end)
        # up to the newline: Xvfb ends when the pipe closes before it has written all of it
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            number += chunk
        number = number.decode().strip()
        os.close(read_end)
        if not number:
            fail("Xvfb did not start", os.path.join(work, "xvfb.log"))
        env = dict(os.environ, DISPLAY=":" + number, VELMORA_LOOPBACK_ONLY="1",
                   VELMORA_SHELL_TRACE="1", NO_AT_BRIDGE="1")
        env.pop("WAYLAND_DISPLAY", None)
        wait_for("the display", lambda: subprocess.run(
            ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0, 20,
            os.path.join(work, "xvfb.log"))
        wm = subprocess.Popen(["xfwm4", "--compositor=off"], env=env,
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "wm.log"), "w"))
        started.append(wm)
        wait_for("the window manager", lambda: subprocess.run(
            ["wmctrl", "-m"], env=env, capture_output=True).returncode == 0, 20,
            os.path.join(work, "wm.log"))

        check_navigation(os.path.join(os.path.dirname(velmora), "velmora-shell"), env, work)

        # the user said not to ask before exiting: a close ends the client without a dialog
        os.makedirs(home, mode=0o700, exist_ok=True)
        store = sqlite3.connect(os.path.join(home, "settings.db"))
        store.executescript(
            "CREATE TABLE settings (key TEXT PRIMARY KEY NOT NULL, value);"
            "CREATE TABLE layout (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
            "INSERT INTO layout VALUES ('confirm.exit', 'false');"
            "PRAGMA user_version = 2;")
        store.close()
        os.chmod(os.path.join(home, "settings.db"), 0o600)

        launched = time.monotonic()
        client = subprocess.Popen([velmora, "--home", home], env=env,
                                  stdout=open(log, "w"), stderr=subprocess.STDOUT)
        started.append(client)

        # the window maps and its page connects: the client's start-up shows the window once
        # the page has answered get_resume_data
        shell = wait_for("the shell", lambda: shell_pid(client), 20, log)
        wait_for("the window", lambda: windows(env, shell), 20, log)
        wait_for("the start-up past get_resume_data",
                 lambda: "velmora-shell: present" in open(log, errors="replace").read(), 30, log)
        painted = wait_for("the first paint", lambda: paints(log), 30, log)[0]
        monotonic_us = int(painted.split("monotonic ")[1].split()[0])
        in_shell_ms = float(painted.split(" at ")[1].split()[0])
        time.sleep(1)  # the page's first data, the status bar

        # the token travels only over the socket
        url = open(os.path.join(home, "ui-url")).read().strip()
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
        loads = lambda: open(log, errors="replace").read().count("velmora-shell: page loaded")
        web = [p for p in children(shell) if name_of(p).startswith("WebKitWebProces")]
        if len(web) != 1:
            fail(f"expected one web process, found {web}", log)
        os.kill(web[0], signal.SIGKILL)
        wait_for("the page loaded again", lambda: loads() >= 2, 30, log)

        # a second start while the window is up keeps one window
        again = subprocess.run([velmora, "--home", home], env=env, timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if again.returncode != 0 or shell_pid(client) != shell or len(windows(env, shell)) != 1:
            fail("a second start did not keep the one window", log)

        # the client outlives its window, and a second start opens a new one
        os.kill(shell, signal.SIGKILL)
        wait_for("the old shell's end", lambda: shell_pid(client) is None, 10, log)
        time.sleep(0.5)
        if client.poll() is not None:
            fail("the client ended with its window", log)
        again = subprocess.run([velmora, "--home", home], env=env, timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if again.returncode != 0:
            fail("the second start failed", log)
        shell = wait_for("a new shell", lambda: shell_pid(client), 20, log)
        wait_for("the new window", lambda: windows(env, shell), 20, log)
        wait_for("the new page's paint", lambda: len(paints(log)) >= 2, 30, log)

        # closing the window asks the client, whose exit flow asks the page (it says yes: the
        # user turned the question off)
        window = windows(env, shell)[0]
        subprocess.run(["wmctrl", "-i", "-c", window], env=env, check=True, timeout=10)
        try:
            code = client.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("closing the window did not end the client", log)
        if code != 0:
            fail(f"the client ended with {code}", log)
        wait_for("the shell's end", lambda: not os.path.exists(f"/proc/{shell}"), 10, log)
        print("PASS", flush=True)
        return 0
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if os.environ.get("VELMORA_SHELL_TEST_KEEP"):
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
