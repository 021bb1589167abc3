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
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop", "xwininfo"]
SCREEN = (1280, 800)

WATCHER = r"""
import sys
from gi.repository import Gio, GLib
xml = ("<node><interface name='org.kde.StatusNotifierWatcher'>"
       "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
       "</interface></node>")
info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
def call(connection, sender, path, interface, method, parameters, invocation):
    print("registered " + parameters.unpack()[0], flush=True)
    invocation.return_value(None)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/StatusNotifierWatcher", info, call, None, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", 0,
                               lambda *a: print("ready", flush=True), None)
GLib.timeout_add_seconds(170, lambda: sys.exit(0))
GLib.MainLoop().run()
"""


def gi_python():
    """A python with GObject introspection (a python of one's own may lack the system's)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if shutil.which(python) and subprocess.run(
                [python, "-c", "from gi.repository import Gio"], capture_output=True).returncode == 0:
            return python
    return None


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


def run(env, *argv):
    return subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=20).stdout


def start_display(work, started):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
         "-nolisten", "tcp", "-noreset"],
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
               VELMORA_SHELL_TRACE="1", VELMORA_LOOPBACK_ONLY="1",
               XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_DATA_HOME=os.path.join(work, "data"))
    env.pop("WAYLAND_DISPLAY", None)
    wait_for("the display", lambda: subprocess.run(
        ["xdotool", "getdisplaygeometry"], env=env, capture_output=True).returncode == 0, 20)
    wm = subprocess.Popen(["xfwm4", "--compositor=off"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    started.append(wm)
    wait_for("the window manager", lambda: subprocess.run(
        ["wmctrl", "-m"], env=env, capture_output=True).returncode == 0, 20)
    return env


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
                comm = open(f"/proc/{entry}/comm").read().strip()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append((int(entry), comm))
    return found


class Store:
    """The page's settings.db, as the pages create it."""

    def __init__(self, home):
        self.path = os.path.join(home, "settings.db")
        os.makedirs(home, mode=0o700, exist_ok=True)
        db = sqlite3.connect(self.path)
        db.executescript(
            "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, value);"
            "CREATE TABLE IF NOT EXISTS layout (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
            # the user said not to ask before exiting: a close ends the client without a dialog
            "INSERT OR REPLACE INTO layout VALUES ('confirm.exit', 'false');"
            "PRAGMA user_version = 2;")
        db.commit()
        db.close()
        os.chmod(self.path, 0o600)

    def set(self, **values):
        db = sqlite3.connect(self.path)
        for key, value in values.items():
            db.execute("INSERT OR REPLACE INTO settings VALUES (?, ?)", (key, value))
        db.commit()
        db.close()

    def placement(self):
        db = sqlite3.connect(self.path)
        rows = dict(db.execute("SELECT key, value FROM settings WHERE key LIKE 'window_%'"))
        db.close()
        return tuple(rows.get(k) for k in
                     ("window_left", "window_top", "window_width", "window_height",
                      "window_maximized"))


