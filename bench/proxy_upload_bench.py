#!/usr/bin/python3
"""The service's peak resident memory while one large file is uploaded through the
token-guarded proxy upload route into a local bucket (its part spills to a temporary file past
100 MiB and is renamed into place). Prints one line; asserts nothing (not part of the test
suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/proxy_upload_bench.py [--upload-mib N]
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))
sys.path.insert(0, str(REPO / "bench"))

import conftest  # noqa: E402  (the integration tests' service runner)
import requests  # noqa: E402
from panel_api_bench import GeneratedBody  # noqa: E402

USER, PASSWORD = "benchuser", "bench-secret-1"
BUCKET, TOKEN = "bench", "AKBENCH0000000000001"


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upload-mib", type=int, default=1024)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="proxy-upload-bench-") as tmp:
        svc = conftest.Service(pathlib.Path(tmp), "http://127.0.0.1:9/")
        svc.start()
        try:
            svc.add_user(USER, PASSWORD)
            svc.s3(USER, PASSWORD).create_bucket(Bucket=BUCKET)
            svc.sql("UPDATE buckets SET access_key = ? WHERE name = ?", (TOKEN, BUCKET))
            boundary = "----benchboundary"
            head = "".join(
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"{n}\"\r\n\r\n{v}\r\n"
                for n, v in (("account", BUCKET), ("token", TOKEN)))
            head += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                     f"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n")
            tail = f"\r\n--{boundary}--\r\n".encode()
            pid = svc.proc.pid
            before = status_kib(pid, "VmRSS")
            start = time.perf_counter()
            resp = requests.post(
                f"{svc.url}/upload",
                data=GeneratedBody(head.encode(), os.urandom(1 << 20), args.upload_mib, tail),
                headers={"Content-Type": f"multipart/form-data; boundary={boundary}"},
                timeout=1800)
            elapsed = time.perf_counter() - start
            peak = status_kib(pid, "VmHWM")
            size = (svc.user_root(USER) / BUCKET / "big.bin").stat().st_size
            print(f"proxy upload {args.upload_mib} MiB: {resp.json()['message']}; file "
                  f"{size / (1 << 20):.0f} MiB; RSS before {before / 1024:.1f} MiB, peak (VmHWM) "
                  f"{peak / 1024:.1f} MiB; {args.upload_mib / elapsed:.0f} MiB/s")
        finally:
            svc.stop()


if __name__ == "__main__":
    main()
