"""The panel JSON API under /api/ against the real binary: authentication and the limits of
a bucket-bound session, the bucket and object actions, uploads through the streaming form
reader, downloads, and the refusal of requests another site made a browser send."""

import concurrent.futures
import datetime
import hashlib
import os
import re
import socket
import threading
import time

import pytest
import requests

from conftest import rss_kib
from test_panel_sessions import (COOKIE, SAME_ORIGIN, add_bucket, bound_cookie, make_cookie,
                                 panel_env)

TIME_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


@pytest.fixture
def panel(stopped_service):
    stopped_service.start(**panel_env())
    return stopped_service


def cookie_for(svc, user, bucket=""):
    if bucket:
        return {"Cookie": f"{COOKIE}={bound_cookie(svc, bucket, user)}"}
    return {"Cookie": f"{COOKIE}={make_cookie({'authenticated': True, 'user': user})}"}


def api(svc, action, user="alice", bucket="", method="GET", headers=None, same_origin=True,
        **kw):
    """A request as the pages send it: with their same-origin header unless `same_origin` is
    false."""
    hdrs = cookie_for(svc, user, bucket) if user else {}
    if same_origin:
        hdrs.update(SAME_ORIGIN)
    hdrs.update(headers or {})
    return requests.request(method, f"{svc.url}/api/{action}", headers=hdrs,
                            allow_redirects=False, timeout=60, **kw)


def envelope(resp):
    assert resp.status_code == 200, resp.text
    assert resp.headers["Content-Type"].startswith("application/json")
    body = resp.json()
    assert sorted(body) == ["data", "message", "status"]
    return body["status"], body["message"], body["data"]


def upload(svc, bucket, name, content, user="alice", session_bucket="", content_type=None,
           **kw):
    part = (name, content, content_type) if content_type else (name, content)
    return api(svc, "upload", user=user, bucket=session_bucket, method="POST",
               data={"bucket": bucket}, files={"file": part}, **kw)


def make_bucket(svc, name, owner="alice"):
    add_bucket(svc, name, owner, None, None)
    (svc.user_root(owner) / name).mkdir(parents=True, exist_ok=True)


def row(svc, bucket, key):
    rows = svc.sql("SELECT size, content_type, etag, last_modified, owner FROM objects "
                   "WHERE bucket = ? AND key = ?", (bucket, key))
    return rows[0] if rows else None


# --- entry ---

def test_every_api_path_needs_a_caller(panel):
    for path in ["", "buckets", "objects", "upload", "nope", "bucket/delete", "s3-remote",
                 "a/b/c"]:
        for method in ["GET", "POST", "DELETE"]:
            assert envelope(api(panel, path, user=None, method=method)) == \
                ("error", "Unauthorized", None), (method, path)
    # A forged cookie is no caller either.
    resp = api(panel, "buckets", user=None,
               headers={"Cookie": f"{COOKIE}={make_cookie({'authenticated': True, 'user': 'x'}, key='other')}"})
    assert envelope(resp)[1] == "Unauthorized"


def test_unknown_actions_and_routed_remote_actions(panel):
    for path in ["", "Buckets", "buckets/", "bucket/delete/", "bucket", "objects/x",
                 "s3-remote/", "S3-remote", "external/objects/"]:
        assert envelope(api(panel, path)) == ("error", "Not found", None), path
    # The remote-account actions are routed to their handlers (their own tests cover them).
    assert envelope(api(panel, "s3-remote"))[0] == "success"


