"""Server-side copy through the S3 API against the real binary: the copy-source forms, the four
copy conditions, the reply document, ownership and what a copy leaves in the table."""

import datetime
import hashlib
import time

import botocore.exceptions
import pytest

ALICE = ("alice", "alice-secret-1")
BOB = ("bob", "bob-secret-22")


def error_of(call):
    with pytest.raises(botocore.exceptions.ClientError) as info:
        call()
    r = info.value.response
    return r["ResponseMetadata"]["HTTPStatusCode"], r.get("Error", {}).get("Code")


def row(service, bucket, key):
    rows = service.sql("SELECT size, etag, owner FROM objects WHERE bucket = ? AND key = ?",
                       (bucket, key))
    return rows[0] if rows else None


@pytest.fixture
def alice(service):
    service.add_user(*ALICE)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.create_bucket(Bucket="backup")
    return client


def test_copy_source_forms(service, alice, notify):
    sources = {
        "dir/a.jpg": b"nested source",
        "top.txt": b"top level",
        "dir/sp ace+plus%pct ünï.txt": b"odd name",
    }
    for key, body in sources.items():
        alice.put_object(Bucket="photos", Key=key, Body=body)
    deadline = time.time() + 5
    while time.time() < deadline and len(
            [m for m in notify.messages() if "*S3 File" in m["message"]]) < len(sources):
        time.sleep(0.02)
    notify.clear()
    cases = [
        # boto3 sends a dict source as "bucket/key" (no leading "/"), URL-encoded.
        ("no leading slash, nested key", {"Bucket": "photos", "Key": "dir/a.jpg"}, "dir/a.jpg"),
        ("leading slash, nested key", "/photos/dir/a.jpg", "dir/a.jpg"),
        ("no leading slash, top key", "photos/top.txt", "top.txt"),
        ("url-encoded odd name", {"Bucket": "photos", "Key": "dir/sp ace+plus%pct ünï.txt"},
         "dir/sp ace+plus%pct ünï.txt"),
        ("leading slash, odd name", "/photos/dir/sp ace+plus%pct ünï.txt",
         "dir/sp ace+plus%pct ünï.txt"),
        ("version id ignored", {"Bucket": "photos", "Key": "top.txt", "VersionId": "v1"},
         "top.txt"),
    ]
    for i, (name, source, source_key) in enumerate(cases):
        dest = f"copies/{i}/{source_key}"
        result = alice.copy_object(Bucket="backup", Key=dest, CopySource=source)
        body = sources[source_key]
        tag = hashlib.md5(body).hexdigest()
        assert result["CopyObjectResult"]["ETag"].strip('"') == tag, name
        assert alice.get_object(Bucket="backup", Key=dest)["Body"].read() == body, name
        assert row(service, "backup", dest) == (len(body), tag, "alice"), name
        assert "x-amz-version-id" not in result["ResponseMetadata"]["HTTPHeaders"], name
        assert "x-amz-copy-source-version-id" not in result["ResponseMetadata"]["HTTPHeaders"]
    # Copies are not announced.
    time.sleep(0.5)
    assert [m for m in notify.messages() if "*S3 File" in m["message"]] == []


def test_copy_result_shows_source_time_and_unquoted_tag(service, alice):
    alice.put_object(Bucket="photos", Key="src.txt", Body=b"timed")
    service.sql("UPDATE objects SET last_modified = '2021-03-04 05:06:07' WHERE key = 'src.txt'")
    result = alice.copy_object(Bucket="photos", Key="dst.txt", CopySource="photos/src.txt")
    assert result["CopyObjectResult"]["LastModified"] == datetime.datetime(
        2021, 3, 4, 5, 6, 7, tzinfo=datetime.timezone.utc)
    raw = result["ResponseMetadata"]
    assert raw["HTTPStatusCode"] == 200
    # The destination row is new (its own time) but carries the source's tag.
    dst_time = alice.head_object(Bucket="photos", Key="dst.txt")["LastModified"]
    assert dst_time.year >= 2024
    assert row(service, "photos", "dst.txt")[1] == hashlib.md5(b"timed").hexdigest()


