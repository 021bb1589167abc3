#!/usr/bin/env python3
"""The tray menu window of the real client and its shell, under Xvfb, a window manager and a
stand-in StatusNotifierWatcher on a private session bus.

The host's ContextMenu(100, 200) reaches the main page, which opens tray.htm; the shell shows it
undecorated, above the others, out of the taskbar, focused, with its lower right corner at the
pointer (kept on the screen). A click on "Pause All Torrents" pauses the session and closes the
menu; Down, Down, Enter resumes it; Escape, or the focus going to another window, closes the
menu unchosen. With the main window hidden to the tray the menu opens all the same, and
"Show" brings the window back. A document the client opens with "open" becomes a modal window
of the main one. "Exit" ends the client.

Usage: tray_menu_test.py <velmora> [screenshot.png]   (exit 77: nothing to test with)
"""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import (DesktopSession, Store, fail, find_windows,  # noqa: E402
                             geometry, on_private_bus, read, registered,
                             scratch, traced, wait_for, xprop)
from desktop_session import run as run_in  # noqa: E402

# the main window's theme, which the menu follows ("dark" to look at the other one)
THEME = os.environ.get("VELMORA_TRAY_MENU_TEST_THEME", "light")
TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop", "xwininfo", "gdbus", "import"]
MENU_TITLE = "^Velmora Tray Menu$"
ENTRIES = ["Show", "Pause All Torrents", "Resume All Torrents", "Stop All Torrents",
           "Add Torrent", "Exit"]

