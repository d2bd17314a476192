"""Object reads, writes and deletes through the S3 API against the real binary: entity tags,
ranges, conditional reads, ownership, folder markers, odd keys, notifications, concurrent and
interrupted writes, multi-object delete and signed streaming uploads."""

import base64
import concurrent.futures
import datetime
import hashlib
import hmac
import http.client
import os
import socket
import subprocess
import time
import urllib.parse

import botocore.exceptions
import pytest
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from conftest import ALICE, signed_request

BOB = ("bob", "bob-secret-22")
ROOT = ("root", "root-secret-333")
EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e"


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def error_of(call):
    """Runs `call`, which must fail; returns (HTTP status, error code, headers)."""
    with pytest.raises(botocore.exceptions.ClientError) as info:
        call()
    r = info.value.response
    return (r["ResponseMetadata"]["HTTPStatusCode"], r.get("Error", {}).get("Code"),
            r["ResponseMetadata"]["HTTPHeaders"])


def file_messages(notify, count, timeout=5.0):
    """The object notifications received (bucket notifications left out), waiting until
    there are `count` of them or the time-out passes."""
    deadline = time.time() + timeout
    while True:
        found = [m for m in notify.messages() if "*S3 File" in m["message"]]
        if len(found) >= count or time.time() > deadline:
            return found
        time.sleep(0.02)


def object_row(service, bucket, key):
    rows = service.sql("SELECT size, content_type, etag, owner FROM objects "
                       "WHERE bucket = ? AND key = ?", (bucket, key))
    return rows[0] if rows else None


def staging_leftovers(service, user="alice"):
    tmp = service.user_root(user) / ".tmp"
    return sorted(p.name for p in tmp.iterdir()) if tmp.exists() else []


# --- raw signed requests (for what boto3 will not send) ---

class _FixedPayloadAuth(S3SigV4Auth):
    def __init__(self, credentials, payload_hash):
        super().__init__(credentials, "s3", "us-east-1")
        self.payload_hash = payload_hash

    def payload(self, request):
        return self.payload_hash


def signed_headers(service, method, path, headers=None, creds=ALICE,
                   payload_hash="UNSIGNED-PAYLOAD"):
    """Headers of a SigV4-signed request for `path` (already URL-encoded)."""
    request = AWSRequest(method=method, url=service.url + path, headers=dict(headers or {}))
    _FixedPayloadAuth(Credentials(*creds), payload_hash).add_auth(request)
    return dict(request.headers.items())


def raw_request(service, method, path, headers, body=b""):
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    try:
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


# --- writes and reads ---

def test_put_stores_content_md5_tag_row_and_notification(service, alice, notify):
    body = b"hello, objects\n" * 100
    notify.clear()
    put = alice.put_object(Bucket="photos", Key="a/b/c.jpg", Body=body)
    assert put["ETag"] == f'"{md5_hex(body)}"'
    assert (service.user_root("alice") / "photos" / "a" / "b" / "c.jpg").read_bytes() == body
    assert object_row(service, "photos", "a/b/c.jpg") == (
        len(body), "application/octet-stream", md5_hex(body), "alice")
    messages = file_messages(notify, 1)
    assert messages == [{
        "message": "\u2601\ufe0f *S3 File Uploaded*\nBucket: `photos`\nKey: `a/b/c.jpg`\n"
                   f"Size: `{len(body)}` bytes\nOwner: `alice`",
        "notify_type": "login_s3", "username": "alice"}]

    got = alice.get_object(Bucket="photos", Key="a/b/c.jpg")
    assert got["Body"].read() == body
    assert got["ETag"] == f'"{md5_hex(body)}"'
    assert got["ContentType"] == "image/jpeg"
    assert got["LastModified"].year >= 2024
    # The tag names the content: the same bytes written again get the same tag.
    assert alice.put_object(Bucket="photos", Key="again", Body=body)["ETag"] == put["ETag"]
    assert staging_leftovers(service) == []


def test_large_body_is_spooled_and_renamed_into_place(service, alice):
    body = os.urandom(9 * 1024 * 1024 + 17)  # above the in-memory pre-read limit
    put = alice.put_object(Bucket="photos", Key="big.bin", Body=body)
    assert put["ETag"] == f'"{md5_hex(body)}"'
    assert alice.get_object(Bucket="photos", Key="big.bin")["Body"].read() == body
    assert object_row(service, "photos", "big.bin")[0] == len(body)
    assert staging_leftovers(service) == []


