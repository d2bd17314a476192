"""Object listing (GET on a bucket) against the real service: prefix and delimiter rules, byte
order, the echoed parameters, the access rule and URL-encoded replies. Object rows are
inserted directly; the listing is drawn from the table, not from the directory tree."""

import re
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

from conftest import S3_NS, s3_error, signed_request

EXAMPLE_KEYS = ["a.jpg", "docs/x.txt", "docs/y/z.txt", "docs2/w", "e/f/g"]


def add_bucket(service, name, owner):
    service.sql("INSERT INTO buckets (name, owner) VALUES (?, ?)", (name, owner))


def add_objects(service, bucket, owner, keys, etag="0123abcd", size=7):
    import sqlite3
    con = sqlite3.connect(str(service.db_path()), timeout=10)
    try:
        con.executemany(
            "INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
            [(bucket, k, size, etag, owner) for k in keys])
        con.commit()
    finally:
        con.close()


def q(**params):
    return "&".join(f"{urllib.parse.quote(k, safe='-')}={urllib.parse.quote(v, safe='')}"
                    for k, v in params.items())


def listing(service, bucket, user="alice", query=""):
    resp = signed_request(service, "GET", f"/{bucket}", user, f"{user}-pw", query=query)
    assert resp.status_code == 200, resp.text
    return ET.fromstring(resp.content)


def keys_of(root):
    return [c.findtext(f"{S3_NS}Key") for c in root.findall(f"{S3_NS}Contents")]


def prefixes_of(root):
    return [p.findtext(f"{S3_NS}Prefix") for p in root.findall(f"{S3_NS}CommonPrefixes")]


@pytest.fixture
def photos(service):
    for name in ("alice", "bob", "root"):
        service.add_user(name, f"{name}-pw")
    add_bucket(service, "photos", "alice")
    return service


WORKED_EXAMPLES = [
    # prefix, delimiter, contents, common prefixes
    ("", "", EXAMPLE_KEYS, []),
    ("", "/", ["a.jpg"], ["docs/", "docs2/", "e/"]),
    ("docs/", "/", ["docs/x.txt"], ["docs/y/"]),
    ("docs", "/", [], ["docs/", "docs2/"]),
    ("docs/", "", ["docs/x.txt", "docs/y/z.txt"], []),
    ("Docs/", "/", [], []),
    ("e/", "f/", [], ["e/f/"]),
    ("x", "/", [], []),
]


@pytest.mark.parametrize("prefix,delimiter,contents,common", WORKED_EXAMPLES)
def test_worked_examples(photos, prefix, delimiter, contents, common):
    add_objects(photos, "photos", "alice", EXAMPLE_KEYS)
    params = {}
    if prefix:
        params["prefix"] = prefix
    if delimiter:
        params["delimiter"] = delimiter
    root = listing(photos, "photos", query=q(**params))
    assert keys_of(root) == contents
    assert prefixes_of(root) == common
    assert root.findtext(f"{S3_NS}Prefix") == prefix
    assert root.findtext(f"{S3_NS}Delimiter") == (delimiter or None)


def test_document_echoes_request_and_lists_everything(photos):
    add_objects(photos, "photos", "alice", ["a", "b", "c"])
    root = listing(photos, "photos", query=q(**{"max-keys": "1", "marker": "b"}))
    assert keys_of(root) == ["a", "b", "c"]
    assert root.findtext(f"{S3_NS}MaxKeys") == "1"
    assert root.findtext(f"{S3_NS}Marker") == "b"
    assert root.findtext(f"{S3_NS}IsTruncated") == "false"
    assert root.findtext(f"{S3_NS}Name") == "photos"
    assert root.find(f"{S3_NS}NextMarker") is None
    assert root.find(f"{S3_NS}Delimiter") is None
    assert listing(photos, "photos").findtext(f"{S3_NS}MaxKeys") == "1000"

    first = root.find(f"{S3_NS}Contents")
    assert [child.tag[len(S3_NS):] for child in first] == [
        "Key", "LastModified", "ETag", "Size", "StorageClass", "Owner"]
    assert first.findtext(f"{S3_NS}ETag") == '"0123abcd"'
    assert first.findtext(f"{S3_NS}Size") == "7"
    assert first.findtext(f"{S3_NS}StorageClass") == "STANDARD"
    assert first.findtext(f"{S3_NS}Owner/{S3_NS}ID") == "alice"

    logs = photos.logs()
    assert ("[S3] ListObjects request for bucket: photos, prefix: '', delimiter: '', user: alice "
            "(Bucket Owner: alice)") in logs
    assert "[S3] ListObjects found key: c" in logs


def test_max_keys_range_checked_before_the_backend(photos):
    for value, status in [("6000", 400), ("-1", 400), ("ten", 400), ("5000", 200), ("0", 200)]:
        resp = signed_request(photos, "GET", "/photos", "alice", "alice-pw",
                              query=f"max-keys={value}")
        assert resp.status_code == status, value
        if status == 400:
            assert s3_error(resp)[:2] == ("InvalidArgument", "Invalid Argument"), value
    assert photos.logs().count("[S3] ListObjects request for bucket: photos") == 2


