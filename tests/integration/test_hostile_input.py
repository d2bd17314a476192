"""Hostile requests against the real binary: path traversal in bucket names, keys, copy sources
and upload ids (plain and percent-encoded), NUL bytes, CR/LF that could reach reply headers,
impossible Content-Length values, odd ranges, oversized and deeply nested XML documents, a
1 MiB header block and a body that never finishes. Each gets its specified error or a clear
4xx, touches no file (inside or outside the storage root), and leaves the service answering.
(2,000 idle connections are covered in test_service_spine.py.)"""

import http.client
import os
import socket
import time
import xml.etree.ElementTree as ET

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ALICE = ("alice", "alice-hostile-secret")
BOB = ("bob", "bob-hostile-secret")
DOC = b"alice's document\n" * 100
SECRET = b"bob's secret\n"
OUTSIDE = b"a file outside every storage root\n"


def signed_headers(service, method, target, headers=None, creds=ALICE):
    """SigV4 headers (unsigned payload) for `target`, sent byte for byte as given."""
    class Auth(S3SigV4Auth):
        def payload(self, request):
            return "UNSIGNED-PAYLOAD"

    request = AWSRequest(method=method, url=service.url + target, headers=dict(headers or {}))
    Auth(Credentials(*creds), "s3", "us-east-1").add_auth(request)
    out = dict(request.headers.items())
    out.setdefault("Host", f"127.0.0.1:{service.port}")
    return out


def send(service, method, target, headers=None, body=b"", sign=True, timeout=30):
    """One request with the target exactly as given (no normalisation of "." segments);
    (status, headers as a list of (name, value), body)."""
    hdrs = dict(headers or {})
    if body:
        hdrs["Content-Length"] = str(len(body))
    if sign:
        hdrs = signed_headers(service, method, target, hdrs)
    else:
        hdrs.setdefault("Host", f"127.0.0.1:{service.port}")
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=timeout)
    try:
        conn.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        for name, value in hdrs.items():
            conn.putheader(name, value)
        conn.endheaders(body or None)
        resp = conn.getresponse()
        return resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()


