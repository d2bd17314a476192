"""Multipart uploads through the S3 API against the real binary: the worked completion cases,
upload ids, part uploads in every body form, part copies, the keep-alive replies of a slow
completion, and large files moved by boto3, the AWS CLI and rclone, compared by SHA-256."""

import base64
import concurrent.futures
import hashlib
import hmac
import http.client
import os
import shutil
import socket
import subprocess
import time
import xml.etree.ElementTree as ET

import boto3.s3.transfer
import botocore.exceptions
import pytest
import requests
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ALICE = ("alice", "alice-secret-1")
BOB = ("bob", "bob-secret-22")
AWS = "/usr/bin/aws"
NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"
MIB = 1024 * 1024


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


def multipart_etag(parts):
    """The entity tag S3 gives an object assembled from `parts` (their contents, in order)."""
    digest = hashlib.md5(b"".join(hashlib.md5(p).digest() for p in parts)).hexdigest()
    return f"{digest}-{len(parts)}"


def part_body(number):
    return bytes([number % 251]) * (1000 + number) + f"part {number}".encode()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(MIB):
            h.update(chunk)
    return h.hexdigest()


def random_file(path, size):
    with open(path, "wb") as f:
        for _ in range(size // (8 * MIB)):
            f.write(os.urandom(8 * MIB))
        f.write(os.urandom(size % (8 * MIB)))
    return path


class _UnsignedPayloadAuth(S3SigV4Auth):
    def __init__(self, credentials):
        super().__init__(credentials, "s3", "us-east-1")

    def payload(self, request):
        return "UNSIGNED-PAYLOAD"


def signed_headers(service, method, target, headers=None, creds=ALICE,
                   payload_hash="UNSIGNED-PAYLOAD"):
    """Headers of a SigV4-signed request for `target` (path and query, already encoded)."""
    class Auth(S3SigV4Auth):
        def payload(self, request):
            return payload_hash

    request = AWSRequest(method=method, url=service.url + target, headers=dict(headers or {}))
    Auth(Credentials(*creds), "s3", "us-east-1").add_auth(request)
    return dict(request.headers.items())


def call(service, method, path, query="", body=b"", headers=None, creds=ALICE):
    """One signed request with `path` and `query` sent as given; the `requests` response."""
    target = path + (f"?{query}" if query else "")
    hdrs = signed_headers(service, method, target, headers, creds)
    return requests.request(method, service.url + target, headers=hdrs, data=body,
                            allow_redirects=False, timeout=120)


def error_code(resp):
    root = ET.fromstring(resp.content)
    assert root.tag == "Error", resp.text
    return root.findtext("Code")


def complete_document(entries):
    """A CompleteMultipartUpload body for (part number, entity tag) entries."""
    return ("<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{n}</PartNumber><ETag>{tag}</ETag></Part>" for n, tag in entries) +
        "</CompleteMultipartUpload>").encode()


RETIRED = ".varnoke-retired-"


def staging_entries(service, user="alice", timeout=10.0):
    """The names in the user's staging area once the uploads that completions retired (their
    directories are removed in the background) are gone."""
    tmp = service.user_root(user) / ".tmp"
    deadline = time.monotonic() + timeout
    while True:
        names = sorted(p.name for p in tmp.iterdir()) if tmp.exists() else []
        if not any(n.startswith(RETIRED) for n in names) or time.monotonic() > deadline:
            return names
        time.sleep(0.02)


def staging_dirs(service, user="alice"):
    tmp = service.user_root(user) / ".tmp"
    return [n for n in staging_entries(service, user) if (tmp / n).is_dir()]


def staging_files(service, upload_id, user="alice"):
    return sorted(p.name for p in (service.user_root(user) / ".tmp" / upload_id).iterdir())


def staged_part(service, upload_id, number, user="alice"):
    """The stored content of part `number`, read from where its record says it is: its place
    in the assembly file or its own part file."""
    staging = service.user_root(user) / ".tmp" / upload_id
    fields = (staging / f"part.{number}.md5").read_text().split()
    if len(fields) == 4 and fields[2] == "at":
        size, offset = int(fields[1]), int(fields[3])
        with open(staging / "assembly", "rb") as f:
            f.seek(offset)
            content = f.read(size)
    else:
        content = (staging / f"part.{number}").read_bytes()
    assert hashlib.md5(content).hexdigest() == fields[0]
    return content


def object_row(service, bucket, key):
    rows = service.sql("SELECT size, content_type, etag, owner FROM objects "
                       "WHERE bucket = ? AND key = ?", (bucket, key))
    return rows[0] if rows else None


def upload_parts(client, numbers, bucket="photos", key="obj.bin"):
    upload_id = client.create_multipart_upload(Bucket=bucket, Key=key)["UploadId"]
    for n in numbers:
        reply = client.upload_part(Bucket=bucket, Key=key, UploadId=upload_id, PartNumber=n,
                                   Body=part_body(n))
        assert reply["ETag"] == f'"{md5_hex(part_body(n))}"', n
    return upload_id


@pytest.fixture
def alice(service):
    service.add_user(*ALICE)
    service.add_user(*BOB)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.create_bucket(Bucket="backup")
    service.s3(*BOB).create_bucket(Bucket="bobs")
    return client


# --- the worked completion cases ---

def quoted(md5):
    return f'"{md5}"'


COMPLETIONS = [
    # (name, parts sent, part list, destination bucket, form of the listed tags, error code)
    ("parts 1,2,3", [1, 2, 3], [1, 2, 3], "photos", quoted, None),
    ("1,3 of 1,2,3", [1, 2, 3], [1, 3], "photos", quoted, None),
    ("3,1 out of order", [1, 2, 3], [3, 1], "photos", quoted, "InvalidPartOrder"),
    ("1,1 twice", [1], [1, 1], "photos", quoted, "InvalidPartOrder"),
    ("empty list", [1], [], "photos", quoted, "InvalidPartOrder"),
    ("never-sent part 4", [1, 2, 3], [1, 2, 4], "photos", quoted, "InvalidPart"),
    ("tag of other content", [1, 2], [1, 2], "photos", lambda m: quoted(md5_hex(b"x")),
     "InvalidPart"),
    ("tags unquoted, upper case", [1, 2], [1, 2], "photos", lambda m: m.upper(), None),
    ("into another bucket of the user", [1, 2], [1, 2], "backup", quoted, None),
    ("into a bucket of another user", [1], [1], "bobs", quoted, "AccessDenied"),
]