def test_content_type_by_extension_else_sniffed(alice):
    cases = [
        ("notes.txt", b"plain words", "text/plain"),
        ("page.html", b"<p>x</p>", "text/html"),
        ("noext", b"\x89PNG\r\n\x1a\n" + b"\0" * 32, "image/png"),
        ("noext-text", b"just some text", "text/plain"),
    ]
    for key, body, expected in cases:
        alice.put_object(Bucket="photos", Key=key, Body=body)
        head = alice.head_object(Bucket="photos", Key=key)
        assert head["ContentType"].split(";")[0] == expected, key
        assert head["ContentLength"] == len(body), key
        # A type the client gave is stored and wins over both rules.
        alice.put_object(Bucket="photos", Key=key, Body=body, ContentType="application/x-given")
        head = alice.head_object(Bucket="photos", Key=key)
        assert head["ContentType"] == "application/x-given", key


def test_ranges(service, alice):
    body = bytes(range(100))
    alice.put_object(Bucket="photos", Key="r.bin", Body=body)
    alice.put_object(Bucket="photos", Key="empty.bin", Body=b"")
    cases = [
        ("first bytes", "r.bin", "bytes=0-9", 206, body[:10], "bytes 0-9/100"),
        ("suffix", "r.bin", "bytes=-5", 206, body[-5:], "bytes 95-99/100"),
        ("open end", "r.bin", "bytes=90-", 206, body[90:], "bytes 90-99/100"),
        ("beyond end clipped", "r.bin", "bytes=98-500", 206, body[98:], "bytes 98-99/100"),
    ]
    for name, key, rng, status, content, content_range in cases:
        got = alice.get_object(Bucket="photos", Key=key, Range=rng)
        assert got["ResponseMetadata"]["HTTPStatusCode"] == status, name
        assert got["Body"].read() == content, name
        assert got.get("ContentRange") == content_range, name

    several = alice.get_object(Bucket="photos", Key="r.bin", Range="bytes=0-1,50-52")
    assert several["ResponseMetadata"]["HTTPStatusCode"] == 206
    assert several["ContentType"].startswith("multipart/byteranges; boundary=")
    text = several["Body"].read()
    assert b"Content-Range: bytes 0-1/100" in text and b"Content-Range: bytes 50-52/100" in text
    assert body[50:53] in text

    # Nothing can be selected from an empty object: S3 answers InvalidRange, whatever the range.
    unsatisfiable = [
        ("beyond the end", "r.bin", "bytes=200-300", "bytes */100"),
        ("empty object", "empty.bin", "bytes=4-7", "bytes */0"),
        ("empty object from 0", "empty.bin", "bytes=0-9", "bytes */0"),
        ("empty object suffix", "empty.bin", "bytes=-5", "bytes */0"),
    ]
    for name, key, rng, content_range in unsatisfiable:
        status, code, headers = error_of(
            lambda: alice.get_object(Bucket="photos", Key=key, Range=rng))
        assert (status, code) == (416, "InvalidRange"), name
        assert headers["content-range"] == content_range, name
        assert headers["content-type"] == "application/xml", name
    # Without a Range, or with an If-Range that no longer matches, the empty object is served.
    assert alice.get_object(Bucket="photos", Key="empty.bin")["Body"].read() == b""
    stale = signed_request(service, "GET", "/photos/empty.bin", *ALICE,
                           headers={"Range": "bytes=4-7", "If-Range": '"stale"'})
    assert (stale.status_code, stale.content) == (200, b"")


def test_object_bytes_are_sandboxed(alice):
    """Object bytes are the customer's: a browser that opens them (a presigned link on the
    panel's origin) runs no script from them and sniffs no other type."""
    page = b"<html><script>alert(document.cookie)</script></html>"
    alice.put_object(Bucket="photos", Key="page.html", Body=page)
    replies = [
        ("get", alice.get_object(Bucket="photos", Key="page.html")),
        ("head", alice.head_object(Bucket="photos", Key="page.html")),
        ("range", alice.get_object(Bucket="photos", Key="page.html", Range="bytes=0-5")),
    ]
    for name, reply in replies:
        headers = reply["ResponseMetadata"]["HTTPHeaders"]
        assert headers["content-security-policy"] == "sandbox", name
        assert headers["x-content-type-options"] == "nosniff", name


