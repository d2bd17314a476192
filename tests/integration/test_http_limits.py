"""The HTTP server's own limits against the real binary: chunked bodies whose framing never ends
or overflows (the read buffer stays bounded; 400 and close), Transfer-Encoding lists the
server cannot frame (400 or 501 and close, never a second reply from the body), request heads
that never finish (408 and close after 30 seconds), request bodies that stop moving (408 and
close after the body idle limit) and the connection cap (the connection idle the longest makes
room for a new client; 503 only when every connection is inside a request)."""

import resource
import socket
import threading
import time

import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from conftest import rss_kib

ALICE = ("alice", "alice-limits-secret")
MIB = 1 << 20
CAP = 4096  # the service's connection cap
HEAD_DEADLINE = 20  # seconds, set for the flood test (the service's default is 30)


def signed_head(service, method, target, extra=None):
    """A SigV4-signed request head (unsigned payload) as bytes; `extra` headers are added
    after signing, as a proxy would."""
    class Auth(S3SigV4Auth):
        def payload(self, request):
            return "UNSIGNED-PAYLOAD"

    request = AWSRequest(method=method, url=service.url + target)
    Auth(Credentials(*ALICE), "s3", "us-east-1").add_auth(request)
    headers = dict(request.headers.items())
    headers.setdefault("Host", f"127.0.0.1:{service.port}")
    headers.update(extra or {})
    return (f"{method} {target} HTTP/1.1\r\n" +
            "".join(f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n").encode()


def read_until_closed(sock):
    """Everything the peer sends until it closes; (bytes, whether it closed)."""
    data = bytearray()
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except socket.timeout:
        return bytes(data), False
    except OSError:
        pass
    return bytes(data), True


def status_lines(reply):
    return [line for line in reply.split(b"\r\n") if line.startswith(b"HTTP/1.")]


def assert_refused_and_closed(reply, closed, status, name=""):
    assert reply.startswith(b"HTTP/1.1 %d " % status), (name, reply[:300])
    assert b"\r\nconnection: close\r\n" in reply.lower(), (name, reply[:300])
    assert len(status_lines(reply)) == 1, (name, reply[:600])
    assert closed, name


def raise_open_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            pytest.skip(f"needs {needed} open files, the hard limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))


@pytest.fixture
def upload(service):
    """alice with bucket photos and a multipart upload in progress: the target of a part."""
    service.add_user(*ALICE)
    alice = service.s3(*ALICE)
    alice.create_bucket(Bucket="photos")
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    return {"alice": alice, "target": f"/photos/big.bin?partNumber=1&uploadId={upload_id}"}


def assert_still_serving(service, upload):
    assert service.proc.poll() is None, "the service died"
    alice = upload["alice"]
    alice.put_object(Bucket="photos", Key="check.txt", Body=b"fine")
    assert alice.get_object(Bucket="photos", Key="check.txt")["Body"].read() == b"fine"


# --- chunked framing that never ends or overflows ---

# (name, chunked body start, bytes of "a" sent after it, until the service closes)
CHUNK_LINE_CASES = [
    ("endless chunk-size line", b"10;", 300 * MIB),
    ("endless chunk-size digits", b"0", 300 * MIB),
    ("endless trailer field", b"5\r\nhello\r\n0\r\nX-Trailer: ", 300 * MIB),
    ("chunk extension over 4 KiB", b"5;" + b"x" * 5000 + b"\r\nhello\r\n0\r\n\r\n", 0),
    ("chunk size beyond 64 bits", b"10000000000000000\r\n", 0),
    ("chunk data without its CRLF", b"5\r\nhelloXX0\r\n\r\n", 0),
]


@pytest.mark.parametrize("name,start,filler", CHUNK_LINE_CASES,
                         ids=[c[0] for c in CHUNK_LINE_CASES])
def test_chunked_framing_that_never_ends_is_refused(service, upload, name, start, filler):
    pid = service.proc.pid
    before = rss_kib(pid)
    peak = [before]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            peak[0] = max(peak[0], rss_kib(pid))
            time.sleep(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    outcome = {}
    reader = threading.Thread(target=lambda: outcome.update(zip(("reply", "closed"),
                                                                read_until_closed(sock))))
    reader.start()
    try:
        sock.sendall(signed_head(service, "PUT", upload["target"],
                                 {"Transfer-Encoding": "chunked"}) + start)
        block = b"a" * MIB
        sent = 0
        while sent < filler and reader.is_alive():
            sock.sendall(block)
            sent += len(block)
    except OSError:
        pass  # the service closed the connection on its own
    reader.join(timeout=60)
    sock.close()
    sampling.set()
    sampler.join()
    assert_refused_and_closed(outcome.get("reply", b""), outcome.get("closed"), 400, name)
    assert peak[0] - before < 32 * 1024, (name, before, peak[0])
    assert_still_serving(service, upload)


# --- Transfer-Encoding the server cannot frame ---

SMUGGLED = b"GET /smuggled-bucket HTTP/1.1\r\nHost: x\r\n\r\n"

TE = "Transfer-Encoding: "
LENGTH = f"Content-Length: {len(SMUGGLED)}"

# (name, header lines, status)
CODING_CASES = [
    ("gzip", [TE + "gzip"], 400),
    ("identity", [TE + "identity"], 400),
    ("unknown coding alone", [TE + "x-custom"], 400),
    ("chunked, gzip", [TE + "chunked, gzip"], 400),
    ("chunked twice in one field", [TE + "chunked, chunked"], 400),
    ("chunked in two fields", [TE + "chunked", TE + "chunked"], 400),
    ("chunked, then gzip in a second field", [TE + "chunked", TE + "gzip"], 400),
    ("chunked with a parameter", [TE + "chunked;q=1"], 400),
    ("empty value", [TE], 400),
    ("gzip with Content-Length", [TE + "gzip", LENGTH], 400),
    ("Content-Length, then gzip", [LENGTH, TE + "gzip"], 400),
    ("chunked with Content-Length", [TE + "chunked", LENGTH], 400),
    ("Content-Length, then chunked", [LENGTH, TE + "chunked"], 400),
    ("unknown coding before chunked", [TE + "x-custom, chunked"], 501),
    ("gzip before chunked in two fields", [TE + "gzip", TE + "chunked"], 501),
]


@pytest.mark.parametrize("name,lines,status", CODING_CASES, ids=[c[0] for c in CODING_CASES])
def test_transfer_codings_other_than_chunked_are_refused(service, name, lines, status):
    fields = "".join(line + "\r\n" for line in lines)
    head = f"POST /photos?delete HTTP/1.1\r\nHost: x\r\n{fields}\r\n".encode()
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as sock:
        sock.sendall(head + SMUGGLED)
        reply, closed = read_until_closed(sock)
    assert_refused_and_closed(reply, closed, status, name)


def test_chunked_body_still_frames_the_request_after_it(service, upload):
    head = signed_head(service, "PUT", upload["target"], {"Transfer-Encoding": "Chunked"})
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as sock:
        sock.sendall(head + b"5;name=value\r\nhello\r\n0\r\n\r\n" +
                     b"GET /nosuchbucket/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        reply, closed = read_until_closed(sock)
    assert [line.split(b" ")[1] for line in status_lines(reply)] == [b"200", b"403"], reply
    assert closed


# --- request heads that never finish, and the connection cap ---

def open_connections(service, count, first_bytes=b""):
    socks = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", service.port), timeout=90)
            if first_bytes:
                s.sendall(first_bytes)
            socks.append(s)
    except BaseException:
        for s in socks:
            s.close()
        raise
    return socks


def one_request(service):
    """A fresh client's GET of a missing bucket: the reply's status (403, unsigned; 503 when
    refused), 0 when the connection closed without one."""
    with socket.create_connection(("127.0.0.1", service.port), timeout=10) as s:
        try:
            s.sendall(b"GET /nosuchbucket/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        except OSError:
            pass  # refused before the request went out; the reply may still be there
        reply, _ = read_until_closed(s)
    return int(reply.split(b" ", 2)[1]) if reply else 0


@pytest.mark.heavy
@pytest.mark.service_env(VARNOKE_HEAD_DEADLINE_SECONDS=str(HEAD_DEADLINE))
def test_slow_head_flood_is_closed_at_the_head_deadline(service, upload):
    raise_open_file_limit(CAP + 300)
    # A part body in progress before the flood: bodies have no head deadline, and this one
    # moves again well within the body idle limit (60 s).
    body_sock = socket.create_connection(("127.0.0.1", service.port), timeout=90)
    body_sock.sendall(signed_head(service, "PUT", upload["target"],
                                  {"Transfer-Encoding": "chunked"}) + b"5\r\nfirst\r\n")
    time.sleep(0.2)
    flood_started = time.monotonic()
    flood = open_connections(service, CAP + 4, b"GET / HTTP/1.1\r\nHost: x\r\n")
    try:
        # Every slot holds a request in progress: nothing idle to close, so a new client waits.
        # A busy machine may take a few seconds to hand the service all of the flood, and at
        # the cap the service may close one that had not sent a byte yet: a few more fill it.
        while one_request(service) != 503:
            assert time.monotonic() - flood_started < HEAD_DEADLINE / 2, "the flood never filled"
            flood += open_connections(service, 4, b"GET / HTTP/1.1\r\nHost: x\r\n")
            time.sleep(0.2)
        answered = None
        while time.monotonic() - flood_started < HEAD_DEADLINE + 30:
            if one_request(service) == 403:
                answered = time.monotonic() - flood_started
                break
            time.sleep(0.5)
        assert answered is not None, "still refused after the head deadline"
        assert answered >= HEAD_DEADLINE - 1, answered
        outcomes = {}
        for s in flood:
            reply, closed = read_until_closed(s)
            assert closed
            key = reply.split(b" ", 2)[1] if reply else b"closed"
            outcomes[key] = outcomes.get(key, 0) + 1
        # Most flood connections were admitted and timed out; the rest were refused or closed
        # to make room while they were still idle.
        assert set(outcomes) <= {b"408", b"503", b"closed"}, outcomes
        assert outcomes.get(b"408", 0) >= CAP - 100, outcomes
    finally:
        for s in flood:
            s.close()
    # The body in progress outlived the deadline and completes.
    body_sock.sendall(b"4\r\nlast\r\n0\r\n\r\n")
    reply = body_sock.recv(65536)
    body_sock.close()
    assert reply.startswith(b"HTTP/1.1 200 "), reply[:300]
    assert_still_serving(service, upload)


def test_idle_keep_alive_connections_make_room_for_new_clients(service):
    raise_open_file_limit(CAP + 300)
    request = b"GET /nosuchbucket/ HTTP/1.1\r\nHost: x\r\n\r\n"
    socks = open_connections(service, CAP)
    try:
        # Each connection makes one request and keeps the connection; the first waits longest.
        for i, s in enumerate(socks):
            s.sendall(request)
            if i == 0:
                assert s.recv(65536).startswith(b"HTTP/1.1 403 ")
                time.sleep(0.1)
        for s in socks[1:]:
            reply = s.recv(65536)
            assert reply.startswith(b"HTTP/1.1 403 ") and b"</Error>" in reply, reply[:300]
        time.sleep(0.2)
        assert one_request(service) == 403
        # The one idle the longest was closed to admit it; the next one is still served.
        oldest_reply, closed = read_until_closed(socks[0])
        assert (oldest_reply, closed) == (b"", True)
        socks[1].sendall(request)
        assert socks[1].recv(65536).startswith(b"HTTP/1.1 403 ")
    finally:
        for s in socks:
            s.close()


# --- request bodies that stop moving ---

BODY_IDLE = 2  # seconds, VARNOKE_BODY_IDLE_SECONDS in these tests
BOUNDARY = "idleboundary"


def stalled_requests(service):
    """(name, request head and the first bytes of a body that never finishes), one per way a
    body is read: a form, a streamed multipart form, a panel upload, a chunked S3 part."""
    service.add_user(*ALICE)
    alice = service.s3(*ALICE)
    alice.create_bucket(Bucket="photos")
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    part = f"/photos/big.bin?partNumber=1&uploadId={upload_id}"
    multipart = (f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                 "Content-Length: 100000\r\n")
    first_field = f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"account\"\r\n\r\nph"
    return [
        ("login form", b"POST /login HTTP/1.1\r\nHost: x\r\nX-Requested-With: XMLHttpRequest\r\nContent-Type: "
                       b"application/x-www-form-urlencoded\r\nContent-Length: 100\r\n\r\nacc"),
        ("proxy upload", f"POST /upload HTTP/1.1\r\nHost: x\r\n{multipart}\r\n{first_field}"
         .encode()),
        ("panel upload", f"POST /api/upload HTTP/1.1\r\nHost: x\r\nX-Varnoke-User: alice\r\n"
         "X-Requested-With: XMLHttpRequest\r\n"
                         f"{multipart}\r\n{first_field}".encode()),
        ("proxy upload waiting for 100 Continue",
         f"POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n{multipart}\r\n".encode()),
        ("chunked S3 part", signed_head(service, "PUT", part, {"Transfer-Encoding": "chunked"})
         + b"5\r\nfirst\r\n"),
    ]


def test_a_body_that_stops_moving_gets_408_at_the_idle_limit(stopped_service):
    stopped_service.start(VARNOKE_BODY_IDLE_SECONDS=str(BODY_IDLE))
    for name, request in stalled_requests(stopped_service):
        with socket.create_connection(("127.0.0.1", stopped_service.port), timeout=30) as s:
            started = time.monotonic()
            s.sendall(request)
            reply, closed = read_until_closed(s)
            elapsed = time.monotonic() - started
        reply = reply.removeprefix(b"HTTP/1.1 100 Continue\r\n\r\n")
        assert_refused_and_closed(reply, closed, 408, name)
        assert BODY_IDLE - 0.5 <= elapsed < BODY_IDLE + 3, (name, elapsed)
    assert stopped_service.wait_for_log("request body moved no byte for 2s; answered 408")
    # A body that keeps moving, however slowly, is not cut off; neither is an idle connection
    # between requests.
    with socket.create_connection(("127.0.0.1", stopped_service.port), timeout=30) as idle, \
            socket.create_connection(("127.0.0.1", stopped_service.port), timeout=30) as slow:
        idle.sendall(b"GET /nosuchbucket/ HTTP/1.1\r\nHost: x\r\n\r\n")
        assert idle.recv(65536).startswith(b"HTTP/1.1 403 ")
        body = b"access_key=nobody&secret_key=wrong"
        slow.sendall(b"POST /login HTTP/1.1\r\nHost: x\r\nX-Requested-With: XMLHttpRequest\r\nContent-Type: application/"
                     b"x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % len(body))
        for i in range(0, len(body), 8):
            time.sleep(BODY_IDLE / 3)
            slow.sendall(body[i:i + 8])
        assert slow.recv(65536).startswith(b"HTTP/1.1 200 ")
        idle.sendall(b"GET /nosuchbucket/ HTTP/1.1\r\nHost: x\r\n\r\n")
        assert idle.recv(65536).startswith(b"HTTP/1.1 403 ")


@pytest.mark.heavy
def test_a_flood_of_stalled_bodies_frees_its_slots_at_the_idle_limit(stopped_service):
    idle_limit = 10
    stopped_service.start(VARNOKE_BODY_IDLE_SECONDS=str(idle_limit))
    svc = stopped_service
    raise_open_file_limit(CAP + 300)
    stalled = (b"POST /login HTTP/1.1\r\nHost: x\r\nX-Requested-With: XMLHttpRequest\r\nContent-Type: application/x-www-form-"
               b"urlencoded\r\nContent-Length: 100\r\n\r\naccess_key=")
    flood_started = time.monotonic()
    flood = open_connections(svc, CAP + 4, stalled)
    try:
        # Every slot holds a request whose body is being read: a new client is refused. While
        # the flood arrives at the cap the service may close one that had not sent its head yet
        # to make room: a few more fill such a slot again.
        while one_request(svc) != 503:
            assert time.monotonic() - flood_started < idle_limit / 2, "the flood never filled"
            flood += open_connections(svc, 4, stalled)
        answered = None
        while time.monotonic() - flood_started < idle_limit + 30:
            if one_request(svc) == 403:
                answered = time.monotonic() - flood_started
                break
            time.sleep(0.5)
        assert answered is not None, "still refused long after the idle limit"
        # Slots free at the idle limit (give or take the time a loaded machine takes to answer
        # thousands of connections), not at the default minute.
        assert answered < idle_limit + 8, answered
        outcomes = {}
        for s in flood:
            reply, closed = read_until_closed(s)
            assert closed
            key = reply.split(b" ", 2)[1] if reply else b"closed"
            outcomes[key] = outcomes.get(key, 0) + 1
        assert set(outcomes) <= {b"408", b"503", b"closed"}, outcomes
        assert outcomes.get(b"408", 0) >= CAP - 100, outcomes
    finally:
        for s in flood:
            s.close()
    assert svc.proc.poll() is None
