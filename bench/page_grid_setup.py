#!/usr/bin/python3
"""A client home for bench/page_grid_bench.mjs: the scale benchmark's N seeding torrents
(bench/scale_bench.py lays them out once and keeps them), with the page's own torrents.db
listing them, so that the real page restores them as it would after a restart.

Usage: page_grid_setup.py N   prints the home's path; the home is made afresh each time (the
client rewrites its records and stores), its records hard links to the kept ones.
Environment: as bench/scale_bench.py (VELMORA_BENCH_DIR, VELMORA_BIN, VELMORA_SCALE_SETUP).
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale_bench  # noqa: E402  (beside this file)

# torrents.db as ui/src/stores/torrent-store.ts creates it: the page finds its schema up to date
# (user_version counts the steps done) and reads the rows.
SCHEMA = [
    """CREATE TABLE IF NOT EXISTS torrents (
    hash TEXT PRIMARY KEY NOT NULL CHECK (length(hash) = 40),
    position INTEGER NOT NULL,
    name TEXT NOT NULL,
    size_bytes REAL NOT NULL DEFAULT 0,
    file_count INTEGER NOT NULL DEFAULT 0,
    added TEXT NOT NULL DEFAULT '',
    completed TEXT NOT NULL DEFAULT '',
    category TEXT NOT NULL DEFAULT '',
    upload_limit INTEGER NOT NULL DEFAULT -1,
    download_limit INTEGER NOT NULL DEFAULT -1,
    state TEXT NOT NULL DEFAULT 'started' CHECK (state IN ('started', 'paused', 'stopped')),
    queue_position INTEGER NOT NULL DEFAULT -1,
    has_metadata INTEGER NOT NULL DEFAULT 0,
    sequential_download INTEGER NOT NULL DEFAULT 0,
    upload_mode INTEGER NOT NULL DEFAULT 0,
    share_mode INTEGER NOT NULL DEFAULT 0,
    super_seeding INTEGER NOT NULL DEFAULT 0,
    trackers TEXT NOT NULL DEFAULT '[]',
    web_seeds TEXT NOT NULL DEFAULT '[]',
    save_path TEXT NOT NULL DEFAULT ''
  )""",
    "CREATE INDEX IF NOT EXISTS torrents_in_order ON torrents (position)",
    """CREATE TABLE IF NOT EXISTS categories (
    name TEXT PRIMARY KEY NOT NULL,
    position INTEGER NOT NULL
  )""",
]
COMPLETED = scale_bench.COMPLETED_ON.decode().strip('"')


def page_store(base):
    """The fixture's torrents.db, written once beside its records."""
    db = os.path.join(base, "page-torrents.db")
    if os.path.exists(db):
        return db
    with open(os.path.join(base, "restore.json"), encoding="utf-8") as f:
        restore = json.load(f)
    data = os.path.join(base, "data")
    partial = db + ".part"
    if os.path.exists(partial):
        os.remove(partial)
    con = sqlite3.connect(partial)
    for step in SCHEMA:
        con.execute(step)
    con.execute("PRAGMA user_version = %d" % len(SCHEMA))
    con.executemany(
        "INSERT INTO torrents (hash, position, name, size_bytes, file_count, added, completed,"
        " has_metadata, save_path) VALUES (?, ?, ?, ?, 1, ?, ?, 1, ?)",
        ((e["hash"], i, e["name"], os.path.getsize(os.path.join(data, e["name"])), COMPLETED,
          COMPLETED, data) for i, e in enumerate(restore)))
    con.commit()
    con.close()
    os.rename(partial, db)
    return db


def main():
    n = int(sys.argv[1])
    base = scale_bench.fixture(n)
    db = page_store(base)
    home = os.path.join(scale_bench.BENCH_DIR, "page-grid-%d" % n, "home")
    shutil.rmtree(os.path.dirname(home), ignore_errors=True)
    os.makedirs(home)
    subprocess.run(["cp", "-al", os.path.join(base, "home", "VTR"), os.path.join(home, "VTR")],
                   check=True)
    shutil.copy(db, os.path.join(home, "torrents.db"))
    subprocess.run([scale_bench.SETUP, "settings",
                    os.path.join(home, "advanced-client-settings.xml")], check=True)
    print(home)


if __name__ == "__main__":
    main()