def test_bucket_bound_session_limits(panel):
    make_bucket(panel, "bucket-a")
    make_bucket(panel, "bucket-b")
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) VALUES "
              "('bucket-a', 'in-a.txt', 1, 'text/plain', 'alice'), "
              "('bucket-b', 'in-b.txt', 1, 'text/plain', 'alice')")
    denied_bucket = ("error", "Access denied to this bucket", None)
    denied = ("error", "Access denied", None)
    cases = [
        # (action, method, query, form body, expected or a check)
        ("create", "GET", {"name": "bucket-a"}, None, denied),
        ("bucket/delete", "GET", {"name": "bucket-a"}, None, denied),
        ("delete", "GET", {"bucket": "bucket-b", "key": "in-b.txt"}, None, denied_bucket),
        # The urlencoded body comes first for the entry's test, but delete reads the query.
        ("delete", "POST", {"bucket": "bucket-b", "key": "in-b.txt"}, {"bucket": "bucket-a"},
         denied_bucket),
        ("bucket/keys", "GET", {"name": "bucket-b", "bucket": "bucket-a"}, None, denied_bucket),
        ("download", "GET", {"bucket": "bucket-b", "key": "in-b.txt"}, None, denied_bucket),
        # The entry's first test sees the query's bucket before objects is chosen.
        ("objects", "GET", {"bucket": "bucket-b"}, None, denied_bucket),
        ("objects", "GET", {"name": "bucket-b"}, None, denied_bucket),
        ("s3-remote/add", "POST", {}, {"name": "my-account"}, denied_bucket),
        ("nope", "GET", {"bucket": "bucket-b"}, None, denied_bucket),
    ]
    for action, method, query, form, expected in cases:
        resp = api(panel, action, bucket="bucket-a", method=method, params=query, data=form)
        assert envelope(resp) == expected, (action, query, form)

    status, _, data = envelope(api(panel, "buckets", bucket="bucket-a"))
    assert status == "success" and [b["name"] for b in data] == ["bucket-a"]
    # objects lists the session's bucket, named or not.
    for query in [{}, {"bucket": "bucket-a"}]:
        status, _, data = envelope(api(panel, "objects", bucket="bucket-a", params=query))
        assert status == "success" and [o["key"] for o in data] == ["in-a.txt"], query
    # Nothing of bucket B was touched.
    assert row(panel, "bucket-b", "in-b.txt") is not None
    # The session's own bucket is served.
    status, message, _ = envelope(api(panel, "delete", bucket="bucket-a",
                                      params={"bucket": "bucket-a", "key": "in-a.txt"}))
    assert (status, message) == ("success", "Deleted")


# --- lists ---

def test_bucket_and_object_lists(panel):
    assert envelope(api(panel, "buckets")) == ("success", "OK", None)
    make_bucket(panel, "photos")
    add_bucket(panel, "keyed", "alice", "AK", "SK")
    add_bucket(panel, "bobs", "bob", "BK", "BS")
    status, message, data = envelope(api(panel, "buckets"))
    assert (status, message) == ("success", "OK")
    by_name = {b["name"]: b for b in data}
    assert set(by_name) == {"photos", "keyed"}
    for entry in data:
        assert list(entry) == ["access_key", "created_at", "name", "secret_key"]
        assert TIME_RE.match(entry["created_at"]), entry
    assert (by_name["photos"]["access_key"], by_name["photos"]["secret_key"]) == ("", "")
    assert (by_name["keyed"]["access_key"], by_name["keyed"]["secret_key"]) == ("AK", "SK")

    assert envelope(api(panel, "objects", params={"bucket": "photos"})) == ("success", "OK", None)
    keys = ["Photos/a.jpg", "photos/2024/b.jpg", "photos/c.jpg", "ab.txt", "a%c", "other/x"]
    for k in keys:
        panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
                  "VALUES ('photos', ?, 3, 'image/jpeg', 'alice')", (k,))
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
              "VALUES ('photos', 'theirs', 1, '', 'bob')")
    cases = [
        ({"bucket": "photos", "prefix": "photos/"},
         {"Photos/a.jpg", "photos/2024/b.jpg", "photos/c.jpg"}),
        ({"bucket": "photos", "prefix": "a_"}, {"ab.txt", "a%c"}),
        ({"bucket": "photos", "prefix": "a%"}, {"ab.txt", "a%c"}),
        ({"bucket": "photos"}, set(keys)),
        ({"bucket": "photos", "prefix": "zzz"}, None),
        ({}, None),
    ]
    for query, expected in cases:
        status, message, data = envelope(api(panel, "objects", params=query))
        assert (status, message) == ("success", "OK")
        if expected is None:
            assert data is None, query
            continue
        assert {o["key"] for o in data} == expected, query
        for entry in data:
            assert list(entry) == ["content_type", "key", "last_modified", "size"]
            assert TIME_RE.match(entry["last_modified"]) and entry["size"] == 3


# --- buckets: create, delete, keys ---

def set_create_allowed(svc, allowed):
    svc.write_config({"s3_storage_path": str(svc.storage / "{username}"),
                      "s3_allow_create_bucket": allowed})
    # The configuration is read again every few seconds; a restart applies it at once.
    svc.restart(**panel_env())