@pytest.mark.parametrize("name,sent,listed,bucket,tag_form,code", COMPLETIONS,
                         ids=[c[0] for c in COMPLETIONS])
def test_completion_cases(service, alice, name, sent, listed, bucket, tag_form, code):
    before = time.time_ns()
    previous_owner = service.s3(*BOB) if bucket == "bobs" else alice
    previous_owner.put_object(Bucket=bucket, Key="obj.bin", Body=b"previous")
    previous_row = object_row(service, bucket, "obj.bin")
    upload_id = upload_parts(alice, sent)
    # The id is the start time in nanoseconds, in lowercase hexadecimal.
    assert upload_id == f"{int(upload_id, 16):x}", name
    assert before <= int(upload_id, 16) <= time.time_ns() + 10**9, name
    stored = staging_files(service, upload_id)
    # Every part has its record; part 1 set the part size and lies in the assembly file, the
    # larger parts after it are files of their own.
    assert stored == sorted(["assembly", "partsize"] + [f"part.{n}" for n in sent if n > 1] +
                            [f"part.{n}.md5" for n in sent]), name

    entries = [(n, tag_form(md5_hex(part_body(n)))) for n in listed]
    resp = call(service, "POST", f"/{bucket}/obj.bin", f"uploadId={upload_id}",
                complete_document(entries))
    if code is None:
        assert resp.status_code == 200, (name, resp.text)
        content = [part_body(n) for n in listed]
        tag = multipart_etag(content)
        root = ET.fromstring(resp.content)
        assert root.tag == NS + "CompleteMultipartUploadResult", name
        assert [(e.tag[len(NS):], e.text or "") for e in root] == [
            ("Location", ""), ("Bucket", bucket), ("Key", "obj.bin"), ("ETag", f'"{tag}"')], name
        got = alice.get_object(Bucket=bucket, Key="obj.bin")
        assert got["Body"].read() == b"".join(content), name
        assert got["ETag"] == f'"{tag}"', name
        assert object_row(service, bucket, "obj.bin") == (
            sum(map(len, content)), "application/octet-stream", tag, "alice"), name
        assert upload_id not in staging_dirs(service), name
        return

    assert resp.status_code == (403 if code == "AccessDenied" else 400), (name, resp.text)
    assert error_code(resp) == code, name
    # Nothing changed: the previous object, its row and the whole upload are still there.
    reader = service.s3(*BOB) if bucket == "bobs" else alice
    assert reader.get_object(Bucket=bucket, Key="obj.bin")["Body"].read() == b"previous", name
    assert object_row(service, bucket, "obj.bin") == previous_row, name
    assert staging_files(service, upload_id) == stored, name
    # ... so the upload can still be completed.
    entries = [(n, quoted(md5_hex(part_body(n)))) for n in sent]
    resp = call(service, "POST", "/photos/obj.bin", f"uploadId={upload_id}",
                complete_document(entries))
    assert resp.status_code == 200, (name, resp.text)
    assert alice.get_object(Bucket="photos", Key="obj.bin")["Body"].read() == b"".join(
        part_body(n) for n in sent), name


def test_upload_id_rules_and_unsupported_listings(service, alice):
    upload_id = upload_parts(alice, [1])
    stored = staging_files(service, upload_id)
    assert "part.1.md5" in stored
    alice.put_object(Bucket="photos", Key="keep.txt", Body=b"keep")
    cases = [
        # (name, method, path, query, body, status, code)
        ("list uploads", "GET", "/photos", "uploads", b"", 501, "NotImplemented"),
        ("list uploads, max-uploads 1000", "GET", "/photos", "uploads&max-uploads=1000", b"",
         501, "NotImplemented"),
        ("list uploads, max-uploads 5000", "GET", "/photos", "uploads&max-uploads=5000", b"",
         400, "InvalidArgument"),
        ("list parts", "GET", "/photos/big.iso", "uploadId=abc", b"", 501, "NotImplemented"),
        ("list parts, limits at their ends", "GET", "/photos/big.iso",
         "uploadId=abc&max-parts=0&part-number-marker=10000", b"", 501, "NotImplemented"),
        ("list parts, max-parts 1001", "GET", "/photos/big.iso", "uploadId=abc&max-parts=1001",
         b"", 400, "InvalidArgument"),
        ("list parts, marker 10001", "GET", "/photos/big.iso",
         "uploadId=abc&part-number-marker=10001", b"", 400, "InvalidArgument"),
        ("part number 10001", "PUT", "/photos/obj.bin",
         f"uploadId={upload_id}&partNumber=10001", b"x", 400, "InvalidArgument"),
        ("part number -1", "PUT", "/photos/obj.bin", f"uploadId={upload_id}&partNumber=-1",
         b"x", 400, "InvalidArgument"),
        ("part number not a number", "PUT", "/photos/obj.bin",
         f"uploadId={upload_id}&partNumber=one", b"x", 400, "InvalidArgument"),
        ("part for an upload never started", "PUT", "/photos/obj.bin",
         "uploadId=abc&partNumber=1", b"x", 500, "InternalError"),
        ("complete an upload never started", "POST", "/photos/obj.bin", "uploadId=abc",
         complete_document([(1, '"x"')]), 400, "InvalidArgument"),
        ("complete with a malformed list", "POST", "/photos/obj.bin", f"uploadId={upload_id}",
         b"<CompleteMultipartUpload><Part>", 400, "MalformedXML"),
        ("abort an upload never started", "DELETE", "/photos/obj.bin", "uploadId=abc", b"",
         204, None),
    ]
    # RETIRED + id is the name a completed upload's directory takes while it is being removed;
    # the others are not of the hexadecimal form the service issues.
    for bad_id in ["..", "..%2Fphotos", ".", RETIRED + upload_id, "important", "etc",
                   upload_id.upper(), "0" + upload_id]:
        cases += [
            (f"part, id {bad_id}", "PUT", "/photos/obj.bin", f"uploadId={bad_id}&partNumber=1",
             b"x", 400, "InvalidArgument"),
            (f"complete, id {bad_id}", "POST", "/photos/obj.bin", f"uploadId={bad_id}",
             complete_document([(1, '"x"')]), 400, "InvalidArgument"),
            (f"abort, id {bad_id}", "DELETE", "/photos/obj.bin", f"uploadId={bad_id}", b"",
             400, "InvalidArgument"),
        ]
    for name, method, path, query, body, status, code in cases:
        resp = call(service, method, path, query, body)
        assert resp.status_code == status, (name, resp.text)
        if code:
            assert error_code(resp) == code, name
    # Nothing was removed by the refused ids.
    assert alice.get_object(Bucket="photos", Key="keep.txt")["Body"].read() == b"keep"
    assert staging_files(service, upload_id) == stored