def test_conditional_get(alice):
    body = b"conditional"
    tag = md5_hex(body)
    alice.put_object(Bucket="photos", Key="c.txt", Body=body)
    mtime = alice.head_object(Bucket="photos", Key="c.txt")["LastModified"]
    later = mtime + datetime.timedelta(hours=1)
    earlier = mtime - datetime.timedelta(hours=1)
    cases = [
        ("if-none-match unquoted", {"IfNoneMatch": tag}, 304),
        ("if-none-match quoted", {"IfNoneMatch": f'"{tag}"'}, 304),
        ("if-none-match other", {"IfNoneMatch": '"other"'}, 200),
        ("if-none-match any", {"IfNoneMatch": "*"}, 304),
        ("if-match same", {"IfMatch": tag}, 200),
        ("if-match any", {"IfMatch": "*"}, 200),
        ("if-match other", {"IfMatch": '"other"'}, 412),
        ("if-modified-since later", {"IfModifiedSince": later}, 304),
        ("if-modified-since earlier", {"IfModifiedSince": earlier}, 200),
        ("if-unmodified-since earlier", {"IfUnmodifiedSince": earlier}, 412),
        ("if-unmodified-since later", {"IfUnmodifiedSince": later}, 200),
    ]
    for name, args, status in cases:
        if status == 200:
            got = alice.get_object(Bucket="photos", Key="c.txt", **args)
            assert got["Body"].read() == body, name
        else:
            got_status, code, _ = error_of(
                lambda: alice.get_object(Bucket="photos", Key="c.txt", **args))
            assert got_status == status, name
            if status == 412:
                assert code == "PreconditionFailed", name
        if status == 304:
            assert error_of(lambda: alice.head_object(Bucket="photos", Key="c.txt", **args))[0] \
                == 304, name


def test_missing_objects_and_ownership(service, alice):
    service.add_user(*BOB)
    service.add_user(*ROOT)
    bob = service.s3(*BOB)
    root = service.s3(*ROOT)
    bob.create_bucket(Bucket="bobs")
    alice.put_object(Bucket="photos", Key="mine.txt", Body=b"alice's")

    assert error_of(lambda: bob.put_object(Bucket="photos", Key="x", Body=b"b"))[:2] == \
        (403, "AccessDenied")
    assert not (service.user_root("bob") / "photos").exists()
    assert error_of(lambda: alice.put_object(Bucket="nobucket", Key="x", Body=b"a"))[:2] == \
        (404, "NoSuchBucket")
    for name, client in [("root", root), ("bob", bob)]:
        assert error_of(lambda: client.get_object(Bucket="photos", Key="mine.txt"))[:2] == \
            (404, "NoSuchKey"), name
    # A row without file, and a file without row, are both missing objects.
    alice.put_object(Bucket="photos", Key="gone.txt", Body=b"x")
    (service.user_root("alice") / "photos" / "gone.txt").unlink()
    (service.user_root("alice") / "photos" / "stray.txt").write_bytes(b"stray")
    for key in ["gone.txt", "stray.txt", "never"]:
        assert error_of(lambda: alice.get_object(Bucket="photos", Key=key))[:2] == \
            (404, "NoSuchKey"), key
    # Bob deleting "his" copy of alice's key touches nothing of hers.
    bob.delete_object(Bucket="photos", Key="mine.txt")
    assert alice.get_object(Bucket="photos", Key="mine.txt")["Body"].read() == b"alice's"

    # A read names a missing bucket as such, and never serves a row (and file) left behind by
    # a bucket whose own row is gone.
    alice.create_bucket(Bucket="leftover")
    alice.put_object(Bucket="leftover", Key="k", Body=b"left behind")
    service.sql("DELETE FROM buckets WHERE name = 'leftover'")
    for bucket in ["nobucket", "leftover"]:
        assert error_of(lambda: alice.get_object(Bucket=bucket, Key="k"))[:2] == \
            (404, "NoSuchBucket"), bucket
        assert error_of(lambda: alice.head_object(Bucket=bucket, Key="k"))[0] == 404, bucket