def test_create_permissions_formats_and_existing_names(panel):
    set_create_allowed(panel, False)
    assert envelope(api(panel, "create")) == ("error", "Name required", None)
    assert envelope(api(panel, "create", params={"name": "mine"})) == \
        ("error", "Bucket creation is restricted by administrator", None)
    for bad in ["..", ".", "a/b", "../escape"]:
        assert envelope(api(panel, "create", user="root", params={"name": bad})) == \
            ("error", "Invalid bucket name", None), bad
    assert not (panel.storage / "escape").exists()

    status, message, keys = envelope(api(panel, "create", user="root", params={"name": "rb"}))
    assert (status, message) == ("success", "Created")
    assert re.fullmatch(r"s3[0-9a-f]{20}", keys["access_key"])
    assert re.fullmatch(r"[0-9a-f]{32}", keys["secret_key"])
    assert list(keys) == ["access_key", "secret_key"]
    assert (panel.user_root("root") / "rb").is_dir()
    assert panel.sql("SELECT owner, access_key, secret_key FROM buckets WHERE name = 'rb'") == \
        [("root", keys["access_key"], keys["secret_key"])]

    set_create_allowed(panel, True)
    status, message, keys = envelope(api(panel, "create", params={"name": "alices"}))
    assert (status, message) == ("success", "Created")
    # The new keys work on the S3 side at once.
    s3 = panel.s3(keys["access_key"], keys["secret_key"])
    s3.put_object(Bucket="alices", Key="k", Body=b"v")

    # A name that exists answers an error, never a key pair that is not the bucket's.
    status, message, data = envelope(api(panel, "create", params={"name": "rb"}))
    assert (status, message, data) == ("error", "Bucket already exists", None)
    status, message, data = envelope(api(panel, "create", params={"name": "alices"}))
    assert status == "error" and message.startswith("Bucket already exists")
    assert "bucket/keys" in message and data is None
    assert panel.sql("SELECT owner FROM buckets WHERE name = 'rb'") == [("root",)]


def test_bucket_keys_and_delete(panel):
    add_bucket(panel, "kb", "alice", "s3old", "oldsecret")
    add_bucket(panel, "bobs", "bob", "BK", "BS")
    (panel.user_root("bob") / "bobs").mkdir(parents=True)
    for action in ["bucket/keys", "bucket/delete"]:
        assert envelope(api(panel, action)) == ("error", "Name required", None)
        for name in ["bobs", "missing"]:
            assert envelope(api(panel, action, params={"name": name})) == \
                ("error", "Unauthorized or bucket not found", None)
    assert panel.sql("SELECT access_key FROM buckets WHERE name = 'bobs'") == [("BK",)]
    assert (panel.user_root("bob") / "bobs").is_dir()

    first = envelope(api(panel, "bucket/keys", params={"name": "kb"}))
    second = envelope(api(panel, "bucket/keys", params={"name": "kb"}))
    assert first[:2] == second[:2] == ("success", "Keys updated")
    assert first[2] != second[2]
    assert re.fullmatch(r"s3[0-9a-f]{20}", second[2]["access_key"])
    assert re.fullmatch(r"[0-9a-f]{32}", second[2]["secret_key"])
    assert panel.sql("SELECT access_key, secret_key FROM buckets WHERE name = 'kb'") == \
        [(second[2]["access_key"], second[2]["secret_key"])]

    # A bucket with objects goes with its files and rows.
    s3 = panel.s3(second[2]["access_key"], second[2]["secret_key"])
    s3.put_object(Bucket="kb", Key="dir/a.txt", Body=b"a")
    s3.put_object(Bucket="kb", Key="b.txt", Body=b"b")
    assert envelope(api(panel, "bucket/delete", params={"name": "kb"})) == \
        ("success", "Bucket deleted", None)
    assert not (panel.user_root("alice") / "kb").exists()
    assert panel.sql("SELECT count(*) FROM objects WHERE bucket = 'kb'") == [(0,)]
    assert panel.sql("SELECT count(*) FROM buckets WHERE name = 'kb'") == [(0,)]


# --- upload, delete, download ---

