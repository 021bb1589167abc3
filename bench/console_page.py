"""The client under its console page (`--ui console`), the bench being the page: one JSON message
a line each way on the client's stdin and stdout. A bench subclasses ConsolePage and reads the
client's lines in `take`; the replies it queues there go out together after each read, as a
page's would.
"""
import json
import os
import select
import subprocess
import time


class ConsolePage:
    def __init__(self, command, home, stderr_path, env):
        self.proc = subprocess.Popen(
            list(command) + ["--ui", "console", "--home", home],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(stderr_path, "wb"),
            env=env, bufsize=0)
        self.out = self.proc.stdout.fileno()
        self.inp = self.proc.stdin.fileno()
        self.pending = b""
        self.replies = []  # answers to the calls of one read
        self.next_id = 1000

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.inp, view):]

    def command(self, name, args=()):
        self.next_id += 1
        self.write(json.dumps({"t": "cmd", "id": self.next_id, "name": name,
                               "args": list(args)}).encode() + b"\n")
        return self.next_id

    def resume_settings(self, downloads, auto_start):
        """The page's answer to get_resume_data: its stored settings handed back, with the
        download folder and whether torrents start as they are added (no dialog)."""
        saved = [0, 0, "", downloads, "", False, 0, False, False, auto_start, 3, 0, 0, 750,
                 450] + [True] * 10
        self.command("set_resumed_settings", [saved])
        return b"0"

    # what a page with an empty list answers: every file wanted, no torrent listed yet, the
    # exit confirmed
    PLAIN_ANSWERS = {b"get_files_prioraty": b"[]", b"IndexFromHash": b"-1", b"do_exit": b"1"}

    def plain_answer(self, fn):
        return self.PLAIN_ANSWERS.get(fn, b"null")

    def take(self, line, now):
        raise NotImplementedError

    def serve(self, done, timeout):
        """Reads and answers until done() holds (True) or the timeout passes (False)."""
        deadline = time.monotonic() + timeout
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.out], [], [], min(left, 0.5))
            if not ready:
                if self.proc.poll() is not None:
                    return done()
                continue
            chunk = os.read(self.out, 1 << 20)
            now = time.monotonic()
            if not chunk:
                self.proc.wait()
                return done()
            self.pending += chunk
            lines = self.pending.split(b"\n")
            self.pending = lines.pop()
            for line in lines:
                self.take(line, now)
            if self.replies:
                self.write(b"".join(self.replies))
                self.replies = []
        return True
