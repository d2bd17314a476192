"""The token-guarded upload, delete and rename routes of the file proxy against the real binary,
for a local bucket and for an s3rver remote: the order of the checks and their replies, the
keys the files land under, confinement to the bucket, and uploads that never leave a mixed or
partial file."""

import http.server
import json
import os
import socket
import threading
import time
import urllib.parse

import pytest
import requests

from test_remote_accounts import start_s3rver

ALICE = ("alice", "alice-secret-1")
ACCESS, SECRET = "AKPHOTOS0001", "photos-secret-key-0001"
PROXY_TOKEN = "proxy-token-0001"


@pytest.fixture
def local(service):
    """alice's bucket "photos" with its two keys set; returns the bucket directory."""
    service.add_user(*ALICE)
    service.s3(*ALICE).create_bucket(Bucket="photos")
    service.sql("UPDATE buckets SET access_key = ?, secret_key = ? WHERE name = 'photos'",
                (ACCESS, SECRET))
    return service.user_root("alice") / "photos"


@pytest.fixture
def remote(service, tmp_path):
    """s3rver as the account "acme" (with a proxy token) and "closed" (without one); returns a
    boto3 client of its bucket "remote"."""
    import boto3
    import botocore.config
    proc, port = start_s3rver(tmp_path)
    endpoint = f"http://127.0.0.1:{port}"
    account = {"s3_bucket": "remote", "s3_access_key": "S3RVER", "s3_secret_key": "S3RVER",
               "s3_endpoint": endpoint}
    (service.config_dir / "acme.json").write_text(json.dumps({**account, "s3_token": PROXY_TOKEN}))
    (service.config_dir / "closed.json").write_text(json.dumps(account))
    yield boto3.client("s3", endpoint_url=endpoint, aws_access_key_id="S3RVER",
                       aws_secret_access_key="S3RVER", region_name="us-east-1",
                       config=botocore.config.Config(s3={"addressing_style": "path"}))
    proc.terminate()
    proc.wait(timeout=10)


def upload(service, account, token, data=b"data", name="a.jpg", route="/upload", ctype=None,
           **fields):
    form = {"account": account, "token": token, **fields}
    files = {"file": (name, data, ctype) if ctype else (name, data)} if data is not None else None
    if files is None:
        # A multipart body without a file part.
        files = {"other": (None, "x")}
    return reply(requests.post(service.url + route, data=form, files=files, timeout=60))


def post(service, route, **fields):
    return reply(requests.post(service.url + route, data=fields, timeout=30))


def reply(resp):
    assert resp.status_code == 200, resp.text
    body = resp.json()
    assert body["data"] is None
    return body["status"], body["message"]


def ok(message):
    return ("success", message)


def err(message):
    return ("error", message)


def tree(path):
    """Every file below `path` with its content, to show that a refusal changed nothing."""
    return {str(p.relative_to(path)): p.read_bytes() if p.is_file() else None
            for p in sorted(path.rglob("*"))}


def test_other_methods_are_refused_as_plain_text(service):
    for route in ("/upload", "/s3/upload", "/delete", "/rename"):
        for method in ("GET", "PUT", "DELETE"):
            resp = requests.request(method, service.url + route, timeout=10)
            assert (resp.status_code, resp.text) == (405, "Method not allowed\n"), (method, route)
            assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"


