#!/usr/bin/python3
"""Figures for the S3 object listing on a bucket of 1,000,000 keys (100 folders of 10,000 keys)
against the real binary on loopback: the first page, a full paged listing (1000 keys a page,
following the continuation tokens of ListObjectsV2) beside the bare SQLite scan of the same
index rows measured in the same run, and the top-level delimiter listing (100 common prefixes).

The rows are written straight into the metadata database (in shuffled key order, as uploads
arrive): a listing reads only the `objects` rows, never the files, so no file is written.

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/listing_bench.py [--json FILE]

Prints a table with the goals; asserts nothing (not part of the test suite).
"""

import argparse
import hashlib
import hmac
import http.client
import json
import os
import pathlib
import random
import re
import sqlite3
import statistics
import sys
import time
import urllib.parse

import bench_service

USER = ("benchuser", "bench-secret-0123456789")
BUCKET = "bench"
FOLDERS = 100
PER_FOLDER = 10_000
TOKEN = re.compile(rb"<NextContinuationToken>([^<]*)</NextContinuationToken>")


def log(text):
    print(f"[listing-bench] {text}", file=sys.stderr, flush=True)


def fill(service, folders):
    keys = [f"f{d:03d}/obj-{i:05d}.dat" for d in range(folders) for i in range(PER_FOLDER)]
    random.Random(4032).shuffle(keys)
    with sqlite3.connect(str(service.db_path()), timeout=60) as db:
        db.execute("PRAGMA busy_timeout = 60000")
        db.executemany(
            "INSERT INTO objects (bucket, key, size, content_type, etag, owner) "
            "VALUES (?, ?, 1024, 'application/octet-stream', ?, ?)",
            ((BUCKET, k, f"{n:032x}", USER[0]) for n, k in enumerate(keys)))
    db.close()
    return len(keys)


EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()