class Client:
    def __init__(self, velmora, home, env, work, args=()):
        self.env = env
        self.log = os.path.join(work, f"client-{time.monotonic_ns()}.log")
        self.process = subprocess.Popen([velmora, "--home", home, *args], env=env,
                                        stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        self.velmora, self.home = velmora, home
        self.shell = wait_for("the shell", self.shell_pid, 20, self.log)

    def shell_pid(self):
        shells = [p for p, name in children(self.process.pid) if name == "velmora-shell"]
        return shells[0] if len(shells) == 1 else None

    def text(self):
        return open(self.log, errors="replace").read()

    def traced(self, what):
        wait_for(what, lambda: "velmora-shell: " + what in self.text(), 30, self.log)

    def managed(self):
        """The shell's windows the window manager manages (mapped at least once)."""
        rows = [line.split() for line in run(self.env, "wmctrl", "-l", "-p").splitlines()]
        return [row[0] for row in rows if len(row) > 2 and row[2] == str(self.shell)]

    def window(self):
        return wait_for("the window", self.managed, 20, self.log)[0]

    def state(self):
        return run(self.env, "xprop", "-id", self.window(), "_NET_WM_STATE")

    def frame(self):
        """(left, top) of the window's frame and (width, height) of its content."""
        info = run(self.env, "xwininfo", "-id", self.window())
        inner = {key.strip(): value.strip() for key, value in
                 (line.split(":", 1) for line in info.splitlines() if ":" in line)}
        # left, right, top, bottom: the window manager's frame around the content
        extents = run(self.env, "xprop", "-id", self.window(), "_NET_FRAME_EXTENTS")
        left, _, top, _ = ([int(v) for v in extents.split("=")[1].split(",")]
                           if "=" in extents else [0, 0, 0, 0])
        return (int(inner["Absolute upper-left X"]) - left,
                int(inner["Absolute upper-left Y"]) - top,
                int(inner["Width"]), int(inner["Height"]))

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
        subprocess.run(["wmctrl", "-i", "-c", self.window()], env=self.env, check=True, timeout=10)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("closing the window did not end the client", self.log)
        if code != 0:
            fail(f"the client ended with {code}", self.log)

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def check_placement(velmora, env, work, clients):
    home = os.path.join(work, "app")
    store = Store(home)

    # first start: nothing kept, the desktop places the window; the user moves and resizes it
    client = Client(velmora, home, env, work)
    clients.append(client)
    client.traced("present")
    window = client.window()
    subprocess.run(["wmctrl", "-i", "-r", window, "-e", "0,210,140,900,560"], env=env, check=True)
    client.settled("the moved window", lambda: client.frame()[2:] == (900, 560))
    moved = client.frame()
    client.close()
    kept = store.placement()
    if kept != (*moved, 0):
        fail(f"the page kept {kept}, the window was at {moved}", client.log)
    print(f"kept at exit: {kept}")

    # the next start: the window maps there; then maximised, which the next start keeps too
    client = Client(velmora, home, env, work)
    clients.append(client)
    client.traced("present")
    client.settled(f"the window back at {moved}", lambda: client.frame() == moved)
    subprocess.run(["wmctrl", "-i", "-r", client.window(), "-b", "add,maximized_vert,maximized_horz"],
                   env=env, check=True)
    client.settled("the maximised window", lambda: "MAXIMIZED_HORZ" in client.state())
    client.close()
    if store.placement() != (*moved, 1):
        fail(f"the page kept {store.placement()} for the maximised window", client.log)

    client = Client(velmora, home, env, work)
    clients.append(client)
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
    if store.placement() != (*moved, 0):
        fail(f"F11 changed the kept placement: {store.placement()}", client.log)

    # a kept place that does not stand in this run
    for name, kept, expect in [
        ("off every monitor", (4000, 3000, 900, 560), lambda f: f[2:] == (1024, 680)),
        ("below the smallest size", (60, 50, 300, 200), lambda f: f == (60, 50, 750, 450)),
    ]:
        store.set(window_left=kept[0], window_top=kept[1], window_width=kept[2],
                  window_height=kept[3], window_maximized=0)
        client = Client(velmora, home, env, work)
        clients.append(client)
        client.traced("present")
        frame = client.frame()
        on_screen = 0 <= frame[0] < SCREEN[0] - 64 and 0 <= frame[1] < SCREEN[1] - 32
        if not on_screen or not expect(frame):
            fail(f"{name}: the window is at {frame}", client.log)
        client.close()


def check_start_at_log_on(velmora, env, work, clients):
    home = os.path.join(work, "logon")
    store = Store(home)
    autostart = os.path.join(env["XDG_CONFIG_HOME"], "autostart")
    os.makedirs(autostart, exist_ok=True)
    with open(os.path.join(autostart, "velmora.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Velmora\nExec={velmora} /m\n")

    watcher_log = os.path.join(work, "watcher.log")
    watcher = subprocess.Popen([gi_python(), "-c", WATCHER], env=env,
                               stdout=open(watcher_log, "w"), stderr=subprocess.STDOUT)
    try:
        wait_for("the stand-in tray host", lambda: "ready" in open(watcher_log).read(), 20,
                 watcher_log)
        # the tray icon on and a host for it: no window at all, until a second start
        client = Client(velmora, home, env, work, ["/m"])
        clients.append(client)
        client.traced("hide")
        wait_for("the icon's registration", lambda: "registered" in open(watcher_log).read(),
                 10, watcher_log)
        time.sleep(1)
        if client.managed():
            fail("a start at log-on with the tray showed a window", client.log)
        again = subprocess.run([velmora, "--home", home], env=env, timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if again.returncode != 0:
            fail("the second start failed", client.log)
        client.traced("present")
        wait_for("the window shown by the second start", lambda: "_NET_WM_STATE_HIDDEN" not in
                 client.state(), 10, client.log)
        client.close()
    finally:
        watcher.terminate()
        watcher.wait(timeout=10)

    # the tray icon off: a minimised window
    store.set(show_tray=0)
    client = Client(velmora, home, env, work, ["/m"])
    clients.append(client)
    client.traced("minimize")
    client.settled("the minimised window", lambda: "_NET_WM_STATE_HIDDEN" in client.state())
    if "Iconic" not in run(env, "xprop", "-id", client.window(), "WM_STATE"):
        fail("the window is not minimised", client.log)
    client.end()


def main():
    if any(shutil.which(tool) is None for tool in TOOLS):
        print("SKIP: needs " + ", ".join(TOOLS))
        return SKIP
    if gi_python() is None:
        print("SKIP: needs python3-gi for the stand-in tray host")
        return SKIP
    # xfwm4 and the tray keep to the session bus: a private one, gone with the test
    if not os.environ.get("VELMORA_PLACEMENT_TEST_BUS"):
        if shutil.which("dbus-run-session") is None:
            print("SKIP: needs dbus-run-session")
            return SKIP
        os.environ["VELMORA_PLACEMENT_TEST_BUS"] = "1"
        argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)]
        os.execvp(argv[0], argv + sys.argv[1:])

    velmora = sys.argv[1]
    work = tempfile.mkdtemp(prefix="velmora-placement-test-")
    started, clients = [], []
    try:
        env = start_display(work, started)
        check_placement(velmora, env, work, clients)
        check_start_at_log_on(velmora, env, work, clients)
        print("PASS", flush=True)
        return 0
    finally:
        for client in reversed(clients):
            client.end()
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
