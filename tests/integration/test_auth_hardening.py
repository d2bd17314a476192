"""What a signature must cover before the service acts on it, against the real binary: key pairs
without a secret, Signature Version 4 requests that leave their host or date unsigned,
aws-chunked bodies cut off before their final chunk, and completion lists that name a part more
than once. Requests a client will not produce are signed here by hand with hmac and hashlib."""

import datetime
import hashlib
import hmac
import http.client
import os
import time
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

from conftest import ALICE, s3_error, signed_request

BUCKET_KEY = "s3" + "00112233445566778899"
EMPTY_SHA256 = hashlib.sha256(b"").hexdigest()
NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"
SIGNATURE_MISMATCH = ("The request signature we calculated does not match the signature you "
                      "provided. Check your auth credentials and signing method.")


# --- a hand-made Signature Version 4 signer ---

def _hmac(key, text):
    return hmac.new(key, text.encode() if isinstance(text, str) else text,
                    hashlib.sha256).digest()


def signing_key(secret, date):
    return _hmac(_hmac(_hmac(_hmac(("AWS4" + secret).encode(), date), "us-east-1"), "s3"),
                 "aws4_request")


def _encode(text):
    return urllib.parse.quote(text, safe="-_.~")


def sign_v4(service, method, path, headers, signed, *, query="", creds=ALICE,
            payload_hash=EMPTY_SHA256, amz_date=None):
    """Adds Host, x-amz-content-sha256 and Authorization to `headers`, signing exactly the
    header names in `signed`. `amz_date` is the request time as the string to sign holds it
    (default: the x-amz-date header). Returns (headers, signature, signing key, amz_date)."""
    hdrs = {"Host": f"127.0.0.1:{service.port}", "x-amz-content-sha256": payload_hash}
    hdrs.update(headers)
    amz_date = amz_date or hdrs["x-amz-date"]
    lower = {k.lower(): v for k, v in hdrs.items()}
    names = sorted(signed)
    pairs = sorted(urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical = "\n".join([
        method,
        "/".join(_encode(s) for s in path.split("/")),
        "&".join(f"{_encode(k)}={_encode(v)}" for k, v in pairs),
        "".join(f"{n}:{lower.get(n.lower(), '').strip()}\n" for n in names),
        ";".join(names),
        payload_hash,
    ])
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = signing_key(creds[1], amz_date[:8])
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    hdrs["Authorization"] = (f"AWS4-HMAC-SHA256 Credential={creds[0]}/{scope}, "
                             f"SignedHeaders={';'.join(names)}, Signature={signature}")
    return hdrs, signature, key, amz_date


def amz_now(offset=datetime.timedelta()):
    return (datetime.datetime.utcnow() + offset).strftime("%Y%m%dT%H%M%SZ")


def send(service, method, target, headers, body=b"", chunked=False):
    """One request over a fresh connection; (status, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
    try:
        conn.request(method, target, body=body, headers=headers, encode_chunked=chunked)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def error_of(body):
    root = ET.fromstring(body)
    assert root.tag == "Error", body
    return root.findtext("Code"), root.findtext("Message")


# --- a key pair whose secret is empty ---

def test_key_pair_with_empty_secret_is_no_key_pair(service, alice):
    service.sql("INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
                ("keyed", "alice", BUCKET_KEY, ""))
    service.add_user("nopass", "")
    users = str(service.users_dir)
    cases = [
        # (name, access key, secret, signature version, expected log line)
        ("bucket key, empty secret, v4", BUCKET_KEY, "", "v4",
         f"[S3] User path not found: {users}/{BUCKET_KEY}.json"),
        ("bucket key, empty secret, v2", BUCKET_KEY, "", "v2",
         f"[S3] User path not found: {users}/{BUCKET_KEY}.json"),
        ("users file, empty password, v4", "nopass", "", "v4", "[S3] User nopass has no password"),
        ("users file, empty password, v2", "nopass", "", "v2", "[S3] User nopass has no password"),
    ]
    for name, key, secret, version, line in cases:
        for method, path in (("GET", "/"), ("PUT", "/photos/planted.txt")):
            resp = signed_request(service, method, path, key, secret, signature=version,
                                  body=b"planted" if method == "PUT" else b"")
            assert resp.status_code == 403, (name, method, resp.text)
            assert s3_error(resp)[0] == "InvalidAccessKeyId", (name, method)
        assert service.wait_for_log(line, timeout=2), f"{name}: no log line {line!r}"
    assert f"[S3] Found secret key for bucket token: {BUCKET_KEY}" not in service.logs()
    assert not (service.user_root("alice") / "photos" / "planted.txt").exists()
    assert service.sql("SELECT key FROM objects WHERE key = 'planted.txt'") == []

    # Such a pair stands for no one: a users file of that name signs for itself, not for the
    # bucket's owner.
    service.add_user(BUCKET_KEY, "a-real-password")
    listing = service.s3(BUCKET_KEY, "a-real-password").list_buckets()
    assert listing["Owner"]["ID"] == BUCKET_KEY
    assert listing["Buckets"] == []


# --- Signature Version 4 must sign its host and its date ---

def test_sigv4_must_sign_host_and_request_date(service, alice):
    alice.put_object(Bucket="photos", Key="a.txt", Body=b"hello")
    now = datetime.datetime.utcnow()
    http_date = now.strftime("%a, %d %b %Y %H:%M:%S GMT")
    amz = now.strftime("%Y%m%dT%H%M%SZ")
    base = ["host", "x-amz-content-sha256", "x-amz-date"]
    cases = [
        # (name, headers sent, names signed, status)
        ("host and x-amz-date", {"x-amz-date": amz}, base, 200),
        ("names in upper case", {"x-amz-date": amz}, ["Host", "X-Amz-Date"], 200),
        ("without host", {"x-amz-date": amz}, ["x-amz-content-sha256", "x-amz-date"], 403),
        ("without x-amz-date", {"x-amz-date": amz}, ["host", "x-amz-content-sha256"], 403),
        ("only host", {"x-amz-date": amz}, ["host"], 403),
        ("dated by Date, host and date signed", {"Date": http_date}, ["date", "host"], 200),
        ("dated by Date, date unsigned", {"Date": http_date}, ["host", "x-amz-content-sha256"],
         403),
        ("Date signed but x-amz-date dates it", {"Date": http_date, "x-amz-date": amz},
         ["date", "host"], 403),
    ]
    for name, headers, signed, status in cases:
        # Both date forms name the same clock time, which the string to sign holds.
        hdrs, *_ = sign_v4(service, "GET", "/photos/a.txt", headers, signed, amz_date=amz)
        got, body = send(service, "GET", "/photos/a.txt", hdrs)
        assert got == status, (name, body)
        if status == 403:
            assert error_of(body) == ("AccessDenied", "Access Denied"), name
        else:
            assert body == b"hello", name


def test_request_with_unsigned_date_cannot_be_replayed_in_another_zone(service, alice):
    """A Date rewritten into another zone keeps the clock time that the string to sign holds,
    so only signing the header itself stops an old request from being sent again."""
    alice.put_object(Bucket="photos", Key="a.txt", Body=b"hello")
    then = datetime.datetime.utcnow() - datetime.timedelta(hours=3)
    signed_at = then.strftime("%a, %d %b %Y %H:%M:%S GMT")
    replayed = then.strftime("%a, %d %b %Y %H:%M:%S -0300")  # the same clock time, now
    for name, signed, code in [
        ("date left unsigned", ["host", "x-amz-content-sha256"], "AccessDenied"),
        ("date signed", ["date", "host", "x-amz-content-sha256"], "SignatureDoesNotMatch"),
    ]:
        hdrs, *_ = sign_v4(service, "GET", "/photos/a.txt", {"Date": signed_at}, signed,
                           amz_date=then.strftime("%Y%m%dT%H%M%SZ"))
        hdrs["Date"] = replayed
        status, body = send(service, "GET", "/photos/a.txt", hdrs)
        assert status == 403, (name, body)
        assert error_of(body)[0] == code, name


# --- aws-chunked bodies must end with their final chunk ---

def user_files(service, user="alice"):
    """Every file under the user's storage root with its content."""
    root = service.user_root(user)
    return {str(p.relative_to(root)): p.read_bytes()
            for p in sorted(root.rglob("*")) if p.is_file()}


def wait_for_files(service, expected, timeout=5.0):
    deadline = time.monotonic() + timeout
    while user_files(service) != expected and time.monotonic() < deadline:
        time.sleep(0.05)
    return user_files(service)


def signed_chunks(key, amz_date, seed, chunks):
    """The STREAMING-AWS4-HMAC-SHA256-PAYLOAD encoding of `chunks`, one encoded piece per chunk
    and the final zero-size chunk as the last piece."""
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    previous, pieces = seed, []
    for chunk in list(chunks) + [b""]:
        to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", amz_date, scope, previous, EMPTY_SHA256,
                             hashlib.sha256(chunk).hexdigest()])
        previous = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        pieces.append(f"{len(chunk):x};chunk-signature={previous}\r\n".encode() + chunk + b"\r\n")
    return pieces