class Lister:
    """Signed listing requests on one keep-alive connection; bodies are read whole. Requests
    are signed here with a cached signing key (Signature Version 4, as botocore signs them, at
    a tenth of its cost), so the client's own work stays small beside the service's."""

    def __init__(self, service):
        self.service = service
        self.host = f"127.0.0.1:{service.port}"
        self.conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=120)
        self.keys = {}

    def signing_key(self, day):
        if day not in self.keys:
            key = f"AWS4{USER[1]}".encode()
            for part in (day, "us-east-1", "s3", "aws4_request"):
                key = hmac.new(key, part.encode(), hashlib.sha256).digest()
            self.keys[day] = key
        return self.keys[day]

    def headers(self, query):
        now = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        day = now[:8]
        canonical = "\n".join([
            "GET", f"/{BUCKET}", query, f"host:{self.host}",
            f"x-amz-content-sha256:{EMPTY_SHA256}", f"x-amz-date:{now}", "",
            "host;x-amz-content-sha256;x-amz-date", EMPTY_SHA256])
        scope = f"{day}/us-east-1/s3/aws4_request"
        to_sign = "\n".join(["AWS4-HMAC-SHA256", now, scope,
                             hashlib.sha256(canonical.encode()).hexdigest()])
        signature = hmac.new(self.signing_key(day), to_sign.encode(), hashlib.sha256).hexdigest()
        return {"Host": self.host, "x-amz-date": now, "x-amz-content-sha256": EMPTY_SHA256,
                "Authorization": f"AWS4-HMAC-SHA256 Credential={USER[0]}/{scope}, "
                                 "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                 f"Signature={signature}"}

    def get(self, **params):
        query = "&".join(f"{urllib.parse.quote(k, safe='-_.~')}="
                         f"{urllib.parse.quote(v, safe='-_.~')}" for k, v in sorted(params.items()))
        self.conn.request("GET", f"/{BUCKET}" + (f"?{query}" if query else ""),
                          headers=self.headers(query))
        resp = self.conn.getresponse()
        body = resp.read()
        if resp.status != 200:
            raise RuntimeError(f"listing answered {resp.status}: {body[:300]!r}")
        return body

    def close(self):
        self.conn.close()


def timed(fn, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        times.append((time.perf_counter() - start) * 1000)
    return times, result


def full_listing(lister):
    """Every page of the bucket, 1000 keys each: (keys listed, pages)."""
    keys = pages = 0
    params = {"list-type": "2", "max-keys": "1000"}
    while True:
        body = lister.get(**params)
        pages += 1
        keys += body.count(b"<Key>")
        m = TOKEN.search(body)
        if not m:
            return keys, pages
        params["continuation-token"] = m.group(1).decode()


def bare_scans(db_path, runs):
    """The listing index's rows of the bucket in key order, read by SQLite itself (every column
    touched inside the engine) and fetched into Python (the cost of handing rows out)."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    engine_sql = ("SELECT count(*), sum(length(key) + size + length(etag) + "
                  "length(last_modified)) FROM objects WHERE bucket = ? AND owner = ?")
    fetch_sql = ("SELECT key, size, etag, last_modified FROM objects "
                 "WHERE bucket = ? AND owner = ? ORDER BY key")
    plan = " / ".join(r[-1] for r in db.execute("EXPLAIN QUERY PLAN " + fetch_sql,
                                                 (BUCKET, USER[0])))
    engine, _ = timed(lambda: db.execute(engine_sql, (BUCKET, USER[0])).fetchone(), runs)
    fetch, rows = timed(lambda: sum(1 for _ in db.execute(fetch_sql, (BUCKET, USER[0]))), runs)
    db.close()
    return engine, fetch, rows, plan


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20, help="runs of the single-page figures")
    parser.add_argument("--full-runs", type=int, default=3, help="runs of the full listing")
    parser.add_argument("--folders", type=int, default=FOLDERS,
                        help="folders of 10,000 keys (100: the goals' bucket)")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    load = os.getloadavg()
    rows = []
    with bench_service.service_with_bucket(USER, BUCKET, "varnoke-listing-bench-") as (_, service):
        start = time.perf_counter()
        total = fill(service, args.folders)
        log(f"{total:,} rows written in {time.perf_counter() - start:.1f} s")
        lister = Lister(service)
        lister.get(**{"list-type": "2", "max-keys": "1"})  # connection and caches warm

        first, body = timed(lambda: lister.get(**{"list-type": "2"}), args.runs)
        assert body.count(b"<Key>") == 1000, "the first page holds 1000 keys"
        first_v1, _ = timed(lambda: lister.get(), args.runs)
        top, body = timed(lambda: lister.get(**{"list-type": "2", "delimiter": "/"}),
                          args.runs)
        assert body.count(b"<Prefix>f") == args.folders, "one prefix per folder"
        deep, _ = timed(lambda: lister.get(**{"list-type": "2", "delimiter": "/",
                                              "start-after": "f000/obj-05000.dat"}),
                        args.runs)

        if os.environ.get("LISTING_BENCH_PAUSE"):
            log(f"service pid {service.proc.pid}; starting the full listing in 5 s")
            time.sleep(5)
        full, (listed, pages) = timed(lambda: full_listing(lister), args.full_runs)
        assert listed == total, f"the full listing gave {listed} keys of {total}"
        lister.close()
        engine, fetch, scanned, plan = bare_scans(service.db_path(), args.full_runs + 2)
        assert scanned == total

    full_ms = min(full)
    engine_ms, fetch_ms = min(engine), min(fetch)
    rows = [
        ("first page, 1000 keys (v2)", min(first), statistics.median(first), "< 10 ms",
         min(first) < 10),
        ("first page, 1000 keys (v1)", min(first_v1), statistics.median(first_v1), "< 10 ms",
         min(first_v1) < 10),
        (f"top level, delimiter /, {args.folders} prefixes", min(top), statistics.median(top), "< 20 ms",
         min(top) < 20),
        ("delimiter /, start-after inside the first folder", min(deep), statistics.median(deep), "-",
         None),
        (f"full listing, {pages} pages of 1000", full_ms, statistics.median(full),
         f"<= 1.5 x {fetch_ms:.0f} ms", full_ms <= 1.5 * fetch_ms),
        ("bare SQLite scan, rows fetched (Python)", fetch_ms, statistics.median(fetch), "-",
         None),
        ("bare SQLite scan inside the engine", engine_ms, statistics.median(engine), "-", None),
    ]
    width = max(len(r[0]) for r in rows)
    print(f"keys: {total:,} in {args.folders} folders; load average at start "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
    print(f"{'case':<{width}}  {'best ms':>9}  {'median ms':>9}  {'goal':>18}  result")
    for name, best, median, goal, ok in rows:
        result = "-" if ok is None else ("ok" if ok else "MISSED")
        print(f"{name:<{width}}  {best:>9.1f}  {median:>9.1f}  {goal:>18}  {result}")
    print(f"full listing / bare scan fetched: {full_ms / fetch_ms:.2f}; "
          f"/ bare scan inside the engine: {full_ms / engine_ms:.2f}")
    print(f"query plan of the bare scan: {plan}")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(dict(
            keys=total, load=load, rows=[dict(case=r[0], best_ms=r[1], median_ms=r[2],
                                              goal=r[3], ok=r[4]) for r in rows]), indent=1))


if __name__ == "__main__":
    main()