def test_local_bucket_table(service, local):
    (local / "old.txt").write_bytes(b"old")
    (local / "other.txt").write_bytes(b"other")
    storage = str(service.storage)
    cases = [
        # request, reply, files expected afterwards (key -> content)
        (lambda: upload(service, "photos", ACCESS, b"jpeg", path="/photos/2024/"),
         ok("File 'photos/2024/a.jpg' uploaded successfully to LOCAL bucket photos"),
         {"photos/2024/a.jpg": b"jpeg"}),
        (lambda: upload(service, "photos", SECRET, b"v2", route="/s3/upload", s3_filename="n.txt",
                        path="x//./y"),
         ok("File 'x/y/n.txt' uploaded successfully to LOCAL bucket photos"), {"x/y/n.txt": b"v2"}),
        (lambda: upload(service, "photos", ACCESS, b"plain", name="dir\\b.txt"),
         ok("File 'b.txt' uploaded successfully to LOCAL bucket photos"), {"b.txt": b"plain"}),
        (lambda: upload(service, "photos", "", b"no"), err("Invalid token for local bucket"), {}),
        (lambda: upload(service, "photos", ACCESS.lower(), b"no"),
         err("Invalid token for local bucket"), {}),
        (lambda: upload(service, "photos.jpg", ACCESS, b"no"),
         err("Account or Local Bucket not found"), {}),
        (lambda: upload(service, "nosuch", ACCESS, b"no"),
         err("Account or Local Bucket not found"), {}),
        (lambda: upload(service, "photos", ACCESS, None), err("No file found in 'file' field"), {}),
        # The order of the checks: the token before the file part.
        (lambda: upload(service, "photos", "bad", None), err("Invalid token for local bucket"), {}),
        (lambda: post(service, "/delete", account="photos", token=ACCESS),
         err("Account, token, and id are required"), {}),
        (lambda: post(service, "/delete", account="nosuch", token=ACCESS, id="old.txt"),
         err("Account or Bucket not found"), {}),
        (lambda: post(service, "/delete", account="photos", token="bad", id="old.txt"),
         err("Invalid token for local bucket"), {}),
        (lambda: post(service, "/delete", account="photos", token=SECRET, id="missing.txt"),
         err("Local Delete Error: remove missing.txt: No such file or directory"), {}),
        (lambda: post(service, "/delete", account="photos", token=SECRET, id="b.txt"),
         ok("File deleted from local bucket"), {"b.txt": None}),
        (lambda: post(service, "/rename", account="photos", token=ACCESS, oldname="old.txt"),
         err("Account, token, oldname, and newname are required"), {}),
        (lambda: post(service, "/rename", account="photos.jpg", token=ACCESS, oldname="old.txt",
                      newname="n"), err("Account or Bucket not found"), {}),
        (lambda: post(service, "/rename", account="photos", token="", oldname="old.txt",
                      newname="n"), err("Account, token, oldname, and newname are required"), {}),
        # Onto an existing key: the old file replaces the other.
        (lambda: post(service, "/rename", account="photos", token=ACCESS, oldname="old.txt",
                      newname="other.txt"),
         ok("File renamed in local bucket"), {"old.txt": None, "other.txt": b"old"}),
        # Into a folder that does not exist yet.
        (lambda: post(service, "/rename", account="photos", token=ACCESS, oldname="other.txt",
                      newname="new/deep/o.txt"),
         ok("File renamed in local bucket"), {"other.txt": None, "new/deep/o.txt": b"old"}),
        (lambda: post(service, "/rename", account="photos", token=ACCESS, oldname="gone.txt",
                      newname="g.txt"),
         err("Local Rename Error: rename gone.txt g.txt: No such file or directory"), {}),
    ]
    for request, expected, files in cases:
        got = request()
        assert got == expected
        assert storage not in got[1]
        for key, content in files.items():
            if content is None:
                assert not (local / key).exists(), key
            else:
                assert (local / key).read_bytes() == content, key

    # Written with the usual modes; the folders made on the way are 0755 before the umask.
    assert (local / "photos").stat().st_mode & 0o777 == 0o755 & ~0o022
    assert (local / "photos/2024/a.jpg").stat().st_mode & 0o777 == 0o644

    # Served by the view route at once, but listed neither by S3 nor by the objects table.
    view = requests.get(service.url + "/view/photos.jpg?id=photos/2024/a.jpg", timeout=10)
    assert view.content == b"jpeg"
    assert "Contents" not in service.s3(*ALICE).list_objects_v2(Bucket="photos")
    assert service.sql("SELECT key FROM objects WHERE bucket = 'photos'") == []


def test_fields_may_come_urlencoded_or_in_the_query(service, local):
    (local / "q.txt").write_bytes(b"q")
    resp = requests.post(service.url + "/delete?account=photos&id=q.txt",
                         data={"token": ACCESS}, timeout=10)
    assert reply(resp) == ok("File deleted from local bucket")
    # An upload must be multipart whatever the fields.
    resp = requests.post(service.url + "/upload", data={"account": "photos", "token": ACCESS},
                         timeout=10)
    status, message = reply(resp)
    assert status == "error" and message.startswith("Failed to parse form: "), message


