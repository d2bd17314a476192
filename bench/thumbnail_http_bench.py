#!/usr/bin/python3
"""Thumbnails over HTTP: requests per second for a JPEG thumbnail of width 200 made from a
12-megapixel (4000 x 3000) JPEG of a local bucket, over 4 keep-alive connections to the real
binary on loopback, the service's CPU time per thumbnail (user + system, which other load on
the machine hardly changes) and its peak resident memory (VmHWM) while they run. Measured
three times, each with a fresh service: first requests (the thumbnail cache off,
VARNOKE_THUMBNAIL_CACHE_MIB=0, so every request decodes: what a picture seen for the first
time costs), repeated requests (the cache on: the kept thumbnail is read from disk), and first
requests with full-size decoding (VARNOKE_BENCH_FULL_JPEG_DECODE=1). Prints a table and the
load average; asserts nothing (not part of the test suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/thumbnail_http_bench.py [--seconds 20]
"""

import argparse
import http.client
import io
import os
import pathlib
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)
from PIL import Image  # noqa: E402

USER = ("benchuser", "bench-secret-0123456789")
BUCKET = "bench"
KEY = "photo-12mp.jpg"
WIDTH = 200
CONNECTIONS = 4


def twelve_megapixel_jpeg():
    """A 4000 x 3000 photo-like JPEG (coarse texture and a little grain over gradients, some
    4 MB as a camera's), quality 90, 4:2:0 as cameras write them."""
    size = (4000, 3000)
    texture = Image.effect_noise((500, 375), 64).resize(size, Image.BICUBIC)
    noise = Image.blend(texture, Image.effect_noise(size, 16), 0.3)
    red = Image.linear_gradient("L").resize(size)
    blue = red.rotate(90).resize(size)
    picture = Image.merge("RGB", (Image.blend(red, noise, 0.5), noise, Image.blend(blue, noise, 0.5)))
    buf = io.BytesIO()
    picture.save(buf, "JPEG", quality=90, subsampling=2)
    return buf.getvalue()


def vm_hwm_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    """User plus system time of the process so far."""
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_clients(port, seconds):
    """Requests from CONNECTIONS threads for `seconds`; returns (thumbnails, elapsed, errors)."""
    path = f"/view/{BUCKET}.jpg?id={KEY}&w={WIDTH}"
    done, errors = [0] * CONNECTIONS, [0] * CONNECTIONS
    stop = time.monotonic() + seconds

    def client(i):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        while time.monotonic() < stop:
            conn.request("GET", path)
            resp = conn.getresponse()
            body = resp.read()
            if resp.status == 200 and resp.getheader("Content-Type") == "image/jpeg" and body:
                done[i] += 1
            else:
                errors[i] += 1
        conn.close()

    started = time.monotonic()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(CONNECTIONS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(done), time.monotonic() - started, sum(errors)


def measure(jpeg, seconds, env):
    with tempfile.TemporaryDirectory(prefix="varnoke-thumb-bench-") as tmp:
        svc = conftest.Service(pathlib.Path(tmp), "http://127.0.0.1:9/unused")
        svc.start(**env)
        try:
            svc.add_user(*USER)
            svc.s3(*USER).create_bucket(Bucket=BUCKET)
            (svc.user_root(USER[0]) / BUCKET / KEY).write_bytes(jpeg)
            run_clients(svc.port, 1.0)  # warm-up: page cache, first connections
            cpu_before = cpu_seconds(svc.proc.pid)
            count, elapsed, errors = run_clients(svc.port, seconds)
            cpu = cpu_seconds(svc.proc.pid) - cpu_before
            return count / elapsed, cpu / max(count, 1), vm_hwm_kib(svc.proc.pid), errors
        finally:
            svc.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0, help="length of each run")
    args = parser.parse_args()

    jpeg = twelve_megapixel_jpeg()
    print(f"source: 4000 x 3000 JPEG, {len(jpeg) / 1e6:.1f} MB; w={WIDTH}; "
          f"{CONNECTIONS} connections; {args.seconds:g} s per run", flush=True)
    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}", flush=True)
    rows = []
    runs = (("first requests", {"VARNOKE_THUMBNAIL_CACHE_MIB": "0"}),
            ("repeated requests (kept)", {}),
            ("first, full-size decoding", {"VARNOKE_THUMBNAIL_CACHE_MIB": "0",
                                           "VARNOKE_BENCH_FULL_JPEG_DECODE": "1"}))
    for name, env in runs:
        rate, cpu, hwm, errors = measure(jpeg, args.seconds, env)
        rows.append((name, rate, hwm))
        print(f"  {name:26} {rate:8.1f} thumbnails/s   {cpu * 1000:6.1f} ms CPU each   "
              f"peak RSS {hwm / 1024:7.1f} MiB"
              + (f"   ({errors} failed requests)" if errors else ""), flush=True)
    print(f"  reduced-scale vs full-size decoding {rows[0][1] / rows[2][1]:.1f}x; kept vs first "
          f"{rows[1][1] / rows[0][1]:.1f}x")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}", flush=True)


if __name__ == "__main__":
    main()
