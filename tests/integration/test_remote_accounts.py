"""Remote S3 accounts against real remotes started here: s3rver (a small S3 server from npm)
and a second instance of this service, which checks signatures strictly; plus fake remotes
that stall, redirect or answer oddly. The account client and the panel actions run through
varnoke-remote-probe (built beside the binary); the same actions through the panel API run
where the service serves it."""

import concurrent.futures
import http.server
import json
import os
import pathlib
import socket
import subprocess
import threading
import time

import pytest
import requests

from conftest import BINARY, Service, free_port

PROBE = str(pathlib.Path(BINARY).with_name("varnoke-remote-probe"))
S3RVER_DIR = pathlib.Path(__file__).resolve().parent / "s3rver"
S3RVER_JS = S3RVER_DIR / "node_modules" / "s3rver" / "bin" / "s3rver.js"
REMOTE_USER = ("remoteuser", "remote-secret-4444")
ODD_KEY = "dir one/a &#%+ü?.txt"


class Remote:
    """A remote S3 service reachable at `endpoint` with a bucket and keys that open it."""

    def __init__(self, kind, endpoint, bucket, access_key, secret_key):
        self.kind = kind
        self.endpoint = endpoint
        self.bucket = bucket
        self.access_key = access_key
        self.secret_key = secret_key

    def boto(self):
        import boto3
        import botocore.config
        cfg = botocore.config.Config(signature_version="s3v4",
                                     s3={"addressing_style": "path"},
                                     retries={"max_attempts": 1})
        return boto3.client("s3", endpoint_url=self.endpoint, aws_access_key_id=self.access_key,
                            aws_secret_access_key=self.secret_key, region_name="us-east-1",
                            config=cfg)

    def client_args(self, op, *args, secret=None):
        return [op, self.endpoint, self.bucket, self.access_key, secret or self.secret_key,
                *args]


def start_s3rver(tmp_path):
    if not S3RVER_JS.exists():
        pytest.skip("s3rver is not installed (scripts/install-deps)")
    port = free_port()
    data = tmp_path / "s3rver-data"
    data.mkdir()
    proc = subprocess.Popen(["node", str(S3RVER_JS), "-d", str(data), "-a", "127.0.0.1",
                             "-p", str(port), "-s", "--configure-bucket", "remote"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            # s3rver makes continuation tokens with a cipher that OpenSSL 3
                            # keeps in its legacy provider.
                            env=dict(os.environ, NODE_OPTIONS="--openssl-legacy-provider"))
    # Node takes seconds to start on a busy machine; the wait ends as soon as it answers.
    deadline = time.time() + 60
    while time.time() < deadline:
        try:
            if requests.get(f"http://127.0.0.1:{port}/remote", timeout=1).status_code < 500:
                return proc, port
        except requests.RequestException:
            pass
        time.sleep(0.1)
    proc.kill()
    raise RuntimeError("s3rver did not start")


@pytest.fixture(params=["s3rver", "varnoke"])
def remote(request, tmp_path, notify):
    if request.param == "s3rver":
        proc, port = start_s3rver(tmp_path)
        # s3rver's own fixed keys
        yield Remote("s3rver", f"http://127.0.0.1:{port}", "remote", "S3RVER", "S3RVER")
        proc.terminate()
        proc.wait(timeout=10)
    else:
        svc = Service(tmp_path / "remote", notify.url)
        svc.start()
        svc.add_user(*REMOTE_USER)
        svc.s3(*REMOTE_USER).create_bucket(Bucket="store")
        yield Remote("varnoke", svc.url, "store", *REMOTE_USER)
        svc.stop()


@pytest.fixture
def local(tmp_path):
    """The configuration directory (account files and database) that the probe's actions use."""
    config = tmp_path / "local-config"
    config.mkdir()
    return config


def probe(*args, config=None, env=None, timeout=60):
    # The remotes here listen on loopback, which the account client reaches only when allowed.
    full_env = dict(os.environ, TZ="UTC", VARNOKE_REMOTE_ALLOW_PRIVATE="1")
    if config is not None:
        full_env["VARNOKE_CONFIG_DIR"] = str(config)
    full_env.update(env or {})
    return subprocess.run([PROBE, *args], capture_output=True, env=full_env, timeout=timeout)


def action(config, name, owner, query="", form=None, env=None):
    args = ["action", name, owner, query] + ([form] if form is not None else [])
    done = probe(*args, config=config, env=env)
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout)