def test_access_rule(photos):
    add_objects(photos, "photos", "alice", ["a.jpg", "d/b.jpg"])
    # A row of another owner under the same bucket name is never listed.
    add_objects(photos, "photos", "bob", ["bobs.jpg"])

    resp = signed_request(photos, "GET", "/photos", "bob", "bob-pw")
    assert resp.status_code == 403
    assert s3_error(resp)[:2] == ("AccessDenied", "Access Denied")
    assert photos.wait_for_log("[S3] ListObjects Access Denied: user bob != owner alice")

    root = listing(photos, "photos", user="root", query=q(delimiter="/"))
    assert keys_of(root) == ["a.jpg"]
    assert prefixes_of(root) == ["d/"]
    owners = {o.findtext(f"{S3_NS}ID") for o in root.iter(f"{S3_NS}Owner")}
    assert owners == {"root"}

    assert keys_of(listing(photos, "photos")) == ["a.jpg", "d/b.jpg"]

    # A bucket without a row does not exist, for root as for everybody else.
    for user in ("root", "alice"):
        resp = signed_request(photos, "GET", "/nosuchbucket", user, f"{user}-pw")
        assert resp.status_code == 404
        assert s3_error(resp)[:2] == ("NoSuchBucket", "The specified bucket does not exist.")


def test_prefix_is_matched_byte_for_byte(photos):
    add_objects(photos, "photos", "alice",
                ["abc", "a_c1", "50%x", "50ab", "5", "A_C", "\u00e9t\u00e9", "\u00e9z", "ez"])
    cases = [
        ("a_c", ["a_c1"]),
        ("50%", ["50%x"]),
        ("A", ["A_C"]),
        ("\u00e9", ["\u00e9t\u00e9", "\u00e9z"]),
        ("", ["5", "50%x", "50ab", "A_C", "a_c1", "abc", "ez", "\u00e9t\u00e9", "\u00e9z"]),
    ]
    for prefix, expected in cases:
        assert keys_of(listing(photos, "photos", query=q(prefix=prefix))) == expected, prefix


def test_row_without_entity_tag(photos):
    photos.sql("INSERT INTO objects (bucket, key, size, etag, last_modified, owner) "
               "VALUES (?, ?, ?, NULL, ?, ?)", ("photos", "panel.txt", 5, "2024-05-06 07:08:09",
                                               "alice"))
    contents = listing(photos, "photos").find(f"{S3_NS}Contents")
    assert contents.findtext(f"{S3_NS}ETag") == '""'
    assert contents.findtext(f"{S3_NS}LastModified") == "2024-05-06T07:08:09Z"


def test_common_prefixes_in_byte_order(photos):
    add_objects(photos, "photos", "alice", ["a/1", "B/1", "_/1", "b/2", "\u00e9/1", "0/1", "Z"])
    root = listing(photos, "photos", query=q(delimiter="/"))
    assert prefixes_of(root) == ["0/", "B/", "_/", "a/", "b/", "\u00e9/"]
    assert keys_of(root) == ["Z"]
    logs = photos.logs()
    assert logs.index("[S3] ListObjects found prefix: B/") < logs.index(
        "[S3] ListObjects found prefix: a/")


def test_url_encoded_listing(photos):
    keys = ["dir one/a+b.txt", "dir one/c%d", "plain.txt", "sp ace", "\u00fcber/\u00e9t\u00e9"]
    add_objects(photos, "photos", "alice", keys)

    root = listing(photos, "photos", query="encoding-type=url")
    assert root.findtext(f"{S3_NS}EncodingType") == "url"
    assert keys_of(root) == [urllib.parse.quote(k, safe="/-._~") for k in keys]

    root = listing(photos, "photos", query=q(**{"encoding-type": "url", "delimiter": " ",
                                                "prefix": "dir one/"}))
    assert root.findtext(f"{S3_NS}Prefix") == "dir one/"
    assert root.findtext(f"{S3_NS}Delimiter") == "%20"
    assert keys_of(root) == ["dir%20one/a%2Bb.txt", "dir%20one/c%25d"]

    # boto3 asks for URL encoding on its own and decodes the reply.
    client = photos.s3("alice", "alice-pw")
    out = client.list_objects(Bucket="photos", Delimiter="/")
    assert [o["Key"] for o in out["Contents"]] == ["plain.txt", "sp ace"]
    assert [p["Prefix"] for p in out["CommonPrefixes"]] == ["dir one/", "\u00fcber/"]
    for prefix in ["dir one/", "\n", "\u00fcber/", "50%"]:
        assert client.list_objects(Bucket="photos", Prefix=prefix).get("Prefix") == prefix


def test_large_listing_streams_and_skips_common_prefixes(photos):
    # Enough rows to span several read batches and a reply too long to be held back whole.
    many_a = [f"a/{i:05d}" for i in range(2300)]
    many_c = [f"c/{i:05d}/x" for i in range(1700)]
    keys = many_a + ["b"] + many_c + ["d", "e/1"]
    add_objects(photos, "photos", "alice", keys)

    resp = signed_request(photos, "GET", "/photos", "alice", "alice-pw")
    assert resp.status_code == 200
    assert resp.headers.get("Transfer-Encoding") == "chunked"
    root = ET.fromstring(resp.content)
    assert keys_of(root) == sorted(keys)
    # One log line per listed key, each with its own date prefix.
    lines = [line for line in photos.logs().splitlines() if "ListObjects found key: " in line]
    assert len(lines) == len(keys)
    assert all(re.match(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[S3\] ListObjects found key: ", line)
               for line in lines)

    root = listing(photos, "photos", query=q(delimiter="/"))
    assert keys_of(root) == ["b", "d"]
    assert prefixes_of(root) == ["a/", "c/", "e/"]

    root = listing(photos, "photos", query=q(prefix="c/", delimiter="/"))
    assert keys_of(root) == []
    assert prefixes_of(root) == [f"c/{i:05d}/" for i in range(1700)]

    boto_keys = []
    for page in photos.s3("alice", "alice-pw").get_paginator("list_objects").paginate(
            Bucket="photos", Prefix="a/"):
        boto_keys += [o["Key"] for o in page.get("Contents", [])]
    assert boto_keys == many_a
