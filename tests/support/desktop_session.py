"""A desktop of the tests' own for the native window and the tray: Xvfb on a free display, the
xfwm4 window manager and a private session bus, with what the tests share on it (waiting,
window lookups, the page's settings store, the stand-in tray host, the client and the shell).

Every process a test starts through a DesktopSession ends with it, by its own PID, in the
reverse order of the starts; the scratch folder goes after them.
"""
import contextlib
import http.server
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# set in the second run of a test script, the one on its private session bus
BUS_MARK = "VELMORA_DESKTOP_TEST_BUS"


def fail(message, log=None):
    print("FAIL: " + message, flush=True)
    if log and os.path.exists(log):
        print(f"---- {os.path.basename(log)} ----\n" + read(log), flush=True)
    sys.exit(1)


def wait_for(what, predicate, seconds, log=None):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what, log)


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def traced(log, what, seconds=30, waiting_for=None):
    """Waits for the shell's trace "velmora-shell: <what>" in the client's log."""
    wait_for(waiting_for or "the shell's " + what,
             lambda: "velmora-shell: " + what in read(log), seconds, log)


def run(env, *argv, timeout=20):
    return subprocess.run(list(argv), env=env, capture_output=True, text=True,
                          timeout=timeout).stdout


def on_private_bus(tools, gio_for=None):
    """SKIP when a tool is missing, or GObject introspection for what gio_for names. Otherwise
    the calling script runs again under dbus-run-session, once: xfwm4's settings and the tray
    live on the session bus, and the test's own bus goes with it. Returns None in that second
    run."""
    if any(shutil.which(tool) is None for tool in tools):
        print("SKIP: needs " + ", ".join(tools))
        return SKIP
    if gio_for and gio_python() is None:
        print("SKIP: needs python3-gi for " + gio_for)
        return SKIP
    if not os.environ.get(BUS_MARK):
        if shutil.which("dbus-run-session") is None:
            print("SKIP: needs dbus-run-session")
            return SKIP
        os.environ[BUS_MARK] = "1"
        argv = ["dbus-run-session", "--", sys.executable, os.path.abspath(sys.argv[0])]
        os.execvp(argv[0], argv + sys.argv[1:])
    return None


def python_with(statement):
    """A python that runs statement (the system's, when the test runs on another whose
    site lacks its bindings), or None."""
    for python in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if python and os.path.exists(python) and subprocess.run(
                [python, "-c", statement], capture_output=True).returncode == 0:
            return python
    return None


def gio_python():
    return python_with("from gi.repository import Gio")


@contextlib.contextmanager
def scratch(prefix, keep="VELMORA_SHELL_TEST_KEEP"):
    """A folder for the test's files, removed at the end unless the variable keep is set."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        if os.environ.get(keep):
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def stop(process, seconds=10):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class DesktopSession:
    """Xvfb and the window manager; env is the environment of programs shown on them."""

    def __init__(self, work, screen=(1280, 800), **env):
        self.work, self.screen, self.extra_env = work, screen, env
        self.env = None
        self._ends = contextlib.ExitStack()

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self._ends.close()
            raise
        return self

    def __exit__(self, *exc):
        self._ends.close()

    def _start(self):
        xvfb_log = os.path.join(self.work, "xvfb.log")
        read_end, write_end = os.pipe()
        # -noreset: the server would otherwise reset whenever its last client leaves (the
        # probes below), refusing whoever connects meanwhile
        self.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                    f"{self.screen[0]}x{self.screen[1]}x24", "-nolisten", "tcp", "-noreset"],
                   pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(xvfb_log, "w"))
        os.close(write_end)
        # up to the newline: Xvfb ends when the pipe closes before it has written all of it
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 32)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            fail("Xvfb did not start", xvfb_log)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(), NO_AT_BRIDGE="1",
                        VELMORA_SHELL_TRACE="1", VELMORA_LOOPBACK_ONLY="1", **self.extra_env)
        self.env.pop("WAYLAND_DISPLAY", None)
        wait_for("the display", lambda: subprocess.run(
            ["xdotool", "getdisplaygeometry"], env=self.env, capture_output=True).returncode == 0,
            20, xvfb_log)
        wm_log = os.path.join(self.work, "wm.log")
        self.start(["xfwm4", "--compositor=off"], stdout=subprocess.DEVNULL,
                   stderr=open(wm_log, "w"))
        wait_for("the window manager", lambda: subprocess.run(
            ["wmctrl", "-m"], env=self.env, capture_output=True).returncode == 0, 20, wm_log)

    def start(self, argv, **popen):
        """Starts a program on the display; it ends with the session if it has not by then."""
        popen.setdefault("env", self.env)
        process = subprocess.Popen(argv, **popen)
        self._ends.callback(stop, process)
        return process

    def later(self, end, *args):
        """Runs end(*args) at the session's end, before the processes started until now."""
        self._ends.callback(end, *args)

    def start_client(self, velmora, home, log, *args, **env):
        return self.start([velmora, "--home", home, *args], env=dict(self.env, **env),
                          stdout=open(log, "w"), stderr=subprocess.STDOUT)

    def start_again(self, velmora, home):
        """A second start of the client, which hands its arguments to the running one."""
        return subprocess.run([velmora, "--home", home], env=self.env, timeout=20,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def start_shell(self, program, log, **env):
        """The shell alone, as the client starts it: returns it and the client's end of its
        socket."""
        ours, theirs = socket.socketpair()
        shell = self.start([program], env=dict(self.env, VELMORA_SHELL_FD=str(theirs.fileno()),
                                               **env),
                           pass_fds=[theirs.fileno()], stdout=subprocess.DEVNULL,
                           stderr=open(log, "w"))
        theirs.close()
        return shell, ours

    def serve_page(self, html):
        """Serves html on loopback where the client serves its main page; returns the page's
        address and the list of request lines the server receives."""
        root = os.path.join(self.work, "site")
        os.makedirs(os.path.join(root, "tok", "app"))
        with open(os.path.join(root, "tok", "app", "main.htm"), "w") as f:
            f.write(html)
        requests = []

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args):
                super().__init__(*args, directory=root)

            def log_message(self, form, *args):
                requests.append(str(args[0]) if args else "")

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.later(server.shutdown)
        return f"http://127.0.0.1:{server.server_address[1]}/tok/app/main.htm", requests

    def start_watcher(self, log):
        """The stand-in StatusNotifierWatcher of the desktop's tray host, once it owns its name;
        it writes the items that register to log (see registered)."""
        watcher = self.start([gio_python(), "-c", WATCHER], stdout=open(log, "w"),
                             stderr=subprocess.STDOUT)
        wait_for("the stand-in tray host", lambda: "ready" in read(log), 20, log)
        return watcher