def test_upload_stores_and_replaces_the_object(panel):
    make_bucket(panel, "up")
    resp = upload(panel, "up", "hello.txt", b"first version", content_type="text/x-first")
    assert envelope(resp) == ("success", "Uploaded", None)
    path = panel.user_root("alice") / "up" / "hello.txt"
    assert path.read_bytes() == b"first version"
    size, ctype, etag, first_time, owner = row(panel, "up", "hello.txt")
    assert (size, ctype, etag, owner) == (13, "text/x-first", None, "alice")

    # A replacement gets a fresh time and, like the first, no entity tag.
    panel.sql("UPDATE objects SET last_modified = '2001-01-01 00:00:00', etag = 'stale' "
              "WHERE key = 'hello.txt'")
    content = os.urandom(100_000)
    assert envelope(upload(panel, "up", "hello.txt", content))[:2] == ("success", "Uploaded")
    assert path.read_bytes() == content
    size, ctype, etag, last_modified, _ = row(panel, "up", "hello.txt")
    assert size == len(content) and etag is None and last_modified != "2001-01-01 00:00:00"
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    stored = datetime.datetime.strptime(last_modified, "%Y-%m-%d %H:%M:%S")
    assert abs((now - stored).total_seconds()) < 60
    # No temporary file is left in the bucket or the service's temporary area.
    assert sorted(p.name for p in path.parent.iterdir()) == ["hello.txt"]
    tmp_area = panel.config_dir / "tmp"
    assert not tmp_area.exists() or list(tmp_area.iterdir()) == []