def add_form(name, remote, token=""):
    from urllib.parse import urlencode
    return urlencode({"name": name, "bucket": remote.bucket, "access_key": remote.access_key,
                      "secret_key": remote.secret_key, "endpoint": remote.endpoint,
                      "token": token})


# --- the account client ---

def test_client_round_trips_objects_with_awkward_keys(remote, tmp_path):
    body = tmp_path / "body.bin"
    data = os.urandom(300_000)
    body.write_bytes(data)
    # Unsigned and hashed payloads, both accepted.
    for key, extra in ((ODD_KEY, ["text/plain"]), ("plain.bin", ["", "hash"])):
        put = probe(*remote.client_args("put", key, str(body), *extra))
        assert put.returncode == 0, put.stdout + put.stderr
        assert put.stdout.startswith(b"etag ")

    got = probe(*remote.client_args("get", ODD_KEY))
    assert got.returncode == 0, got.stdout[-300:]
    assert got.stdout == data
    head = got.stderr.decode()
    assert "status 200" in head and "length 300000" in head and "type text/plain" in head

    # s3rver reads the copy source with JavaScript's decodeURI, which leaves "%26", "%23" and
    # the like encoded, so there the source is a key that needs only the escapes it decodes.
    source = ODD_KEY
    if remote.kind == "s3rver":
        source = "dir one/plain ü.txt"
        remote.boto().put_object(Bucket=remote.bucket, Key=source, Body=data)
    copied = probe(*remote.client_args("copy", "copy/" + ODD_KEY, remote.bucket, source))
    assert copied.stdout == b"copied\n", copied.stdout
    listed = probe(*remote.client_args("list", "copy/"))
    lines = listed.stdout.decode().splitlines()
    assert [line.split("\t")[:2] for line in lines] == [["copy/" + ODD_KEY, "300000"]]
    assert remote.boto().get_object(Bucket=remote.bucket, Key="copy/" + ODD_KEY)["Body"].read() \
        == data

    everything = probe(*remote.client_args("list", "")).stdout.decode().splitlines()
    assert [line.split("\t")[0] for line in everything] == \
        sorted({"copy/" + ODD_KEY, ODD_KEY, source, "plain.bin"})

    assert probe(*remote.client_args("delete", ODD_KEY)).stdout == b"deleted\n"
    missing = probe(*remote.client_args("get", ODD_KEY))
    assert missing.returncode == 1
    assert missing.stdout.startswith(b"ERROR NoSuchKey: ")
    assert b"(status code: 404" in missing.stdout


def test_client_errors_name_the_code_and_status(remote, tmp_path):
    if remote.kind == "varnoke":  # s3rver does not check signatures
        wrong_secret = probe(*remote.client_args("list", "", secret="not-the-secret"))
        assert wrong_secret.returncode == 1
        assert wrong_secret.stdout.startswith(b"ERROR SignatureDoesNotMatch: "), \
            wrong_secret.stdout
        assert b"status code: 403" in wrong_secret.stdout

    no_bucket = probe("list", remote.endpoint, "no-such-bucket", remote.access_key,
                      remote.secret_key, "")
    assert no_bucket.stdout.startswith(b"ERROR NoSuchBucket: "), no_bucket.stdout
    assert b"(status code: 40" in no_bucket.stdout
    if remote.kind == "varnoke":
        assert b"request id: " in no_bucket.stdout

    empty_key = probe(*remote.client_args("delete", ""))
    assert empty_key.stdout.startswith(b"ERROR InvalidParameter: "), empty_key.stdout


# --- the panel actions against real remotes ---

