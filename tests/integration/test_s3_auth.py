"""Authentication of S3 requests against the real service: users-file passwords and bucket key
pairs as credentials, Signature Version 4 and 2, the refusals (unknown key, wrong secret,
unsigned, skewed clock), virtual-host addressing and requests that match no route."""

import datetime
import subprocess
import xml.etree.ElementTree as ET

import pytest
import requests

from conftest import S3_NS, s3_error, signed_request

BUCKET_KEY = "s3" + "0123456789abcdef0123"
BUCKET_SECRET = "00112233445566778899aabbccddeeff"
EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def add_bucket(service, name, owner, access_key=None, secret_key=None):
    service.sql("INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
                (name, owner, access_key, secret_key))


@pytest.mark.parametrize("signature", ["s3v4", "s3"])
def test_users_file_password_lists_own_buckets(service, signature):
    service.add_user("alice", "alice-password-1")
    add_bucket(service, "a1", "alice")
    add_bucket(service, "a2", "alice")
    add_bucket(service, "b1", "bob")

    out = service.s3("alice", "alice-password-1", signature=signature).list_buckets()

    assert out["Owner"] == {"ID": "alice", "DisplayName": "alice"}
    assert sorted(b["Name"] for b in out["Buckets"]) == ["a1", "a2"]
    logs = service.logs()
    assert "[S3] SecretKey request for accessKey: alice (Host: 127.0.0.1:" in logs
    assert "[S3] Found password for user: alice" in logs
    assert "[S3] getRequestUser: accessKey from context: alice" in logs
    assert "alice-password-1" not in logs


@pytest.mark.parametrize("signature", ["s3v4", "s3"])
def test_bucket_key_acts_as_owner_on_all_owner_buckets(service, signature):
    add_bucket(service, "keyed", "alice", BUCKET_KEY, BUCKET_SECRET)
    add_bucket(service, "other", "alice")
    add_bucket(service, "bobs", "bob")
    service.sql("INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
                ("other", "x.txt", 3, "abc", "alice"))
    client = service.s3(BUCKET_KEY, BUCKET_SECRET, signature=signature)

    out = client.list_buckets()
    assert out["Owner"]["ID"] == "alice"
    assert sorted(b["Name"] for b in out["Buckets"]) == ["keyed", "other"]
    # boto3's own V2 signer signs a bucket path as "/other/" while sending "/other"; the
    # helper signs the path it sends.
    resp = signed_request(service, "GET", "/other", BUCKET_KEY, BUCKET_SECRET,
                          signature="v4" if signature == "s3v4" else "v2")
    assert resp.status_code == 200, resp.text
    assert [k.text for k in ET.fromstring(resp.content).iter(f"{S3_NS}Key")] == ["x.txt"]

    logs = service.logs()
    assert f"[S3] Found secret key for bucket token: {BUCKET_KEY}" in logs
    assert f"[S3] getRequestUser: bucket token {BUCKET_KEY} belongs to owner: alice" in logs
    assert BUCKET_SECRET not in logs


def test_refused_credentials(service):
    service.add_user("alice", "alice-password-1")
    service.add_user("nopass", "")
    (service.users_dir / "broken.json").write_text("{not json")
    # A file one level above the users directory: an access key "../x" must never reach it.
    (service.users_dir.parent / "x.json").write_text('{"password": "planted-secret"}')
    users = str(service.users_dir)
    cases = [
        # name, access key, secret, signature, status, code, expected log line
        ("unknown bucket-style key", "s3abc", "whatever", "v4", 403, "InvalidAccessKeyId",
         f"[S3] User path not found: {users}/s3abc.json"),
        ("unknown user, v2", "carol", "whatever", "v2", 403, "InvalidAccessKeyId",
         f"[S3] User path not found: {users}/carol.json"),
        ("empty password", "nopass", "", "v4", 403, "InvalidAccessKeyId",
         "[S3] User nopass has no password"),
        ("users file not JSON", "broken", "x", "v4", 403, "InvalidAccessKeyId",
         "[S3] User broken has no password"),
        ("key climbing out of the users directory", "../x", "planted-secret", "v2", 403,
         "InvalidAccessKeyId", f"[S3] User path not found: {users}/../x.json"),
        ("wrong secret, v4", "alice", "wrong", "v4", 403, "SignatureDoesNotMatch", None),
        ("wrong secret, v2", "alice", "wrong", "v2", 403, "AccessDenied", None),
    ]
    for name, key, secret, sig, status, code, line in cases:
        resp = signed_request(service, "GET", "/", key, secret, signature=sig)
        assert resp.status_code == status, name
        got_code, _, request_id = s3_error(resp)
        assert got_code == code, name
        assert request_id, name
        if line:
            assert service.wait_for_log(line, timeout=2), f"{name}: no log line {line!r}"
    logs = service.logs()
    assert "planted-secret" not in logs and "alice-password-1" not in logs