def test_part_without_number_and_second_completion(service, alice):
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="zero.bin")["UploadId"]
    resp = call(service, "PUT", "/photos/zero.bin", f"uploadId={upload_id}", b"part zero")
    assert resp.status_code == 200, resp.text
    assert resp.headers["ETag"] == f'"{md5_hex(b"part zero")}"'
    assert staging_files(service, upload_id) == ["part.0", "part.0.md5"]
    document = complete_document([(0, resp.headers["ETag"])])
    assert call(service, "POST", "/photos/zero.bin", f"uploadId={upload_id}",
                document).status_code == 200
    assert alice.get_object(Bucket="photos", Key="zero.bin")["Body"].read() == b"part zero"

    again = call(service, "POST", "/photos/zero.bin", f"uploadId={upload_id}", document)
    assert again.status_code == 400 and error_code(again) == "InvalidArgument"
    assert alice.get_object(Bucket="photos", Key="zero.bin")["Body"].read() == b"part zero"
    # An abort after the completion finds nothing to remove.
    assert call(service, "DELETE", "/photos/zero.bin", f"uploadId={upload_id}").status_code == 204


def test_retired_upload_left_by_a_stop_is_removed_at_start(service, alice):
    upload_id = upload_parts(alice, [1, 2])
    tmp = service.user_root("alice") / ".tmp"
    service.stop()
    # What a stop between a completion's rename and its background removal leaves behind.
    (tmp / upload_id).rename(tmp / (RETIRED + upload_id))
    service.start()
    assert staging_entries(service, timeout=0) == []