def test_list_and_delete_objects_of_an_owned_account(remote, local):
    client = remote.boto()
    for key, body in (("a/b/c.txt", b"abc"), ("a/d.txt", b"dd"), ("e.txt", b"e"),
                      (ODD_KEY, b"odd")):
        client.put_object(Bucket=remote.bucket, Key=key, Body=body)
    added = action(local, "s3-remote/add", "alice", form=add_form("acct", remote))
    assert added == {"status": "success", "message": "Account added/updated", "data": None}

    listed = action(local, "external/objects", "alice", "account=acct")
    assert listed["status"] == "success" and listed["message"] == "OK"
    entries = listed["data"]
    assert [e["key"] for e in entries] == sorted(["a/b/c.txt", "a/d.txt", "e.txt", ODD_KEY])
    assert {e["key"]: e["size"] for e in entries}["a/b/c.txt"] == 3
    for e in entries:
        assert e["last_modified"].endswith("Z") and "T" in e["last_modified"], e
        assert not e["last_modified"].endswith(".000Z"), e

    # ".jpg" appended names the same account; the prefix narrows the list.
    in_a = action(local, "external/objects", "alice", "account=acct.jpg&prefix=a%2F")
    assert [e["key"] for e in in_a["data"]] == ["a/b/c.txt", "a/d.txt"]
    assert action(local, "external/objects", "alice", "account=acct&prefix=zzz")["data"] is None

    from urllib.parse import quote
    deleted = action(local, "external/delete", "alice", f"account=acct&key={quote(ODD_KEY)}")
    assert deleted == {"status": "success", "message": "Object deleted", "data": None}
    remaining = [o["Key"] for o in client.list_objects_v2(Bucket=remote.bucket)["Contents"]]
    assert ODD_KEY not in remaining and "e.txt" in remaining

    empty_key = action(local, "external/delete", "alice", "account=acct&key=")
    assert empty_key["status"] == "error"
    assert empty_key["message"].startswith("S3 Delete Error: InvalidParameter: ")

    # Another user, and an account that is only a file, are not found.
    (local / "fileacct.json").write_text(json.dumps({
        "s3_bucket": remote.bucket, "s3_access_key": remote.access_key,
        "s3_secret_key": remote.secret_key, "s3_endpoint": remote.endpoint}))
    for owner, account in (("bob", "acct"), ("alice", "fileacct")):
        for name, query in (("external/objects", f"account={account}"),
                            ("external/delete", f"account={account}&key=e.txt")):
            assert action(local, name, owner, query) == {
                "status": "error", "message": "Account not found", "data": None}
    assert "e.txt" in [o["Key"] for o in client.list_objects_v2(Bucket=remote.bucket)["Contents"]]


def test_bad_secret_reaches_the_reply_as_the_remote_error(local, tmp_path, notify):
    svc = Service(tmp_path / "remote", notify.url)
    svc.start()
    svc.add_user(*REMOTE_USER)
    svc.s3(*REMOTE_USER).create_bucket(Bucket="store")
    remote = Remote("varnoke", svc.url, "store", *REMOTE_USER)
    form = add_form("acct", remote).replace(remote.secret_key, "wrong-secret")
    action(local, "s3-remote/add", "alice", form=form)
    reply = action(local, "external/objects", "alice", "account=acct")
    assert reply["status"] == "error"
    assert reply["message"].startswith("S3 List Error: SignatureDoesNotMatch: "), reply
    svc.stop()


# --- remotes that misbehave ---

class FakeRemote:
    """A loopback server whose every connection is handled by `serve(conn)`."""

    def __init__(self, serve):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.endpoint = f"http://127.0.0.1:{self.port}"
        self.conns = []
        self.serve = serve
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def close(self):
        self.sock.close()
        for c in self.conns:
            c.close()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def test_a_remote_that_never_answers_fails_after_the_stall_time_out(local):
    def silent(conn):
        read_head(conn)
        time.sleep(60)

    fake = FakeRemote(silent)
    try:
        form = ("name=dead&bucket=b&access_key=a&secret_key=s&endpoint="
                f"http%3A%2F%2F127.0.0.1%3A{fake.port}")
        action(local, "s3-remote/add", "alice", form=form)
        started = time.time()
        reply = action(local, "external/objects", "alice", "account=dead",
                       env={"VARNOKE_REMOTE_STALL_SECONDS": "2"})
        elapsed = time.time() - started
        assert reply["status"] == "error"
        assert reply["message"].startswith("S3 List Error: RequestError: "), reply
        assert "no data moved for 2 s" in reply["message"]
        assert elapsed < 15
    finally:
        fake.close()