def test_upload_refusals(panel):
    make_bucket(panel, "up")
    make_bucket(panel, "bobs", owner="bob")
    root = panel.user_root("alice")
    # File names are reduced to their last path element and land at the top of the bucket.
    for name, stored in [("../x1", "x1"), ("..\\x2", "x2"), ("a/b/x3", "x3"),
                         ("C:\\Users\\me\\x4.txt", "x4.txt")]:
        assert envelope(upload(panel, "up", name, b"data"))[:2] == ("success", "Uploaded"), name
        assert (root / "up" / stored).read_bytes() == b"data"
        assert row(panel, "up", stored) is not None
    for name in ["..", "a/..", "."]:
        status, message, _ = envelope(upload(panel, "up", name, b"data"))
        assert (status, message) == ("error", "Invalid file name"), name
    # A name percent-encoded by the client is a name like any other: no decoding, no escape.
    assert envelope(upload(panel, "up", "%2e%2e/x5", b"data"))[1] == "Uploaded"
    assert (root / "up" / "x5").exists() and not (root / "x5").exists()
    assert not (root / "x1").exists() and not (panel.storage / "x1").exists()

    assert envelope(upload(panel, "bobs", "f.txt", b"data")) == \
        ("error", "Unauthorized or bucket not found", None)
    assert envelope(upload(panel, "nosuch", "f.txt", b"data"))[1] == \
        "Unauthorized or bucket not found"
    assert not (panel.user_root("bob") / "bobs" / "f.txt").exists()
    assert not (root / "bobs").exists()

    no_file = ("error", "No file uploaded", None)
    assert envelope(api(panel, "upload", method="POST", data={"bucket": "up"})) == no_file
    assert envelope(api(panel, "upload", params={"bucket": "up"})) == no_file
    # Malformed bodies: no crash, no file, and the service goes on.
    boundary = "XyZ"
    bad_bodies = [
        b"no boundary anywhere",
        b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"m.txt\"\r\n\r\n"
        b"cut short",
        b"--XyZ\r\n" + b"X-Long: " + b"a" * 70000 + b"\r\n\r\nx\r\n--XyZ--\r\n",
        b"--XyZ\r\nnot a header\r\n\r\nx\r\n--XyZ--\r\n",
        b"".join(b"--XyZ\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\nx\r\n"
                 for _ in range(1100)) + b"--XyZ--\r\n",
    ]
    for body in bad_bodies:
        resp = api(panel, "upload", method="POST", params={"bucket": "up"}, data=body,
                   headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
        assert envelope(resp) == no_file, body[:60]
    resp = api(panel, "upload", method="POST", params={"bucket": "up"}, data=b"--x--",
               headers={"Content-Type": "multipart/form-data"})
    assert envelope(resp) == no_file
    assert not (root / "up" / "m.txt").exists()
    assert envelope(api(panel, "buckets"))[0] == "success"


def test_upload_of_a_large_file_spills_and_s3_reads_a_valid_tag(panel):
    make_bucket(panel, "up")
    content = os.urandom(40 * 1024 * 1024)
    assert envelope(upload(panel, "up", "big.bin", content))[:2] == ("success", "Uploaded")
    assert row(panel, "up", "big.bin")[0] == len(content)
    path = panel.user_root("alice") / "up" / "big.bin"
    assert hashlib.md5(path.read_bytes()).hexdigest() == hashlib.md5(content).hexdigest()
    tmp_area = panel.config_dir / "tmp"
    assert not tmp_area.exists() or list(tmp_area.iterdir()) == []

    # The S3 side answers the panel's object with the MD5 of its content as entity tag.
    panel.sql("UPDATE buckets SET access_key = 's3up', secret_key = 'SKUP' WHERE name = 'up'")
    s3 = panel.s3("s3up", "SKUP")
    assert envelope(upload(panel, "up", "small.txt", b"hello"))[1] == "Uploaded"
    want = '"' + hashlib.md5(b"hello").hexdigest() + '"'
    listed = {o["Key"]: o["ETag"] for o in s3.list_objects_v2(Bucket="up")["Contents"]}
    assert listed["small.txt"] == want
    assert s3.head_object(Bucket="up", Key="small.txt")["ETag"] == want
    got = s3.get_object(Bucket="up", Key="small.txt")
    assert got["ETag"] == want and got["Body"].read() == b"hello"
    assert s3.head_object(Bucket="up", Key="big.bin")["ETag"] == \
        '"' + hashlib.md5(content).hexdigest() + '"'
    # Computed once and kept in the row; a panel upload clears it again.
    assert row(panel, "up", "small.txt")[2] == hashlib.md5(b"hello").hexdigest()
    assert envelope(upload(panel, "up", "small.txt", b"bye"))[1] == "Uploaded"
    assert row(panel, "up", "small.txt")[2] is None
    assert s3.get_object(Bucket="up", Key="small.txt")["ETag"] == \
        '"' + hashlib.md5(b"bye").hexdigest() + '"'


def test_uploads_past_the_size_bound_or_the_temporary_area_are_refused(stopped_service):
    MIB = 1 << 20
    svc = stopped_service
    svc.start(**panel_env(), VARNOKE_MAX_UPLOAD_MIB="1")
    make_bucket(svc, "up")
    tmp_area = svc.config_dir / "tmp"
    assert envelope(upload(svc, "up", "a.bin", os.urandom(MIB)))[1] == "Uploaded"
    resp = upload(svc, "up", "b.bin", os.urandom(MIB + 1))
    assert envelope(resp) == ("error", "File too large", None)
    assert resp.headers["Connection"] == "close"
    # A body declared far beyond the bound is refused unread.
    cookie = cookie_for(svc, "alice")["Cookie"]
    with socket.create_connection(("127.0.0.1", svc.port), timeout=10) as conn:
        conn.sendall((f"POST /api/upload HTTP/1.1\r\nHost: x\r\nCookie: {cookie}\r\n"
                      f"X-Requested-With: XMLHttpRequest\r\n"
                      f"Content-Type: multipart/form-data; boundary=x\r\n"
                      f"Content-Length: {100 * MIB}\r\nExpect: 100-continue\r\n\r\n").encode())
        received = b""
        while chunk := conn.recv(65536):
            received += chunk
    assert received.startswith(b"HTTP/1.1 200 "), received[:300]
    assert received.endswith(b'{"data":null,"message":"File too large","status":"error"}\n')
    assert row(svc, "up", "b.bin") is None and not (svc.user_root("alice") / "up" / "b.bin").exists()

    # Past the memory budget (32 MiB) a part spills; a temporary area that must keep all of its
    # file system free takes none.
    svc.restart(**panel_env(), VARNOKE_TEMP_KEEP_FREE_PERCENT="100")
    assert envelope(upload(svc, "up", "c.bin", os.urandom(MIB)))[1] == "Uploaded"
    assert envelope(upload(svc, "up", "big.bin", os.urandom(33 * MIB))) == \
        ("error", "Server is busy, try again later", None)
    assert row(svc, "up", "big.bin") is None
    assert not tmp_area.exists() or list(tmp_area.iterdir()) == []


def test_panel_uploads_and_s3_puts_of_one_key_never_disagree(panel):
    make_bucket(panel, "race")
    panel.sql("UPDATE buckets SET access_key = 's3race', secret_key = 'SKRACE' "
              "WHERE name = 'race'")
    s3 = panel.s3("s3race", "SKRACE")
    bodies = {f"panel-{i}".encode() * (1000 + i) for i in range(8)}
    bodies |= {f"s3-{i}".encode() * (2000 + i) for i in range(8)}

    def send(body):
        if body.startswith(b"panel"):
            assert envelope(upload(panel, "race", "same.bin", body))[1] == "Uploaded"
        else:
            s3.put_object(Bucket="race", Key="same.bin", Body=body)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        list(pool.map(send, sorted(bodies)))
    content = (panel.user_root("alice") / "race" / "same.bin").read_bytes()
    assert content in bodies
    size, _, etag, _, _ = row(panel, "race", "same.bin")
    assert size == len(content)
    assert etag in (None, hashlib.md5(content).hexdigest())
    assert s3.get_object(Bucket="race", Key="same.bin")["ETag"] == \
        '"' + hashlib.md5(content).hexdigest() + '"'


def test_delete_object(panel):
    make_bucket(panel, "del")
    make_bucket(panel, "bobs", owner="bob")
    root = panel.user_root("alice")
    assert envelope(upload(panel, "del", "a.txt", b"a"))[1] == "Uploaded"
    (panel.user_root("bob") / "bobs" / "b.txt").write_bytes(b"b")
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
              "VALUES ('bobs', 'b.txt', 1, '', 'bob')")
    # A row whose key leads out of the bucket: the file outside stays.
    (root / "outside.txt").write_bytes(b"keep")
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
              "VALUES ('del', '../outside.txt', 4, '', 'alice')")
    deleted = ("success", "Deleted", None)
    for query in [{"bucket": "del", "key": "missing"}, {}, {"bucket": "bobs", "key": "b.txt"},
                  {"bucket": "del", "key": "../outside.txt"}, {"bucket": "del", "key": "a.txt"}]:
        assert envelope(api(panel, "delete", params=query)) == deleted, query
    assert (panel.user_root("bob") / "bobs" / "b.txt").exists()
    assert row(panel, "bobs", "b.txt") is not None
    assert (root / "outside.txt").read_bytes() == b"keep"
    assert not (root / "del" / "a.txt").exists() and row(panel, "del", "a.txt") is None