def test_row_without_etag_gets_the_md5_of_its_file(service, alice):
    alice.put_object(Bucket="photos", Key="panel.txt", Body=b"from the panel")
    service.sql("UPDATE objects SET etag = NULL WHERE key = 'panel.txt'")
    got = alice.get_object(Bucket="photos", Key="panel.txt")
    assert got["Body"].read() == b"from the panel"
    want = hashlib.md5(b"from the panel").hexdigest()
    assert got["ETag"] == f'"{want}"'
    assert service.sql("SELECT etag FROM objects WHERE key = 'panel.txt'") == [(want,)]


def test_content_md5(service, alice):
    alice.put_object(Bucket="photos", Key="d.txt", Body=b"before")
    good = base64.b64encode(hashlib.md5(b"after").digest()).decode()
    wrong = base64.b64encode(hashlib.md5(b"other").digest()).decode()
    assert error_of(lambda: alice.put_object(Bucket="photos", Key="d.txt", Body=b"after",
                                             ContentMD5=wrong))[:2] == (400, "BadDigest")
    assert error_of(lambda: alice.put_object(Bucket="photos", Key="d.txt", Body=b"after",
                                             ContentMD5="not-base64"))[:2] == \
        (400, "InvalidDigest")
    assert alice.get_object(Bucket="photos", Key="d.txt")["Body"].read() == b"before"
    alice.put_object(Bucket="photos", Key="d.txt", Body=b"after", ContentMD5=good)
    assert alice.get_object(Bucket="photos", Key="d.txt")["Body"].read() == b"after"


def test_declared_payload_hash_must_match_the_body(service, alice, notify):
    """A SigV4 x-amz-content-sha256 digest is checked against the body, in memory and spooled
    alike: a mismatch stores nothing (the previous object stays) and a match is stored."""
    alice.put_object(Bucket="photos", Key="h.bin", Body=b"previous")
    small = b"declared body" * 10
    large = os.urandom(9 * 1024 * 1024)
    for name, body in [("in memory", small), ("spooled", large), ("empty", b"")]:
        wrong = hashlib.sha256(body + b"x").hexdigest()
        headers = signed_headers(service, "PUT", "/photos/h.bin", payload_hash=wrong)
        status, _, reply = raw_request(service, "PUT", "/photos/h.bin", headers, body)
        assert status == 400, name
        assert b"<Code>XAmzContentSHA256Mismatch</Code>" in reply, name
        assert alice.get_object(Bucket="photos", Key="h.bin")["Body"].read() == b"previous"
        assert staging_leftovers(service) == [], name

        right = hashlib.sha256(body).hexdigest()
        headers = signed_headers(service, "PUT", "/photos/h.bin", payload_hash=right.upper())
        status, _, reply = raw_request(service, "PUT", "/photos/h.bin", headers, body)
        assert status == 200, (name, reply)
        assert alice.get_object(Bucket="photos", Key="h.bin")["Body"].read() == body, name
        alice.put_object(Bucket="photos", Key="h.bin", Body=b"previous")

    # A part upload is held to the same rule.
    upload = alice.create_multipart_upload(Bucket="photos", Key="mp.bin")["UploadId"]
    path = f"/photos/mp.bin?partNumber=1&uploadId={upload}"
    headers = signed_headers(service, "PUT", path, payload_hash=hashlib.sha256(b"no").hexdigest())
    status, _, reply = raw_request(service, "PUT", path, headers, b"part one")
    assert status == 400 and b"<Code>XAmzContentSHA256Mismatch</Code>" in reply
    staged = service.user_root("alice") / ".tmp" / upload
    assert not any(p.name.startswith("part.") for p in staged.iterdir())


