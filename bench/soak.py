#!/usr/bin/python3
"""Concurrency soak against the real binary on loopback: 64 workers mix PUT, GET, DELETE and
LIST over a small set of shared keys for 60 seconds (both bounded by options). Every body a
PUT sends is recorded by its MD5 before it goes out; afterwards the script checks that

  - no request got a 5xx reply (nothing in this mix calls for one),
  - every GET returned a body some PUT wrote, with that body's MD5 as its ETag,
  - every listed entry has the size of the body its ETag names,
  - every file and every row of the bucket agree (size, MD5 = ETag), and no temporary file is
    left in the staging area,
  - the service's resident memory and thread count are back near idle 5 seconds after the end.

Prints the figures and exits non-zero when a check fails. Not part of the test suite.

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/soak.py [--seconds 60] [--workers 64]
"""

import argparse
import collections
import hashlib
import os
import pathlib
import random
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)
import requests  # noqa: E402
from botocore.auth import S3SigV4Auth  # noqa: E402
from botocore.awsrequest import AWSRequest  # noqa: E402
from botocore.credentials import Credentials  # noqa: E402

USER = ("soakuser", "soak-secret-0123456789")
BUCKET = "soak"
KEYS = ["a", "b", "c", "d", "e", "f", "sub/g", "sub/h"]
NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"
MIX = [("PUT", 35), ("GET", 35), ("DELETE", 15), ("LIST", 15)]
MAX_BODY = 64 * 1024


class UnsignedPayloadAuth(S3SigV4Auth):
    def __init__(self):
        super().__init__(Credentials(*USER), "s3", "us-east-1")

    def payload(self, request):
        return "UNSIGNED-PAYLOAD"


def signed(service, method, target, headers=None):
    request = AWSRequest(method=method, url=service.url + target, headers=dict(headers or {}))
    UnsignedPayloadAuth().add_auth(request)
    return dict(request.headers.items())


