#!/usr/bin/python3
"""Figures for single-object PUT and GET against the real binary on loopback: small objects
(4 KiB, requests per second and mean latency), large objects (1 GiB, throughput), and the
service's peak resident memory while four large PUTs run at once. Large PUTs are sent both with
Content-Length (pre-read by the service within its 10-second body limit, spooled to disk) and as
aws-chunked streams without length (written as they arrive). Prints a table; asserts nothing
(not part of the test suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/objects_bench.py [--large-mib 1024]
"""

import argparse
import concurrent.futures
import http.client
import os
import pathlib
import threading
import time

import bench_service
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

USER = ("benchuser", "bench-secret-0123456789")
BUCKET = "bench"
IO_BLOCK = 1024 * 1024


class FixedPayloadAuth(S3SigV4Auth):
    """SigV4 without hashing the body, so large bodies stream straight from disk."""

    def __init__(self, payload_hash):
        super().__init__(Credentials(*USER), "s3", "us-east-1")
        self.payload_hash = payload_hash

    def payload(self, request):
        return self.payload_hash


def signed(service, method, path, headers=None, payload_hash="UNSIGNED-PAYLOAD"):
    request = AWSRequest(method=method, url=service.url + path, headers=dict(headers or {}))
    FixedPayloadAuth(payload_hash).add_auth(request)
    return dict(request.headers.items())


def aws_chunks(path):
    """The file framed as an unsigned aws-chunked body."""
    with open(path, "rb") as f:
        while block := f.read(IO_BLOCK):
            yield f"{len(block):x}\r\n".encode() + block + b"\r\n"
    yield b"0\r\n\r\n"


def put_file(service, key, path, streaming=False):
    """PUTs the file: with Content-Length (the service pre-reads the body within its 10 s
    limit), or as an aws-chunked stream without length (written as it arrives). Returns the
    HTTP status, or the connection failure's name."""
    size = path.stat().st_size
    target = f"/{BUCKET}/{key}"
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=600, blocksize=IO_BLOCK)
    try:
        if streaming:
            headers = signed(service, "PUT", target, {
                "Content-Encoding": "aws-chunked", "x-amz-decoded-content-length": str(size),
                "Transfer-Encoding": "chunked"}, "STREAMING-UNSIGNED-PAYLOAD-TRAILER")
            conn.request("PUT", target, body=aws_chunks(path), headers=headers,
                         encode_chunked=True)
        else:
            headers = signed(service, "PUT", target, {"Content-Length": str(size)})
            with open(path, "rb") as f:
                conn.request("PUT", target, body=f, headers=headers)
        resp = conn.getresponse()
        resp.read()
        return resp.status
    except OSError as e:
        return type(e).__name__
    finally:
        conn.close()


def get_discard(service, key):
    headers = signed(service, "GET", f"/{BUCKET}/{key}")
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=600)
    conn.request("GET", f"/{BUCKET}/{key}", headers=headers)
    resp = conn.getresponse()
    total = 0
    while chunk := resp.read(IO_BLOCK):
        total += len(chunk)
    conn.close()
    if resp.status != 200:
        raise RuntimeError(f"GET {key}: {resp.status}")
    return total


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class RssSampler:
    """Samples the service's VmRSS every 20 ms; `peak` is the largest sample."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop_event.is_set():
            self.peak = max(self.peak, memory_kib(self.pid, "VmRSS"))
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_event.set()
        self.thread.join()


def small_objects(service, count):
    client = service.s3(*USER)
    body = os.urandom(4096)
    start = time.perf_counter()
    for i in range(count):
        client.put_object(Bucket=BUCKET, Key=f"small/{i}", Body=body)
    put_s = time.perf_counter() - start
    start = time.perf_counter()
    for i in range(count):
        client.get_object(Bucket=BUCKET, Key=f"small/{i}")["Body"].read()
    get_s = time.perf_counter() - start
    return [
        ("PUT 4 KiB", f"{count / put_s:.0f} req/s", f"{put_s / count * 1000:.2f} ms mean"),
        ("GET 4 KiB", f"{count / get_s:.0f} req/s", f"{get_s / count * 1000:.2f} ms mean"),
    ]


def large_objects(service, source, mib):
    rows = []
    for streaming in (False, True):
        form = "aws-chunked" if streaming else "Content-Length"
        start = time.perf_counter()
        status = put_file(service, "large/one", source, streaming)
        put_s = time.perf_counter() - start
        rows.append((f"PUT {mib} MiB ({form})", f"{mib / put_s:.0f} MiB/s" if status == 200
                     else f"failed: {status}", f"{put_s:.2f} s"))
    start = time.perf_counter()
    got = get_discard(service, "large/one")
    get_s = time.perf_counter() - start
    assert got == mib * 1024 * 1024
    rows.append((f"GET {mib} MiB", f"{mib / get_s:.0f} MiB/s", f"{get_s:.2f} s"))
    return rows


def concurrent_large(service, source, mib, streaming, writers=4):
    pid = service.proc.pid
    # Resets VmHWM so that the figure belongs to this phase alone.
    try:
        pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
    except OSError:
        pass
    before = memory_kib(pid, "VmRSS")
    with RssSampler(pid) as sampler:
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(max_workers=writers) as pool:
            statuses = list(pool.map(
                lambda i: put_file(service, f"large/c{i}", source, streaming), range(writers)))
        elapsed = time.perf_counter() - start
    hwm = memory_kib(pid, "VmHWM")
    ok = statuses.count(200)
    names = [str(s) for s in statuses]
    form = "aws-chunked" if streaming else "Content-Length"
    return [
        (f"{writers} x PUT {mib} MiB at once ({form})",
         f"{ok * mib / elapsed:.0f} MiB/s, {ok}/{writers} ok", f"{elapsed:.2f} s"),
        ("  service RSS before / peak sampled", f"{before / 1024:.1f} MiB",
         f"{sampler.peak / 1024:.1f} MiB"),
        ("  service VmHWM during the phase", f"{hwm / 1024:.1f} MiB", ""),
    ] + ([("  failures (a broken pipe: the service answered before the body was in)",
           ", ".join(f"{names.count(s)} x {s}" for s in sorted(set(names)) if s != "200"),
           "")] if ok < writers else [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small-count", type=int, default=500)
    parser.add_argument("--large-mib", type=int, default=1024)
    args = parser.parse_args()

    with bench_service.service_with_bucket(USER, BUCKET) as (tmp, service):
        source = bench_service.random_file(tmp / "large.bin", args.large_mib)
        rows = small_objects(service, args.small_count)
        rows += large_objects(service, source, args.large_mib)
        for streaming in (False, True):
            rows += concurrent_large(service, source, args.large_mib, streaming)

    bench_service.print_rows(rows, 24)


if __name__ == "__main__":
    main()