class PageSocket:
    """A page of the client's own ("other" role) on a bare WebSocket: enough to run a command."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        token = parts.path.split("/")[1]
        origin = f"127.0.0.1:{parts.port}"
        self.sock = socket.create_connection(("127.0.0.1", parts.port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{token}/ws?role=other HTTP/1.1\r\nHost: {origin}\r\n"
                           f"Origin: http://{origin}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                fail("the client closed the page socket")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            fail("the client refused the page socket: " + head.decode(errors="replace"))
        self.next_id = 1

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                fail("the client closed the page socket")
            data += chunk
        return data

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        if len(payload) < 126:
            head = bytes([0x81, 0x80 | len(payload)])
        else:
            head = bytes([0x81, 0x80 | 126]) + len(payload).to_bytes(2, "big")
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _frame(self):
        first, second = self._exactly(2)
        length = second & 0x7F
        if length == 126:
            length = int.from_bytes(self._exactly(2), "big")
        elif length == 127:
            length = int.from_bytes(self._exactly(8), "big")
        return first & 0x0F, self._exactly(length)

    def command(self, name, *args):
        ident = self.next_id
        self.next_id += 1
        self._send(json.dumps({"t": "cmd", "id": ident, "name": name, "args": list(args)}))
        while True:
            opcode, payload = self._frame()
            if opcode != 1:
                continue
            message = json.loads(payload)
            for each in message["m"] if message.get("t") == "batch" else [message]:
                if each.get("t") == "ret" and each.get("id") == ident:
                    return each.get("value")

    def close(self):
        self.sock.close()


def main():
    skip = on_private_bus(TOOLS, gio_for="the stand-in watcher")
    if skip:
        return skip
    velmora = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    with scratch("velmora-tray-menu-test-", keep="VELMORA_TRAY_MENU_TEST_KEEP") as work, \
            DesktopSession(work, XDG_CURRENT_DESKTOP="KDE") as session:
        env = session.env
        home = os.path.join(work, "app")
        log = os.path.join(work, "client.log")
        watcher_log = os.path.join(work, "watcher.log")
        session.start_watcher(watcher_log)

        # the user said not to ask whether Velmora should be the default client, and to
        # minimise to the tray
        Store(home, default_client_check=0, tray_minimize=1, theme=THEME)
        client = session.start_client(velmora, home, log)
        text = lambda: read(log)
        traced(log, "present", 40, "the start-up past get_resume_data")
        traced(log, "first paint", waiting_for="the first paint")
        item = wait_for("the icon's registration", lambda: registered(watcher_log), 20, log)[0]

        def run(*argv):
            return run_in(env, *argv, timeout=10)

        main_window = wait_for("the main window", lambda: find_windows(env, "^Velmora$"), 20,
                               log)[0]
        page = PageSocket(read(os.path.join(home, "ui-url")).strip())
        session.later(page.close)
        if page.command("get_session_pause") is not False:
            fail("the session starts paused", log)

        def menu_windows():
            return find_windows(env, MENU_TITLE)

        def open_menu(pointer):
            run("xdotool", "mousemove", str(pointer[0]), str(pointer[1]))
            shown = text().count("velmora-shell: tray menu shown")
            asked = time.monotonic()
            run("gdbus", "call", "--session", "--dest", item, "--object-path",
                "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.ContextMenu",
                "100", "200")
            window = wait_for("the tray menu", menu_windows, 20, log)[0]
            wait_for("the shell's word on the menu",
                     lambda: text().count("velmora-shell: tray menu shown") > shown, 10, log)
            print(f"FIGURE right click to menu shown: {(time.monotonic() - asked) * 1000:.0f} ms"
                  " (polled every 50 ms)", flush=True)
            # the page's drawn and focused entry
            wait_for("the menu's focus", lambda: run("xdotool", "getwindowfocus").strip() in
                     (window,) or run("xdotool", "getactivewindow").strip() == window, 10, log)
            box = geometry(env, window)
            # drawn, its first entry focused (highlighted) and so taking the keys
            first, last = (entry_at(box, i) for i in (0, len(ENTRIES) - 1))
            wait_for("the menu's first entry focused", lambda: pixel(window, 4, first[1] - box[1])
                     != pixel(window, 4, last[1] - box[1]), 10, log)
            return window, box

        def pixel(window, x, y):
            return run("import", "-window", window, "-crop", f"1x1+{x}+{y}", "txt:-").split()[-1]

        def gone(window):
            return lambda: window not in menu_windows()

        def entry_at(box, index):
            # the entries share the menu's height below and above its border and padding
            left, top, width, height = box
            inner = 4
            row = (height - 2 * inner) / len(ENTRIES)
            return left + width // 2, int(top + inner + row * (index + 0.5))

        # 1. the host's right click at (100, 200), the pointer elsewhere: the menu is at the
        # pointer, undecorated, above, outside the taskbar and the pager, and has the focus
        window, box = open_menu((700, 500))
        left, top, width, height = box
        if (left + width, top + height) != (700, 500):
            fail(f"the menu's lower right corner is at {left + width},{top + height}, "
                 "not at the pointer 700,500", log)
        if not (120 <= width <= 400 and 100 <= height <= 300):
            fail(f"the menu is {width}x{height}, not its content's size", log)
        state = xprop(env, window, "_NET_WM_STATE")
        for flag in ("_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR",
                     "_NET_WM_STATE_SKIP_PAGER"):
            if flag not in state:
                fail(f"the menu's state lacks {flag}: {state}", log)
        extents = xprop(env, window, "_NET_FRAME_EXTENTS")
        if "= 0, 0, 0, 0" not in extents:
            fail(f"the menu is decorated: {extents}", log)
        if shot:
            subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=20)
        x, y = entry_at(box, ENTRIES.index("Pause All Torrents"))
        run("xdotool", "mousemove", str(x), str(y), "click", "1")
        wait_for("the menu to close after the choice", gone(window), 10, log)
        wait_for("the session paused", lambda: page.command("get_session_pause") is True, 10, log)

        # 2. near the top of the screen the menu stays on it; the keys choose
        window, box = open_menu((1000, 60))
        left, top, width, height = box
        if (left + width, top) != (1000, 0):
            fail(f"the menu at the top edge is at {left},{top} {width}x{height}", log)
        run("xdotool", "key", "Down", "Down", "Return")
        wait_for("the menu to close after Enter", gone(window), 10, log)
        wait_for("the session resumed", lambda: page.command("get_session_pause") is False, 10,
                 log)

        # 3. Escape closes it, and so does the focus going to another window; nothing is chosen
        window, _ = open_menu((640, 400))
        run("xdotool", "key", "Escape")
        wait_for("the menu to close on Escape", gone(window), 10, log)
        window, _ = open_menu((640, 400))
        run("xdotool", "windowactivate", main_window)
        wait_for("the menu to close when it loses the focus", gone(window), 10, log)
        if "velmora-shell: tray menu lost the focus" not in text():
            fail("the menu went, but not for the lost focus", log)
        if page.command("get_session_pause") is not False:
            fail("a menu closed unchosen changed the session", log)

        # 4. the way back from the tray: minimised, the window hides; the menu opens all the
        # same and "Show" brings the window back
        main_visible = lambda: main_window in find_windows(env, "^Velmora$")
        run("xdotool", "windowminimize", main_window)
        wait_for("the main window to hide to the tray", lambda: not main_visible(), 10, log)
        window, box = open_menu((900, 700))
        run("xdotool", "mousemove", *map(str, entry_at(box, ENTRIES.index("Show"))), "click", "1")
        wait_for("the menu to close after Show", gone(window), 10, log)
        wait_for("the main window back", main_visible, 10, log)

        # a document the client opens is a modal window of the main one
        ours = lambda: set(find_windows(env, "^velmora$", by="--class"))
        before = ours()
        page.command("open", "this://app/exit-dialog.htm")
        dialog = wait_for("the dialog window", lambda: list(ours() - before), 20, log)[0]
        transient = xprop(env, dialog, "WM_TRANSIENT_FOR")
        if int(transient.split("#")[-1], 16) != int(main_window):
            fail(f"the dialog does not belong to the main window: {transient}", log)
        if "_NET_WM_STATE_MODAL" not in xprop(env, dialog, "_NET_WM_STATE"):
            fail("the dialog is not modal", log)
        # while it is up the main window takes no input (it cannot be closed); closed itself
        run("wmctrl", "-i", "-c", dialog)
        wait_for("the dialog to close", lambda: dialog not in ours(), 10, log)

        # 5. "Exit" ends the client through its exit flow (which asks nothing here)
        page.close()
        window, box = open_menu((640, 400))
        run("xdotool", "mousemove", *map(str, entry_at(box, ENTRIES.index("Exit"))), "click", "1")
        try:
            if client.wait(timeout=30) != 0:
                fail(f"the client ended with {client.returncode}", log)
        except subprocess.TimeoutExpired:
            fail("the menu's Exit did not end the client", log)
        print("PASS", flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
