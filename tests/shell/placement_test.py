#!/usr/bin/env python3
"""The main window's placement, its start at log-on and F11, with the real client under Xvfb
and a window manager, on a private session bus with a stand-in tray host.

A window the user moved and resized (or maximised) comes back there at the next start, through
the page's settings store; a kept place off every monitor or below the smallest size does not
stand. Started with "/m" at log-on the window stays hidden while a tray host holds the icon
(a second start shows it), and is minimised without the tray. F11 maximises the window and
restores it again.

Usage: placement_test.py <velmora>   (exit 77: nothing to test with)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import (DesktopSession, Store, close_window, fail,  # noqa: E402
                             geometry, on_private_bus, registered, run,
                             scratch, shell_pid, stop, traced, wait_for, xprop)

TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop", "xwininfo"]
SCREEN = (1280, 800)
PLACEMENT = ("window_left", "window_top", "window_width", "window_height", "window_maximized")


class Client:
    def __init__(self, session, velmora, home, args=()):
        self.env = session.env
        self.log = os.path.join(session.work, f"client-{time.monotonic_ns()}.log")
        self.process = session.start_client(velmora, home, self.log, *args)
        self.shell = wait_for("the shell", lambda: shell_pid(self.process), 20, self.log)

    def traced(self, what):
        traced(self.log, what)

    def managed(self):
        """The shell's windows the window manager manages (mapped at least once)."""
        rows = [line.split() for line in run(self.env, "wmctrl", "-l", "-p").splitlines()]
        return [row[0] for row in rows if len(row) > 2 and row[2] == str(self.shell)]

    def window(self):
        return wait_for("the window", self.managed, 20, self.log)[0]

    def state(self):
        return xprop(self.env, self.window(), "_NET_WM_STATE")

    def frame(self):
        """(left, top) of the window's frame and (width, height) of its content."""
        x, y, width, height = geometry(self.env, self.window())
        # left, right, top, bottom: the window manager's frame around the content
        extents = xprop(self.env, self.window(), "_NET_FRAME_EXTENTS")
        left, _, top, _ = ([int(v) for v in extents.split("=")[1].split(",")]
                           if "=" in extents else [0, 0, 0, 0])
        return (x - left, y - top, width, height)

    def settled(self, what, predicate):
        """Waits for the window to match, then for its report to the client to settle."""
        deadline = time.monotonic() + 10
        while not predicate():
            if time.monotonic() > deadline:
                fail(f"timed out waiting for {what}: the window is at {self.frame()}, "
                     f"{self.state().strip()}", self.log)
            time.sleep(0.05)
        time.sleep(0.6)

    def close(self):
        close_window(self.env, self.window(), self.process, self.log)


