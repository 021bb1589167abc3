#!/usr/bin/env python3
"""The native window's files with the real client, under Xvfb and a window manager.

get_torrents_array shows the desktop's dialog over the window and answers the chosen file's
path ([] when cancelled); F3 and the toolbar's Add Torrent add the chosen file through the
adding dialog; a torrent file dropped on the window reaches the adding dialog by its real
path, while other drops add nothing and the page never sees the drag nor leaves. The drop is a real drag from another program when
the GTK bindings are there, else it goes through the shell's test folder.

Usage: file_bridge_test.py <velmora> [dialog-screenshot.png]   (exit 77: nothing to test with)
"""
import hashlib
import json
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import (DesktopSession, Store, fail, find_windows,  # noqa: E402
                             on_private_bus, python_with, run, scratch, shell_pid, traced,
                             wait_for, xprop)

TOOLS = ["Xvfb", "xfwm4", "xdotool", "wmctrl", "xprop", "import"]
DIALOG = "Select .torrent Files"


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(value)


def make_torrent(path, name):
    content = (name * 100).encode()[:20000]
    info = {"name": name + ".bin", "length": len(content), "piece length": 16384,
            "pieces": b"".join(hashlib.sha1(content[i:i + 16384]).digest()
                               for i in range(0, len(content), 16384))}
    with open(path, "wb") as f:
        f.write(bencode({"info": info}))
    return path


class Page:
    """Runs script in the page through the shell's test folder (VELMORA_SHELL_TEST_DIR)."""

    def __init__(self, folder, log):
        self.folder, self.log = folder, log

    def eval(self, body, seconds=20, tolerant=False):
        out = os.path.join(self.folder, "eval.out")
        with open(os.path.join(self.folder, "eval.part"), "w") as f:
            f.write(body)
        os.rename(os.path.join(self.folder, "eval.part"), os.path.join(self.folder, "eval.js"))
        wait_for("the page's answer to " + body[:60], lambda: os.path.exists(out), seconds,
                 self.log)
        text = open(out).read()
        os.remove(out)
        if text.startswith("error: "):
            if tolerant:
                return None
            fail("the page script failed: " + text, self.log)
        return json.loads(text) if text != "undefined" else None

    def calls(self, fn):
        return [arg for name, arg in self.eval("return window.__calls;") if name == fn]


def xdo(env, *args):
    return run(env, "xdotool", *args).split()


def dialog_window(env):
    found = find_windows(env, "^" + DIALOG.replace(".", "\\.") + "$")
    return found[0] if found else None


def choose_in_dialog(env, text, log, shot=None, main=None, while_open=None):
    """Waits for the dialog, checks it belongs to the main window, and types text (a path,
    or nothing to cancel)."""
    dialog = wait_for("the file dialog", lambda: dialog_window(env), 20, log)
    if while_open:
        while_open()
    if main is not None:
        owner = xprop(env, dialog, "WM_TRANSIENT_FOR")
        if "#" not in owner or int(owner.split("#")[1].strip(), 16) != int(main):
            fail(f"the dialog is not owned by the main window: {owner.strip()}", log)
    time.sleep(0.7)  # the dialog lists its folder before it takes keys
    if shot:
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        subprocess.run(["import", "-window", "root", shot], env=env, check=True, timeout=20)
    xdo(env, "windowactivate", "--sync", dialog)
    if text is None:
        xdo(env, "key", "Escape")
    else:
        xdo(env, "key", "ctrl+l")
        time.sleep(0.3)
        xdo(env, "type", "--delay", "5", text)
        time.sleep(0.3)
        xdo(env, "key", "Return")
    wait_for("the dialog to close", lambda: dialog_window(env) is None, 20, log)