def test_get_object_streams_the_body_as_it_arrives():
    release = threading.Event()

    def slow(conn):
        read_head(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Type: text/x\r\n\r\n"
                     b"first")
        release.wait(20)
        conn.sendall(b"-last")

    fake = FakeRemote(slow)
    try:
        proc = subprocess.Popen([PROBE, "get", fake.endpoint, "b", "a", "s", "k"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, VARNOKE_REMOTE_ALLOW_PRIVATE="1"))
        assert proc.stdout.read(5) == b"first"  # before the remote has sent the rest
        release.set()
        out, err = proc.communicate(timeout=20)
        assert out == b"-last" and proc.returncode == 0, err
    finally:
        release.set()
        fake.close()


def canned(reply):
    def serve(conn):
        read_head(conn)
        conn.sendall(reply)
        conn.shutdown(socket.SHUT_WR)
    return serve


def test_listing_asks_once_and_shows_the_first_page(local):
    seen = []
    page = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult>'
            b"<IsTruncated>true</IsTruncated><NextContinuationToken>more</NextContinuationToken>"
            b"<Contents><Key>k1</Key><Size>1536</Size>"
            b"<LastModified>2024-05-01T12:00:00.250Z</LastModified></Contents>"
            b"<Contents><Key>k2</Key><Size>0</Size>"
            b"<LastModified>2024-05-01T12:00:00.000Z</LastModified></Contents>"
            b"</ListBucketResult>")

    def serve(conn):
        seen.append(read_head(conn).split(b"\r\n")[0].decode())
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(page) + page)
        conn.shutdown(socket.SHUT_WR)

    fake = FakeRemote(serve)
    try:
        form = ("name=paged&bucket=bk&access_key=a&secret_key=s&endpoint="
                f"http%3A%2F%2F127.0.0.1%3A{fake.port}")
        action(local, "s3-remote/add", "alice", form=form)
        reply = action(local, "external/objects", "alice", "account=paged")
        assert reply["data"] == [
            {"key": "k1", "size": 1536, "last_modified": "2024-05-01T12:00:00.25Z"},
            {"key": "k2", "size": 0, "last_modified": "2024-05-01T12:00:00Z"}]
        # One request, the prefix sent although empty, and nothing else asked for.
        assert seen == ["GET /bk?list-type=2&prefix= HTTP/1.1"]
    finally:
        fake.close()


@pytest.mark.parametrize("op, reply, expected", [
    ("get", b"HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:9/x\r\n"
            b"Content-Length: 0\r\n\r\n", "ERROR MovedPermanently: Moved Permanently "
                                          "(status code: 301)"),
    ("get", b"HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\n"
            b"x-amz-request-id: R1\r\nContent-Length: 13\r\n\r\n<html>x</html",
     "ERROR ServiceUnavailable: Service Unavailable (status code: 503, request id: R1)"),
    ("copy", b"HTTP/1.1 200 OK\r\nContent-Length: 96\r\n\r\n<Error><Code>InternalError</Code>"
             b"<Message>copy failed</Message><RequestId>R2</RequestId></Error>",
     "ERROR InternalError: copy failed (status code: 200, request id: R2)"),
    ("list", b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nnot xml!!",
     "ERROR SerializationError: failed to decode S3 XML response"),
])
def test_odd_replies_become_one_line_errors(op, reply, expected):
    fake = FakeRemote(canned(reply))
    try:
        args = {"get": ["k"], "copy": ["k", "src", "s k"], "list": [""]}[op]
        done = probe(op, fake.endpoint, "b", "a", "s", *args, timeout=30)
        assert done.returncode == 1
        assert done.stdout.decode().startswith(expected), done.stdout
    finally:
        fake.close()


def test_a_dropped_upload_is_not_sent_again(tmp_path):
    body = tmp_path / "body.bin"
    body.write_bytes(b"x" * 1000)

    def drop(conn):
        read_head(conn)
        conn.close()

    fake = FakeRemote(drop)
    try:
        done = probe("put", fake.endpoint, "b", "a", "s", "k", str(body), timeout=30)
        assert done.stdout.startswith(b"ERROR RequestError: send request failed: PUT: "), \
            done.stdout
        time.sleep(0.2)
        assert len(fake.conns) == 1
    finally:
        fake.close()