def check_placement(session, velmora):
    env, work = session.env, session.work
    home = os.path.join(work, "app")
    store = Store(home)

    # first start: nothing kept, the desktop places the window; the user moves and resizes it
    client = Client(session, velmora, home)
    client.traced("present")
    window = client.window()
    subprocess.run(["wmctrl", "-i", "-r", window, "-e", "0,210,140,900,560"], env=env, check=True)
    client.settled("the moved window", lambda: client.frame()[2:] == (900, 560))
    moved = client.frame()
    client.close()
    kept = store.get(*PLACEMENT)
    if kept != (*moved, 0):
        fail(f"the page kept {kept}, the window was at {moved}", client.log)
    print(f"kept at exit: {kept}")

    # the next start: the window maps there; then maximised, which the next start keeps too
    client = Client(session, velmora, home)
    client.traced("present")
    client.settled(f"the window back at {moved}", lambda: client.frame() == moved)
    subprocess.run(["wmctrl", "-i", "-r", client.window(), "-b", "add,maximized_vert,maximized_horz"],
                   env=env, check=True)
    client.settled("the maximised window", lambda: "MAXIMIZED_HORZ" in client.state())
    client.close()
    if store.get(*PLACEMENT) != (*moved, 1):
        fail(f"the page kept {store.get(*PLACEMENT)} for the maximised window", client.log)

    client = Client(session, velmora, home)
    client.traced("present")
    client.settled("the window maximised again", lambda: "MAXIMIZED_HORZ" in client.state())
    subprocess.run(["wmctrl", "-i", "-r", client.window(), "-b",
                    "remove,maximized_vert,maximized_horz"], env=env, check=True)
    # xfwm4 takes a window mapped maximised without its side borders, and puts it back a
    # border's width (5 px) off when it is restored
    near = lambda a, b: all(abs(x - y) <= 8 for x, y in zip(a, b)) and a[2:] == b[2:]
    client.settled(f"the window restored to {moved}",
                   lambda: "MAXIMIZED" not in client.state() and near(client.frame(), moved))
    moved = client.frame()

    # F11 maximises; F11 again returns the window to its earlier size
    subprocess.run(["xdotool", "windowactivate", "--sync", client.window()], env=env, timeout=10)
    subprocess.run(["xdotool", "key", "F11"], env=env, check=True)
    client.settled("maximised by F11", lambda: "MAXIMIZED" in client.state())
    subprocess.run(["xdotool", "key", "F11"], env=env, check=True)
    client.settled(f"restored by F11 to {moved}",
                   lambda: "MAXIMIZED" not in client.state() and near(client.frame(), moved))
    moved = client.frame()
    client.close()
    if store.get(*PLACEMENT) != (*moved, 0):
        fail(f"F11 changed the kept placement: {store.get(*PLACEMENT)}", client.log)

    # a kept place that does not stand in this run
    for name, kept, expect in [
        ("off every monitor", (4000, 3000, 900, 560), lambda f: f[2:] == (1024, 680)),
        ("below the smallest size", (60, 50, 300, 200), lambda f: f == (60, 50, 750, 450)),
    ]:
        store.set(window_left=kept[0], window_top=kept[1], window_width=kept[2],
                  window_height=kept[3], window_maximized=0)
        client = Client(session, velmora, home)
        client.traced("present")
        frame = client.frame()
        on_screen = 0 <= frame[0] < SCREEN[0] - 64 and 0 <= frame[1] < SCREEN[1] - 32
        if not on_screen or not expect(frame):
            fail(f"{name}: the window is at {frame}", client.log)
        client.close()


def check_start_at_log_on(session, velmora):
    env, work = session.env, session.work
    home = os.path.join(work, "logon")
    store = Store(home)
    autostart = os.path.join(env["XDG_CONFIG_HOME"], "autostart")
    os.makedirs(autostart, exist_ok=True)
    with open(os.path.join(autostart, "velmora.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Velmora\nExec={velmora} /m\n")

    watcher_log = os.path.join(work, "watcher.log")
    watcher = session.start_watcher(watcher_log)
    # the tray icon on and a host for it: no window at all, until a second start
    client = Client(session, velmora, home, ["/m"])
    client.traced("hide")
    wait_for("the icon's registration", lambda: registered(watcher_log), 10, watcher_log)
    time.sleep(1)
    if client.managed():
        fail("a start at log-on with the tray showed a window", client.log)
    if session.start_again(velmora, home) != 0:
        fail("the second start failed", client.log)
    client.traced("present")
    wait_for("the window shown by the second start", lambda: "_NET_WM_STATE_HIDDEN" not in
             client.state(), 10, client.log)
    client.close()
    stop(watcher)

    # the tray icon off: a minimised window
    store.set(show_tray=0)
    client = Client(session, velmora, home, ["/m"])
    client.traced("minimize")
    client.settled("the minimised window", lambda: "_NET_WM_STATE_HIDDEN" in client.state())
    if "Iconic" not in xprop(env, client.window(), "WM_STATE"):
        fail("the window is not minimised", client.log)
    stop(client.process, seconds=20)


def main():
    skip = on_private_bus(TOOLS, gio_for="the stand-in tray host")
    if skip:
        return skip
    velmora = sys.argv[1]
    with scratch("velmora-placement-test-") as work, DesktopSession(
            work, SCREEN, XDG_CONFIG_HOME=os.path.join(work, "config"),
            XDG_DATA_HOME=os.path.join(work, "data")) as session:
        check_placement(session, velmora)
        check_start_at_log_on(session, velmora)
        print("PASS", flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