@pytest.mark.parametrize("route", ["upload", "delete", "rename-from", "rename-to"])
def test_keys_leaving_the_bucket_are_refused(service, local, route):
    (local / "keep.txt").write_bytes(b"keep")
    (service.user_root("alice") / "outside.txt").write_bytes(b"outside")
    (local.parent / "secret").mkdir()
    (local.parent / "secret" / "s.txt").write_bytes(b"secret")
    before = tree(service.user_root("alice"))
    storage = str(service.storage)
    for bad in ("../outside.txt", "a/../../outside.txt", "../secret/s.txt", "..", ".", "x/.."):
        if route == "upload":
            got = upload(service, "photos", ACCESS, b"evil", s3_filename=bad)
            prefix = "Failed to create local file: "
        elif route == "delete":
            got = post(service, "/delete", account="photos", token=ACCESS, id=bad)
            prefix = "Local Delete Error: "
        elif route == "rename-from":
            got = post(service, "/rename", account="photos", token=ACCESS, oldname=bad,
                       newname="stolen.txt")
            prefix = "Local Rename Error: "
        else:
            got = post(service, "/rename", account="photos", token=ACCESS, oldname="keep.txt",
                       newname=bad)
            prefix = "Local Rename Error: "
        assert got[0] == "error" and got[1].startswith(prefix), (bad, got)
        assert storage not in got[1] and "no file inside the bucket" in got[1], got
    # A folder that climbs out is refused the same way.
    if route == "upload":
        got = upload(service, "photos", ACCESS, b"evil", path="../../..", name="x.txt")
        assert got[0] == "error" and got[1].startswith("Failed to create local file: "), got
    assert tree(service.user_root("alice")) == before


def test_remote_account_table(service, remote):
    remote.put_object(Bucket="remote", Key="old key %.txt", Body=b"renamed")
    remote.put_object(Bucket="remote", Key="del.txt", Body=b"x")

    def body(key):
        return remote.get_object(Bucket="remote", Key=key)["Body"].read()

    def exists(key):
        return any(o["Key"] == key for o in
                   remote.list_objects_v2(Bucket="remote").get("Contents", []))

    cases = [
        (lambda: upload(service, "acme", PROXY_TOKEN, b"in folder", name="f.txt", path="/a/b/"),
         ok("File 'a/b/f.txt' uploaded successfully to remote"),
         lambda: body("a/b/f.txt") == b"in folder"),
        (lambda: upload(service, "acme.jpg", PROXY_TOKEN, b"typed", route="/s3/upload",
                        s3_filename="t.bin", ctype="application/x-custom"),
         ok("File 't.bin' uploaded successfully to remote"),
         lambda: remote.get_object(Bucket="remote", Key="t.bin")["ContentType"]
         == "application/x-custom"),
        (lambda: upload(service, "acme", "wrong", b"no", name="no.txt"),
         err("Invalid authentication token"), lambda: not exists("no.txt")),
        (lambda: upload(service, "acme", PROXY_TOKEN.upper(), b"no", name="no.txt"),
         err("Invalid authentication token"), lambda: not exists("no.txt")),
        (lambda: upload(service, "closed", "", b"no", name="no.txt"),
         err("Invalid authentication token"), lambda: not exists("no.txt")),
        (lambda: upload(service, "closed", "anything", b"no", name="no.txt"),
         err("Invalid authentication token"), lambda: True),
        (lambda: upload(service, "acme", PROXY_TOKEN, None),
         err("No file found in 'file' field"), lambda: True),
        (lambda: post(service, "/delete", account="closed", token="x", id="del.txt"),
         err("Invalid authentication token"), lambda: exists("del.txt")),
        (lambda: post(service, "/delete", account="acme.jpg", token=PROXY_TOKEN, id="del.txt"),
         ok("File deleted from external S3"), lambda: not exists("del.txt")),
        (lambda: post(service, "/delete", account="acme", token=PROXY_TOKEN, id="never/was"),
         ok("File deleted from external S3"), lambda: True),
        (lambda: post(service, "/rename", account="acme", token="x", oldname="old key %.txt",
                      newname="n"),
         err("Invalid authentication token"), lambda: exists("old key %.txt")),
        (lambda: post(service, "/rename", account="acme", token=PROXY_TOKEN,
                      oldname="old key %.txt", newname="dir/new key %.txt"),
         ok("File renamed on external S3"),
         lambda: body("dir/new key %.txt") == b"renamed" and not exists("old key %.txt")),
    ]
    for request, expected, check in cases:
        assert request() == expected
        assert check(), expected

    # A failed copy deletes nothing and names the remote's error.
    status, message = post(service, "/rename", account="acme", token=PROXY_TOKEN,
                           oldname="missing", newname="m2")
    assert status == "error"
    assert message.startswith("External S3 Rename Error (Copy): "), message


