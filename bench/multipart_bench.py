#!/usr/bin/python3
"""Figures for a multipart upload against the real binary on loopback: a 1 GiB file sent as
8 MiB parts, 4 at a time, then completed; prints the part-upload throughput, the completion
(assembly) time, the overall rate and the service's peak resident memory (VmHWM). Asserts
nothing (not part of the test suite).

    VARNOKE_BINARY=build/varnoke-s3 /usr/bin/python3 bench/multipart_bench.py [--mib 1024]
"""

import argparse
import concurrent.futures
import http.client
import pathlib
import time
import xml.etree.ElementTree as ET

import bench_service
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

USER = ("benchuser", "bench-secret-0123456789")
BUCKET = "bench"
KEY = "multipart/large.bin"
MIB = 1024 * 1024
NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"


class UnsignedPayloadAuth(S3SigV4Auth):
    """SigV4 without hashing the body, so parts stream straight from disk."""

    def payload(self, request):
        return "UNSIGNED-PAYLOAD"


def request(service, method, target, body=b"", headers=None):
    hdrs = dict(headers or {})
    hdrs["Content-Length"] = str(len(body))
    signed = AWSRequest(method=method, url=service.url + target, headers=hdrs)
    UnsignedPayloadAuth(Credentials(*USER), "s3", "us-east-1").add_auth(signed)
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=3600,
                                      blocksize=MIB)
    try:
        conn.request(method, target, body=body, headers=dict(signed.headers.items()))
        resp = conn.getresponse()
        reply = resp.read()
    finally:
        conn.close()
    if resp.status != 200:
        raise RuntimeError(f"{method} {target}: {resp.status} {reply[:300]!r}")
    return resp, reply


def upload_part(service, source, upload_id, number, part_size):
    with open(source, "rb") as f:
        f.seek((number - 1) * part_size)
        data = f.read(part_size)
    resp, _ = request(service, "PUT",
                      f"/{BUCKET}/{KEY}?partNumber={number}&uploadId={upload_id}", data)
    return number, resp.getheader("ETag")


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def multipart_upload(service, source, mib, part_mib, parallel):
    pid = service.proc.pid
    try:  # resets VmHWM so that the figure belongs to the upload alone
        pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")
    except OSError:
        pass
    rss_before = memory_kib(pid, "VmRSS")
    part_size = part_mib * MIB
    count = -(-mib // part_mib)

    start = time.perf_counter()
    _, reply = request(service, "POST", f"/{BUCKET}/{KEY}?uploads")
    upload_id = ET.fromstring(reply).findtext(NS + "UploadId")
    with concurrent.futures.ThreadPoolExecutor(max_workers=parallel) as pool:
        tags = dict(pool.map(
            lambda n: upload_part(service, source, upload_id, n, part_size), range(1, count + 1)))
    parts_done = time.perf_counter()
    document = ("<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{tags[n]}</ETag></Part>"
        for n in range(1, count + 1)) + "</CompleteMultipartUpload>").encode()
    request(service, "POST", f"/{BUCKET}/{KEY}?uploadId={upload_id}", document)
    end = time.perf_counter()

    parts_s = parts_done - start
    complete_s = end - parts_done
    total_s = end - start
    megabytes = mib * MIB / 1e6
    return [
        (f"{count} parts of {part_mib} MiB, {parallel} at once", f"{megabytes / parts_s:.0f} MB/s",
         f"{parts_s:.2f} s"),
        ("completion (assembly)", f"{megabytes / complete_s:.0f} MB/s", f"{complete_s:.2f} s"),
        (f"whole upload of {mib} MiB", f"{megabytes / total_s:.0f} MB/s", f"{total_s:.2f} s"),
        ("service RSS before / VmHWM", f"{rss_before / 1024:.1f} MiB",
         f"{memory_kib(pid, 'VmHWM') / 1024:.1f} MiB"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--part-mib", type=int, default=8)
    parser.add_argument("--parallel", type=int, default=4)
    args = parser.parse_args()

    with bench_service.service_with_bucket(USER, BUCKET) as (tmp, service):
        source = bench_service.random_file(tmp / "large.bin", args.mib)
        rows = multipart_upload(service, source, args.mib, args.part_mib, args.parallel)

    bench_service.print_rows(rows, 10)


if __name__ == "__main__":
    main()