def signed_trailer(key, amz_date, seed, chunks, trailer):
    """The STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER form: signed chunks, the final chunk
    without its CRLF, then the trailer and its signature as the last piece."""
    pieces = signed_chunks(key, amz_date, seed, chunks)
    final_signature = pieces[-1].split(b"=")[1][:64].decode()
    pieces[-1] = pieces[-1][:-2]
    canonical = "".join(f"{n}:{v}\n" for n, v in trailer)
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256-TRAILER", amz_date, scope, final_signature,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    pieces[-1] += "".join(f"{n}:{v}\r\n" for n, v in trailer).encode()
    pieces[-1] += f"x-amz-trailer-signature:{signature}\r\n\r\n".encode()
    return pieces


def unsigned_trailer(chunks, trailer):
    pieces = [f"{len(c):x}\r\n".encode() + c + b"\r\n" for c in chunks]
    pieces.append(b"0\r\n" + "".join(f"{n}:{v}\r\n" for n, v in trailer).encode() + b"\r\n")
    return pieces


def crc32_base64(data):
    import base64
    import zlib
    return base64.b64encode(zlib.crc32(data).to_bytes(4, "big")).decode()


CHUNKS = [b"a" * 70000, b"b" * 1000, b"c" * 10]
PAYLOADS = {
    "signed": "STREAMING-AWS4-HMAC-SHA256-PAYLOAD",
    "signed trailer": "STREAMING-AWS4-HMAC-SHA256-PAYLOAD-TRAILER",
    "unsigned trailer": "STREAMING-UNSIGNED-PAYLOAD-TRAILER",
}


