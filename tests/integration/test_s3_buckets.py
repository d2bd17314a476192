"""Bucket operations through the S3 API: creation and deletion with their ownership rules,
directories and panel notifications, the bucket list, the fixed location and the versioning
replies."""

import json
import stat
import time
import xml.etree.ElementTree as ET

import botocore.exceptions
import pytest

from conftest import S3_NS, s3_error, signed_request

CLOUD = "\u2601\ufe0f"


def created(bucket, user):
    return {"message": f"{CLOUD} *S3 Bucket Created*\nBucket: `{bucket}`\nOwner: `{user}`",
            "notify_type": "login_s3", "username": user}


def deleted(bucket, user):
    return {"message": f"{CLOUD} *S3 Bucket Deleted*\nBucket: `{bucket}`\nOwner: `{user}`",
            "notify_type": "login_s3", "username": user}


def error_code(exc_info):
    err = exc_info.value.response
    return err["ResponseMetadata"]["HTTPStatusCode"], err["Error"]["Code"]


def bucket_rows(service, name):
    return service.sql("SELECT name, owner FROM buckets WHERE name = ?", (name,))


def settle(notify, expected_count):
    """The notifications once `expected_count` arrived, and a moment more for strays."""
    notify.wait_for(expected_count)
    time.sleep(0.3)
    return notify.messages()


@pytest.fixture
def users(service):
    for name in ("alice", "bob", "root"):
        service.add_user(name, f"{name}-pw")
    return {name: service.s3(name, f"{name}-pw") for name in ("alice", "bob", "root")}


def test_create_list_delete_with_notifications(service, notify, users):
    alice = users["alice"]

    alice.create_bucket(Bucket="photos")
    directory = service.user_root("alice") / "photos"
    assert directory.is_dir()
    assert stat.S_IMODE(directory.stat().st_mode) == 0o700
    assert bucket_rows(service, "photos") == [("photos", "alice")]
    assert [b["Name"] for b in alice.list_buckets()["Buckets"]] == ["photos"]

    # Creating it again succeeds, keeps one row, and is announced again.
    alice.create_bucket(Bucket="photos")
    assert bucket_rows(service, "photos") == [("photos", "alice")]

    (directory / "sub").mkdir()
    (directory / "sub" / "loose.txt").write_text("no row for me")
    resp = alice.delete_bucket(Bucket="photos")
    assert resp["ResponseMetadata"]["HTTPStatusCode"] == 204
    assert not directory.exists()
    assert bucket_rows(service, "photos") == []
    assert alice.list_buckets()["Buckets"] == []

    # Each notification is its own background task: they may arrive in any order.
    got = settle(notify, 3)
    expected = [created("photos", "alice"), created("photos", "alice"), deleted("photos", "alice")]
    assert sorted(map(json.dumps, got)) == sorted(map(json.dumps, expected))
    raw = [body for _, _, body in notify.bodies]
    assert all(not b.endswith(b"\n") for b in raw)
    assert all(ctype == "application/json" for _, ctype, _ in notify.bodies)
    assert any(json.loads(b)["message"].startswith(CLOUD) for b in raw)


def test_bucket_of_another_user_cannot_be_taken(service, notify, users):
    users["bob"].create_bucket(Bucket="shared")
    (service.user_root("bob") / "shared" / "bob.txt").write_text("bob's")

    with pytest.raises(botocore.exceptions.ClientError) as exc:
        users["alice"].create_bucket(Bucket="shared")
    assert error_code(exc) == (409, "BucketAlreadyExists")
    assert not (service.user_root("alice") / "shared").exists()
    assert bucket_rows(service, "shared") == [("shared", "bob")]

    # Deleting bob's bucket as alice is refused and removes no directory: the bucket is not
    # hers (where users share a storage root, root(alice)/shared is bob's bucket itself).
    (service.user_root("alice") / "shared").mkdir(parents=True)
    with pytest.raises(botocore.exceptions.ClientError) as exc:
        users["alice"].delete_bucket(Bucket="shared")
    assert error_code(exc) == (403, "AccessDenied")
    assert (service.user_root("alice") / "shared").is_dir()
    assert (service.user_root("bob") / "shared" / "bob.txt").read_text() == "bob's"
    assert bucket_rows(service, "shared") == [("shared", "bob")]

    assert settle(notify, 2) == [created("shared", "bob")]