def test_unsigned_request_refused_signed_unsupported_answers_501(service):
    service.add_user("alice", "pw")
    add_bucket(service, "photos", "alice")

    resp = requests.get(service.url + "/photos?acl", timeout=10)
    assert resp.status_code == 403
    assert s3_error(resp)[:2] == ("AccessDenied", "Access Denied")
    assert service.wait_for_log("[S3] CustomAuth request: GET /photos (No AWS auth header)")

    # A presigned URL is accepted for objects only, not for a bucket listing.
    presigned = service.s3("alice", "pw").generate_presigned_url(
        "list_objects", Params={"Bucket": "photos"})
    assert requests.get(presigned, timeout=10).status_code == 403

    resp = signed_request(service, "GET", "/photos", "alice", "pw", query="acl")
    assert resp.status_code == 501
    assert s3_error(resp)[:2] == ("NotImplemented", "This functionality is not implemented.")


def test_request_time_window(service):
    service.add_user("alice", "pw")
    now = datetime.datetime.utcnow()
    cases = [
        ("16 minutes behind", now - datetime.timedelta(minutes=16), 403),
        ("16 minutes ahead", now + datetime.timedelta(minutes=16), 403),
        ("10 minutes behind", now - datetime.timedelta(minutes=10), 200),
        ("10 minutes ahead", now + datetime.timedelta(minutes=10), 200),
    ]
    for name, clock, status in cases:
        resp = signed_request(service, "GET", "/", "alice", "pw", clock=clock)
        assert resp.status_code == status, name
        if status == 403:
            assert s3_error(resp)[0] == "RequestTimeTooSkewed", name


def test_curl_sigv4_signer_is_accepted(service):
    """An independent signer (curl) agrees with the service's verifier."""
    service.add_user("alice", "pw")
    add_bucket(service, "photos", "alice")
    # The service signs over the x-amz-content-sha256 header as sent; curl hashes the
    # (empty) payload itself, so the header must carry that same digest.
    out = subprocess.run(
        ["curl", "-s", "-w", "\n%{http_code}", "-H", f"x-amz-content-sha256: {EMPTY_SHA256}",
         "--aws-sigv4", "aws:amz:us-east-1:s3",
         "--user", "alice:pw", f"{service.url}/photos?delimiter=%2F&prefix=a%20b"],
        capture_output=True, timeout=30, check=True)
    body, _, status = out.stdout.rpartition(b"\n")
    assert status == b"200", body
    root = ET.fromstring(body)
    assert root.findtext(f"{S3_NS}Prefix") == "a b"
    assert root.findtext(f"{S3_NS}Delimiter") == "/"


def test_virtual_host_request_signed_with_v4(service):
    service.add_user("alice", "pw")
    add_bucket(service, "vh", "alice")
    service.sql("INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
                ("vh", "k1", 1, "e", "alice"))

    resp = signed_request(service, "GET", "/", "alice", "pw", host="vh.s3.example.test")

    assert resp.status_code == 200, resp.text
    root = ET.fromstring(resp.content)
    assert root.tag == f"{S3_NS}ListBucketResult"
    assert root.findtext(f"{S3_NS}Name") == "vh"
    assert [c.findtext(f"{S3_NS}Key") for c in root.findall(f"{S3_NS}Contents")] == ["k1"]
    assert "(Host: vh.s3.example.test, Path: /vh" in service.logs()


def test_unroutable_requests_skip_authentication(service):
    auth = {"Authorization": "AWS4-HMAC-SHA256 garbage"}
    cases = [
        # name, method, path, headers, status, code
        ("bucket name with !", "GET", "/bad!name", {}, 400, "InvalidBucketName"),
        ("bucket name of 256 characters", "GET", "/" + "b" * 256, {}, 400, "InvalidBucketName"),
        ("object key with a line feed", "GET", "/photos/a%0Ab", {}, 404, "NoSuchKey"),
        ("POST on the service root", "POST", "/", auth, 405, "MethodNotAllowed"),
        ("PATCH on a bucket", "PATCH", "/photos", auth, 405, "MethodNotAllowed"),
    ]
    for name, method, path, headers, status, code in cases:
        resp = requests.request(method, service.url + path, headers=headers, timeout=10)
        assert resp.status_code == status, name
        got_code, _, request_id = s3_error(resp)
        assert got_code == code, name
        assert request_id == "", name

    resp = requests.get(service.url + "/photos//a.jpg?x=1", allow_redirects=False, timeout=10)
    assert resp.status_code == 301
    assert resp.headers["Location"] == "/photos/a.jpg?x=1"
    assert "CustomAuth" not in service.logs()
