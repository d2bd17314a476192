#!/usr/bin/python3
"""Thumbnails under load: N concurrent requests (default 64) for a w=200 thumbnail of a PNG
declaring 50 megapixels (7071 x 7071 RGBA, a few hundred KB on disk), against the real binary
on loopback. Meanwhile one client sends a plain GET of a small file every 100 ms. Prints the
service's peak resident memory (VmHWM), the slowest and median plain GET, and how the
thumbnail requests were answered (a thumbnail, or the content unchanged when no place among
the thumbnails being made, or not their memory, was free within 3 s). Asserts nothing (not
part of the test suite).

Goal: under 512 MiB peak RSS with 64 concurrent requests, and every plain GET answered
within 1 s.

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/thumbnail_memory_bench.py \\
        [--concurrent 64] [--rounds 1]
"""

import argparse
import http.client
import io
import pathlib
import statistics
import sys
import tempfile
import threading
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)
from PIL import Image, ImageDraw  # noqa: E402

USER = ("benchuser", "bench-secret-0123456789")
BUCKET = "bench"
SIDE = 7071  # 49,999,041 pixels: just within the 50-megapixel bound


def fifty_megapixel_png():
    """A 7071 x 7071 RGBA PNG of a few flat shapes: tiny on disk, 200 MB decoded whole."""
    picture = Image.new("RGBA", (SIDE, SIDE), (40, 90, 160, 255))
    draw = ImageDraw.Draw(picture)
    draw.rectangle((SIDE // 4, SIDE // 4, SIDE * 3 // 4, SIDE * 3 // 4), fill=(230, 200, 40, 200))
    draw.ellipse((SIDE // 3, SIDE // 3, SIDE * 2 // 3, SIDE * 2 // 3), fill=(0, 0, 0, 0))
    buf = io.BytesIO()
    picture.save(buf, "PNG", compress_level=9)
    return buf.getvalue()


def status_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def get(port, path, timeout=600):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        body = resp.read()
        return resp.status, resp.getheader("Content-Type"), body
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--concurrent", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=1, help="requests per thumbnail client")
    args = parser.parse_args()

    png = fifty_megapixel_png()
    print(f"source: {SIDE} x {SIDE} RGBA PNG, {len(png) / 1e3:.0f} KB; w=200; "
          f"{args.concurrent} concurrent clients x {args.rounds}", flush=True)
    with tempfile.TemporaryDirectory(prefix="varnoke-thumb-memory-") as tmp:
        svc = conftest.Service(pathlib.Path(tmp), "http://127.0.0.1:9/unused")
        svc.start()
        try:
            svc.add_user(*USER)
            svc.s3(*USER).create_bucket(Bucket=BUCKET)
            root = svc.user_root(USER[0]) / BUCKET
            (root / "big.png").write_bytes(png)
            (root / "small.txt").write_bytes(b"plain content\n")
            pid = svc.proc.pid
            before = status_kib(pid, "VmRSS")

            outcomes = {}
            lock = threading.Lock()

            def thumbnails():
                for _ in range(args.rounds):
                    status, ctype, body = get(svc.port, f"/view/{BUCKET}.jpg?id=big.png&w=200")
                    kind = "thumbnail" if ctype == "image/jpeg" else f"{status} {ctype}"
                    if ctype == "image/png" and body == png:
                        kind = "unchanged"
                    with lock:
                        outcomes[kind] = outcomes.get(kind, 0) + 1

            plain_times = []
            done = threading.Event()

            def plain():
                while not done.is_set():
                    started = time.monotonic()
                    status, _, body = get(svc.port, f"/view/{BUCKET}.jpg?id=small.txt", 30)
                    plain_times.append(time.monotonic() - started)
                    assert status == 200 and body == b"plain content\n"
                    done.wait(0.1)

            started = time.monotonic()
            workers = [threading.Thread(target=thumbnails) for _ in range(args.concurrent)]
            prober = threading.Thread(target=plain)
            prober.start()
            for t in workers:
                t.start()
            for t in workers:
                t.join()
            elapsed = time.monotonic() - started
            done.set()
            prober.join()
            peak = status_kib(pid, "VmHWM")
            print(f"  peak RSS (VmHWM) {peak / 1024:.0f} MiB (before the load: "
                  f"{before / 1024:.0f} MiB); {elapsed:.1f} s for all thumbnail requests")
            print(f"  plain GET during the load: slowest {max(plain_times) * 1000:.0f} ms, median "
                  f"{statistics.median(plain_times) * 1000:.0f} ms over {len(plain_times)} requests")
            print("  thumbnail requests: " + ", ".join(f"{n} {k}" for k, n in sorted(outcomes.items())))
        finally:
            svc.stop()


if __name__ == "__main__":
    main()