def test_download(panel):
    make_bucket(panel, "dl")
    make_bucket(panel, "bobs", owner="bob")
    content = b"0123456789abcdefghij" * 50
    assert envelope(upload(panel, "dl", "page.html", content))[1] == "Uploaded"
    resp = api(panel, "download", params={"bucket": "dl", "key": "page.html"})
    assert resp.status_code == 200 and resp.content == content
    assert resp.headers["Content-Type"].startswith("text/html")
    assert resp.headers["Accept-Ranges"] == "bytes" and "Last-Modified" in resp.headers
    assert "Content-Disposition" not in resp.headers
    # The user's page opens in a sandbox: its script cannot act with the panel's session.
    assert resp.headers["Content-Security-Policy"] == "sandbox"
    resp = api(panel, "download", params={"bucket": "dl", "key": "page.html"},
               headers={"Range": "bytes=0-9"})
    assert resp.status_code == 206 and resp.content == content[:10]
    resp = api(panel, "download", params={"bucket": "dl", "key": "page.html"},
               headers={"Range": "bytes=5000-"})
    assert resp.status_code == 416

    (panel.user_root("bob") / "bobs" / "b.txt").write_bytes(b"b")
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) VALUES "
              "('bobs', 'b.txt', 1, '', 'bob'), ('dl', 'gone.txt', 1, '', 'alice'), "
              "('dl', '../../bob/bobs/b.txt', 1, '', 'alice')")
    cases = [
        ({"bucket": "dl"}, 400, "Bucket and key required"),
        ({"key": "page.html"}, 400, "Bucket and key required"),
        ({"bucket": "bobs", "key": "b.txt"}, 404, "Not found or unauthorized"),
        ({"bucket": "dl", "key": "nothing"}, 404, "Not found or unauthorized"),
        ({"bucket": "dl", "key": "../../bob/bobs/b.txt"}, 404, "Not found or unauthorized"),
        ({"bucket": "dl", "key": "gone.txt"}, 404, "404 page not found"),
    ]
    for query, status, text in cases:
        resp = api(panel, "download", params=query)
        assert (resp.status_code, resp.text) == (status, text + "\n"), query
        assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert resp.headers["X-Content-Type-Options"] == "nosniff"


