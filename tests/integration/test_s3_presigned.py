"""Presigned URLs (query-string signatures, Signature Version 4 and 2) against the real binary:
links made by boto3, the AWS CLI and the JS SDK's presigner, used by clients that hold no
credentials (requests, curl, fetch); their expiry, their bounds, and the same user and bucket
rules as header-signed requests."""

import datetime
import os
import pathlib
import shutil
import subprocess
import time
import urllib.parse
from unittest import mock

import botocore.auth
import botocore.awsrequest
import botocore.credentials
import pytest
import requests

from conftest import ALICE, s3_error

AWS = "/usr/bin/aws"
JS_DIR = pathlib.Path(__file__).resolve().parent / "js"


def presign_v4(service, method, path, creds=ALICE, expires=300, clock=None):
    """A SigV4 presigned URL made by botocore's query signer; `clock` (naive UTC) is the
    signer's idea of now."""
    request = botocore.awsrequest.AWSRequest(method=method, url=service.url + path)
    signer = botocore.auth.S3SigV4QueryAuth(botocore.credentials.Credentials(*creds), "s3",
                                            "us-east-1", expires=expires)
    if clock is None:
        signer.add_auth(request)
    else:
        class Shifted(datetime.datetime):
            @classmethod
            def utcnow(cls):
                return clock

        with mock.patch.object(botocore.auth, "datetime", mock.Mock(datetime=Shifted)):
            signer.add_auth(request)
    return request.prepare().url


def presign_v2(service, method, path, creds=ALICE, expires_at=None):
    """A SigV2 presigned URL made by botocore's HmacV1 query signer, expiring at `expires_at`
    (seconds since the epoch; default in five minutes)."""
    request = botocore.awsrequest.AWSRequest(method=method, url=service.url + path)
    signer = botocore.auth.HmacV1QueryAuth(botocore.credentials.Credentials(*creds), expires=300)
    if expires_at is not None:
        signer._get_date = lambda: str(expires_at)
    signer.add_auth(request)
    return request.prepare().url


def with_query(url, **changes):
    """`url` with query parameters replaced."""
    parts = urllib.parse.urlsplit(url)
    query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
    query.update(changes)
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))


@pytest.mark.parametrize("signature", ["s3v4", "s3"])
def test_boto3_presigned_put_get_head_delete(service, alice, signature):
    client = service.s3(*ALICE, signature=signature)
    key = "shared/a picture+1 ☁.html"
    data = b"<html><script>alert(1)</script></html>" + os.urandom(1000)

    put = client.generate_presigned_url("put_object", Params={"Bucket": "photos", "Key": key},
                                        ExpiresIn=300)
    resp = requests.put(put, data=data, timeout=10)
    assert resp.status_code == 200, resp.text
    owner = service.sql("SELECT owner FROM objects WHERE bucket = 'photos' AND key = ?", (key,))
    assert owner == [("alice",)]

    get = client.generate_presigned_url("get_object", Params={"Bucket": "photos", "Key": key})
    resp = requests.get(get, timeout=10)
    assert resp.status_code == 200 and resp.content == data
    # Opened in a browser on the panel's origin, the object runs nothing and is not sniffed.
    assert resp.headers["Content-Security-Policy"] == "sandbox"
    assert resp.headers["X-Content-Type-Options"] == "nosniff"
    ranged = requests.get(get, headers={"Range": "bytes=0-5"}, timeout=10)
    assert ranged.status_code == 206 and ranged.content == data[:6]

    head = client.generate_presigned_url("head_object", Params={"Bucket": "photos", "Key": key})
    resp = requests.head(head, timeout=10)
    assert resp.status_code == 200 and resp.headers["Content-Length"] == str(len(data))

    # The method is signed: a GET link neither writes nor deletes.
    assert requests.put(get, data=b"x", timeout=10).status_code == 403
    assert requests.delete(get, timeout=10).status_code == 403

    delete = client.generate_presigned_url("delete_object", Params={"Bucket": "photos", "Key": key})
    assert requests.delete(delete, timeout=10).status_code == 204
    assert requests.get(get, timeout=10).status_code == 404


# External clients: left out of the sanitizer run, as in test_s3_clients.py.
@pytest.mark.heavy
@pytest.mark.skipif(not os.path.exists(AWS), reason="AWS CLI not installed")
def test_aws_cli_presign_then_curl(service, alice, tmp_path):
    data = os.urandom(5000)
    alice.put_object(Bucket="photos", Key="cli/report 2024.pdf", Body=data)
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update(HOME=str(home), AWS_ACCESS_KEY_ID=ALICE[0], AWS_SECRET_ACCESS_KEY=ALICE[1],
               AWS_DEFAULT_REGION="us-east-1", AWS_EC2_METADATA_DISABLED="true",
               AWS_CONFIG_FILE=str(home / "config"), AWS_SHARED_CREDENTIALS_FILE=str(home / "creds"))
    url = subprocess.run([AWS, "--endpoint-url", service.url, "s3", "presign",
                          "s3://photos/cli/report 2024.pdf", "--expires-in", "120"],
                         env=env, capture_output=True, text=True, timeout=60, check=True).stdout.strip()
    out = tmp_path / "got.pdf"
    subprocess.run(["curl", "-sSf", "-o", str(out), url], timeout=30, check=True)
    assert out.read_bytes() == data
    # A link cut short of its signature is refused.
    cut = url.split("&X-Amz-Signature=")[0] if "X-Amz-Signature" in url else url.split("&Signature=")[0]
    status = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", cut],
                            capture_output=True, text=True, timeout=30).stdout
    assert status in ("400", "403")