def test_folder_markers(service, alice):
    bucket_dir = service.user_root("alice") / "photos"
    put = alice.put_object(Bucket="photos", Key="dir/", Body=b"")
    assert put["ETag"] == f'"{EMPTY_MD5}"'
    assert (bucket_dir / "dir").is_dir()
    got = alice.get_object(Bucket="photos", Key="dir/")
    assert got["Body"].read() == b"" and got["ETag"] == f'"{EMPTY_MD5}"'
    listed = alice.list_objects(Bucket="photos")["Contents"]
    assert [(o["Key"], o["Size"]) for o in listed] == [("dir/", 0)]

    alice.put_object(Bucket="photos", Key="dir/inner.txt", Body=b"inside")
    alice.put_object(Bucket="photos", Key="file", Body=b"a file")
    refusals = [
        ("non-empty folder body", "dir2/", b"x", 400, "InvalidArgument"),
        ("file over folder marker", "dir", b"x", 400, "InvalidRequest"),
        ("folder under a file", "file/sub", b"x", 400, "InvalidRequest"),
        ("folder marker over a file", "file/", b"", 400, "InvalidRequest"),
    ]
    for name, key, body, status, code in refusals:
        assert error_of(lambda: alice.put_object(Bucket="photos", Key=key, Body=body))[:2] == \
            (status, code), name
    assert not (bucket_dir / "dir2").exists()
    assert (bucket_dir / "file").read_bytes() == b"a file"
    assert object_row(service, "photos", "file/sub") is None

    # Deleting a folder marker drops its row; the directory stays while it holds objects.
    alice.delete_object(Bucket="photos", Key="dir/")
    assert object_row(service, "photos", "dir/") is None
    assert alice.get_object(Bucket="photos", Key="dir/inner.txt")["Body"].read() == b"inside"
    alice.put_object(Bucket="photos", Key="dir/", Body=b"")
    alice.delete_object(Bucket="photos", Key="dir/inner.txt")
    alice.delete_object(Bucket="photos", Key="dir/")
    assert not (bucket_dir / "dir").exists()
    # An empty directory left behind by deletions does not block a file of its name.
    alice.put_object(Bucket="photos", Key="x/y/z", Body=b"z")
    alice.delete_object(Bucket="photos", Key="x/y/z")
    alice.put_object(Bucket="photos", Key="x/y", Body=b"now a file")
    assert alice.get_object(Bucket="photos", Key="x/y")["Body"].read() == b"now a file"


def test_odd_keys_round_trip(service, alice):
    keys = ["with space.txt", "plus+sign.txt", "per%cent.txt", "unicodé/ñame ☁.txt",
            "a/b/c/deep.txt", "q?mark&amp=1.txt", "tilde~.txt", "dots..inside.txt"]
    for key in keys:
        body = key.encode() * 3
        alice.put_object(Bucket="photos", Key=key, Body=body)
        assert alice.get_object(Bucket="photos", Key=key)["Body"].read() == body, key
        assert object_row(service, "photos", key)[0] == len(body), key
    listed = sorted(o["Key"] for o in alice.list_objects(Bucket="photos")["Contents"])
    assert listed == sorted(keys)
    assert (service.user_root("alice") / "photos" / "unicodé" / "ñame ☁.txt").exists()


def test_dot_segments_are_redirected_not_stored(service, alice):
    # A path with ".." is answered with a redirect to its clean form before anything else,
    # so no object is stored under a name that climbs.
    headers = signed_headers(service, "PUT", "/photos/a/../b.txt")
    status, resp_headers, _ = raw_request(service, "PUT", "/photos/a/../b.txt", headers, b"x")
    assert status == 301 and resp_headers["Location"] == "/photos/b.txt"
    assert service.sql("SELECT key FROM objects") == []
    # boto3 sends the key as it is and does not follow the redirect for a PUT.
    with pytest.raises(botocore.exceptions.ClientError):
        alice.put_object(Bucket="photos", Key="a/../b.txt", Body=b"x")
    assert service.sql("SELECT key FROM objects") == []