def proc_status(pid):
    """(resident KiB, threads) of the process."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, threads


class Soak:
    def __init__(self, service, seconds, workers):
        self.service = service
        self.seconds = seconds
        self.workers = workers
        self.written = {}  # MD5 hex -> length of every body a PUT sent (or is sending)
        self.lock = threading.Lock()
        self.counts = collections.Counter()  # (operation, status)
        self.failures = []
        self.latencies = collections.defaultdict(list)
        self.stop_at = 0.0

    def fail(self, text):
        with self.lock:
            if len(self.failures) < 50:
                self.failures.append(text)

    def record(self, op, status, seconds):
        with self.lock:
            self.counts[(op, status)] += 1
            self.latencies[op].append(seconds)
        if status >= 500:
            self.fail(f"{op} answered {status}")

    def put(self, session, rng):
        key = rng.choice(KEYS)
        size = rng.choice([0, 1, 100, 4096, rng.randrange(MAX_BODY)])
        body = rng.randbytes(size)
        md5 = hashlib.md5(body).hexdigest()
        with self.lock:
            self.written[md5] = size
        target = f"/{BUCKET}/{key}"
        resp = session.put(self.service.url + target, data=body,
                           headers=signed(self.service, "PUT", target,
                                          {"Content-Length": str(size)}), timeout=30)
        if resp.status_code == 200 and resp.headers.get("ETag") != f'"{md5}"':
            self.fail(f"PUT {key}: ETag {resp.headers.get('ETag')} for a body of MD5 {md5}")
        return resp.status_code

    def get(self, session, rng):
        key = rng.choice(KEYS)
        target = f"/{BUCKET}/{key}"
        resp = session.get(self.service.url + target, headers=signed(self.service, "GET", target),
                           timeout=30)
        if resp.status_code == 200:
            md5 = hashlib.md5(resp.content).hexdigest()
            with self.lock:
                known = self.written.get(md5)
            if known is None or known != len(resp.content):
                self.fail(f"GET {key}: a body no PUT wrote ({len(resp.content)} bytes, {md5})")
            elif resp.headers.get("ETag") != f'"{md5}"':
                self.fail(f"GET {key}: ETag {resp.headers.get('ETag')} with a body of MD5 {md5}")
        elif resp.status_code != 404:
            self.fail(f"GET {key}: status {resp.status_code}")
        return resp.status_code

    def delete(self, session, rng):
        key = rng.choice(KEYS)
        target = f"/{BUCKET}/{key}"
        resp = session.delete(self.service.url + target,
                              headers=signed(self.service, "DELETE", target), timeout=30)
        if resp.status_code != 204:
            self.fail(f"DELETE {key}: status {resp.status_code}")
        return resp.status_code

    def list(self, session, rng):
        prefix = rng.choice(["", "sub/"])
        target = f"/{BUCKET}" + (f"?prefix={prefix.replace('/', '%2F')}" if prefix else "")
        resp = session.get(self.service.url + target,
                           headers=signed(self.service, "GET", target), timeout=30)
        if resp.status_code != 200:
            self.fail(f"LIST {prefix!r}: status {resp.status_code}")
            return resp.status_code
        for entry in ET.fromstring(resp.content).iter(NS + "Contents"):
            key = entry.findtext(NS + "Key")
            etag = entry.findtext(NS + "ETag").strip('"')
            size = int(entry.findtext(NS + "Size"))
            with self.lock:
                known = self.written.get(etag)
            if key not in KEYS or known != size:
                self.fail(f"LIST: entry {key} of {size} bytes with ETag {etag} matches no PUT")
        return resp.status_code

    def worker(self, index):
        rng = random.Random(index)
        session = requests.Session()
        operations = {"PUT": self.put, "GET": self.get, "DELETE": self.delete, "LIST": self.list}
        names = [name for name, _ in MIX]
        weights = [weight for _, weight in MIX]
        try:
            while time.monotonic() < self.stop_at:
                op = rng.choices(names, weights)[0]
                started = time.monotonic()
                try:
                    status = operations[op](session, rng)
                except requests.RequestException as e:
                    self.fail(f"{op}: {type(e).__name__}: {e}")
                    status = 0
                self.record(op, status, time.monotonic() - started)
        finally:
            session.close()

    def run(self):
        pid = self.service.proc.pid
        samples = []
        self.stop_at = time.monotonic() + self.seconds
        threads = [threading.Thread(target=self.worker, args=(i,)) for i in range(self.workers)]
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            samples.append(proc_status(pid))
            time.sleep(0.5)
        for t in threads:
            t.join()
        return samples


def check_store(service):
    """Compares the bucket's files with its rows; a list of disagreements."""
    problems = []
    rows = service.sql("SELECT key, size, etag FROM objects WHERE bucket = ?", (BUCKET,))
    root = service.user_root(USER[0])
    bucket_dir = root / BUCKET
    files = {}
    for dirpath, _, names in os.walk(bucket_dir):
        for name in names:
            path = pathlib.Path(dirpath) / name
            files[str(path.relative_to(bucket_dir))] = path.read_bytes()
    for key, size, etag in rows:
        data = files.pop(key, None)
        if data is None:
            problems.append(f"row {key} has no file")
        elif len(data) != size or hashlib.md5(data).hexdigest() != etag:
            problems.append(f"row {key} ({size} bytes, {etag}) differs from its file "
                            f"({len(data)} bytes, {hashlib.md5(data).hexdigest()})")
    for key in files:
        problems.append(f"file {key} has no row")
    staging = root / ".tmp"
    if staging.exists():
        left = [p.name for p in staging.iterdir() if p.name.startswith(".varnoke-")]
        if left:
            problems.append(f"temporary files left: {left}")
    return problems, len(rows)


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--workers", type=int, default=64)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="varnoke-soak-") as tmp:
        # Notifications go to a port nobody listens on: they fail fast and cost nothing here.
        notify_url = f"http://127.0.0.1:{conftest.free_port()}/api/internal/notify"
        service = conftest.Service(pathlib.Path(tmp), notify_url)
        service.start()
        try:
            service.add_user(*USER)
            target = f"/{BUCKET}"
            resp = requests.put(service.url + target, headers=signed(service, "PUT", target),
                                timeout=30)
            assert resp.status_code == 200, resp.text
            time.sleep(1)
            idle_rss, idle_threads = proc_status(service.proc.pid)

            soak = Soak(service, args.seconds, args.workers)
            started = time.monotonic()
            samples = soak.run()
            elapsed = time.monotonic() - started
            time.sleep(5)
            after_rss, after_threads = proc_status(service.proc.pid)
            problems, rows = check_store(service)
            alive = service.proc.poll() is None
        finally:
            service.stop()

    total = sum(soak.counts.values())
    print(f"soak: {args.workers} workers, {elapsed:.1f} s, {total} requests "
          f"({total / elapsed:.0f}/s)")
    for op, _ in MIX:
        statuses = {s: n for (o, s), n in sorted(soak.counts.items()) if o == op}
        lat = soak.latencies[op]
        print(f"  {op:<6} {sum(statuses.values()):>7}  statuses {statuses}  "
              f"p50 {percentile(lat, 0.5) * 1000:.1f} ms  p99 {percentile(lat, 0.99) * 1000:.1f} ms")
    fivexx = sum(n for (_, s), n in soak.counts.items() if s >= 500)
    peak_rss = max((r for r, _ in samples), default=0)
    peak_threads = max((t for _, t in samples), default=0)
    print(f"  5xx replies: {fivexx}; bodies recorded: {len(soak.written)}; rows at the end: {rows}")
    print(f"  RSS KiB: idle {idle_rss}, peak {peak_rss}, 5 s after {after_rss}")
    print(f"  threads: idle {idle_threads}, peak {peak_threads}, 5 s after {after_threads}")

    failures = list(soak.failures) + problems
    if not alive:
        failures.append("the service died")
    if after_threads > idle_threads + 4:
        failures.append(f"threads did not return to idle ({idle_threads} -> {after_threads})")
    if after_rss > idle_rss + 64 * 1024:
        failures.append(f"RSS did not return near idle ({idle_rss} -> {after_rss} KiB)")
    for f in failures:
        print("FAIL:", f)
    print("soak:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