class Recorder(http.server.BaseHTTPRequestHandler):
    """A remote that takes every PUT and DELETE and notes the request line and headers."""
    seen = []

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        Recorder.seen.append((self.command, self.path, dict(self.headers), body))
        self.send_response(200)
        self.send_header("ETag", '"x"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def test_remote_keys_are_joined_without_cleaning(service):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        (service.config_dir / "rec.json").write_text(json.dumps({
            "s3_bucket": "bkt", "s3_access_key": "k", "s3_secret_key": "s",
            "s3_token": PROXY_TOKEN, "s3_endpoint": f"http://127.0.0.1:{server.server_port}"}))
        Recorder.seen.clear()
        got = upload(service, "rec", PROXY_TOKEN, b"dbl", name="f.txt", path="/a//b/",
                     ctype="text/x-mine")
        assert got == ok("File 'a//b/f.txt' uploaded successfully to bkt")
        [(method, path, headers, body)] = Recorder.seen
        assert (method, path, body) == ("PUT", "/bkt/a//b/f.txt", b"dbl")
        assert headers["Content-Type"] == "text/x-mine"
        assert PROXY_TOKEN not in json.dumps(headers)

        # A remote rename's copy source is the bucket and the key, percent-encoded with "/"
        # kept.
        Recorder.seen.clear()
        Recorder.do_DELETE = lambda self: (Recorder.seen.append(("DELETE", self.path, {}, b"")),
                                           self.send_response(204), self.end_headers())
        got = post(service, "/rename", account="rec", token=PROXY_TOKEN, oldname="d/o k%.txt",
                   newname="n.txt")
        assert got == ok("File renamed on external S3")
        (m1, p1, h1, _), (m2, p2, _, _) = Recorder.seen
        assert (m1, p1, h1["x-amz-copy-source"]) == ("PUT", "/bkt/n.txt", "bkt/d/o%20k%25.txt")
        assert (m2, p2) == ("DELETE", "/bkt/d/o%20k%25.txt")
    finally:
        server.shutdown()
        server.server_close()


def test_remote_provider_errors_reach_the_reply(service, tmp_path):
    # Nothing listens on the endpoint: the client's own error text follows the message.
    (service.config_dir / "down.json").write_text(json.dumps({
        "s3_bucket": "b", "s3_access_key": "k", "s3_secret_key": "s",
        "s3_endpoint": "http://127.0.0.1:9", "s3_token": PROXY_TOKEN}))
    status, message = upload(service, "down", PROXY_TOKEN, b"x")
    assert status == "error" and message.startswith("S3 Provider Error: ") and len(message) > 19
    status, message = post(service, "/delete", account="down", token=PROXY_TOKEN, id="x")
    assert status == "error" and message.startswith("External S3 Delete Error: ")


def test_concurrent_uploads_of_one_key_never_mix(service, local):
    size = 6 * 1024 * 1024
    bodies = [bytes([65 + i]) * size for i in range(2)]
    for _ in range(3):
        results = []

        def send(data):
            results.append(upload(service, "photos", ACCESS, data, name="big.bin"))

        threads = [threading.Thread(target=send, args=(b,)) for b in bodies]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert results == [ok("File 'big.bin' uploaded successfully to LOCAL bucket photos")] * 2
        assert (local / "big.bin").read_bytes() in bodies
    staging = service.user_root("alice") / ".tmp"
    assert [p.name for p in staging.iterdir()] == []


def test_an_upload_cut_off_mid_body_leaves_the_previous_file(service, local):
    assert upload(service, "photos", ACCESS, b"previous", name="p.txt")[0] == "success"
    boundary = "cutcutcut"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"account\"\r\n\r\nphotos\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n{ACCESS}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"p.txt\"\r\n\r\n").encode()
    sent = head + b"N" * (2 * 1024 * 1024)
    host, port = urllib.parse.urlsplit(service.url).netloc.split(":")
    with socket.create_connection((host, int(port)), timeout=10) as conn:
        conn.sendall((f"POST /upload HTTP/1.1\r\nHost: x\r\n"
                      f"Content-Type: multipart/form-data; boundary={boundary}\r\n"
                      f"Content-Length: {len(sent) + 4 * 1024 * 1024}\r\n\r\n").encode() + sent)
        time.sleep(0.3)
    # The service notices the connection gone; the file stays as it was, and nothing is left
    # half written in the staging area or beside the file.
    deadline = time.time() + 5
    while time.time() < deadline:
        time.sleep(0.2)
        assert (local / "p.txt").read_bytes() == b"previous"
    assert sorted(p.name for p in local.iterdir()) == ["p.txt"]
    staging = service.user_root("alice") / ".tmp"
    assert not staging.exists() or list(staging.iterdir()) == []
    # The service is still there for the next upload.
    assert upload(service, "photos", ACCESS, b"next", name="p.txt")[0] == "success"
    assert (local / "p.txt").read_bytes() == b"next"