def chunked_put(service, path, body, headers):
    """A PUT whose body goes in chunked transfer encoding, without Content-Length."""
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    try:
        conn.putrequest("PUT", path, skip_accept_encoding=True)
        for name, value in headers.items():
            conn.putheader(name, value)
        conn.putheader("Transfer-Encoding", "chunked")
        conn.endheaders()
        for i in range(0, len(body), 7000):
            piece = body[i:i + 7000]
            conn.send(b"%x\r\n%s\r\n" % (len(piece), piece))
        conn.send(b"0\r\n\r\n")
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def test_put_of_unknown_length(service, alice):
    """A chunked PUT without Content-Length is streamed into place, held to its Content-MD5
    and declared SHA-256; a PUT with neither length nor chunked body still needs a length."""
    body = os.urandom(300 * 1024)
    status, reply = chunked_put(service, "/photos/chunked.bin", body,
                                signed_headers(service, "PUT", "/photos/chunked.bin"))
    assert status == 200, reply
    got = alice.get_object(Bucket="photos", Key="chunked.bin")
    assert got["Body"].read() == body
    assert got["ETag"] == f'"{md5_hex(body)}"'
    assert object_row(service, "photos", "chunked.bin")[0] == len(body)

    wrong_md5 = base64.b64encode(hashlib.md5(b"other").digest()).decode()
    refused = [
        ("content-md5", signed_headers(service, "PUT", "/photos/refused.bin",
                                       {"Content-MD5": wrong_md5}), "BadDigest"),
        ("sha256", signed_headers(service, "PUT", "/photos/refused.bin",
                                  payload_hash=hashlib.sha256(b"other").hexdigest()),
         "XAmzContentSHA256Mismatch"),
    ]
    for name, headers, code in refused:
        status, reply = chunked_put(service, "/photos/refused.bin", body, headers)
        assert status == 400 and f"<Code>{code}</Code>".encode() in reply, (name, reply)
        assert object_row(service, "photos", "refused.bin") is None, name
    status, reply = chunked_put(service, "/photos/signed.bin", body, signed_headers(
        service, "PUT", "/photos/signed.bin", payload_hash=hashlib.sha256(body).hexdigest()))
    assert status == 200, reply
    assert staging_leftovers(service) == []

    # curl uploading from a pipe sends its body this way.
    out = subprocess.run(
        ["curl", "-s", "-w", "\n%{http_code}", "-T", "-", "-H",
         "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--aws-sigv4", "aws:amz:us-east-1:s3",
         "--user", ":".join(ALICE), f"{service.url}/photos/piped.txt"],
        input=b"from a pipe\n" * 1000, capture_output=True, timeout=30, check=True)
    assert out.stdout.rpartition(b"\n")[2] == b"200", out.stdout
    assert alice.get_object(Bucket="photos", Key="piped.txt")["Body"].read() == \
        b"from a pipe\n" * 1000

    headers = signed_headers(service, "PUT", "/photos/nolength.txt")
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    conn.putrequest("PUT", "/photos/nolength.txt", skip_accept_encoding=True)
    for name, value in headers.items():
        conn.putheader(name, value)
    conn.endheaders()
    resp = conn.getresponse()
    reply = resp.read()
    conn.close()
    assert resp.status == 411 and b"<Code>MissingContentLength</Code>" in reply
    assert object_row(service, "photos", "nolength.txt") is None


def test_delete_and_notifications(service, alice, notify):
    alice.put_object(Bucket="photos", Key="d/e.txt", Body=b"e")
    file_messages(notify, 1)
    notify.clear()
    assert alice.delete_object(Bucket="photos", Key="d/e.txt")[
        "ResponseMetadata"]["HTTPStatusCode"] == 204
    assert not (service.user_root("alice") / "photos" / "d" / "e.txt").exists()
    assert (service.user_root("alice") / "photos" / "d").is_dir()
    assert object_row(service, "photos", "d/e.txt") is None
    # Deleting what is not there still answers 204 and notifies.
    assert alice.delete_object(Bucket="photos", Key="never/was")[
        "ResponseMetadata"]["HTTPStatusCode"] == 204
    messages = file_messages(notify, 2)
    # Notifications are delivered by several workers: their order is not kept.
    assert sorted(m["message"] for m in messages) == [
        f"\u2601\ufe0f *S3 File Deleted*\nBucket: `photos`\nKey: `{k}`\nOwner: `alice`"
        for k in ["d/e.txt", "never/was"]]
    assert all(m["username"] == "alice" and m["notify_type"] == "login_s3" for m in messages)