def test_certificates_are_verified(tmp_path):
    # A TLS server with a self-signed certificate: the client must refuse it.
    key, cert = tmp_path / "k.pem", tmp_path / "c.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    str(key), "-out", str(cert), "-days", "1", "-subj", "/CN=127.0.0.1"],
                   check=True, capture_output=True)
    import ssl
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(str(cert), str(key))

    def tls(conn):
        try:
            ctx.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            pass

    fake = FakeRemote(tls)
    try:
        done = probe("list", f"127.0.0.1:{fake.port}", "b", "a", "s", "", timeout=30)
        assert done.returncode == 1
        assert done.stdout.startswith(b"ERROR RequestError: send request failed: GET: SSL ")
        assert b"127.0.0.1" not in done.stdout
    finally:
        fake.close()


# --- the same actions through the panel API ---

@pytest.fixture
def api(service):
    session = requests.Session()
    # Loopback requests from root carry the logged-in user in the trusted header.
    session.headers["X-Varnoke-User"] = "alice"
    # The header the pages send: the API's actions on accounts answer only requests with it.
    session.headers["X-Requested-With"] = "XMLHttpRequest"
    probe_reply = session.get(service.url + "/api/s3-remote", timeout=10)
    # Until the panel API is served, /api/ answers with a plain-text status page.
    if not probe_reply.headers.get("Content-Type", "").startswith("application/json"):
        pytest.skip("this build does not serve the panel API yet")
    return session


def test_accounts_and_objects_through_the_panel_api(service, api, remote):
    base = service.url + "/api/"
    assert api.get(base + "s3-remote", timeout=10).json() == {
        "status": "success", "message": "OK", "data": None}
    form = {"name": "acct", "bucket": remote.bucket, "access_key": remote.access_key,
            "secret_key": remote.secret_key, "endpoint": remote.endpoint}
    # The page sends a multipart body.
    added = api.post(base + "s3-remote/add", files={k: (None, v) for k, v in form.items()},
                     timeout=10).json()
    assert added["message"] == "Account added/updated", added
    listed = api.get(base + "s3-remote", timeout=10).json()["data"]
    assert [(a["name"], a["token"]) for a in listed] == [("acct", "")]

    remote.boto().put_object(Bucket=remote.bucket, Key=ODD_KEY, Body=b"x")
    objects = api.get(base + "external/objects", params={"account": "acct"}, timeout=30).json()
    assert [o["key"] for o in objects["data"]] == [ODD_KEY]
    deleted = api.get(base + "external/delete", params={"account": "acct", "key": ODD_KEY},
                      timeout=30).json()
    assert deleted["message"] == "Object deleted"
    assert api.get(base + "external/objects", params={"account": "acct"},
                   timeout=30).json()["data"] is None

    other = requests.get(base + "external/objects", params={"account": "acct"},
                         headers={"X-Varnoke-User": "bob", "X-Requested-With": "XMLHttpRequest"},
                         timeout=10).json()
    assert other["message"] == "Account not found"
    assert api.get(base + "s3-remote/delete", params={"name": "acct"},
                   timeout=10).json()["message"] == "Account deleted"
    assert api.get(base + "s3-remote", timeout=10).json()["data"] is None


def test_a_stalled_remote_through_the_panel_api(stopped_service):
    stopped_service.start(VARNOKE_REMOTE_STALL_SECONDS="2")
    headers = {"X-Varnoke-User": "alice", "X-Requested-With": "XMLHttpRequest"}
    base = stopped_service.url + "/api/"
    first = requests.get(base + "s3-remote", headers=headers, timeout=10)
    if not first.headers.get("Content-Type", "").startswith("application/json"):
        pytest.skip("this build does not serve the panel API yet")

    def silent(conn):
        read_head(conn)
        time.sleep(60)

    fake = FakeRemote(silent)
    try:
        form = {"name": "dead", "bucket": "b", "access_key": "a", "secret_key": "s",
                "endpoint": fake.endpoint}
        assert requests.post(base + "s3-remote/add", data=form, headers=headers,
                             timeout=10).json()["status"] == "success"
        started = time.time()
        reply = requests.get(base + "external/objects", params={"account": "dead"},
                             headers=headers, timeout=30).json()
        assert time.time() - started < 15
        assert reply["status"] == "error"
        assert reply["message"].startswith("S3 List Error: RequestError: "), reply
    finally:
        fake.close()