def test_delete_of_another_users_bucket_in_a_shared_root(service, users, tmp_path):
    """Where users share one storage root, root(alice)/B of bob's bucket B is bob's directory:
    alice's DeleteBucket is refused and removes nothing; her own bucket goes with its
    directory."""
    shared = tmp_path / "shared"
    service.write_config({"s3_storage_path": str(shared)})
    service.restart()
    users["bob"].create_bucket(Bucket="bobshared")
    users["bob"].put_object(Bucket="bobshared", Key="bob.txt", Body=b"bob's")
    (shared / "bobshared" / "untracked.txt").write_text("no row")
    before = sorted(p.name for p in (shared / "bobshared").iterdir())

    for bucket, answer in [("bobshared", (403, "AccessDenied")), ("nobody", (404, "NoSuchBucket"))]:
        with pytest.raises(botocore.exceptions.ClientError) as exc:
            users["alice"].delete_bucket(Bucket=bucket)
        assert error_code(exc) == answer, bucket
    assert sorted(p.name for p in (shared / "bobshared").iterdir()) == before
    assert bucket_rows(service, "bobshared") == [("bobshared", "bob")]
    assert users["bob"].get_object(Bucket="bobshared", Key="bob.txt")["Body"].read() == b"bob's"

    users["alice"].create_bucket(Bucket="alices")
    (shared / "alices" / "untracked.txt").write_text("no row")
    users["alice"].delete_bucket(Bucket="alices")
    assert not (shared / "alices").exists()


def test_creation_closed_to_everyone_but_root(service, notify, users):
    service.write_config({"s3_storage_path": str(service.storage / "{username}"),
                          "s3_allow_create_bucket": False})
    service.restart()

    with pytest.raises(botocore.exceptions.ClientError) as exc:
        users["alice"].create_bucket(Bucket="closed")
    assert error_code(exc) == (403, "AccessDenied")
    assert not (service.user_root("alice") / "closed").exists()
    assert bucket_rows(service, "closed") == []

    users["root"].create_bucket(Bucket="rootsbucket")
    assert (service.user_root("root") / "rootsbucket").is_dir()
    assert bucket_rows(service, "rootsbucket") == [("rootsbucket", "root")]
    assert settle(notify, 1) == [created("rootsbucket", "root")]


def test_staging_directory_name_is_not_a_bucket(service, notify, users):
    resp = signed_request(service, "PUT", "/.tmp", "alice", "alice-pw")
    assert resp.status_code == 400
    assert s3_error(resp)[0] == "InvalidBucketName"
    assert bucket_rows(service, ".tmp") == []
    assert settle(notify, 0) == []


def test_bucket_with_object_rows_is_not_deleted(service, users):
    alice = users["alice"]
    alice.create_bucket(Bucket="full")
    service.sql("INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
                ("full", "a.txt", 1, "e", "alice"))

    with pytest.raises(botocore.exceptions.ClientError) as exc:
        alice.delete_bucket(Bucket="full")
    assert error_code(exc) == (409, "BucketNotEmpty")
    assert exc.value.response["Error"]["Message"] == "The bucket you tried to delete is not empty."
    assert (service.user_root("alice") / "full").is_dir()
    assert bucket_rows(service, "full") == [("full", "alice")]

    # Rows of another owner under the same bucket name do not count as alice's contents.
    service.sql("UPDATE objects SET owner = 'bob' WHERE bucket = 'full'")
    alice.delete_bucket(Bucket="full")
    assert bucket_rows(service, "full") == []


@pytest.mark.sqlite_only  # stores a time that PostgreSQL's time column refuses
def test_bucket_list_shows_only_own_buckets_with_creation_dates(service, users):
    service.sql("INSERT INTO buckets (name, owner, created_at) VALUES (?, ?, ?)",
                ("dated", "alice", "2024-01-02 03:04:05"))
    service.sql("INSERT INTO buckets (name, owner, created_at) VALUES (?, ?, ?)",
                ("undated", "alice", "not a time"))
    service.sql("INSERT INTO buckets (name, owner) VALUES (?, ?)", ("alien", "bob"))

    resp = signed_request(service, "GET", "/", "alice", "alice-pw")
    assert resp.status_code == 200
    assert resp.headers["Content-Type"] == "application/xml"
    assert resp.headers["X-Amz-Request-Id"] == resp.headers["X-Amz-Id-2"] != ""
    assert resp.content.startswith(
        b'<?xml version="1.0" encoding="UTF-8"?>\n<ListAllMyBucketsResult')
    root = ET.fromstring(resp.content)
    assert root.findtext(f"{S3_NS}Owner/{S3_NS}ID") == "alice"
    assert root.findtext(f"{S3_NS}Owner/{S3_NS}DisplayName") == "alice"
    dates = {b.findtext(f"{S3_NS}Name"): b.findtext(f"{S3_NS}CreationDate")
             for b in root.iter(f"{S3_NS}Bucket")}
    assert dates == {"dated": "2024-01-02T03:04:05Z", "undated": "1970-01-01T00:00:00Z"}
    assert "[S3] ListBuckets request" in service.logs()
    assert "[S3] ListBuckets for user: alice" in service.logs()

    # root is no exception: it sees only its own buckets.
    assert users["root"].list_buckets()["Buckets"] == []


