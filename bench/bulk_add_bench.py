#!/usr/bin/python3
"""Ten thousand small torrent files added at once: dropped on the client (one drop message
through its console page, this script being the page) and posted to qbittorrent-nox's Web API
(one request holding them all) in the same run. For each: seconds from the add to the last
torrent announced (our page heard its add; the reference lists it), to the last torrent running
(downloading or seeding, checked and not queued), and the peak resident memory of the process.

Rows go to stdout as bench/run-benchmarks.sh prints them; everything else to stderr.
Environment: VELMORA_BENCH_DIR (data, kept), VELMORA_BIN (the client), VELMORA_SCALE_SETUP
(bench/scale_setup beside the client's build), RUNS (default 3),
BULK_TORRENTS (default 10000), BULK_WRAP (a command the client runs under, e.g. a profiler).
Run it under tools/netns-run: both clients listen on loopback only, with DHT, LSD, UPnP and
NAT-PMP off (the reference's peer exchange too), and the torrents name no tracker or peer.
"""
import hashlib
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time
import urllib.request
import uuid

import libtorrent as lt

from console_page import ConsolePage

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_DIR = os.environ.get("VELMORA_BENCH_DIR", "/tmp/velmora-bench")
BIN = os.environ.get("VELMORA_BIN", os.path.join(ROOT, "build/release/src/host/velmora"))
RUNS = int(os.environ.get("RUNS", "3"))
COUNT = int(os.environ.get("BULK_TORRENTS", "10000"))
SETUP = os.environ.get("VELMORA_SCALE_SETUP",
                       os.path.join(os.path.dirname(BIN), "..", "..", "bench", "scale_setup"))
REFERENCE = shutil.which("qbittorrent-nox") or "/usr/bin/qbittorrent-nox"
TIMEOUT = 600
FILE_SIZE = 16384
# the engine's states of a running torrent: downloading, finished, seeding
RUNNING_STATES = (3, 4, 5)
PAUSED_TITLES = (8, 9)
REFERENCE_RUNNING = {"downloading", "stalledDL", "uploading", "stalledUP", "forcedDL",
                     "forcedUP"}


def log(*parts):
    print("bulk:", *parts, file=sys.stderr, flush=True)


def row(name, ours, ref, target, ref_name):
    print("ROW\t%s\t%s\t%s\t%s\t%s" % (name, ours, ref, target, ref_name), flush=True)