def put_aws_chunked(service, target, form, keep, declared=True, chunked=False):
    """PUTs CHUNKS in the given aws-chunked form, keeping only the encoded pieces at the
    indexes in `keep` (all of them, final chunk included: range(len(CHUNKS) + 1)). `declared`
    sends x-amz-decoded-content-length (the full length); `chunked` sends the body in chunked
    transfer encoding instead of with a Content-Length. Returns (status, body)."""
    path = target.split("?")[0]
    query = target.split("?")[1] if "?" in target else ""
    amz = amz_now()
    headers = {"x-amz-date": amz, "Content-Encoding": "aws-chunked"}
    signed = ["content-encoding", "host", "x-amz-content-sha256", "x-amz-date"]
    if declared:
        headers["x-amz-decoded-content-length"] = str(sum(map(len, CHUNKS)))
        signed.append("x-amz-decoded-content-length")
    trailer = [("x-amz-checksum-crc32", crc32_base64(b"".join(CHUNKS)))]
    if form != "signed":
        headers["x-amz-trailer"] = "x-amz-checksum-crc32"
        signed.append("x-amz-trailer")
    if chunked:
        headers["Transfer-Encoding"] = "chunked"
    hdrs, seed, key, _ = sign_v4(service, "PUT", path, headers, signed, query=query,
                                 payload_hash=PAYLOADS[form])
    if form == "signed":
        pieces = signed_chunks(key, amz, seed, CHUNKS)
    elif form == "signed trailer":
        pieces = signed_trailer(key, amz, seed, CHUNKS, trailer)
    else:
        pieces = unsigned_trailer(CHUNKS, trailer)
    body = b"".join(pieces[i] for i in keep)
    return send(service, "PUT", target, hdrs, body, chunked=chunked)


WHOLE = range(len(CHUNKS) + 1)
TRUNCATIONS = [
    # (name, pieces kept)
    ("after the first chunk", [0]),
    ("after the last data chunk", [0, 1, 2]),
    ("no chunk at all", []),
]