DRAG_SOURCE = r"""
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk
uris = sys.argv[1:]
window = Gtk.Window(title="velmora drag source")
window.set_default_size(160, 120)
window.move(0, 0)
button = Gtk.Button(label="drag me")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()
button.connect("drag-data-get", lambda w, c, data, info, t: data.set_uris(uris))
button.connect("drag-end", lambda *a: (print("drag-end", flush=True), Gtk.main_quit()))
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""


def gtk_python():
    """A Python with the GTK bindings, or None."""
    return python_with("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk")


def file_uri(path):
    return urllib.parse.urlunsplit(("file", "", urllib.parse.quote(path), "", ""))


def drop(session, hooks, main, uris, log):
    """Drops the addresses on the main window: dragged from another program when possible."""
    env = session.env
    python = gtk_python()
    if python is None:
        with open(os.path.join(hooks, "drop.part"), "w") as f:
            f.write("".join(u + "\r\n" for u in uris))
        os.rename(os.path.join(hooks, "drop.part"), os.path.join(hooks, "drop"))
        return "test folder"
    source = session.start([python, "-c", DRAG_SOURCE, *uris], text=True, stdout=subprocess.PIPE,
                           stderr=open(os.path.join(session.work, "drag.log"), "w"))
    try:
        window = wait_for("the drag source",
                          lambda: find_windows(env, "velmora drag source"), 20, log)[0]
        xdo(env, "windowactivate", "--sync", window)
        xdo(env, "mousemove", "--window", window, "80", "60")
        time.sleep(0.3)
        xdo(env, "mousedown", "1")
        for step in range(1, 11):  # far enough, slowly enough, for GTK to start a drag
            xdo(env, "mousemove", "--window", window, str(80 + step * 5), "60")
            time.sleep(0.05)
        geometry = xdo(env, "getwindowgeometry", "--shell", main)
        values = dict(item.split("=") for item in geometry)
        target_x = int(values["X"]) + int(values["WIDTH"]) // 2
        target_y = int(values["Y"]) + int(values["HEIGHT"]) // 2
        for step in range(1, 11):
            xdo(env, "mousemove", str(target_x - 50 + step * 5), str(target_y))
            time.sleep(0.05)
        time.sleep(0.3)
        xdo(env, "mouseup", "1")
        source.wait(timeout=20)
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()
    return "drag"


def as_default_client(velmora, work):
    """The client finds itself the handler of torrent files, so the page asks nothing at start."""
    config, data = os.path.join(work, "xdg-config"), os.path.join(work, "xdg-data")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(config)
    with open(os.path.join(data, "applications", "velmora.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Velmora\n"
                f"Exec={os.path.realpath(velmora)} %u\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/x-bittorrent=velmora.desktop;\n"
                "x-scheme-handler/magnet=velmora.desktop;\n")
    return {"XDG_CONFIG_HOME": config, "XDG_DATA_HOME": data}


def main():
    skip = on_private_bus(TOOLS)
    if skip:
        return skip
    velmora = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else None
    with scratch("velmora-files-test-") as work, DesktopSession(
            work, (1600, 1000), GTK_USE_PORTAL="0") as session:
        env = session.env
        home = os.path.join(work, "app")
        hooks = os.path.join(work, "hooks")
        files = os.path.join(work, "my torrents")  # a space: the path travels as it is
        log = os.path.join(work, "client.log")
        os.makedirs(hooks, mode=0o700)
        os.makedirs(files)
        chosen = make_torrent(os.path.join(files, "chosen.torrent"), "chosen")
        by_key = make_torrent(os.path.join(files, "by key.torrent"), "bykey")
        by_button = make_torrent(os.path.join(files, "button.torrent"), "button")
        dropped = make_torrent(os.path.join(files, "dropped é.torrent"), "dropped")
        other = os.path.join(files, "notes.txt")
        with open(other, "w") as f:
            f.write("not a torrent\n")

        Store(home, first_run_done=1)
        client = session.start_client(velmora, home, log, VELMORA_SHELL_TEST_DIR=hooks,
                                      **as_default_client(velmora, work))
        shell = wait_for("the shell", lambda: shell_pid(client), 20, log)
        main_window = wait_for("the window", lambda: find_windows(env, "Velmora", shell), 20,
                               log)[0]
        traced(log, "present", waiting_for="the start-up past get_resume_data")
        page = Page(hooks, log)
        wait_for("the page's bridge", lambda: page.eval(
            "return typeof velmora === 'object' && velmora.status === 'open';", tolerant=True),
            30, log)
        if page.eval("return window.webkit?.messageHandlers?.velmora !== undefined;") is not True:
            fail("the page cannot tell it runs in the native window", log)
        page.eval("window.__calls = []; velmora.onCall((fn, arg) => window.__calls.push([fn, arg]));"
                  "return true;")

        # the command shows the window's dialog and answers what was chosen, or nothing; the
        # client serves the page meanwhile
        def while_open():
            if page.eval("return (await velmora.call('get_window_placement')).length;") != 5:
                fail("the client did not answer while the dialog was open", log)
        for typed, expected, picture in ((chosen, [{"path": chosen}], shot), (None, [], None)):
            page.eval("window.__chosen = undefined; velmora.call('get_torrents_array')"
                      ".then((v) => { window.__chosen = v; }); return true;")
            choose_in_dialog(env, typed, log, picture, main_window, while_open)
            answer = wait_for("the command's answer", lambda: page.eval(
                "return window.__chosen === undefined ? null : [window.__chosen];"), 20, log)[0]
            if answer != expected:
                fail(f"get_torrents_array answered {answer}, expected {expected}", log)
            print(f"get_torrents_array answered {answer}", flush=True)

        # F3 in the window: the chosen file goes through the adding dialog
        xdo(env, "windowactivate", "--sync", main_window)
        xdo(env, "key", "F3")
        choose_in_dialog(env, by_key, log)
        names = lambda: [arg.get("name") for arg in page.calls("pre_add_torrent")]
        wait_for("the adding dialog of the F3 file", lambda: "bykey.bin" in names(), 20, log)
        xdo(env, "windowactivate", "--sync", main_window)
        xdo(env, "key", "Escape")
        time.sleep(0.5)

        # the toolbar's Add Torrent: its "Torrent File" choice uses the same dialog in this window
        page.eval("[...document.querySelectorAll('button')]"
                  ".find((b) => b.textContent.trim() === 'Add Torrent').click(); return true;")
        wait_for("the Download Torrent dialog", lambda: page.eval(
            "return document.querySelector('input[name=add-source][value=file]') !== null;"),
            10, log)
        page.eval("const file = document.querySelector('input[name=add-source][value=file]');"
                  "file.click(); document.querySelector('#add-torrent-file').click(); return true;")
        choose_in_dialog(env, by_button, log)
        wait_for("the chosen file in the dialog", lambda: page.eval(
            "return document.querySelector('.add-file-names')?.textContent ?? '';") != "", 10, log)
        page.eval("[...document.querySelectorAll('[role=dialog] button')]"
                  ".find((b) => b.textContent.trim() === 'Add Torrent').click(); return true;")
        wait_for("the adding dialog of the toolbar's file", lambda: "button.bin" in names(), 20, log)
        xdo(env, "windowactivate", "--sync", main_window)
        xdo(env, "key", "Escape")
        time.sleep(0.5)

        # drops: a torrent file reaches the adding dialog by its real path; a file of another
        # kind adds nothing; the page never leaves
        page.eval("window.__pageDrags = []; for (const type of ['dragenter', 'dragover', 'drop'])"
                  "  addEventListener(type, () => window.__pageDrags.push(type), true); return true;")
        uris = [file_uri(other), "https://example.invalid/a.torrent", file_uri(dropped)]
        how = drop(session, hooks, main_window, uris, log)
        wait_for(f"the adding dialog of the dropped file ({how})",
                 lambda: "dropped.bin" in names(), 20, log)
        if names() != ["bykey.bin", "button.bin", "dropped.bin"]:
            fail(f"the adds were {names()}", log)
        where = page.eval("return location.pathname;")
        if not where.endswith("/app/main.htm"):
            fail(f"the drop moved the page to {where}", log)
        # the page never saw the drag: what it would have uploaded came by path instead
        if page.eval("return window.__pageDrags;") != []:
            fail("the page saw the drag of files", log)

        # a magnet link dragged from a browser is no file: the page takes it, as it would in a
        # browser (the test folder cannot stand in for that drag)
        if how == "drag":
            magnet = "magnet:?xt=urn:btih:" + "ab" * 20
            drop(session, hooks, main_window, [magnet], log)
            wait_for("the page to see the link's drop",
                     lambda: "drop" in page.eval("return window.__pageDrags;"), 20, log)
            where = page.eval("return location.pathname;")
            if not where.endswith("/app/main.htm"):
                fail(f"the link's drop moved the page to {where}", log)
        print(f"drop delivered by {how}; adds {names()}; page at {where}")
        print("PASS", flush=True)
        return 0


if __name__ == "__main__":
    sys.exit(main())