def test_multi_object_delete(service, alice, notify):
    for quiet in (False, True):
        keys = ["m/1.txt", "m/2.txt", "m/3 with space.txt"]
        notify.clear()
        for key in keys:
            alice.put_object(Bucket="photos", Key=key, Body=b"x")
        file_messages(notify, len(keys))
        notify.clear()
        result = alice.delete_objects(Bucket="photos", Delete={
            "Objects": [{"Key": k} for k in keys + ["m/missing"]], "Quiet": quiet})
        deleted = sorted(d["Key"] for d in result.get("Deleted", []))
        assert deleted == ([] if quiet else sorted(keys + ["m/missing"])), quiet
        assert result.get("Errors", []) == []
        assert service.sql("SELECT key FROM objects WHERE key LIKE 'm/%'") == []
        messages = file_messages(notify, 4)
        assert sorted(m["message"].split("`")[3] for m in messages) == sorted(
            keys + ["m/missing"]), quiet


def test_multi_object_delete_document_checks(service, alice):
    doc = (b'<Delete xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
           b"<Object><Key>k</Key></Object></Delete>")
    crc = base64.b64encode(hashlib.sha256(doc).digest()).decode()
    cases = [
        ("no digest at all", doc, {}, 200, None),
        ("payload checksum instead of Content-MD5", doc, {"x-amz-checksum-sha256": crc}, 200, None),
        ("wrong payload checksum", doc,
         {"x-amz-checksum-sha256": base64.b64encode(b"\0" * 32).decode()}, 400, b"BadDigest"),
        ("malformed document", b"<Delete><Object>", {}, 400, b"MalformedXML"),
    ]
    for name, body, extra, status, code in cases:
        headers = signed_headers(service, "POST", "/photos?delete=", extra)
        got_status, _, got_body = raw_request(service, "POST", "/photos?delete=", headers, body)
        assert got_status == status, (name, got_body)
        if code:
            assert b"<Code>" + code + b"</Code>" in got_body, name


def test_concurrent_puts_leave_one_whole_body(service, alice):
    bodies = [bytes([i]) * (64 * 1024 + i * 4099) for i in range(32)]

    def put(body):
        client = service.s3(*ALICE)
        return client.put_object(Bucket="photos", Key="race.bin", Body=body)["ETag"]

    with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
        tags = list(pool.map(put, bodies))
    assert tags == [f'"{md5_hex(b)}"' for b in bodies]
    content = alice.get_object(Bucket="photos", Key="race.bin")["Body"].read()
    assert content in bodies
    size, _, etag, _ = object_row(service, "photos", "race.bin")
    assert (size, etag) == (len(content), md5_hex(content))
    assert staging_leftovers(service) == []


def test_readers_never_see_a_mixed_object(service, alice):
    bodies = [bytes([65 + i]) * (32 * 1024 * (i + 1)) for i in range(4)]
    alice.put_object(Bucket="photos", Key="mix.bin", Body=bodies[0])
    stop = time.time() + 3

    def write(i):
        client = service.s3(*ALICE)
        n = 0
        while time.time() < stop:
            client.put_object(Bucket="photos", Key="mix.bin", Body=bodies[(i + n) % 4])
            n += 1

    def read():
        client = service.s3(*ALICE)
        seen = 0
        while time.time() < stop:
            got = client.get_object(Bucket="photos", Key="mix.bin")
            content = got["Body"].read()
            assert content in bodies
            assert got["ETag"] == f'"{md5_hex(content)}"'
            seen += 1
        return seen

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(write, 0), pool.submit(write, 1), pool.submit(read),
                   pool.submit(read)]
        results = [f.result() for f in futures]
    assert results[2] > 0 and results[3] > 0