# Takes every item's registration and writes down the item's name; it ends by itself should
# the test's end miss it.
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


def registered(log):
    """The names of the items the stand-in watcher took, in order."""
    return [line.split()[1] for line in read(log).splitlines() if line.startswith("registered ")]


class Store:
    """The page's settings.db, as the pages create it, with settings of the test's choosing.
    The user said not to ask before exiting: a close ends the client without a dialog."""

    def __init__(self, home, **settings):
        self.path = os.path.join(home, "settings.db")
        os.makedirs(home, mode=0o700, exist_ok=True)
        db = sqlite3.connect(self.path)
        db.executescript(
            "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY NOT NULL, value);"
            "CREATE TABLE IF NOT EXISTS layout"
            " (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
            "INSERT OR REPLACE INTO layout VALUES ('confirm.exit', 'false');"
            "PRAGMA user_version = 2;")
        db.commit()
        db.close()
        os.chmod(self.path, 0o600)
        self.set(**settings)

    def set(self, **values):
        db = sqlite3.connect(self.path)
        for key, value in values.items():
            db.execute("INSERT OR REPLACE INTO settings VALUES (?, ?)", (key, value))
        db.commit()
        db.close()

    def get(self, *keys):
        db = sqlite3.connect(self.path)
        rows = dict(db.execute("SELECT key, value FROM settings"))
        db.close()
        return tuple(rows.get(key) for key in keys)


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
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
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
    """The client's one shell, or None."""
    shells = [p for p in children(client.pid) if name_of(p) == "velmora-shell"]
    return shells[0] if len(shells) == 1 else None


def find_windows(env, pattern, pid=None, by="--name"):
    """The visible windows whose name (or class, by="--class") matches pattern."""
    owner = ["--pid", str(pid)] if pid is not None else []
    return run(env, "xdotool", "search", "--onlyvisible", *owner, by, pattern,
               timeout=10).split()


def xprop(env, window, name):
    return run(env, "xprop", "-id", window, name, timeout=10)


def geometry(env, window):
    """(left, top, width, height) of the window's content on the screen."""
    info = run(env, "xwininfo", "-id", window)
    field = lambda name: int(info.split(name + ":")[1].split()[0])
    return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height"))


def close_window(env, window, client, log):
    """Closes the main window, which ends the client through its exit flow (that asks
    nothing: the user turned the question off)."""
    subprocess.run(["wmctrl", "-i", "-c", window], env=env, check=True, timeout=10)
    try:
        code = client.wait(timeout=30)
    except subprocess.TimeoutExpired:
        fail("closing the window did not end the client", log)
    if code != 0:
        fail(f"the client ended with {code}", log)