def test_location_and_versioning_replies(service, users):
    users["alice"].create_bucket(Bucket="photos")
    versioning = ('<VersioningConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/">'
                  "<Status>{}</Status></VersioningConfiguration>")
    cases = [
        # name, method, path, query, body, status, code or expected document root
        ("location of any name", "GET", "/anything", "location", b"", 200, "LocationConstraint"),
        ("versioning never enabled", "GET", "/photos", "versioning", b"", 200,
         "VersioningConfiguration"),
        ("enable versioning", "PUT", "/photos", "versioning",
         versioning.format("Enabled").encode(), 501, "NotImplemented"),
        ("suspend versioning", "PUT", "/photos", "versioning",
         versioning.format("Suspended").encode(), 501, "NotImplemented"),
        ("invalid status", "PUT", "/photos", "versioning", versioning.format("On").encode(), 400,
         "IllegalVersioningConfigurationException"),
        ("body not XML", "PUT", "/photos", "versioning", b"Status=Enabled", 400, "MalformedXML"),
        ("other root element", "PUT", "/photos", "versioning",
         b"<Foo><Status>Enabled</Status></Foo>", 400, "MalformedXML"),
        ("versions max-keys out of range", "GET", "/photos", "versions&max-keys=2000", b"", 400,
         "InvalidArgument"),
        ("versions", "GET", "/photos", "versions", b"", 501, "NotImplemented"),
    ]
    for name, method, path, query, body, status, expect in cases:
        resp = signed_request(service, method, path, "alice", "alice-pw", query=query, body=body)
        assert resp.status_code == status, f"{name}: {resp.text}"
        root = ET.fromstring(resp.content)
        if status == 200:
            assert root.tag == f"{S3_NS}{expect}", name
        else:
            assert s3_error(resp)[0] == expect, name

    location = signed_request(service, "GET", "/anything", "alice", "alice-pw", query="location")
    assert ET.fromstring(location.content).text == "us-east-1"
    unversioned = signed_request(service, "GET", "/photos", "alice", "alice-pw", query="versioning")
    assert list(ET.fromstring(unversioned.content)) == []
    assert users["alice"].get_bucket_versioning(Bucket="photos").get("Status") is None


# Every bucket-scoped route on a name without a row, each with a body where one is expected.
MISSING_BUCKET_REQUESTS = [
    ("GET", "/ghost", "", b""),
    ("HEAD", "/ghost", "", b""),
    ("DELETE", "/ghost", "", b""),
    ("GET", "/ghost", "acl", b""),
    ("GET", "/ghost", "versioning", b""),
    ("PUT", "/ghost", "versioning",
     b"<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>"),
    ("GET", "/ghost", "uploads", b""),
    ("POST", "/ghost", "delete", b"<Delete><Object><Key>a</Key></Object></Delete>"),
    ("GET", "/ghost/a.txt", "", b""),
    ("HEAD", "/ghost/a.txt", "", b""),
    ("PUT", "/ghost/a.txt", "", b"content"),
    ("DELETE", "/ghost/a.txt", "", b""),
    ("POST", "/ghost/a.txt", "uploads", b""),
]


def test_operations_on_a_missing_bucket_answer_no_such_bucket(service, notify, users):
    for method, path, query, body in MISSING_BUCKET_REQUESTS:
        resp = signed_request(service, method, path, "alice", "alice-pw", query=query, body=body)
        case = f"{method} {path}?{query}"
        assert resp.status_code == 404, (case, resp.text)
        if method == "HEAD":
            assert resp.content == b"", case
        else:
            assert s3_error(resp)[:2] == ("NoSuchBucket",
                                          "The specified bucket does not exist."), case
    assert not (service.user_root("alice") / "ghost").exists()
    assert bucket_rows(service, "ghost") == []
    time.sleep(0.3)
    assert notify.messages() == []


def test_head_bucket_then_create_on_404(service, notify, users):
    alice = users["alice"]
    with pytest.raises(botocore.exceptions.ClientError) as exc:
        alice.head_bucket(Bucket="fresh")
    assert error_code(exc) == (404, "404")

    alice.create_bucket(Bucket="fresh")
    alice.head_bucket(Bucket="fresh")
    assert bucket_rows(service, "fresh") == [("fresh", "alice")]

    # Another user's existing bucket keeps its answers; the location answers for any name.
    with pytest.raises(botocore.exceptions.ClientError) as exc:
        users["bob"].list_objects(Bucket="fresh")
    assert error_code(exc) == (403, "AccessDenied")
    assert users["bob"].get_bucket_location(Bucket="ghost")["LocationConstraint"] == "us-east-1"