def test_interrupted_put_keeps_previous_object(service, alice):
    alice.put_object(Bucket="photos", Key="keep.bin", Body=b"previous content")
    started = "(Host: 127.0.0.1:%d, Path: /photos/keep.bin, Method: PUT)" % service.port
    for length in (1024 * 1024, 12 * 1024 * 1024):  # in memory and spooled
        headers = signed_headers(service, "PUT", "/photos/keep.bin",
                                 {"Content-Length": str(length)})
        headers.setdefault("Host", f"127.0.0.1:{service.port}")
        seen = service.logs().count(started)
        with socket.create_connection(("127.0.0.1", service.port)) as sock:
            head = "PUT /photos/keep.bin HTTP/1.1\r\n" + "".join(
                f"{k}: {v}\r\n" for k, v in headers.items()) + "\r\n"
            sock.sendall(head.encode() + b"n" * (length // 2))
            # The service is waiting for the rest of the body: the request's log lines are
            # written before it waits.
            deadline = time.time() + 10
            while service.logs().count(started) == seen and time.time() < deadline:
                time.sleep(0.02)
            assert service.logs().count(started) == seen + 1, length
        deadline = time.time() + 5
        while time.time() < deadline and staging_leftovers(service):
            time.sleep(0.05)
        assert alice.get_object(Bucket="photos", Key="keep.bin")["Body"].read() == \
            b"previous content", length
        assert object_row(service, "photos", "keep.bin")[0] == len(b"previous content")
        assert staging_leftovers(service) == [], length


# --- signed streaming uploads (aws-chunked) ---

def _hmac(key, text):
    return hmac.new(key, text.encode() if isinstance(text, str) else text,
                    hashlib.sha256).digest()


def streaming_put(service, path, chunks, tamper_index=None, creds=ALICE):
    """PUTs `chunks` as a STREAMING-AWS4-HMAC-SHA256-PAYLOAD body; the chunk at `tamper_index`
    gets a wrong signature. Returns (status, body)."""
    decoded_length = sum(len(c) for c in chunks)
    sizes = [len(c) for c in chunks] + [0]
    encoded_length = sum(len(f"{s:x};chunk-signature=") + 64 + 2 + s + 2 for s in sizes)
    headers = signed_headers(service, "PUT", path, {
        "Content-Encoding": "aws-chunked",
        "x-amz-decoded-content-length": str(decoded_length),
        "Content-Length": str(encoded_length),
    }, creds=creds, payload_hash="STREAMING-AWS4-HMAC-SHA256-PAYLOAD")
    amz_date = headers["X-Amz-Date"]
    date = amz_date[:8]
    scope = f"{date}/us-east-1/s3/aws4_request"
    key = _hmac(_hmac(_hmac(_hmac(("AWS4" + creds[1]).encode(), date), "us-east-1"), "s3"),
                "aws4_request")
    previous = headers["Authorization"].split("Signature=")[1]
    empty_hash = hashlib.sha256(b"").hexdigest()
    body = b""
    for i, chunk in enumerate(list(chunks) + [b""]):
        to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", amz_date, scope, previous, empty_hash,
                             hashlib.sha256(chunk).hexdigest()])
        signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        previous = signature
        if i == tamper_index:
            signature = "0" * 64
        body += f"{len(chunk):x};chunk-signature={signature}\r\n".encode() + chunk + b"\r\n"
    assert len(body) == encoded_length
    status, _, reply = raw_request(service, "PUT", path, headers, body)
    return status, reply


def test_signed_streaming_upload(service, alice):
    chunks = [b"a" * 65536, b"b" * 65536, b"c" * 65536, b"d" * 100]
    status, reply = streaming_put(service, "/photos/stream.bin", chunks)
    assert status == 200, reply
    assert alice.get_object(Bucket="photos", Key="stream.bin")["Body"].read() == b"".join(chunks)

    alice.put_object(Bucket="photos", Key="stream2.bin", Body=b"old")
    status, reply = streaming_put(service, "/photos/stream2.bin", chunks, tamper_index=2)
    assert status == 403 and b"<Code>SignatureDoesNotMatch</Code>" in reply
    # Unlike a write in place, the failed upload leaves the previous object whole.
    assert alice.get_object(Bucket="photos", Key="stream2.bin")["Body"].read() == b"old"
    assert object_row(service, "photos", "stream2.bin")[0] == 3
    assert staging_leftovers(service) == []


def test_empty_upload_then_another_on_one_connection(service, alice):
    """botocore sends empty uploads with "Expect: 100-continue"; it must see the interim reply,
    or it misreads the next reply on the same connection and waits until its read time-out."""
    s3 = service.s3(*ALICE, read_timeout=3)
    s3.create_bucket(Bucket="keep")
    for key, body in [("empty", b""), ("abc", b"abc"), ("empty2", b""), ("def", b"def")]:
        s3.put_object(Bucket="keep", Key=key, Body=body)
    assert s3.get_object(Bucket="keep", Key="abc")["Body"].read() == b"abc"
    assert s3.get_object(Bucket="keep", Key="empty2")["Body"].read() == b""