def test_abort_removes_the_upload(service, alice):
    upload_id = upload_parts(alice, [1, 2])
    alice.abort_multipart_upload(Bucket="photos", Key="obj.bin", UploadId=upload_id)
    assert upload_id not in staging_dirs(service)
    with pytest.raises(botocore.exceptions.ClientError) as info:
        alice.complete_multipart_upload(
            Bucket="photos", Key="obj.bin", UploadId=upload_id,
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": md5_hex(part_body(1))}]})
    assert info.value.response["Error"]["Code"] == "InvalidArgument"
    assert object_row(service, "photos", "obj.bin") is None


# --- parts in place and the copying fallback ---

def send_parts(client, key, upload_id, numbered, workers=4):
    """Sends (part number, body) pairs in the given order over `workers` connections; the
    entity tags by part number."""
    def send(item):
        number, body = item
        reply = client.upload_part(Bucket="photos", Key=key, UploadId=upload_id,
                                   PartNumber=number, Body=body)
        assert reply["ETag"] == quoted(md5_hex(body)), number
        return number, reply["ETag"]

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return dict(pool.map(send, numbered))


def complete(client, key, upload_id, numbers, tags):
    return client.complete_multipart_upload(
        Bucket="photos", Key=key, UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": n, "ETag": tags[n]} for n in numbers]})


def assembly_inode(service, upload_id):
    return os.stat(service.user_root("alice") / ".tmp" / upload_id / "assembly").st_ino


def assert_object(service, client, key, parts):
    """The object is exactly `parts` joined, with the tag S3 gives that list, and the upload's
    staging directory is gone."""
    expected = b"".join(parts)
    got = client.get_object(Bucket="photos", Key=key)
    body = got["Body"].read()
    assert len(body) == len(expected)
    assert hashlib.sha256(body).digest() == hashlib.sha256(expected).digest()
    assert got["ETag"] == quoted(multipart_etag(parts))
    assert object_row(service, "photos", key) == (
        len(expected), "application/octet-stream", multipart_etag(parts), "alice")


IN_PLACE = [
    # (name, part size, number of parts, size of the last part, order of sending)
    ("5 MiB parts, random order", 5 * MIB, 7, 1234567, "random"),
    ("8 MiB parts, last part first", 8 * MIB, 5, 3 * MIB + 17, "last first"),
    ("8 MiB parts, a part 1 alone", 8 * MIB, 1, 8 * MIB, "random"),
    ("5 MiB parts, last part as large", 5 * MIB, 4, 5 * MIB, "reversed"),
]


@pytest.mark.parametrize("name,size,count,last,order", IN_PLACE, ids=[c[0] for c in IN_PLACE])
def test_parts_in_place_complete_by_rename(service, alice, name, size, count, last, order):
    import random
    parts = [os.urandom(size) for _ in range(count - 1)] + [os.urandom(last)]
    numbered = list(enumerate(parts, start=1))
    if order == "random":
        random.shuffle(numbered)
    elif order == "reversed":
        numbered.reverse()
    else:
        numbered = numbered[-1:] + numbered[:-1]
        random.shuffle(numbered[1:])
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    # The first part goes alone, the others four at a time, as clients send them.
    tags = send_parts(alice, "big.bin", upload_id, numbered[:1], workers=1)
    tags.update(send_parts(alice, "big.bin", upload_id, numbered[1:]))
    for number, body in enumerate(parts, start=1):
        assert staged_part(service, upload_id, number) == body, (name, number)
    # Every part lies in its place but the first, which came before the part size was known
    # (unless it was part 1, which sets it), and a shorter last part that came in before a
    # part of full size had set it.
    part_files = {n for n in staging_files(service, upload_id)
                  if n.startswith("part.") and not n.endswith(".md5")}
    first = numbered[0][0]
    allowed = set() if first == 1 else {f"part.{first}"}
    if last < size:
        allowed.add(f"part.{count}")
    assert part_files <= allowed, (name, part_files)
    if order == "last first":
        assert part_files == {f"part.{count}"}, name
    inode = assembly_inode(service, upload_id)

    reply = complete(alice, "big.bin", upload_id, range(1, count + 1), tags)
    assert reply["ETag"] == quoted(multipart_etag(parts)), name
    # The assembly file itself became the object.
    assert os.stat(service.user_root("alice") / "photos" / "big.bin").st_ino == inode, name
    assert_object(service, alice, "big.bin", parts)
    assert upload_id not in staging_dirs(service), name


def test_fallback_layouts_give_the_same_bytes(service, alice):
    """Parts of mixed sizes, a part sent again with another size or the same size, and a
    completion listing a subset: the bytes and tags are those of the listed parts."""
    def run(name, sends, listed, in_place):
        upload_id = alice.create_multipart_upload(Bucket="photos", Key="mixed.bin")["UploadId"]
        tags, bodies = {}, {}
        for number, body in sends:
            tags.update(send_parts(alice, "mixed.bin", upload_id, [(number, body)], workers=1))
            bodies[number] = body
        inode = assembly_inode(service, upload_id)
        complete(alice, "mixed.bin", upload_id, listed, tags)
        assert_object(service, alice, "mixed.bin", [bodies[n] for n in listed])
        renamed = os.stat(service.user_root("alice") / "photos" / "mixed.bin").st_ino == inode
        assert renamed == in_place, name
        assert upload_id not in staging_dirs(service), name

    a, b, c, d = (os.urandom(5 * MIB) for _ in range(4))
    short = os.urandom(MIB + 5)
    run("mixed sizes", [(1, a), (2, os.urandom(6 * MIB)), (3, b), (4, short)], [1, 2, 3, 4],
        False)
    run("part 2 sent again, shorter", [(1, a), (2, b), (3, c), (2, short), (4, d)],
        [1, 2, 3, 4], False)
    run("part 2 sent again, longer", [(1, a), (2, b), (3, c), (2, a + short), (4, d)],
        [1, 2, 3, 4], False)
    run("subset 1, 3", [(1, a), (2, b), (3, c), (4, short)], [1, 3], False)
    run("prefix 1, 2", [(1, a), (2, b), (3, c), (4, short)], [1, 2], False)
    run("starting at 2", [(2, b), (3, c), (4, short)], [2, 3, 4], False)
    # A part sent again with the part size goes to a file of its own, keeping its place whole,
    # and the completion moves it into the place: still no copy of the rest.
    run("part 2 sent again, same size", [(1, a), (2, b), (3, c), (2, d), (4, short)],
        [1, 2, 3, 4], True)
    run("last part sent again, shorter", [(1, a), (2, b), (3, short), (3, short[:100])],
        [1, 2, 3], False)


def test_part_copies_of_the_part_size_land_in_place(service, alice):
    source = os.urandom(12 * MIB + 5)
    alice.put_object(Bucket="backup", Key="src.bin", Body=source)
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="copy.bin")["UploadId"]
    ranges = [(0, 5 * MIB - 1), (5 * MIB, 10 * MIB - 1), (10 * MIB, len(source) - 1)]
    tags = {}
    for number, (first, last) in reversed(list(enumerate(ranges, start=1))):
        reply = alice.upload_part_copy(
            Bucket="photos", Key="copy.bin", UploadId=upload_id, PartNumber=number,
            CopySource={"Bucket": "backup", "Key": "src.bin"},
            CopySourceRange=f"bytes={first}-{last}")
        tags[number] = reply["CopyPartResult"]["ETag"]
    inode = assembly_inode(service, upload_id)
    complete(alice, "copy.bin", upload_id, [1, 2, 3], tags)
    assert os.stat(service.user_root("alice") / "photos" / "copy.bin").st_ino == inode
    assert_object(service, alice, "copy.bin", [source[a:b + 1] for a, b in ranges])


def test_part_sent_again_concurrently_stays_whole(service, alice):
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="race.bin")["UploadId"]
    first = os.urandom(5 * MIB)
    tags = send_parts(alice, "race.bin", upload_id, [(1, first)])
    # Eight uploads of part 2 at once, all of the part size but one: whichever finishes last
    # is the part, whole, with its own tag.
    bodies = [os.urandom(5 * MIB) for _ in range(7)] + [os.urandom(2 * MIB)]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        replies = list(pool.map(lambda body: alice.upload_part(
            Bucket="photos", Key="race.bin", UploadId=upload_id, PartNumber=2, Body=body),
            bodies))
    assert [r["ETag"] for r in replies] == [quoted(md5_hex(b)) for b in bodies]
    stored = staged_part(service, upload_id, 2)
    assert stored in bodies
    # The tags of the bodies that lost are refused; the winner's completes.
    winner = quoted(md5_hex(stored))
    loser = next(quoted(md5_hex(b)) for b in bodies if b != stored)
    resp = call(service, "POST", "/photos/race.bin", f"uploadId={upload_id}",
                complete_document([(1, tags[1]), (2, loser)]))
    assert resp.status_code == 400 and error_code(resp) == "InvalidPart"
    complete(alice, "race.bin", upload_id, [1, 2], {1: tags[1], 2: winner})
    assert_object(service, alice, "race.bin", [first, stored])


def test_abort_and_late_parts_leave_nothing(service, alice):
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="gone.bin")["UploadId"]
    tags = send_parts(alice, "gone.bin", upload_id, [(1, os.urandom(5 * MIB)),
                                                     (2, os.urandom(5 * MIB))])
    assert "assembly" in staging_files(service, upload_id)
    alice.abort_multipart_upload(Bucket="photos", Key="gone.bin", UploadId=upload_id)
    assert upload_id not in staging_dirs(service)
    assert staging_entries(service) == []
    resp = call(service, "PUT", "/photos/gone.bin", f"uploadId={upload_id}&partNumber=3",
                b"late")
    assert resp.status_code == 500
    assert object_row(service, "photos", "gone.bin") is None

    # A part sent after the completion cannot reach the object the assembly file became.
    parts = [os.urandom(5 * MIB), os.urandom(100)]
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="done.bin")["UploadId"]
    tags = send_parts(alice, "done.bin", upload_id, list(enumerate(parts, start=1)))
    complete(alice, "done.bin", upload_id, [1, 2], tags)
    resp = call(service, "PUT", "/photos/done.bin", f"uploadId={upload_id}&partNumber=2",
                b"x" * 100)
    assert resp.status_code == 500
    assert_object(service, alice, "done.bin", parts)
    assert staging_entries(service) == []