@pytest.mark.heavy
def test_a_file_past_the_memory_budget_arrives_whole(service, local, remote, tmp_path):
    """110 MiB: the part spills to a temporary file, which is renamed into the bucket or sent
    to the remote from the disk."""
    import hashlib
    boundary = "bigbigbig"
    body_path = tmp_path / "body"
    for account, token in (("photos", ACCESS), ("acme", PROXY_TOKEN)):
        with open(body_path, "wb") as out:
            out.write("".join(
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"{n}\"\r\n\r\n{v}\r\n"
                for n, v in (("account", account), ("token", token))).encode())
            out.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                      f"filename=\"big.bin\"\r\n\r\n".encode())
            digest = hashlib.sha256()
            chunk = os.urandom(1 << 20)
            for i in range(110):
                block = chunk[i:] + chunk[:i]
                digest.update(block)
                out.write(block)
            out.write(f"\r\n--{boundary}--\r\n".encode())
        with open(body_path, "rb") as data:
            resp = requests.post(service.url + "/upload", data=data, timeout=600, headers={
                "Content-Type": f"multipart/form-data; boundary={boundary}",
                "Content-Length": str(body_path.stat().st_size)})
        status, message = reply(resp)
        assert status == "success", message
        if account == "photos":
            got = hashlib.sha256((local / "big.bin").read_bytes()).hexdigest()
        else:
            got = hashlib.sha256(
                remote.get_object(Bucket="remote", Key="big.bin")["Body"].read()).hexdigest()
        assert got == digest.hexdigest(), account


# --- what an upload can make the service hold ---

MIB = 1 << 20
BOUNDARY = "boundboundbound"


def field(name, value):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
            f"{value}\r\n").encode()