def test_list_objects_by_pages(panel):
    make_bucket(panel, "paged")
    keys = ["b.txt", "a/1.txt", "a/2.txt", "c", "Photos/x.jpg", "photos/y.jpg"]
    for key in keys:
        panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
                  "VALUES ('paged', ?, 1, 'text/plain', 'alice')", (key,))
    ordered = sorted(keys)  # byte order
    listed = lambda **q: envelope(api(panel, "objects", params=dict(q, bucket="paged")))

    # Pages of two, each after the last key of the one before, cover the list in key order.
    seen, after = [], ""
    while True:
        status, message, data = listed(limit="2", after=after)
        assert (status, message) == ("success", "OK")
        if data is None:
            break
        assert len(data) <= 2 and sorted(data[0]) == ["content_type", "key", "last_modified", "size"]
        seen += [e["key"] for e in data]
        after = data[-1]["key"]
    assert seen == ordered
    # The prefix keeps its meaning (SQLite's LIKE) inside a page.
    assert [e["key"] for e in listed(limit="10", prefix="photos/")[2]] == ["Photos/x.jpg", "photos/y.jpg"]
    # Without `limit` the list is whole, as before; `after` alone changes nothing.
    assert sorted(e["key"] for e in listed(after="b")[2]) == ordered
    for bad in ("0", "10001", "-1", "two", "", "1.5"):
        status, message, data = listed(limit=bad)
        assert (status, message, data) == ("error", "limit must be a whole number from 1 to 10000", None), bad
    # A bucket-bound session still lists its own bucket, by pages too.
    make_bucket(panel, "other")
    resp = api(panel, "objects", bucket="other", params={"limit": "5"})
    assert envelope(resp) == ("success", "OK", None)
    resp = api(panel, "objects", bucket="paged", params={"limit": "1"})
    assert [e["key"] for e in envelope(resp)[2]] == ordered[:1]


def png_bytes(width, height):
    """A PNG of random pixels (compresses poorly, like a photo)."""
    import struct
    import zlib
    raw = b"".join(b"\0" + os.urandom(width * 3) for _ in range(height))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    head = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def jpeg_size(data):
    """(width, height) from a JPEG's first SOF marker."""
    i = 2
    while i < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    return None


def test_download_thumbnail(panel):
    make_bucket(panel, "pics")
    picture = png_bytes(600, 400)
    assert envelope(upload(panel, "pics", "wide.png", picture))[1] == "Uploaded"
    assert envelope(upload(panel, "pics", "notes.txt", b"plain text"))[1] == "Uploaded"
    add_bucket(panel, "pics-view", "alice", None, None)

    resp = api(panel, "download", params={"bucket": "pics", "key": "wide.png", "w": "200"})
    assert resp.status_code == 200
    assert resp.headers["Content-Type"] == "image/jpeg"
    assert jpeg_size(resp.content) == (200, 133)
    assert len(resp.content) < len(picture) / 10
    # Still the customer's bytes: sandboxed and never sniffed.
    assert resp.headers["Content-Security-Policy"] == "sandbox"
    assert resp.headers["X-Content-Type-Options"] == "nosniff"
    # The same thumbnail as the file proxy's /view/ route makes.
    view = requests.get(f"{panel.url}/view/pics.jpg", params={"id": "wide.png", "w": "200"}, timeout=30)
    assert view.status_code == 200 and view.content == resp.content

    # Whatever gives no thumbnail comes whole, as without `w`.
    cases = [
        ({"key": "wide.png"}, picture),
        ({"key": "wide.png", "w": "0"}, picture),
        ({"key": "wide.png", "w": "4000"}, picture),
        ({"key": "wide.png", "w": "12px"}, picture),
        ({"key": "notes.txt", "w": "200"}, b"plain text"),
    ]
    for query, body in cases:
        resp = api(panel, "download", params=dict(query, bucket="pics"))
        assert resp.status_code == 200 and resp.content == body, query
        assert resp.headers["X-Content-Type-Options"] == "nosniff"
    # A range asks for bytes of the file, not of a thumbnail it did not ask for.
    resp = api(panel, "download", params={"bucket": "pics", "key": "wide.png"},
               headers={"Range": "bytes=0-7"})
    assert resp.status_code == 206 and resp.content == picture[:8]


def test_pages_are_compressed_when_the_browser_asks(panel):
    for path in ("/", "/s3-remote", "/login"):
        packed = requests.get(panel.url + path, headers=dict(cookie_for(panel, "alice"),
                                                        **{"Accept-Encoding": "gzip"}),
                              timeout=30)
        plain = requests.get(panel.url + path, headers=dict(cookie_for(panel, "alice"),
                                                       **{"Accept-Encoding": "identity"}),
                             timeout=30)
        assert packed.headers["Content-Encoding"] == "gzip", path
        assert "Content-Encoding" not in plain.headers, path
        assert packed.headers["Vary"] == plain.headers["Vary"] == "Accept-Encoding"
        assert packed.text == plain.text
        assert int(packed.headers["Content-Length"]) < len(plain.content) / 3, path