def fixture(n):
    """n torrent files of one 16 KiB file each, no tracker; their data is absent, so each is
    checked (quickly) and then downloads from nobody."""
    folder = os.path.join(BENCH_DIR, "bulk-%d" % n)
    done = os.path.join(folder, "done")
    if os.path.exists(done):
        with open(done, encoding="ascii") as f:
            return folder, f.read().split()
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "torrents"))
    hashes = []
    for i in range(n):
        fs = lt.file_storage()
        fs.add_file("bulk-%05d/data-%05d.bin" % (i, i), FILE_SIZE)
        ct = lt.create_torrent(fs, FILE_SIZE)
        ct.set_hash(0, hashlib.sha1(b"%08d" % i * (FILE_SIZE // 8)).digest())
        data = lt.bencode(ct.generate())
        with open(os.path.join(folder, "torrents", "bulk-%05d.torrent" % i), "wb") as f:
            f.write(data)
        hashes.append(str(lt.torrent_info(data).info_hash()))
    with open(done, "w", encoding="ascii") as f:
        f.write("\n".join(hashes))
    return folder, hashes


def torrent_files(folder):
    t = os.path.join(folder, "torrents")
    return sorted(os.path.join(t, name) for name in os.listdir(t))


def peak_kib(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---------------------------------------------------------------------------------------------
# The client, this script its console page.

def write_client_settings(file):
    """The settings file of a loopback-only home, from the client's own code."""
    subprocess.run([SETUP, "settings", file], check=True)


def field(line, head, end):
    at = line.index(head) + len(head)
    return line[at:line.index(end, at)].decode()


def number(line, head):
    return int(re.match(rb"-?\d+", line[line.index(head) + len(head):]).group())


class Client(ConsolePage):
    def __init__(self, base):
        self.home = fresh(os.path.join(base, "home"))
        self.downloads = fresh(os.path.join(base, "data"))
        write_client_settings(os.path.join(self.home, "advanced-client-settings.xml"))
        env = dict(os.environ, VELMORA_LOOPBACK_ONLY="1")
        wrap = os.environ.get("BULK_WRAP", "").split()  # e.g. a profiler's command line
        super().__init__(wrap + [BIN], self.home, os.path.join(base, "client-stderr.log"), env)
        self.restore_asked = False
        self.announced = {}   # hash -> times
        self.running = set()
        self.last_announced = None
        self.last_running = None
        self.command("start_timer")

    def answer(self, fn):
        if fn == b"get_resume_data":
            return self.resume_settings(self.downloads, auto_start=True)
        if fn == b"get_torrents_to_restore":
            self.restore_asked = True
            return b"[]"
        if fn == b"get_tool_no":
            return b"1"  # the drop adds what it holds
        return self.plain_answer(fn)

    def take(self, line, now):
        if not line.startswith(b'{"t":"call","id":'):
            return
        at = line.index(b",", 17)
        ident = line[17:at]
        end = line.index(b'"', at + 7)
        fn = line[at + 7:end]
        self.replies.append(b'{"t":"reply","id":%s,"value":%s}\n' % (ident, self.answer(fn)))
        # only the fields wanted are read: a page in a browser parses JSON far faster than
        # this script would, and the script must not be what the client waits for
        if fn == b"add_torrent_alert":
            h = field(line, b'"hash":"', b'"')
            self.announced[h] = self.announced.get(h, 0) + 1
            if len(self.announced) == COUNT:
                self.last_announced = now
        elif fn == b"update_torrent":
            state = number(line, b'"state":')
            title = number(line, b'"status_title":')
            if state in RUNNING_STATES and title not in PAUSED_TITLES:
                self.running.add(field(line, b'"hash":"', b'"'))
                if len(self.running) == COUNT and self.last_running is None:
                    self.last_running = now

    def close(self):
        self.write(b'{"t":"close"}\n')
        self.serve(lambda: self.proc.poll() is not None, 120)
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def run_ours(folder, hashes):
    base = os.path.join(BENCH_DIR, "bulk-ours")
    client = Client(base)
    try:
        if not client.serve(lambda: client.restore_asked, 60):
            raise RuntimeError("the client did not start")
        client.serve(lambda: False, 1.0)  # settled: the first ticks have passed
        files = torrent_files(folder)
        start = time.monotonic()
        client.write(json.dumps({"t": "drop", "paths": files}).encode() + b"\n")
        if not client.serve(lambda: client.last_running is not None and
                            client.last_announced is not None, TIMEOUT):
            raise RuntimeError("%d announced, %d running" % (len(client.announced),
                                                             len(client.running)))
        twice = sum(1 for n in client.announced.values() if n > 1)
        if twice or set(client.announced) != set(hashes):
            raise RuntimeError("%d announced more than once, %d missing" %
                               (twice, len(set(hashes) - set(client.announced))))
        peak = peak_kib(client.proc.pid)
        return client.last_announced - start, client.last_running - start, peak
    finally:
        client.close()


# ---------------------------------------------------------------------------------------------
# The reference, through its Web API on 127.0.0.1 with a profile of its own.

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_reference_config(profile, downloads, web_port, port):
    config = os.path.join(profile, "qBittorrent", "config")
    os.makedirs(config)
    with open(os.path.join(config, "qBittorrent.conf"), "w", encoding="utf-8") as f:
        f.write("\n".join([
            "[LegalNotice]", "Accepted=true", "",
            "[BitTorrent]",
            "Session\\DHTEnabled=false",
            "Session\\LSDEnabled=false",
            "Session\\PeXEnabled=false",
            "Session\\QueueingSystemEnabled=false",
            "Session\\AddTorrentPaused=false",
            "Session\\Interface=lo",
            "Session\\InterfaceName=lo",
            "Session\\InterfaceAddress=127.0.0.1",
            "Session\\Port=%d" % port,
            "Session\\DefaultSavePath=%s" % downloads,
            "Session\\TempPathEnabled=false",
            "Session\\AnonymousModeEnabled=false", "",
            "[Network]",
            "PortForwardingEnabled=false", "",
            "[Preferences]",
            "General\\Locale=en",
            "Connection\\UPnP=false",
            "WebUI\\Address=127.0.0.1",
            "WebUI\\Port=%d" % web_port,
            "WebUI\\LocalHostAuth=false",
            "WebUI\\CSRFProtection=false",
            "WebUI\\HostHeaderValidation=false",
            "WebUI\\UseUPnP=false", ""]))


def api(web_port, path, body=None, content_type=None):
    request = urllib.request.Request("http://127.0.0.1:%d/api/v2/%s" % (web_port, path),
                                     data=body)
    if content_type:
        request.add_header("Content-Type", content_type)
    with urllib.request.urlopen(request, timeout=TIMEOUT) as reply:
        return reply.read()


def multipart(files):
    boundary = uuid.uuid4().hex
    parts = []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"torrents\"; "
                     b"filename=\"%s\"\r\nContent-Type: application/x-bittorrent\r\n\r\n%s\r\n"
                     % (boundary.encode(), os.path.basename(path).encode(), data))
    parts.append(b"--%s--\r\n" % boundary.encode())
    return b"".join(parts), "multipart/form-data; boundary=" + boundary


def run_reference(folder, hashes):
    base = os.path.join(BENCH_DIR, "bulk-reference")
    profile = fresh(os.path.join(base, "profile"))
    downloads = fresh(os.path.join(base, "data"))
    web_port = free_port()
    write_reference_config(profile, downloads, web_port, free_port())
    proc = subprocess.Popen([REFERENCE, "--profile=" + profile, "--webui-port=%d" % web_port],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(base, "stderr.log"), "wb"))
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                api(web_port, "app/version")
                break
            except OSError:
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise RuntimeError("qbittorrent-nox did not start")
                time.sleep(0.1)
        time.sleep(1.0)
        body, kind = multipart(torrent_files(folder))  # read before the clock starts, as ours
        start = time.monotonic()
        api(web_port, "torrents/add", body, kind)
        # Asked as little as tells the moments: while adding, only whether a torrent is listed
        # at the last place (a reply of one torrent); then every torrent's state. Listing all
        # 10,000 each time, or following its own page's feed of changes, slowed it down.
        announced = running = None
        while running is None:
            if time.monotonic() - start > TIMEOUT:
                raise RuntimeError("qbittorrent-nox did not settle")
            if announced is None:
                last = json.loads(api(web_port, "torrents/info?limit=1&offset=%d" % (COUNT - 1)))
                if last:
                    announced = time.monotonic()
                    listed = json.loads(api(web_port, "torrents/info"))
                    if {t["hash"] for t in listed} != set(hashes):
                        raise RuntimeError("qbittorrent-nox lists other torrents")
            else:
                listed = json.loads(api(web_port, "torrents/info"))
                if sum(1 for t in listed if t["state"] in REFERENCE_RUNNING) == COUNT:
                    running = time.monotonic()
            time.sleep(0.1)
        return announced - start, running - start, peak_kib(proc.pid)
    finally:
        proc.terminate()
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    if not os.path.exists(REFERENCE):
        log("qbittorrent-nox is missing: run tools/install-deps.sh")
        return 1
    folder, hashes = fixture(COUNT)
    ours, refs = [], []
    for run in range(RUNS):
        ours.append(run_ours(folder, hashes))
        log("run %d: velmora announced %.2f s, running %.2f s, peak %d MiB" %
            (run + 1, ours[-1][0], ours[-1][1], ours[-1][2] // 1024))
        refs.append(run_reference(folder, hashes))
        log("run %d: qbittorrent-nox listed %.2f s, running %.2f s, peak %d MiB" %
            (run + 1, refs[-1][0], refs[-1][1], refs[-1][2] // 1024))

    def med(values, i):
        return statistics.median(v[i] for v in values)

    n = "{:,}".format(COUNT)
    row("bulk add of %s: all announced (s, lower)" % n, "%.2f" % med(ours, 0),
        "%.2f" % med(refs, 0), "<= 100%", "qbittorrent-nox, Web API")
    row("bulk add of %s: all running (s, lower)" % n, "%.2f" % med(ours, 1),
        "%.2f" % med(refs, 1), "<= 100%", "qbittorrent-nox, Web API")
    row("bulk add of %s: peak memory (MiB, lower)" % n, "%.0f" % (med(ours, 2) / 1024),
        "%.0f" % (med(refs, 2) / 1024), "-", "qbittorrent-nox, VmHWM")
    return 0


if __name__ == "__main__":
    sys.exit(main())