def test_copy_conditions(service, alice):
    alice.put_object(Bucket="photos", Key="c.txt", Body=b"conditions")
    tag = hashlib.md5(b"conditions").hexdigest()
    service.sql("UPDATE objects SET last_modified = '2022-06-01 12:00:00' WHERE key = 'c.txt'")
    src_time = datetime.datetime(2022, 6, 1, 12, 0, 0, tzinfo=datetime.timezone.utc)
    before = src_time - datetime.timedelta(days=1)
    after = src_time + datetime.timedelta(days=1)
    cases = [
        ("if-match quoted", {"CopySourceIfMatch": f'"{tag}"'}, True),
        ("if-match unquoted", {"CopySourceIfMatch": tag}, True),
        ("if-match in a list", {"CopySourceIfMatch": f'"other", "{tag}"'}, True),
        ("if-match star", {"CopySourceIfMatch": "*"}, True),
        ("if-match other", {"CopySourceIfMatch": '"other"'}, False),
        ("if-none-match same", {"CopySourceIfNoneMatch": f'"{tag}"'}, False),
        ("if-none-match weak same", {"CopySourceIfNoneMatch": f'W/"{tag}"'}, False),
        ("if-none-match star", {"CopySourceIfNoneMatch": "*"}, False),
        ("if-none-match other", {"CopySourceIfNoneMatch": '"other"'}, True),
        ("if-unmodified-since after", {"CopySourceIfUnmodifiedSince": after}, True),
        ("if-unmodified-since same second", {"CopySourceIfUnmodifiedSince": src_time}, True),
        ("if-unmodified-since before", {"CopySourceIfUnmodifiedSince": before}, False),
        ("if-modified-since before", {"CopySourceIfModifiedSince": before}, True),
        ("if-modified-since same second", {"CopySourceIfModifiedSince": src_time}, False),
        ("if-modified-since after", {"CopySourceIfModifiedSince": after}, False),
    ]
    for i, (name, conditions, proceeds) in enumerate(cases):
        call = lambda: alice.copy_object(Bucket="photos", Key=f"out/{i}", CopySource="photos/c.txt",
                                         **conditions)
        if proceeds:
            call()
            assert row(service, "photos", f"out/{i}") is not None, name
        else:
            assert error_of(call) == (412, "PreconditionFailed"), name
            assert row(service, "photos", f"out/{i}") is None, name


def test_copy_refusals(service, alice):
    service.add_user(*BOB)
    bob = service.s3(*BOB)
    bob.create_bucket(Bucket="bobs")
    alice.put_object(Bucket="photos", Key="a.txt", Body=b"a")
    alice.put_object(Bucket="photos", Key="dir/", Body=b"")
    cases = [
        ("onto itself", alice, "photos", "a.txt", "photos/a.txt", (400, "InvalidRequest")),
        ("onto itself with version", alice, "photos", "a.txt",
         {"Bucket": "photos", "Key": "a.txt", "VersionId": "v"}, (400, "InvalidRequest")),
        ("onto itself, leading slash", alice, "photos", "a.txt", "/photos/a.txt",
         (400, "InvalidRequest")),
        ("missing source", alice, "photos", "b.txt", "photos/nothing", (404, "NoSuchKey")),
        ("empty source key", alice, "photos", "b.txt", "/photos/", (404, "NoSuchKey")),
        ("empty source bucket", alice, "photos", "b.txt", "//a.txt", (400, "InvalidBucketName")),
        ("into another user's bucket", alice, "bobs", "b.txt", "photos/a.txt",
         (403, "AccessDenied")),
        ("source of another user", bob, "bobs", "b.txt", "photos/a.txt", (404, "NoSuchKey")),
        ("non-empty source onto a folder key", alice, "photos", "f/", "photos/a.txt",
         (400, "InvalidArgument")),
    ]
    for name, client, bucket, key, source, expected in cases:
        assert error_of(lambda: client.copy_object(Bucket=bucket, Key=key, CopySource=source)) \
            == expected, name
    assert alice.get_object(Bucket="photos", Key="a.txt")["Body"].read() == b"a"
    assert row(service, "bobs", "b.txt") is None

    # A folder marker copies as a folder marker.
    alice.copy_object(Bucket="backup", Key="dir/", CopySource="photos/dir/")
    assert (service.user_root("alice") / "backup" / "dir").is_dir()
    assert row(service, "backup", "dir/")[:2] == (0, "d41d8cd98f00b204e9800998ecf8427e")


def test_copy_replaces_destination_atomically(service, alice):
    big = bytes(range(256)) * 40000
    alice.put_object(Bucket="photos", Key="big.bin", Body=big)
    alice.put_object(Bucket="backup", Key="big.bin", Body=b"old")
    alice.copy_object(Bucket="backup", Key="big.bin", CopySource="photos/big.bin")
    assert alice.get_object(Bucket="backup", Key="big.bin")["Body"].read() == big
    assert row(service, "backup", "big.bin")[0] == len(big)
    tmp = service.user_root("alice") / ".tmp"
    assert not tmp.exists() or list(tmp.iterdir()) == []