@pytest.mark.parametrize("form", list(PAYLOADS))
def test_aws_chunked_body_cut_before_its_final_chunk_stores_nothing(service, alice, form):
    alice.put_object(Bucket="photos", Key="kept.bin", Body=b"previous content")
    before = user_files(service)
    kept_row = service.sql("SELECT size, etag FROM objects WHERE key = 'kept.bin'")
    for cut, keep in TRUNCATIONS:
        for declared in (True, False):
            for chunked in (False, True):
                if chunked and not declared:
                    continue  # an object write needs one of the two lengths
                name = (form, cut, "declared" if declared else "undeclared",
                        "chunked" if chunked else "Content-Length")
                for key in ("kept.bin", "new.bin"):
                    status, body = put_aws_chunked(service, f"/photos/{key}", form, keep,
                                                   declared, chunked)
                    assert status == 403, (name, key, body)
                    assert error_of(body) == ("SignatureDoesNotMatch", SIGNATURE_MISMATCH), name
                assert wait_for_files(service, before) == before, name
                assert service.sql("SELECT size, etag FROM objects WHERE key = 'kept.bin'") == \
                    kept_row, name
                assert service.sql("SELECT key FROM objects WHERE key = 'new.bin'") == [], name
    assert alice.get_object(Bucket="photos", Key="kept.bin")["Body"].read() == \
        b"previous content"

    # The whole body, final chunk included, is stored.
    for declared, chunked in ((True, False), (False, False), (True, True)):
        status, body = put_aws_chunked(service, "/photos/new.bin", form, WHOLE, declared,
                                       chunked)
        assert status == 200, (form, declared, chunked, body)
        got = alice.get_object(Bucket="photos", Key="new.bin")["Body"].read()
        assert got == b"".join(CHUNKS), (form, declared, chunked)


@pytest.mark.parametrize("form", list(PAYLOADS))
def test_aws_chunked_part_cut_before_its_final_chunk_keeps_the_previous_part(service, alice,
                                                                              form):
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    first = os.urandom(1000)
    alice.upload_part(Bucket="photos", Key="big.bin", UploadId=upload_id, PartNumber=1,
                      Body=first)
    target = f"/photos/big.bin?partNumber=1&uploadId={upload_id}"
    for chunked in (False, True):
        status, body = put_aws_chunked(service, target, form, [0, 1, 2], declared=False,
                                       chunked=chunked)
        assert status == 403, (form, chunked, body)
        assert error_of(body)[0] == "SignatureDoesNotMatch", (form, chunked)
    alice.complete_multipart_upload(
        Bucket="photos", Key="big.bin", UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": 1,
                                    "ETag": '"' + hashlib.md5(first).hexdigest() + '"'}]})
    assert alice.get_object(Bucket="photos", Key="big.bin")["Body"].read() == first


# --- completion lists must be strictly ascending ---

INVALID_PART_ORDER = ("The list of parts was not in ascending order. Parts list must be "
                      "specified in order by part number.")


def completion_document(numbers, tags):
    return ("<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{tags[n]}</ETag></Part>" for n in numbers) +
        "</CompleteMultipartUpload>").encode()


def test_completion_refuses_a_part_listed_twice_or_out_of_order(service, alice):
    parts = {1: b"one " * 300, 2: b"two " * 300}
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="obj.bin")["UploadId"]
    tags = {}
    for n, data in parts.items():
        tags[n] = alice.upload_part(Bucket="photos", Key="obj.bin", UploadId=upload_id,
                                    PartNumber=n, Body=data)["ETag"]
    staged = user_files(service)
    cases = [
        ("part 1 twice", [1, 1]),
        ("2 then 1", [2, 1]),
        ("last part repeated", [1, 2, 2]),
        ("one part many times", [1] * 5000),
    ]
    for name, numbers in cases:
        document = completion_document(numbers, tags)
        resp = signed_request(service, "POST", "/photos/obj.bin", *ALICE,
                              query=f"uploadId={upload_id}", body=document)
        assert resp.status_code == 400, (name, resp.text)
        assert s3_error(resp)[:2] == ("InvalidPartOrder", INVALID_PART_ORDER), name
        # Nothing was assembled: no object, no row, the parts as they were.
        assert user_files(service) == staged, name
        assert service.sql("SELECT key FROM objects WHERE key = 'obj.bin'") == [], name

    reply = alice.complete_multipart_upload(
        Bucket="photos", Key="obj.bin", UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": n, "ETag": tags[n]} for n in (1, 2)]})
    assert reply["ETag"].endswith('-2"')
    assert alice.get_object(Bucket="photos", Key="obj.bin")["Body"].read() == \
        parts[1] + parts[2]