def file_head(name="big.bin"):
    return (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()


CLOSING = f"\r\n--{BOUNDARY}--\r\n".encode()


def send_upload(service, target, declared, sent, extra_headers=""):
    """Sends an upload head declaring `declared` body bytes and then only `sent`, and reads
    what comes back without sending more. Returns (reply bytes, whether the service closed,
    seconds until it did)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", service.port), timeout=15) as conn:
        conn.sendall((f"POST {target} HTTP/1.1\r\nHost: x\r\n"
                      f"Content-Type: multipart/form-data; boundary={BOUNDARY}\r\n"
                      f"Content-Length: {declared}\r\n{extra_headers}\r\n").encode())
        try:
            conn.sendall(sent)
        except OSError:
            pass  # refused and closed while the rest was still going out
        received = b""
        closed = False
        try:
            while chunk := conn.recv(65536):
                received += chunk
            closed = True
        except socket.timeout:
            pass
        except OSError:
            closed = True
    return received, closed, time.monotonic() - started


def json_reply(received):
    head, _, body = received.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 "), received[:300]
    message = json.loads(body)
    return head.decode("latin-1").lower(), (message["status"], message["message"])


def temp_area(service):
    area = service.config_dir / "tmp"
    return sorted(p.name for p in area.iterdir()) if area.exists() else []


@pytest.fixture
def refusing_account(service):
    """A remote account whose proxy token is known, at an address that is never asked."""
    (service.config_dir / "farremote.json").write_text(json.dumps({
        "s3_bucket": "b", "s3_access_key": "a", "s3_secret_key": "s",
        "s3_endpoint": "http://127.0.0.1:9", "s3_token": PROXY_TOKEN}))


def test_credentials_are_checked_before_any_file_byte_is_kept(service, local, refusing_account):
    """An upload of 400 MiB whose account or token is wrong is refused as soon as they are
    known: the reply comes after the first bytes of the file, the connection closes without
    the rest being read, and nothing is spilled."""
    before = tree(local)
    fields_then_file = lambda account, token: (field("account", account) + field("token", token) +
                                               file_head() + os.urandom(256 * 1024))
    cases = [
        ("unknown account", "/upload", fields_then_file("nosuch", ACCESS), "",
         err("Account or Local Bucket not found")),
        ("wrong token", "/upload", fields_then_file("photos", "bad"), "",
         err("Invalid token for local bucket")),
        ("empty token", "/s3/upload", fields_then_file("photos", ""), "",
         err("Invalid token for local bucket")),
        ("remote account, wrong token", "/upload", fields_then_file("farremote", ACCESS), "",
         err("Invalid authentication token")),
        # Credentials in the query decide before the body: a client waiting for 100 Continue
        # gets the refusal instead.
        ("query credentials", "/upload?account=photos&token=bad", b"",
         "Expect: 100-continue\r\n", err("Invalid token for local bucket")),
    ]
    for name, target, sent, extra, want in cases:
        received, closed, elapsed = send_upload(service, target, 400 * MIB, sent, extra)
        assert closed and elapsed < 10, (name, elapsed, received[:300])
        assert b"100 Continue" not in received, name
        head, got = json_reply(received)
        assert got == want, name
        assert "connection: close" in head, name
        assert temp_area(service) == [], name
    assert tree(local) == before
    assert upload(service, "photos", ACCESS, b"still served")[0] == "success"


def test_a_file_before_the_credentials_is_held_only_within_its_bound(service, local):
    # Small files may come first: they are held in memory until the fields arrive.
    body = (file_head("first.txt") + b"file first" + b"\r\n" + field("account", "photos") +
            field("token", ACCESS)[:-2] + CLOSING)
    received, closed, _ = send_upload(service, "/upload", len(body), body)
    assert json_reply(received)[1] == ok("File 'first.txt' uploaded successfully to LOCAL bucket "
                                         "photos")
    assert (local / "first.txt").read_bytes() == b"file first"
    # A large one is refused once it passes the bound, without waiting for the rest.
    sent = file_head() + os.urandom(9 * MIB)
    received, closed, elapsed = send_upload(service, "/upload", 400 * MIB, sent)
    head, got = json_reply(received)
    assert got == err("Failed to parse form: multipart body: a file part of more than 8 MiB must "
                      "come after the account and token fields")
    assert closed and "connection: close" in head
    assert temp_area(service) == [] and not (local / "big.bin").exists()


@pytest.fixture
def bounded(stopped_service, notify):
    """The service with a 1 MiB upload bound and a temporary area that may take nothing."""
    stopped_service.start(VARNOKE_MAX_UPLOAD_MIB="1", VARNOKE_TEMP_KEEP_FREE_PERCENT="100")
    stopped_service.add_user(*ALICE)
    stopped_service.s3(*ALICE).create_bucket(Bucket="photos")
    stopped_service.sql("UPDATE buckets SET access_key = ?, secret_key = ? WHERE name = 'photos'",
                        (ACCESS, SECRET))
    return stopped_service


def test_uploads_beyond_the_size_bound_are_refused(bounded):
    local = bounded.user_root("alice") / "photos"
    (local / "keep.bin").write_bytes(b"previous")
    # Within the bound: stored.
    assert upload(bounded, "photos", ACCESS, os.urandom(MIB), name="keep.bin")[0] == "success"
    kept = (local / "keep.bin").read_bytes()
    # Past it while streaming: refused, the previous file left as it was.
    assert upload(bounded, "photos", ACCESS, os.urandom(MIB + 1), name="keep.bin") == \
        err("File too large")
    # Declared past it: refused before a byte of the body is read.
    received, closed, elapsed = send_upload(
        bounded, "/upload?account=photos&token=" + ACCESS, 50 * MIB, b"",
        "Expect: 100-continue\r\n")
    assert b"100 Continue" not in received and closed and elapsed < 10
    assert json_reply(received)[1] == err("File too large")
    assert (local / "keep.bin").read_bytes() == kept
    assert temp_area(bounded) == []


@pytest.mark.heavy
def test_uploads_the_temporary_area_has_no_room_for_are_refused(bounded):
    """Past the memory budget (100 MiB) an upload spills; with no room left on the temporary
    area it is refused as busy and leaves nothing behind."""
    bounded.restart(VARNOKE_TEMP_KEEP_FREE_PERCENT="100")
    local = bounded.user_root("alice") / "photos"
    content = os.urandom(101 * MIB)
    assert upload(bounded, "photos", ACCESS, content, name="big.bin") == \
        err("Server is busy, try again later")
    assert not (local / "big.bin").exists()
    assert temp_area(bounded) == []