# --- part bodies ---

def raw_exchange(service, method, target, headers, body_parts, close_early=False):
    """Sends the head and then each of `body_parts` as is; returns (status, body), or None
    when `close_early` drops the connection after the body parts."""
    conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
    conn.putrequest(method, target, skip_accept_encoding=True)
    for name, value in headers.items():
        conn.putheader(name, value)
    conn.endheaders()
    for piece in body_parts:
        conn.send(piece)
    if close_early:
        conn.close()
        return None
    resp = conn.getresponse()
    body = resp.read()
    conn.close()
    return resp.status, body


def chunked(data, size=4096):
    pieces = [f"{len(data[i:i + size]):x}\r\n".encode() + data[i:i + size] + b"\r\n"
              for i in range(0, len(data), size)]
    return pieces + [b"0\r\n\r\n"]


def streaming_body(headers, chunks, creds=ALICE, tamper_index=None):
    """The STREAMING-AWS4-HMAC-SHA256-PAYLOAD body of `chunks` for a request signed with
    `headers`; the chunk at `tamper_index` gets a wrong signature."""
    def mac(key, text):
        return hmac.new(key, text.encode() if isinstance(text, str) else text,
                        hashlib.sha256).digest()

    amz_date = headers["X-Amz-Date"]
    scope = f"{amz_date[:8]}/us-east-1/s3/aws4_request"
    key = mac(mac(mac(mac(("AWS4" + creds[1]).encode(), amz_date[:8]), "us-east-1"), "s3"),
              "aws4_request")
    previous = headers["Authorization"].split("Signature=")[1]
    body = b""
    for i, chunk in enumerate(list(chunks) + [b""]):
        to_sign = "\n".join(["AWS4-HMAC-SHA256-PAYLOAD", amz_date, scope, previous,
                             hashlib.sha256(b"").hexdigest(), hashlib.sha256(chunk).hexdigest()])
        previous = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
        signature = "0" * 64 if i == tamper_index else previous
        body += f"{len(chunk):x};chunk-signature={signature}\r\n".encode() + chunk + b"\r\n"
    return body


def streaming_headers(service, target, chunks, extra=None):
    sizes = [len(c) for c in chunks] + [0]
    encoded = sum(len(f"{s:x};chunk-signature=") + 64 + 2 + s + 2 for s in sizes)
    return signed_headers(service, "PUT", target, {
        "Content-Encoding": "aws-chunked",
        "x-amz-decoded-content-length": str(sum(len(c) for c in chunks)),
        "Content-Length": str(encoded),
        **(extra or {}),
    }, payload_hash="STREAMING-AWS4-HMAC-SHA256-PAYLOAD")


def test_content_md5_of_signed_streaming_bodies(service, alice):
    """Content-MD5 is the digest of the object's bytes: for a signed streaming body, of the
    decoded payload, not of the chunk-encoded body as sent (restic, minio-go over http)."""
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="md5-parts.bin")["UploadId"]
    chunks = [os.urandom(65536), os.urandom(70000), b"tail"]
    payload = b"".join(chunks)

    def b64md5(data):
        return base64.b64encode(hashlib.md5(data).digest()).decode()

    targets = [("object write", "/photos/md5.bin", lambda: alice.get_object(
                    Bucket="photos", Key="md5.bin")["Body"].read()),
               ("part upload", f"/photos/md5-parts.bin?partNumber=1&uploadId={upload_id}",
                lambda: staged_part(service, upload_id, 1))]
    for target_name, target, stored in targets:
        headers = streaming_headers(service, target, chunks, {"Content-MD5": b64md5(payload)})
        encoded = streaming_body(headers, chunks)
        status, body = raw_exchange(service, "PUT", target, headers, [encoded])
        assert status == 200, (target_name, body)
        assert stored() == payload, target_name
        # A digest of anything else, the encoded body included, is refused and stores nothing.
        for wrong_name, wrong in [("encoded body", encoded), ("other bytes", b"other")]:
            headers = streaming_headers(service, target, chunks, {"Content-MD5": b64md5(wrong)})
            status, body = raw_exchange(service, "PUT", target, headers,
                                        [streaming_body(headers, chunks)])
            assert status == 400 and b"<Code>BadDigest</Code>" in body, (target_name, wrong_name)
            assert stored() == payload, (target_name, wrong_name)


def test_part_body_forms_and_failed_parts(service, alice):
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="forms.bin")["UploadId"]
    big = os.urandom(9 * MIB + 5)  # not pre-read: written straight into the part file
    stream_chunks = [b"s" * 65536, b"t" * 65536, b"u" * 77]
    plain = b"plain chunked part" * 1000

    def target(n):
        return f"/photos/forms.bin?partNumber={n}&uploadId={upload_id}"

    cases = [
        # (name, part number, content, headers, body pieces)
        ("chunked transfer encoding, no Content-Length", 1, plain,
         dict(signed_headers(service, "PUT", target(1)), **{"Transfer-Encoding": "chunked"}),
         chunked(plain)),
        ("large body", 2, big,
         dict(signed_headers(service, "PUT", target(2)), **{"Content-Length": str(len(big))}),
         [big]),
    ]
    headers = streaming_headers(service, target(3), stream_chunks)
    cases.append(("signed streaming chunks", 3, b"".join(stream_chunks), headers,
                  [streaming_body(headers, stream_chunks)]))
    for name, number, content, hdrs, pieces in cases:
        status, body = raw_exchange(service, "PUT", target(number), hdrs, pieces)
        assert status == 200, (name, body)
        stored = service.user_root("alice") / ".tmp" / upload_id / f"part.{number}"
        assert stored.read_bytes() == content, name

    # Failed uploads of part 1 leave the previous part 1 whole.
    headers = streaming_headers(service, target(1), stream_chunks)
    status, body = raw_exchange(service, "PUT", target(1), headers,
                                [streaming_body(headers, stream_chunks, tamper_index=1)])
    assert status == 403 and b"<Code>SignatureDoesNotMatch</Code>" in body
    broken_off = dict(signed_headers(service, "PUT", target(1)), **{"Transfer-Encoding": "chunked"})
    raw_exchange(service, "PUT", target(1), broken_off, chunked(b"y" * 50000)[:5],
                 close_early=True)
    time.sleep(0.5)
    assert (service.user_root("alice") / ".tmp" / upload_id / "part.1").read_bytes() == plain

    contents = [plain, big, b"".join(stream_chunks)]
    done = alice.complete_multipart_upload(
        Bucket="photos", Key="forms.bin", UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": n + 1, "ETag": md5_hex(c)}
                                   for n, c in enumerate(contents)]})
    assert done["ETag"] == f'"{multipart_etag(contents)}"'
    assert alice.get_object(Bucket="photos", Key="forms.bin")["Body"].read() == b"".join(contents)
    # No temporary file of the failed parts or of the assembly is left behind.
    assert staging_entries(service) == []