# --- requests from other sites ---

def test_cross_site_requests_are_refused_for_state_changes(panel):
    add_bucket(panel, "cs", "alice", "AK1", "SK1")
    host = f"127.0.0.1:{panel.port}"
    refused = ("error", "Access denied", None)
    # Signs of another site refuse the request even beside the pages' own header; without
    # any sign of the pages (an older browser following a link) it is refused as well.
    for headers in [{"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                    {"Origin": "https://evil.example"}, {"Origin": "null"},
                    {"Origin": f"http://{host}", "X-Forwarded-Host": "panel.example"},
                    {"Sec-Fetch-Site": "cross-site", **SAME_ORIGIN}, {"Sec-Fetch-Site": "none"},
                    {}]:
        assert envelope(api(panel, "bucket/delete", params={"name": "cs"}, headers=headers,
                            same_origin=False)) == refused, headers
        assert envelope(api(panel, "bucket/keys", params={"name": "cs"}, headers=headers,
                            same_origin=False)) == refused, headers
    # Reads stay open to them.
    assert envelope(api(panel, "buckets", headers={"Sec-Fetch-Site": "cross-site"},
                        same_origin=False))[0] == "success"
    assert panel.sql("SELECT access_key FROM buckets WHERE name = 'cs'") == [("AK1",)]
    # Same-origin pages (behind the front proxy too) pass.
    for headers in [{"Sec-Fetch-Site": "same-origin", "Origin": f"http://{host}"},
                    {"Origin": "https://panel.example", "X-Forwarded-Host": "panel.example"},
                    SAME_ORIGIN]:
        add_bucket(panel, "cs2", "alice", None, None)
        assert envelope(api(panel, "bucket/delete", params={"name": "cs2"}, headers=headers,
                            same_origin=False)) == ("success", "Bucket deleted", None), headers
    assert envelope(api(panel, "bucket/delete", params={"name": "cs"},
                        headers={"Sec-Fetch-Site": "same-origin"},
                        same_origin=False))[1] == "Bucket deleted"


# --- a large upload keeps memory bounded ---

class GeneratedBody:
    """A body of `size` bytes made as it is read (head, repeated chunk, tail), with a length,
    so the client sends Content-Length and streams it without holding it."""

    def __init__(self, head, chunk, count, tail):
        self.head, self.chunk, self.count, self.tail = head, chunk, count, tail
        self.length = len(head) + len(chunk) * count + len(tail)
        self.pending = memoryview(head)
        self.sent_chunks = 0
        self.tail_sent = False

    def __len__(self):
        return self.length

    def read(self, size=-1):
        if not self.pending:
            if self.sent_chunks < self.count:
                self.sent_chunks += 1
                self.pending = memoryview(self.chunk)
            elif not self.tail_sent:
                self.tail_sent = True
                self.pending = memoryview(self.tail)
            else:
                return b""
        n = len(self.pending) if size is None or size < 0 else min(size, len(self.pending))
        out = bytes(self.pending[:n])
        self.pending = self.pending[n:]
        return out


@pytest.mark.heavy
def test_one_gib_upload_keeps_the_service_small(panel):
    make_bucket(panel, "huge")
    size = 1024 * 1024 * 1024
    boundary = "----gibboundary7MA4YWxk"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"bucket\"\r\n\r\nhuge\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"huge.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    tail = f"\r\n--{boundary}--\r\n".encode()
    chunk = os.urandom(1024 * 1024)

    def body():
        yield head
        for _ in range(size // len(chunk)):
            yield chunk
        yield tail

    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kib(panel.proc.pid))
            time.sleep(0.05)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        hdrs = {**cookie_for(panel, "alice"), **SAME_ORIGIN}
        hdrs["Content-Type"] = f"multipart/form-data; boundary={boundary}"
        resp = requests.post(f"{panel.url}/api/upload",
                             data=GeneratedBody(head, chunk, size // len(chunk), tail), headers=hdrs, timeout=600)
    finally:
        done.set()
        watcher.join()
    assert envelope(resp) == ("success", "Uploaded", None)
    assert (panel.user_root("alice") / "huge" / "huge.bin").stat().st_size == size
    print(f"peak RSS during a 1 GiB upload: {peak[0] / 1024:.1f} MiB")
    assert peak[0] < 256 * 1024
