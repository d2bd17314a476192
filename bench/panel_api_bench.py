#!/usr/bin/python3
"""Figures for the panel JSON API against the real binary on loopback: the time `objects`
takes to answer for a bucket of 100,000 rows (whole list, and a prefix that matches a tenth),
and the service's peak resident memory while a 1 GiB file is uploaded through the multipart
form. Prints a table; asserts nothing (not part of the test suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/panel_api_bench.py [--rows N] [--upload-mib N]
"""

import argparse
import json
import os
import pathlib
import sqlite3
import statistics
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)
import requests  # noqa: E402
from test_panel_sessions import COOKIE, SAME_ORIGIN, make_cookie, panel_env  # noqa: E402

USER = "benchuser"
BUCKET = "bench"


class GeneratedBody:
    """A body of `size` bytes made as it is read (head, repeated chunk, tail), with a length,
    so the client sends Content-Length and streams it without holding it."""

    def __init__(self, head, chunk, count, tail):
        self.head, self.chunk, self.count, self.tail = head, chunk, count, tail
        self.length = len(head) + len(chunk) * count + len(tail)
        self.pending = memoryview(head)
        self.sent_chunks = 0
        self.tail_sent = False

    def __len__(self):
        return self.length

    def read(self, size=-1):
        if not self.pending:
            if self.sent_chunks < self.count:
                self.sent_chunks += 1
                self.pending = memoryview(self.chunk)
            elif not self.tail_sent:
                self.tail_sent = True
                self.pending = memoryview(self.tail)
            else:
                return b""
        n = len(self.pending) if size is None or size < 0 else min(size, len(self.pending))
        out = bytes(self.pending[:n])
        self.pending = self.pending[n:]
        return out


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fill_rows(svc, rows):
    con = sqlite3.connect(str(svc.db_path()), timeout=30)
    con.execute("INSERT INTO buckets (name, owner) VALUES (?, ?)", (BUCKET, USER))
    con.executemany(
        "INSERT INTO objects (bucket, key, size, content_type, owner) VALUES (?, ?, ?, ?, ?)",
        ((BUCKET, f"dir{i % 10}/sub/file-{i:06d}.txt", i, "text/plain", USER)
         for i in range(rows)))
    con.commit()
    con.close()
    (svc.user_root(USER) / BUCKET).mkdir(parents=True, exist_ok=True)


def cpu_seconds(pid):
    """User plus system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def time_objects(svc, cookie, prefix, runs=5):
    """Median wall time to the last byte of the reply (the body is not parsed while timed),
    and the service's median CPU time per request, which a busy machine does not inflate."""
    walls = []
    cpus = []
    body = b""
    for _ in range(runs):
        cpu_before = cpu_seconds(svc.proc.pid)
        start = time.perf_counter()
        resp = requests.get(f"{svc.url}/api/objects", params={"bucket": BUCKET, "prefix": prefix},
                            headers=cookie, timeout=60)
        body = resp.content
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_seconds(svc.proc.pid) - cpu_before)
    count = len(json.loads(body)["data"] or [])
    return statistics.median(walls), statistics.median(cpus), count, len(body)


def upload_peak(svc, cookie, mib):
    boundary = "----benchboundary"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"bucket\"\r\n\r\n"
            f"{BUCKET}\r\n--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    chunk = os.urandom(1 << 20)


    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib(svc.proc.pid))
            time.sleep(0.02)

    before = rss_kib(svc.proc.pid)
    watcher = threading.Thread(target=watch)
    watcher.start()
    start = time.perf_counter()
    hdrs = {**cookie, **SAME_ORIGIN}  # the header the pages send with every upload
    hdrs["Content-Type"] = f"multipart/form-data; boundary={boundary}"
    resp = requests.post(f"{svc.url}/api/upload", data=GeneratedBody(head, chunk, mib, tail), headers=hdrs, timeout=1200)
    elapsed = time.perf_counter() - start
    done.set()
    watcher.join()
    message = resp.json()["message"] if resp.headers.get("Content-Type", "").startswith(
        "application/json") else f"HTTP {resp.status_code} {resp.text[:200]!r}"
    return message, before, peak[0], elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--upload-mib", type=int, default=1024)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="panel-api-bench-") as tmp:
        svc = conftest.Service(pathlib.Path(tmp), "http://127.0.0.1:9/")
        svc.start(**panel_env())
        try:
            fill_rows(svc, args.rows)
            cookie = {"Cookie": f"{COOKIE}={make_cookie({'authenticated': True, 'user': USER})}"}
            for label, prefix in [("all keys", ""), ("prefix dir3/", "dir3/")]:
                wall, cpu, count, size = time_objects(svc, cookie, prefix)
                print(f"objects, {args.rows} rows, {label:13s}: {wall * 1000:7.1f} ms wall, "
                      f"{cpu * 1000:7.1f} ms service CPU (medians of 5; {count} entries, "
                      f"{size / 1e6:.1f} MB)")
            if args.upload_mib:
                message, before, peak, elapsed = upload_peak(svc, cookie, args.upload_mib)
                print(f"upload {args.upload_mib} MiB: {message}; RSS before {before / 1024:.1f} MiB, "
                      f"peak {peak / 1024:.1f} MiB; {args.upload_mib / elapsed:.0f} MiB/s")
        finally:
            svc.stop()


if __name__ == "__main__":
    main()