# --- large parts written straight into their place ---

class PartSender:
    """One part upload on its own connection, its body sent piece by piece: the signed head
    declares `length` bytes (and carries `extra` headers), then `send` passes bytes on."""

    def __init__(self, service, target, length, extra=None, payload_hash="UNSIGNED-PAYLOAD"):
        headers = signed_headers(service, "PUT", target,
                                 {"Content-Length": str(length), **(extra or {})},
                                 payload_hash=payload_hash)
        self.conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=60)
        self.conn.putrequest("PUT", target, skip_accept_encoding=True)
        for name, value in headers.items():
            self.conn.putheader(name, value)
        self.conn.endheaders()

    def send(self, data):
        self.conn.send(data)

    def reply(self):
        """(status, ETag header, error code or None)."""
        resp = self.conn.getresponse()
        body = resp.read()
        self.conn.close()
        code = ET.fromstring(body).findtext("Code") if body else None
        return resp.status, resp.getheader("ETag"), code

    def drop(self):
        self.conn.close()


def wait_for_bytes(path, offset, data, timeout=10.0):
    """Whether `data` shows up at `offset` of the file `path` within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                if f.read(len(data)) == data:
                    return True
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)


def staging_area_files(service, user="alice"):
    """The files (not upload directories) in the user's staging area: spooled bodies and part
    files on their way in."""
    return sorted(p.name for p in (service.user_root(user) / ".tmp").iterdir() if not p.is_dir())


def b64md5(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def test_large_parts_are_written_into_their_place_as_they_arrive(service, alice):
    """A part above the in-memory limit is not spooled and copied: while it arrives its bytes
    are already in its place in the assembly file and no other file holds them; the record
    comes after the last byte, other parts go on meanwhile, and the completion renames the
    assembly file."""
    size = 9 * MIB + 4096
    parts = [os.urandom(size), os.urandom(size), os.urandom(size), os.urandom(3 * MIB + 1)]
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="inplace.bin")["UploadId"]
    staging = service.user_root("alice") / ".tmp" / upload_id
    tags = {}
    for number in (1, 4, 2):  # part 1 sets the part size; the short last part fits its place
        body = parts[number - 1]
        half = len(body) // 2
        target = f"/photos/inplace.bin?partNumber={number}&uploadId={upload_id}"
        sender = PartSender(service, target, len(body), {"Content-MD5": b64md5(body)})
        sender.send(body[:half])
        assert wait_for_bytes(staging / "assembly", (number - 1) * size, body[:half]), number
        assert staging_area_files(service) == [], number
        assert not (staging / f"part.{number}.md5").exists(), number
        if number == 2:
            # A part whose client pauses holds its own place only: another part goes through.
            tags.update(send_parts(alice, "inplace.bin", upload_id, [(3, parts[2])]))
        sender.send(body[half:])
        status, etag, code = sender.reply()
        assert (status, etag, code) == (200, quoted(md5_hex(body)), None), number
        assert (staging / f"part.{number}.md5").read_text().split()[2:] == [
            "at", str((number - 1) * size)], number
        tags[number] = etag
    assert [n for n in staging_files(service, upload_id) if not n.endswith(".md5")] == [
        "assembly", "partsize"]
    inode = assembly_inode(service, upload_id)
    reply = complete(alice, "inplace.bin", upload_id, [1, 2, 3, 4], tags)
    assert reply["ETag"] == quoted(multipart_etag(parts))
    assert os.stat(service.user_root("alice") / "photos" / "inplace.bin").st_ino == inode
    assert_object(service, alice, "inplace.bin", parts)
    assert staging_entries(service) == []


def fail_part(service, target, body, how, on_the_way):
    """Sends `body` as a part that fails `how`; `on_the_way(sent)` runs once the bytes `sent`
    are on their way. The error code of the reply (None when the connection was dropped)."""
    half = len(body) // 2
    if how == "cut short":
        sender = PartSender(service, target, len(body))
        sender.send(body[:half])
        on_the_way(body[:half])
        sender.drop()
        return None
    if how == "stops moving":
        sender = PartSender(service, target, len(body))
        sender.send(body[:half])
        on_the_way(body[:half])
    elif how == "wrong Content-MD5":
        sender = PartSender(service, target, len(body), {"Content-MD5": b64md5(b"other")})
        sender.send(body)
        on_the_way(body)
    else:  # a SigV4 body other than the one signed
        sender = PartSender(service, target, len(body),
                            payload_hash=hashlib.sha256(b"other").hexdigest())
        sender.send(body)
        on_the_way(body)
    status, _, code = sender.reply()
    assert status == 400, (how, code)
    return code


FAILED_PARTS = [
    # (how the body fails, error code)
    ("cut short", None),
    ("stops moving", "RequestTimeout"),
    ("wrong Content-MD5", "BadDigest"),
    ("SHA-256 of other bytes", "XAmzContentSHA256Mismatch"),
]


@pytest.mark.service_env(VARNOKE_BODY_READ_SECONDS="2")
@pytest.mark.parametrize("how,code", FAILED_PARTS, ids=[c[0] for c in FAILED_PARTS])
def test_large_part_that_fails_in_its_place_is_not_recorded(service, alice, how, code):
    """A large part that fails after its bytes went into its place leaves no record naming
    them, and the same part sent again succeeds. Sent again once its place is recorded, it
    goes to a part file, and failing there leaves the recorded part whole."""
    size = 9 * MIB + 4096
    first, second, resent, last = (os.urandom(size) for _ in range(4))
    key = "failing.bin"
    upload_id = alice.create_multipart_upload(Bucket="photos", Key=key)["UploadId"]
    staging = service.user_root("alice") / ".tmp" / upload_id
    target = f"/photos/{key}?partNumber=2&uploadId={upload_id}"
    tags = send_parts(alice, key, upload_id, [(1, first)])

    def in_place(sent):
        assert wait_for_bytes(staging / "assembly", size, sent), how

    assert fail_part(service, target, os.urandom(size), how, in_place) == code
    assert not (staging / "part.2.md5").exists(), how
    tags.update(send_parts(alice, key, upload_id, [(2, second)]))
    assert staged_part(service, upload_id, 2) == second, how

    def place_untouched(sent):
        time.sleep(0.2)
        assert staged_part(service, upload_id, 2) == second, how

    assert fail_part(service, target, resent, how, place_untouched) == code
    # Once the failed request is over, the recorded part is still whole and alone.
    tags.update(send_parts(alice, key, upload_id, [(3, last[:MIB])]))
    assert staged_part(service, upload_id, 2) == second, how
    assert "part.2" not in staging_files(service, upload_id), how

    inode = assembly_inode(service, upload_id)
    complete(alice, key, upload_id, [1, 2, 3], tags)
    assert os.stat(service.user_root("alice") / "photos" / key).st_ino == inode, how
    assert_object(service, alice, key, [first, second, last[:MIB]])
    assert staging_entries(service) == [], how


def test_completion_needs_content_length(service, alice):
    upload_id = upload_parts(alice, [1])
    target = f"/photos/obj.bin?uploadId={upload_id}"
    hdrs = dict(signed_headers(service, "POST", target), **{"Transfer-Encoding": "chunked"})
    status, body = raw_exchange(service, "POST", target, hdrs,
                                chunked(complete_document([(1, md5_hex(part_body(1)))])))
    assert status == 411 and b"<Code>MissingContentLength</Code>" in body
    assert object_row(service, "photos", "obj.bin") is None


# --- part copies ---

def test_part_copy(service, alice):
    source = os.urandom(3 * MIB + 123)
    alice.put_object(Bucket="backup", Key="src/data.bin", Body=source)
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="copied.bin")["UploadId"]
    cases = [
        # (name, part number, extra arguments, content or error code)
        ("whole object", 1, {}, source),
        ("first range", 2, {"CopySourceRange": "bytes=0-1048575"}, source[:MIB]),
        ("last byte", 3, {"CopySourceRange": f"bytes={len(source) - 1}-{len(source) - 1}"},
         source[-1:]),
        ("range past the end", 4, {"CopySourceRange": f"bytes=0-{len(source)}"},
         "InvalidArgument"),
        ("malformed range", 4, {"CopySourceRange": "bytes=5-"}, "InvalidArgument"),
        ("reversed range", 4, {"CopySourceRange": "bytes=9-5"}, "InvalidArgument"),
        ("if-match another tag", 4, {"CopySourceIfMatch": md5_hex(b"other")},
         "PreconditionFailed"),
        ("if-none-match the tag", 4, {"CopySourceIfNoneMatch": md5_hex(source)},
         "PreconditionFailed"),
        ("if-match the tag", 4, {"CopySourceIfMatch": md5_hex(source)}, source),
    ]
    for name, number, extra, expected in cases:
        call_copy = lambda: alice.upload_part_copy(  # noqa: E731
            Bucket="photos", Key="copied.bin", UploadId=upload_id, PartNumber=number,
            CopySource={"Bucket": "backup", "Key": "src/data.bin"}, **extra)
        if isinstance(expected, str):
            with pytest.raises(botocore.exceptions.ClientError) as info:
                call_copy()
            assert info.value.response["Error"]["Code"] == expected, name
            continue
        started = time.time()
        result = call_copy()["CopyPartResult"]
        assert result["ETag"] == f'"{md5_hex(expected)}"', name
        assert abs(result["LastModified"].timestamp() - started) < 5, name
        assert staged_part(service, upload_id, number) == expected, name
    # Another user's object is not a source.
    with pytest.raises(botocore.exceptions.ClientError) as info:
        service.s3(*BOB).upload_part_copy(
            Bucket="bobs", Key="x", UploadId=upload_id, PartNumber=1,
            CopySource={"Bucket": "backup", "Key": "src/data.bin"})
    assert info.value.response["Error"]["Code"] == "NoSuchKey"

    parts = [source, source[:MIB], source[-1:], source]
    done = alice.complete_multipart_upload(
        Bucket="photos", Key="copied.bin", UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": n + 1, "ETag": md5_hex(p)}
                                   for n, p in enumerate(parts)]})
    assert done["ETag"] == f'"{multipart_etag(parts)}"'
    assert alice.get_object(Bucket="photos", Key="copied.bin")["Body"].read() == b"".join(parts)


# --- a slow completion ---

@pytest.fixture
def slow_service(stopped_service):
    # Each completion waits 22 s before it starts: two keep-alive rounds of 10 s end first.
    stopped_service.start(VARNOKE_TEST_ASSEMBLY_DELAY_MS="22000")
    stopped_service.add_user(*ALICE)
    stopped_service.s3(*ALICE).create_bucket(Bucket="photos")
    return stopped_service


def timed_completion(service, key, upload_id, entries):
    """Sends a completion on a raw socket; returns the received bytes as (seconds since the
    request went out, bytes) pieces."""
    body = complete_document(entries)
    target = f"/photos/{key}?uploadId={upload_id}"
    headers = signed_headers(service, "POST", target, {"Content-Length": str(len(body))})
    headers.setdefault("Host", f"127.0.0.1:{service.port}")
    head = f"POST {target} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    pieces = []
    with socket.create_connection(("127.0.0.1", service.port), timeout=60) as sock:
        started = time.monotonic()
        sock.sendall(head.encode() + b"Connection: close\r\n\r\n" + body)
        while data := sock.recv(65536):
            pieces.append((time.monotonic() - started, data))
    return pieces


def decode_chunked(data):
    out = b""
    while True:
        size_line, _, data = data.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:
            return out
        out += data[:size]
        data = data[size + 2:]


def test_slow_completion_keeps_the_client_waiting(slow_service):
    client = slow_service.s3(*ALICE)
    upload_id = upload_parts(client, [1, 2], key="slow.bin")
    entries = [(n, quoted(md5_hex(part_body(n)))) for n in (1, 2)]
    failing_id = upload_parts(client, [1], key="fail.bin")
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        ok = pool.submit(timed_completion, slow_service, "slow.bin", upload_id, entries)
        failed = pool.submit(timed_completion, slow_service, "fail.bin", failing_id,
                             [(1, quoted(md5_hex(part_body(1)))), (7, '"x"')])
        cases = [("success", ok.result(), multipart_etag([part_body(1), part_body(2)])),
                 ("failure", failed.result(), None)]

    for name, pieces, tag in cases:
        raw = b"".join(data for _, data in pieces)
        head, _, body = raw.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200 "), (name, head)
        lowered = head.lower()
        assert b"content-type: application/xml" in lowered, name
        assert b"x-amz-request-id: " in lowered and b"transfer-encoding: chunked" in lowered
        # The status came after the first round, long before the result.
        assert 8 <= pieces[0][0] <= 18, (name, pieces[0][0])
        assert pieces[-1][0] >= 20, (name, pieces[-1][0])
        text = decode_chunked(body).decode()
        declaration = '<?xml version="1.0" encoding="UTF-8"?>\n'
        assert text.startswith(declaration + " <"), (name, text)
        assert text.count("<?xml") == 1, (name, text)
        document = ET.fromstring(text[len(declaration):].strip())
        if tag:
            assert document.findtext(NS + "ETag") == f'"{tag}"', name
        else:
            assert document.tag == "Error" and document.findtext("Code") == "InvalidPart", name
    assert client.get_object(Bucket="photos", Key="slow.bin")["Body"].read() == \
        part_body(1) + part_body(2)


# --- large files through real clients, compared by SHA-256 ---

@pytest.fixture
def client_env(tmp_path, service):
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
    env.update(HOME=str(home), AWS_ACCESS_KEY_ID=ALICE[0], AWS_SECRET_ACCESS_KEY=ALICE[1],
               AWS_DEFAULT_REGION="us-east-1", AWS_EC2_METADATA_DISABLED="true",
               AWS_CONFIG_FILE=str(home / "aws-config"),
               AWS_SHARED_CREDENTIALS_FILE=str(home / "aws-credentials"), AWS_PAGER="",
               RCLONE_CONFIG=str(home / "rclone.conf"), RCLONE_CONFIG_R_TYPE="s3",
               RCLONE_CONFIG_R_PROVIDER="Other", RCLONE_CONFIG_R_ENDPOINT=service.url,
               RCLONE_CONFIG_R_ACCESS_KEY_ID=ALICE[0],
               RCLONE_CONFIG_R_SECRET_ACCESS_KEY=ALICE[1],
               RCLONE_CONFIG_R_FORCE_PATH_STYLE="true", RCLONE_CONFIG_R_REGION="us-east-1")
    (home / "rclone.conf").write_text("")
    return env


def run(cmd, env):
    result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, f"{cmd}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


@pytest.mark.heavy
def test_boto3_upload_fileobj_64_mib(service, alice, tmp_path):
    path = random_file(tmp_path / "up.bin", 64 * MIB)
    config = boto3.s3.transfer.TransferConfig(multipart_threshold=8 * MIB,
                                              multipart_chunksize=8 * MIB, max_concurrency=4)
    with open(path, "rb") as f:
        alice.upload_fileobj(f, "photos", "big/up.bin", Config=config)
    head = alice.head_object(Bucket="photos", Key="big/up.bin")
    assert head["ContentLength"] == 64 * MIB
    with open(path, "rb") as f:
        parts = [f.read(8 * MIB) for _ in range(8)]
    assert head["ETag"] == f'"{multipart_etag(parts)}"'
    down = tmp_path / "down.bin"
    alice.download_file("photos", "big/up.bin", str(down), Config=config)
    assert sha256_file(down) == sha256_file(path)
    assert staging_dirs(service) == []


@pytest.mark.heavy
@pytest.mark.skipif(not os.path.exists(AWS), reason="AWS CLI not installed")
def test_aws_cli_200_mib_up_down_and_copy(service, alice, client_env, tmp_path):
    run([AWS, "configure", "set", "default.s3.multipart_chunksize", "8MB"], client_env)
    aws = [AWS, "--endpoint-url", service.url, "s3"]
    path = random_file(tmp_path / "up.bin", 200 * MIB)
    expected = sha256_file(path)
    run(aws + ["cp", str(path), "s3://photos/x"], client_env)
    assert object_row(service, "photos", "x")[0] == 200 * MIB
    assert object_row(service, "photos", "x")[2].endswith("-25")
    down = tmp_path / "down.bin"
    run(aws + ["cp", "s3://photos/x", str(down)], client_env)
    assert sha256_file(down) == expected
    down.unlink()

    # A copy of a large object goes through part copies, here of 16 MB (so 13 of them). The
    # CLI's default also copies the object's tags, which this service does not keep
    # (GetObjectTagging is not implemented).
    run([AWS, "configure", "set", "default.s3.multipart_chunksize", "16MB"], client_env)
    run(aws + ["cp", "--copy-props", "metadata-directive", "s3://photos/x", "s3://photos/y"],
        client_env)
    assert object_row(service, "photos", "y")[2].endswith("-13")
    assert sha256_file(service.user_root("alice") / "photos" / "y") == expected
    assert staging_dirs(service) == []


@pytest.mark.heavy
@pytest.mark.skipif(not shutil.which("rclone"), reason="rclone not installed")
def test_rclone_copy_and_check_64_mib(service, alice, client_env, tmp_path):
    up = tmp_path / "up"
    up.mkdir()
    path = random_file(up / "data.bin", 64 * MIB)
    flags = ["--s3-upload-cutoff", "8M", "--s3-chunk-size", "8M"]
    run(["rclone", "copy", *flags, str(up), "R:photos/rc"], client_env)
    assert object_row(service, "photos", "rc/data.bin")[2].endswith("-8")
    # Multipart tags are no MD5 of the content: --download compares the bytes themselves.
    run(["rclone", "check", "--download", str(up), "R:photos/rc"], client_env)
    down = tmp_path / "down"
    run(["rclone", "copy", "R:photos/rc", str(down)], client_env)
    assert sha256_file(down / "data.bin") == sha256_file(path)