@pytest.mark.heavy
def test_js_sdk_presigner(service, alice, tmp_path):
    if not shutil.which("node") or not (JS_DIR / "node_modules" / "@aws-sdk" /
                                        "s3-request-presigner").exists():
        pytest.skip("node or the JS SDK presigner (npm ci in tests/integration/js) missing")
    env = dict(os.environ, HOME=str(tmp_path), VARNOKE_S3_ENDPOINT=service.url,
               VARNOKE_S3_ACCESS_KEY=ALICE[0], VARNOKE_S3_SECRET_KEY=ALICE[1],
               VARNOKE_S3_BUCKET="photos")
    result = subprocess.run(["node", "--test", "presign_sdk.test.mjs"], env=env, cwd=JS_DIR,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def test_v4_link_validity_and_refusals(service, alice):
    alice.put_object(Bucket="photos", Key="k.txt", Body=b"kept")
    now = datetime.datetime.utcnow()
    good = presign_v4(service, "GET", "/photos/k.txt")
    cases = [
        # (name, url, status, code, message or None)
        ("fresh", good, 200, None, None),
        ("signed ten minutes ahead (within the clock skew)",
         presign_v4(service, "GET", "/photos/k.txt", clock=now + datetime.timedelta(minutes=10)),
         200, None, None),
        ("a week long, signed just now",
         presign_v4(service, "GET", "/photos/k.txt", expires=604800), 200, None, None),
        ("expired", presign_v4(service, "GET", "/photos/k.txt", expires=3600,
                               clock=now - datetime.timedelta(hours=1, seconds=5)),
         403, "AccessDenied", "Request has expired"),
        ("dated beyond the clock skew",
         presign_v4(service, "GET", "/photos/k.txt", clock=now + datetime.timedelta(minutes=20)),
         403, "AccessDenied", "Request is not valid yet"),
        ("longer than a week", presign_v4(service, "GET", "/photos/k.txt", expires=604801),
         400, "AuthorizationQueryParametersError", None),
        ("zero seconds", with_query(good, **{"X-Amz-Expires": "0"}),
         400, "AuthorizationQueryParametersError", None),
        ("expiry not a number", with_query(good, **{"X-Amz-Expires": "soon"}),
         400, "AuthorizationQueryParametersError", None),
        ("other algorithm", with_query(good, **{"X-Amz-Algorithm": "AWS4-HMAC-SHA1"}),
         400, "AuthorizationQueryParametersError", None),
        ("credential of another service",
         with_query(good, **{"X-Amz-Credential": f"alice/{now:%Y%m%d}/us-east-1/ec2/aws4_request"}),
         400, "AuthorizationQueryParametersError", None),
        ("date in another form",
         with_query(good, **{"X-Amz-Date": now.strftime("%a, %d %b %Y %H:%M:%S GMT")}),
         400, "AuthorizationQueryParametersError", None),
        ("signature missing", good.split("&X-Amz-Signature=")[0],
         400, "AuthorizationQueryParametersError", None),
        ("host not signed", with_query(good, **{"X-Amz-SignedHeaders": "x-amz-date"}),
         403, "AccessDenied", None),
        ("expiry lengthened", with_query(good, **{"X-Amz-Expires": "604800"}),
         403, "SignatureDoesNotMatch", None),
        ("signature in upper case",
         with_query(good, **{"X-Amz-Signature": urllib.parse.parse_qs(
             urllib.parse.urlsplit(good).query)["X-Amz-Signature"][0].upper()}),
         403, "SignatureDoesNotMatch", None),
        ("another key", good.replace("/photos/k.txt", "/photos/other.txt"),
         403, "SignatureDoesNotMatch", None),
        ("wrong secret", presign_v4(service, "GET", "/photos/k.txt", creds=("alice", "guess")),
         403, "SignatureDoesNotMatch", None),
        ("unknown key", presign_v4(service, "GET", "/photos/k.txt", creds=("mallory", "x")),
         403, "InvalidAccessKeyId", None),
    ]
    for name, url, status, code, message in cases:
        resp = requests.get(url, timeout=10)
        assert resp.status_code == status, (name, resp.text)
        if code:
            got_code, got_message, _ = s3_error(resp)
            assert got_code == code, (name, resp.text)
            if message:
                assert got_message == message, name
        else:
            assert resp.content == b"kept", name


def test_v2_link_validity_and_refusals(service, alice):
    alice.put_object(Bucket="photos", Key="k.txt", Body=b"kept")
    now = int(time.time())
    good = presign_v2(service, "GET", "/photos/k.txt")
    cases = [
        ("fresh", good, 200, None, None),
        ("expired", presign_v2(service, "GET", "/photos/k.txt", expires_at=now - 5),
         403, "AccessDenied", "Request has expired"),
        ("more than a week ahead",
         presign_v2(service, "GET", "/photos/k.txt", expires_at=now + 8 * 86400),
         400, "AuthorizationQueryParametersError", None),
        ("expiry lengthened", with_query(good, Expires=str(now + 600)), 403, "AccessDenied", None),
        ("expiry not a number", with_query(good, Expires="tomorrow"), 403, "AccessDenied", None),
        ("signature missing", with_query(good, Signature=""), 403, "AccessDenied", None),
        ("wrong secret", presign_v2(service, "GET", "/photos/k.txt", creds=("alice", "guess")),
         403, "AccessDenied", None),
        ("unknown key", presign_v2(service, "GET", "/photos/k.txt", creds=("mallory", "x")),
         403, "InvalidAccessKeyId", None),
    ]
    for name, url, status, code, message in cases:
        resp = requests.get(url, timeout=10)
        assert resp.status_code == status, (name, resp.text)
        if code:
            got_code, got_message, _ = s3_error(resp)
            assert got_code == code, (name, resp.text)
            if message:
                assert got_message == message, name
        else:
            assert resp.content == b"kept", name
    # A "+" of the Base64 signature left unencoded in the link reads as a blank; it is restored.
    for _ in range(40):
        url = presign_v2(service, "GET", "/photos/k.txt", expires_at=now + 300 + _)
        if "%2B" in url:
            assert requests.get(url.replace("%2B", "+"), timeout=10).status_code == 200
            break


def test_links_follow_the_user_and_bucket_rules(service, alice):
    service.add_user("bob", "bob-secret-1")
    bob = service.s3("bob", "bob-secret-1")
    bob.create_bucket(Bucket="bobs")
    alice.put_object(Bucket="photos", Key="private.txt", Body=b"alice's")

    # Bob's links cannot write into Alice's bucket nor read her objects.
    resp = requests.put(presign_v4(service, "PUT", "/photos/planted.txt", creds=("bob", "bob-secret-1")),
                        data=b"x", timeout=10)
    assert resp.status_code == 403 and s3_error(resp)[0] == "AccessDenied"
    resp = requests.get(presign_v4(service, "GET", "/photos/private.txt",
                                   creds=("bob", "bob-secret-1")), timeout=10)
    assert resp.status_code == 404 and s3_error(resp)[0] == "NoSuchKey"
    assert service.sql("SELECT key FROM objects WHERE key = 'planted.txt'") == []

    # A link made with a bucket key acts as the bucket's owner.
    service.sql("UPDATE buckets SET access_key = 's3sharekey', secret_key = 'share-secret' "
                "WHERE name = 'photos'")
    resp = requests.get(presign_v4(service, "GET", "/photos/private.txt",
                                   creds=("s3sharekey", "share-secret")), timeout=10)
    assert resp.status_code == 200 and resp.content == b"alice's"

    # Links are for objects: bucket operations and POST need a signed request.
    for method, path in [("GET", "/photos"), ("PUT", "/newbucket"), ("DELETE", "/bobs"),
                         ("POST", "/photos/private.txt?uploads")]:
        resp = requests.request(method, presign_v4(service, method, path), timeout=10)
        assert resp.status_code == 403 and s3_error(resp)[0] == "AccessDenied", (method, path)
    assert bob.list_buckets()["Buckets"][0]["Name"] == "bobs"

    # A link grants the request its maker signed: x-amz-* headers it did not sign are refused,
    # so a PUT link cannot be turned into a copy of another object.
    put = presign_v4(service, "PUT", "/photos/copy.txt")
    for headers in [{"x-amz-copy-source": "/photos/private.txt"}, {"x-amz-meta-note": "x"}]:
        resp = requests.put(put, data=b"", headers=headers, timeout=10)
        assert resp.status_code == 403 and s3_error(resp)[0] == "AccessDenied", headers
    assert service.sql("SELECT key FROM objects WHERE key = 'copy.txt'") == []

    # A link together with an Authorization header names two ways to sign: refused.
    url = presign_v4(service, "GET", "/photos/private.txt")
    resp = requests.get(url, headers={"Authorization": "AWS alice:abc"}, timeout=10)
    assert resp.status_code == 400 and s3_error(resp)[0] == "InvalidArgument"