def test_a_trickling_remote_is_given_up_at_the_low_speed_limit(stopped_service):
    """A remote that keeps sending, but only a few bytes a second, holds an anonymous view
    request no longer than the stall time-out: under 1 KiB a second counts as stalled."""
    stopped_service.start(VARNOKE_REMOTE_STALL_SECONDS="2")
    headers = {"X-Varnoke-User": "alice", "X-Requested-With": "XMLHttpRequest"}
    base = stopped_service.url + "/api/"
    first = requests.get(base + "s3-remote", headers=headers, timeout=10)
    if not first.headers.get("Content-Type", "").startswith("application/json"):
        pytest.skip("this build does not serve the panel API yet")
    stop = threading.Event()

    def trickle(conn):
        read_head(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
                     b"Content-Type: text/plain\r\n\r\n")
        for _ in range(40):  # 2 bytes a second for up to 20 s
            if stop.wait(0.5):
                return
            try:
                conn.sendall(b"a")
            except OSError:
                return

    fake = FakeRemote(trickle)
    try:
        form = {"name": "slow", "bucket": "b", "access_key": "a", "secret_key": "s",
                "endpoint": fake.endpoint}
        assert requests.post(base + "s3-remote/add", data=form, headers=headers,
                             timeout=10).json()["status"] == "success"
        started = time.time()
        with socket.create_connection(("127.0.0.1", stopped_service.port), timeout=30) as s:
            s.sendall(b"GET /view/slow.jpg?id=k.txt HTTP/1.1\r\nHost: x\r\n\r\n")
            received = b""
            while chunk := s.recv(65536):
                received += chunk
        elapsed = time.time() - started
        assert received.startswith(b"HTTP/1.1 200 "), received[:200]
        # The reply was cut short when the remote was given up, well before it finished.
        assert len(received.split(b"\r\n\r\n", 1)[1]) < 100000
        assert elapsed < 10, elapsed
    finally:
        stop.set()
        fake.close()


def test_paged_listing_offers_the_next_page_and_the_plain_one_stays(local, tmp_path):
    # s3rver pages its listings at 1000 keys, as S3 services do.
    proc, port = start_s3rver(tmp_path)
    try:
        remote = Remote("s3rver", f"http://127.0.0.1:{port}", "remote", "S3RVER", "S3RVER")
        client = remote.boto()
        keys = [f"k/{i:05d}.txt" for i in range(1005)]
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            list(pool.map(lambda k: client.put_object(Bucket="remote", Key=k, Body=b"x"), keys))
        action(local, "s3-remote/add", "alice", form=add_form("acct", remote))

        # Without paging: the first page as a plain list, as before.
        plain = action(local, "external/objects", "alice", "account=acct")
        assert plain["status"] == "success" and isinstance(plain["data"], list)
        assert [e["key"] for e in plain["data"]] == keys[:1000]

        from urllib.parse import quote
        first = action(local, "external/objects", "alice", "account=acct&paged=1")
        assert first["status"] == "success"
        assert sorted(first["data"]) == ["next", "objects", "truncated"]
        assert [e["key"] for e in first["data"]["objects"]] == keys[:1000]
        assert first["data"]["truncated"] is True and first["data"]["next"]
        second = action(local, "external/objects", "alice",
                        "account=acct&paged=1&continuation=" + quote(first["data"]["next"]))
        assert [e["key"] for e in second["data"]["objects"]] == keys[1000:]
        assert second["data"]["next"] == "" and second["data"]["truncated"] is False
        # A continuation without paging is ignored; an empty page lists as null.
        again = action(local, "external/objects", "alice",
                       "account=acct&continuation=" + quote(first["data"]["next"]))
        assert [e["key"] for e in again["data"]] == keys[:1000]
        none = action(local, "external/objects", "alice", "account=acct&paged=1&prefix=zzz")
        assert none["data"] == {"objects": None, "next": "", "truncated": False}
    finally:
        proc.terminate()
        proc.wait(timeout=10)
