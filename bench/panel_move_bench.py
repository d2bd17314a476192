#!/usr/bin/python3
"""Figures for the panel API's `move` against the real binary on loopback: the time to move a
folder of N files (spread over a few sub-folders) in the steps the storage page asks for, and
the time of one step. Prints a line; asserts nothing (not part of the test suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/panel_move_bench.py [--files N] [--step N]
"""

import argparse
import pathlib
import sqlite3
import statistics
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)
import requests  # noqa: E402
from test_panel_sessions import COOKIE, SAME_ORIGIN, make_cookie, panel_env  # noqa: E402

USER = "benchuser"
BUCKET = "bench"


def fill(svc, files):
    svc.sql("INSERT INTO buckets (name, owner) VALUES (?, ?)", (BUCKET, USER))
    bucket = svc.user_root(USER) / BUCKET
    rows = []
    for i in range(files):
        key = f"src/d{i % 7}/f{i:06d}.txt"
        path = bucket / key
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"x" * 100)
        rows.append((BUCKET, key, 100, "text/plain", USER))
    con = sqlite3.connect(str(svc.db_path()), timeout=30)
    con.executemany("INSERT INTO objects (bucket, key, size, content_type, owner) "
                    "VALUES (?, ?, ?, ?, ?)", rows)
    con.commit()
    con.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--step", type=int, default=250)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="panel-move-bench-") as tmp:
        svc = conftest.Service(pathlib.Path(tmp), "http://127.0.0.1:9/")
        svc.start(**panel_env())
        try:
            fill(svc, args.files)
            headers = {"Cookie": f"{COOKIE}={make_cookie({'authenticated': True, 'user': USER})}",
                       **SAME_ORIGIN}
            steps = []
            started = time.perf_counter()
            while True:
                t = time.perf_counter()
                reply = requests.get(f"{svc.url}/api/move", headers=headers, timeout=600,
                                     params={"bucket": BUCKET, "from": "src/", "to": "dst/",
                                             "limit": args.step}).json()
                steps.append(time.perf_counter() - t)
                if reply["status"] != "success":
                    sys.exit(f"move failed: {reply['message']}")
                if reply["data"]["remaining"] == 0:
                    break
            total = time.perf_counter() - started
            print(f"move of a folder of {args.files} files in steps of {args.step}: {total:.2f} s "
                  f"({args.files / total:.0f} files/s), {len(steps)} steps, median step "
                  f"{statistics.median(steps) * 1000:.0f} ms")
        finally:
            svc.stop()


if __name__ == "__main__":
    main()