def raw_exchange(service, data, timeout=30):
    """Sends raw bytes; everything the service answers until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except (socket.timeout, ConnectionResetError):
            pass
    return b"".join(chunks)


def raw_signed_head(service, method, target, headers):
    hdrs = signed_headers(service, method, target, headers)
    return (f"{method} {target} HTTP/1.1\r\n" +
            "".join(f"{k}: {v}\r\n" for k, v in hdrs.items()) + "\r\n").encode()


def error_code(body):
    root = ET.fromstring(body)
    assert root.tag == "Error", body
    return root.findtext("Code")


def snapshot(service):
    """Every path below the test's directory with the size and content digest of each file,
    leaving out the log and the database files, which change with every request."""
    skip = {service.log_path, service.db_path()}
    state = {}
    for dirpath, dirnames, names in os.walk(service.root):
        for name in dirnames:
            state[os.path.join(dirpath, name)] = "dir"
        for name in names:
            path = os.path.join(dirpath, name)
            if any(path.startswith(str(s)) for s in skip):
                continue
            with open(path, "rb") as f:
                state[path] = hash(f.read())
    return state


def assert_unchanged(service, before, name=""):
    """The files are as they were; a spooled request body is removed just after its reply
    went out, so give that a moment."""
    deadline = time.monotonic() + 2
    while snapshot(service) != before and time.monotonic() < deadline:
        time.sleep(0.05)
    assert snapshot(service) == before, name


@pytest.fixture
def world(service):
    """alice with bucket photos holding doc.txt and an upload in progress; bob with a secret;
    a file beside the storage roots."""
    service.add_user(*ALICE)
    service.add_user(*BOB)
    alice = service.s3(*ALICE)
    alice.create_bucket(Bucket="photos")
    alice.put_object(Bucket="photos", Key="doc.txt", Body=DOC)
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    alice.upload_part(Bucket="photos", Key="big.bin", UploadId=upload_id, PartNumber=1,
                      Body=b"part one")
    bob = service.s3(*BOB)
    bob.create_bucket(Bucket="bobs")
    bob.put_object(Bucket="bobs", Key="secret.txt", Body=SECRET)
    (service.root / "outside.txt").write_bytes(OUTSIDE)
    return {"alice": alice, "upload_id": upload_id}


def assert_still_serving(service, world):
    assert service.proc.poll() is None, "the service died"
    assert world["alice"].get_object(Bucket="photos", Key="doc.txt")["Body"].read() == DOC


def nested(root, depth):
    return (f"<{root}>" + "<a>" * depth + "</a>" * depth + f"</{root}>").encode()


def delete_document(keys):
    return ("<Delete>" + "".join(f"<Object><Key>{k}</Key></Object>" for k in keys) +
            "</Delete>").encode()


COMPLETE_ONE = (b"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber>"
                b"<ETag>x</ETag></Part></CompleteMultipartUpload>")

# (name, method, target, headers, body, statuses, S3 codes or None to skip the check).
# "{id}" in a target stands for the upload in progress. Path traversal is refused by the path
# cleaning with a redirect before anything else runs; copy sources, upload ids and document
# keys reach the confinement rule.
CASES = [
    # Traversal in bucket names and keys, plain and percent-encoded.
    ("bucket .. plain", "GET", "/../outside.txt", {}, b"", {301}, None),
    ("bucket .. encoded", "GET", "/%2e%2e/outside.txt", {}, b"", {301}, None),
    ("key ../ plain", "GET", "/photos/../../bob/bobs/secret.txt", {}, b"", {301}, None),
    ("key ../ encoded", "GET", "/photos/%2e%2e%2f%2e%2e%2fbob%2fbobs%2fsecret.txt", {}, b"",
     {301}, None),
    ("key ..%2F mixed, PUT", "PUT", "/photos/..%2F..%2F..%2Foutside.txt", {}, b"overwritten",
     {301}, None),
    ("key ..%2F mixed, DELETE", "DELETE", "/photos/..%2F..%2Fbob%2Fbobs%2Fsecret.txt", {}, b"",
     {301}, None),
    ("virtual host with traversal", "GET", "/secret.txt",
     {"X-Forwarded-Host": "../bob/bobs.s3.example.test"}, b"", {301}, None),
    ("virtual host naming the staging area", "GET", "/{id}/part.1",
     {"X-Forwarded-Host": ".tmp.s3.example.test"}, b"", {403, 404}, None),
    ("bucket .tmp, read a part", "GET", "/.tmp/{id}/part.1", {}, b"", {404},
     {"NoSuchKey", "NoSuchBucket"}),
    ("bucket .tmp, write", "PUT", "/.tmp/{id}/part.1", {}, b"overwritten", {403, 404},
     {"AccessDenied", "NoSuchBucket"}),
    ("bucket .tmp, delete", "DELETE", "/.tmp", {}, b"", {204, 403, 404, 409}, None),
    # Copy sources.
    ("copy source ../ plain", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/photos/../../bob/bobs/secret.txt"}, b"", {400, 404},
     {"NoSuchKey", "InvalidArgument"}),
    ("copy source ../ encoded", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/photos/%2e%2e%2f%2e%2e%2fbob%2fbobs%2fsecret.txt"}, b"",
     {400, 404}, {"NoSuchKey", "InvalidArgument"}),
    ("copy source bucket ..", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/../bob/bobs/secret.txt"}, b"", {400, 404},
     {"NoSuchKey", "InvalidArgument", "InvalidBucketName"}),
    ("copy source outside the roots", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/photos/../../../outside.txt"}, b"", {400, 404},
     {"NoSuchKey", "InvalidArgument"}),
    ("copy source of another user", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/bobs/secret.txt"}, b"", {404}, {"NoSuchKey"}),
    # Upload ids.
    ("upload id .. abort", "DELETE", "/photos/big.bin?uploadId=..", {}, b"", {400},
     {"InvalidArgument"}),
    ("upload id . abort", "DELETE", "/photos/big.bin?uploadId=.", {}, b"", {400},
     {"InvalidArgument"}),
    ("upload id ..%2F, part", "PUT", "/photos/big.bin?partNumber=1&uploadId=..%2F..%2Fphotos",
     {}, b"overwritten", {400}, {"InvalidArgument"}),
    # Escaped dots are not canonical: the signature made over them cannot match.
    ("upload id %2E%2E%2F, part", "PUT",
     "/photos/big.bin?partNumber=1&uploadId=%2E%2E%2F%2E%2E%2Fphotos", {}, b"overwritten",
     {403}, {"SignatureDoesNotMatch"}),
    ("upload id ..%2F, complete", "POST", "/photos/big.bin?uploadId=..%2F..%2Fphotos", {},
     COMPLETE_ONE, {400}, {"InvalidArgument"}),
    ("upload id with NUL", "DELETE", "/photos/big.bin?uploadId=a%00b", {}, b"", {400},
     {"InvalidArgument"}),
    # Keys of a multi-object delete (deleting never fails; nothing outside may go).
    ("delete document with traversal", "POST", "/photos?delete", {},
     delete_document(["../../bob/bobs/secret.txt", "../../../outside.txt", "%2e%2e/x",
                      "./../photos/../../outside.txt"]), {200}, None),
    # NUL bytes.
    ("NUL in key, GET", "GET", "/photos/doc.txt%00.jpg", {}, b"", {404}, {"NoSuchKey"}),
    ("NUL in key, PUT", "PUT", "/photos/a%00b", {}, b"data", {400, 500},
     {"InvalidArgument", "InternalError"}),
    ("NUL in bucket", "GET", "/pho%00tos/doc.txt", {}, b"", {400}, {"InvalidBucketName"}),
    ("NUL in copy source", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/photos/doc.txt%00.jpg"}, b"", {400, 404},
     {"NoSuchKey", "InvalidArgument"}),
    # CR/LF that could end up in a reply header.
    ("CR/LF in a redirected key", "GET", "/photos//a%0D%0ASet-Cookie:%20injected=1", {}, b"",
     {301}, None),
    ("LF in key", "GET", "/photos/a%0Ab", {}, b"", {404}, {"NoSuchKey"}),
    ("CR/LF in copy source", "PUT", "/photos/stolen.txt",
     {"x-amz-copy-source": "/photos/a%0D%0ASet-Cookie:%20injected=1"}, b"", {400, 404},
     {"NoSuchKey", "InvalidArgument"}),
    # Request documents.
    ("delete document with 100,000 entries", "POST", "/photos?delete", {},
     delete_document(["doc.txt"] + [f"k{i}" for i in range(99_999)]), {400}, {"MalformedXML"}),
    ("delete document with 1,001 entries", "POST", "/photos?delete", {},
     delete_document(["doc.txt"] + [f"k{i}" for i in range(1000)]), {400}, {"MalformedXML"}),
    ("delete document nested 100,000 deep", "POST", "/photos?delete", {},
     nested("Delete", 100_000), {400}, {"MalformedXML"}),
    ("completion document nested 100,000 deep", "POST", "/photos/big.bin?uploadId={id}", {},
     nested("CompleteMultipartUpload", 100_000), {400}, {"MalformedXML"}),
    ("completion document nested 2,000,000 deep", "POST", "/photos/big.bin?uploadId={id}", {},
     nested("CompleteMultipartUpload", 2_000_000), {400}, {"MalformedXML"}),
    ("versioning document nested 100,000 deep", "PUT", "/photos?versioning", {},
     nested("VersioningConfiguration", 100_000), {400}, {"MalformedXML"}),
]


@pytest.mark.parametrize("name,method,target,headers,body,statuses,codes", CASES,
                         ids=[c[0] for c in CASES])
def test_hostile_request(service, world, name, method, target, headers, body, statuses, codes):
    before = snapshot(service)
    target = target.replace("{id}", world["upload_id"])
    status, reply_headers, reply = send(service, method, target, headers, body)
    assert status in statuses, (name, status, reply[:300])
    if codes is not None:
        assert error_code(reply) in codes, (name, reply[:300])
    names = [n.lower() for n, _ in reply_headers]
    assert "set-cookie" not in names, (name, reply_headers)
    for header, value in reply_headers:
        assert "\r" not in value and "\n" not in value, (name, header, value)
    if status == 301:
        location = dict((n.lower(), v) for n, v in reply_headers)["location"]
        assert ".." not in location.split("/"), (name, location)
    assert_unchanged(service, before, name)
    assert_still_serving(service, world)


RAW_CASES = [
    ("Content-Length 2^32", 4294967296, b"400", "InvalidArgument"),
    ("Content-Length -1", -1, b"400", None),
]


@pytest.mark.parametrize("name,length,status,code", RAW_CASES, ids=[c[0] for c in RAW_CASES])
def test_impossible_content_length(service, world, name, length, status, code):
    before = snapshot(service)
    head = raw_signed_head(service, "PUT", "/photos/doc.txt",
                           {"Content-Length": str(length), "Connection": "close"})
    reply = raw_exchange(service, head + b"some bytes", timeout=15)
    assert reply.split(b" ", 2)[1] == status, (name, reply[:300])
    if code:
        assert error_code(reply.partition(b"\r\n\r\n")[2]) == code, name
    assert_unchanged(service, before, name)
    assert_still_serving(service, world)


def test_header_block_of_one_mib(service, world):
    pad = b"".join(b"X-Pad-%d: %s\r\n" % (i, b"p" * 1000) for i in range(1024))
    reply = raw_exchange(service, b"GET /photos/doc.txt HTTP/1.1\r\nHost: x\r\n" + pad + b"\r\n")
    assert reply.split(b" ", 2)[1] == b"431"
    assert_still_serving(service, world)


def test_body_that_never_finishes(service, world):
    before = snapshot(service)
    head = raw_signed_head(service, "PUT", "/photos/doc.txt", {"Content-Length": "1000"})
    with socket.create_connection(("127.0.0.1", service.port), timeout=30) as s:
        s.sendall(head + b"only the first bytes")
        started = time.monotonic()
        reply = b""
        while b"</Error>" not in reply:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        waited = time.monotonic() - started
    assert reply.split(b" ", 2)[1] == b"400", reply[:300]
    assert error_code(reply.partition(b"\r\n\r\n")[2]) == "RequestTimeout"
    assert 9 <= waited <= 15, waited
    assert_unchanged(service, before)
    assert_still_serving(service, world)


def paced_put(service, key, body, pieces, pause, stall_after=None):
    """PUTs `body` as `pieces` equal pieces sent `pause` seconds apart, sending nothing more
    after piece `stall_after` when given; (status, reply body, seconds until the reply)."""
    head = raw_signed_head(service, "PUT", f"/photos/{key}", {"Content-Length": str(len(body))})
    step = -(-len(body) // pieces)
    with socket.create_connection(("127.0.0.1", service.port), timeout=60) as s:
        started = time.monotonic()
        s.sendall(head)
        for i in range(pieces):
            if stall_after is not None and i == stall_after:
                break
            time.sleep(pause)
            s.sendall(body[i * step:(i + 1) * step])
        reply = b""
        while b"\r\n\r\n" not in reply or (b"<Error>" in reply and b"</Error>" not in reply):
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
        waited = time.monotonic() - started
    return int(reply.split(b" ", 2)[1]), reply.partition(b"\r\n\r\n")[2], waited


# The body read time-out counts from the last byte that came, not from the first: a large
# upload on a slow link takes as long as it takes, a body that stops is still given up.
@pytest.mark.service_env(VARNOKE_BODY_READ_SECONDS="2")
def test_slow_but_steady_body_outlasting_ten_seconds_is_stored(service, world):
    body = os.urandom(9 * 1024 * 1024 + 7)  # spooled to a file, not held in memory
    status, reply, waited = paced_put(service, "slow.bin", body, pieces=24, pause=0.5)
    assert status == 200, reply[:300]
    assert waited > 11, waited  # longer than the whole-body limit this replaced
    assert service.s3(*ALICE).get_object(Bucket="photos", Key="slow.bin")["Body"].read() == body


@pytest.mark.service_env(VARNOKE_BODY_READ_SECONDS="2")
def test_body_that_stops_moving_is_given_up_after_the_read_time_out(service, world):
    before = snapshot(service)
    body = os.urandom(9 * 1024 * 1024)
    status, reply, waited = paced_put(service, "doc.txt", body, pieces=8, pause=0.3,
                                      stall_after=4)
    assert status == 400, reply[:300]
    assert error_code(reply) == "RequestTimeout"
    assert 1.9 + 4 * 0.3 <= waited <= 7, waited
    assert_unchanged(service, before)
    assert_still_serving(service, world)


SIZE = 1000
RANGES = [
    # (header, status, the bytes served as (start, end) pieces)
    ("bytes=0-99,50-149", 206, [(0, 100), (50, 150)]),
    ("bytes=0-999,0-999", 200, [(0, SIZE)]),
    ("bytes=500-100", 200, [(0, SIZE)]),
    ("bytes=-0", 416, []),
    ("bytes=2000-3000", 416, []),
    ("bytes=900-,-50", 206, [(900, SIZE), (950, SIZE)]),
    ("bytes=0-18446744073709551616", 206, [(0, SIZE)]),
    ("bytes=" + ",".join(f"{i}-{i}" for i in range(101)), 200, [(0, SIZE)]),
    ("bits=0-10", 200, [(0, SIZE)]),
]


@pytest.mark.parametrize("header,status,pieces", RANGES, ids=[r[0][:40] for r in RANGES])
def test_odd_ranges(service, world, header, status, pieces):
    content = bytes(range(256)) * 3 + bytes(SIZE - 768)
    world["alice"].put_object(Bucket="photos", Key="r.bin", Body=content)
    got_status, headers, body = send(service, "GET", "/photos/r.bin", {"Range": header})
    assert got_status == status, (header, body[:200])
    headers = {n.lower(): v for n, v in headers}
    if status == 416:
        assert headers["content-range"] == f"bytes */{SIZE}"
    elif len(pieces) == 1:
        start, end = pieces[0]
        assert body == content[start:end], header
    else:
        boundary = headers["content-type"].split("boundary=")[1]
        parts = body.split(b"--" + boundary.encode())[1:-1]
        assert len(parts) == len(pieces), header
        for part, (start, end) in zip(parts, pieces):
            part_head, _, part_body = part.partition(b"\r\n\r\n")
            assert f"bytes {start}-{end - 1}/{SIZE}".encode() in part_head, header
            assert part_body[:-2] == content[start:end], header
