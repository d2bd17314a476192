"""Object listing (GET on a bucket, version 1 and 2) against the real service: prefix and
delimiter rules, byte order, the echoed parameters, the access rule, URL-encoded replies and
paging (markers, start-after, continuation tokens) with boto3, the AWS CLI and rclone. Object
rows are inserted directly; the listing is drawn from the table, not from the directory tree."""

import base64
import os
import re
import shutil
import subprocess
import urllib.parse
import xml.etree.ElementTree as ET

import pytest

from conftest import S3_NS, s3_error, signed_request

EXAMPLE_KEYS = ["a.jpg", "docs/x.txt", "docs/y/z.txt", "docs2/w", "e/f/g"]


def add_bucket(service, name, owner):
    service.sql("INSERT INTO buckets (name, owner) VALUES (?, ?)", (name, owner))


def add_objects(service, bucket, owner, keys, etag="0123abcd", size=7):
    service.sql_many("INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
                     [(bucket, k, size, etag, owner) for k in keys])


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


def test_document_echoes_request(photos):
    add_objects(photos, "photos", "alice", ["a", "b", "c"])
    root = listing(photos, "photos", query=q(**{"max-keys": "5", "marker": "a"}))
    assert keys_of(root) == ["b", "c"]
    assert root.findtext(f"{S3_NS}MaxKeys") == "5"
    assert root.findtext(f"{S3_NS}Marker") == "a"
    assert root.findtext(f"{S3_NS}IsTruncated") == "false"
    assert root.findtext(f"{S3_NS}Name") == "photos"
    assert root.find(f"{S3_NS}NextMarker") is None
    assert root.find(f"{S3_NS}Delimiter") is None
    assert [child.tag[len(S3_NS):] for child in root][2:] == [
        "IsTruncated", "Marker", "MaxKeys", "Name", "Prefix"]
    root = listing(photos, "photos")
    assert root.findtext(f"{S3_NS}MaxKeys") == "1000"
    assert keys_of(root) == ["a", "b", "c"]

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

    resp = signed_request(photos, "GET", "/photos", "alice", "alice-pw", query="max-keys=5000")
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

    root = listing(photos, "photos", query=q(prefix="c/", delimiter="/", **{"max-keys": "5000"}))
    assert keys_of(root) == []
    assert prefixes_of(root) == [f"c/{i:05d}/" for i in range(1700)]

    boto_keys = []
    for page in photos.s3("alice", "alice-pw").get_paginator("list_objects").paginate(
            Bucket="photos", Prefix="a/"):
        boto_keys += [o["Key"] for o in page.get("Contents", [])]
    assert boto_keys == many_a


# Paging, version 1 and version 2 alike, on the worked example's keys: a.jpg, docs/x.txt,
# docs/y/z.txt, docs2/w, e/f/g. The page starts after the marker (start-after in version 2);
# keys and common prefixes count together against max-keys; the page's last entry is where the
# next one begins, and a common prefix at or before the marker is not listed again.
PAGING_CASES = [
    # prefix, delimiter, marker, max-keys, keys, common prefixes, truncated, next marker
    ("", "", "", "5", EXAMPLE_KEYS, [], False, None),
    ("", "", "", "4", EXAMPLE_KEYS[:4], [], True, "docs2/w"),
    ("", "", "docs/x.txt", "2", ["docs/y/z.txt", "docs2/w"], [], True, "docs2/w"),
    ("", "", "docs2/w", "2", ["e/f/g"], [], False, None),
    ("", "", "e/f/g", "2", [], [], False, None),
    ("", "", "zzz", "2", [], [], False, None),
    ("", "/", "", "2", ["a.jpg"], ["docs/"], True, "docs/"),
    ("", "/", "docs/", "2", [], ["docs2/", "e/"], False, None),
    # A marker inside a common prefix: the prefix lies before it and is not listed again.
    ("", "/", "docs/x.txt", "10", [], ["docs2/", "e/"], False, None),
    ("", "/", "a.jpg", "1", [], ["docs/"], True, "docs/"),
    ("docs/", "/", "", "1", ["docs/x.txt"], [], True, "docs/x.txt"),
    ("docs/", "/", "docs/x.txt", "1", [], ["docs/y/"], False, None),
    # A marker before the prefix starts at the prefix; one past it lists nothing.
    ("docs", "/", "a", "5", [], ["docs/", "docs2/"], False, None),
    ("docs/", "", "e", "5", [], [], False, None),
    ("e/", "f/", "", "1", [], ["e/f/"], False, None),
    ("", "/", "", "0", [], [], False, None),
]


def paging_query(version, prefix, delimiter, marker, max_keys):
    params = {"max-keys": max_keys}
    if version == 2:
        params["list-type"] = "2"
    if prefix:
        params["prefix"] = prefix
    if delimiter:
        params["delimiter"] = delimiter
    if marker:
        params["start-after" if version == 2 else "marker"] = marker
    return q(**params)


def decode_token(token):
    return base64.urlsafe_b64decode(token + "=" * (-len(token) % 4)).decode()


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("prefix,delimiter,marker,max_keys,keys,common,truncated,next_marker",
                         PAGING_CASES)
def test_paging_cases(photos, version, prefix, delimiter, marker, max_keys, keys, common,
                      truncated, next_marker):
    add_objects(photos, "photos", "alice", EXAMPLE_KEYS)
    root = listing(photos, "photos",
                   query=paging_query(version, prefix, delimiter, marker, max_keys))
    assert keys_of(root) == keys
    assert prefixes_of(root) == common
    assert root.findtext(f"{S3_NS}IsTruncated") == ("true" if truncated else "false")
    assert root.findtext(f"{S3_NS}MaxKeys") == max_keys
    if version == 1:
        assert root.findtext(f"{S3_NS}Marker") == marker
        assert root.findtext(f"{S3_NS}NextMarker") == next_marker
        assert root.find(f"{S3_NS}KeyCount") is None
    else:
        assert root.findtext(f"{S3_NS}KeyCount") == str(len(keys) + len(common))
        assert root.findtext(f"{S3_NS}StartAfter") == (marker or None)
        token = root.findtext(f"{S3_NS}NextContinuationToken")
        assert (token is None) == (not truncated)
        if truncated:
            # Resuming with the token gives what resuming after the last entry gives.
            resumed = listing(photos, "photos", query=q(**{
                "list-type": "2", "continuation-token": token, "prefix": prefix,
                "delimiter": delimiter, "max-keys": "10"}))
            expected = listing(photos, "photos",
                               query=paging_query(2, prefix, delimiter, next_marker, "10"))
            assert keys_of(resumed) == keys_of(expected)
            assert prefixes_of(resumed) == prefixes_of(expected)
            assert resumed.findtext(f"{S3_NS}ContinuationToken") == token


def test_version_two_document(photos):
    add_objects(photos, "photos", "alice", EXAMPLE_KEYS)
    root = listing(photos, "photos", query=q(**{"list-type": "2", "delimiter": "/",
                                                "max-keys": "2"}))
    assert root.tag == f"{S3_NS}ListBucketResult"
    assert [child.tag[len(S3_NS):] for child in root] == [
        "Name", "Prefix", "NextContinuationToken", "KeyCount", "MaxKeys", "Delimiter",
        "IsTruncated", "Contents", "CommonPrefixes"]
    contents = root.find(f"{S3_NS}Contents")
    assert [child.tag[len(S3_NS):] for child in contents] == [
        "Key", "LastModified", "ETag", "Size", "StorageClass"]
    assert [child.tag[len(S3_NS):] for child in root.find(f"{S3_NS}CommonPrefixes")] == [
        "Prefix"]
    assert root.findtext(f"{S3_NS}Marker") is None

    token = root.findtext(f"{S3_NS}NextContinuationToken")
    root = listing(photos, "photos", query=q(**{
        "list-type": "2", "delimiter": "/", "continuation-token": token, "fetch-owner": "true",
        "start-after": "a", "prefix": ""}))
    assert [child.tag[len(S3_NS):] for child in root] == [
        "Name", "Prefix", "ContinuationToken", "KeyCount", "MaxKeys", "StartAfter", "Delimiter",
        "IsTruncated", "CommonPrefixes", "CommonPrefixes"]
    assert prefixes_of(root) == ["docs2/", "e/"]

    root = listing(photos, "photos", query=q(**{"list-type": "2", "fetch-owner": "true"}))
    assert [o.findtext(f"{S3_NS}ID") for o in root.iter(f"{S3_NS}Owner")] == ["alice"] * 5
    assert keys_of(root) == EXAMPLE_KEYS
    assert root.findtext(f"{S3_NS}KeyCount") == "5"

    # boto3 reads the same document.
    out = photos.s3("alice", "alice-pw").list_objects_v2(Bucket="photos", FetchOwner=True,
                                                         MaxKeys=3)
    assert [o["Key"] for o in out["Contents"]] == EXAMPLE_KEYS[:3]
    assert out["Contents"][0]["Owner"]["ID"] == "alice"
    assert out["KeyCount"] == 3 and out["IsTruncated"] is True
    assert decode_token(out["NextContinuationToken"]) == EXAMPLE_KEYS[2]


def test_bad_continuation_token(photos):
    add_objects(photos, "photos", "alice", EXAMPLE_KEYS)
    for token in ["not a token", "%%%", "abc", "===="]:
        resp = signed_request(photos, "GET", "/photos", "alice", "alice-pw",
                              query=q(**{"list-type": "2", "continuation-token": token}))
        assert resp.status_code == 400, token
        assert s3_error(resp)[:2] == ("InvalidArgument",
                                      "The continuation token provided is incorrect"), token
    client = photos.s3("alice", "alice-pw")
    with pytest.raises(client.exceptions.ClientError) as caught:
        client.list_objects_v2(Bucket="photos", ContinuationToken="no/such+token")
    assert caught.value.response["Error"]["Code"] == "InvalidArgument"


# Keys that straddle batch and page bounds under a delimiter: many keys below a few prefixes,
# loose keys between them, and a prefix that sorts after "/" (0x2F) characters.
def paging_bucket_keys():
    keys = [f"a/{i:04d}" for i in range(1200)] + ["b", "b.txt"]
    keys += [f"c/{i:03d}/x" for i in range(150)] + [f"c{i:04d}" for i in range(900)]
    keys += ["d/1", "d0", "z"]
    return sorted(keys)


def walk(pages):
    keys, prefixes, sizes = [], [], []
    for page in pages:
        keys += [o["Key"] for o in page.get("Contents", [])]
        prefixes += [p["Prefix"] for p in page.get("CommonPrefixes", [])]
        sizes.append(len(page.get("Contents", [])) + len(page.get("CommonPrefixes", [])))
    return keys, prefixes, sizes


@pytest.mark.parametrize("operation", ["list_objects", "list_objects_v2"])
def test_boto3_paginators_walk_the_bucket(photos, operation):
    keys = paging_bucket_keys()
    add_objects(photos, "photos", "alice", keys)
    paginator = photos.s3("alice", "alice-pw").get_paginator(operation)

    got, prefixes, sizes = walk(paginator.paginate(Bucket="photos"))
    assert got == keys
    assert prefixes == []
    assert sizes == [1000, 1000, 255]

    got, prefixes, sizes = walk(paginator.paginate(Bucket="photos", Delimiter="/",
                                                   PaginationConfig={"PageSize": 7}))
    assert got == [k for k in keys if "/" not in k]
    assert prefixes == ["a/", "c/", "d/"]
    assert all(size == 7 for size in sizes[:-1]) and 0 < sizes[-1] <= 7

    got, prefixes, sizes = walk(paginator.paginate(Bucket="photos", Prefix="c/", Delimiter="/",
                                                   PaginationConfig={"PageSize": 40}))
    assert got == []
    assert prefixes == [f"c/{i:03d}/" for i in range(150)]
    assert sizes == [40, 40, 40, 30]

    start = {"StartAfter": "c0450"} if operation == "list_objects_v2" else {"Marker": "c0450"}
    got, _, _ = walk(paginator.paginate(Bucket="photos", PaginationConfig={"PageSize": 333},
                                        **start))
    assert got == [k for k in keys if k > "c0450"]


# Keys that clients must escape: blanks, "+", "%", "&", non-ASCII, a line feed, a tab.
ODD_KEYS = sorted(["sp ace/a b", "plus+/c+d", "per%cent/50%", "amp&er/x&y=z", "über/é",
                   "line\nfeed/k", "tab\there", "q?uery#frag"])


@pytest.mark.parametrize("operation", ["list_objects", "list_objects_v2"])
def test_url_encoded_paging_with_odd_keys(photos, operation):
    add_objects(photos, "photos", "alice", ODD_KEYS)
    paginator = photos.s3("alice", "alice-pw").get_paginator(operation)
    # boto3 asks for encoding-type=url on its own and decodes keys, prefixes and markers.
    got, _, sizes = walk(paginator.paginate(Bucket="photos", PaginationConfig={"PageSize": 2}))
    assert got == ODD_KEYS
    assert sizes == [2, 2, 2, 2]

    got, prefixes, _ = walk(paginator.paginate(Bucket="photos", Delimiter="/",
                                               PaginationConfig={"PageSize": 1}))
    assert got == [k for k in ODD_KEYS if "/" not in k]
    assert prefixes == sorted(k[:k.index("/") + 1] for k in ODD_KEYS if "/" in k)

    start = {"StartAfter": "per%cent/50%"} if operation == "list_objects_v2" else {
        "Marker": "per%cent/50%"}
    got, _, _ = walk(paginator.paginate(Bucket="photos", Prefix="", **start))
    assert got == [k for k in ODD_KEYS if k > "per%cent/50%"]

    # The raw version 2 document escapes Prefix, StartAfter and Delimiter as well.
    root = listing(photos, "photos", query=q(**{
        "list-type": "2", "encoding-type": "url", "prefix": "sp ace/", "start-after": "sp ace/",
        "delimiter": " "}))
    assert root.findtext(f"{S3_NS}Prefix") == "sp%20ace/"
    assert root.findtext(f"{S3_NS}StartAfter") == "sp%20ace/"
    assert root.findtext(f"{S3_NS}Delimiter") == "%20"
    assert root.findtext(f"{S3_NS}EncodingType") == "url"
    assert prefixes_of(root) == ["sp%20ace/a%20"]


AWS = "/usr/bin/aws"
MANY = 25_000


@pytest.fixture
def many_keys(photos):
    """25,000 rows under nested prefixes: enough for 25 pages of 1000."""
    keys = [f"d{i // 5000}/sub{i % 7}/file-{i:05d}.txt" for i in range(MANY)]
    add_objects(photos, "photos", "alice", keys, size=3)
    return sorted(keys)


def client_env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
    env.update(HOME=str(home), AWS_ACCESS_KEY_ID="alice", AWS_SECRET_ACCESS_KEY="alice-pw",
               AWS_DEFAULT_REGION="us-east-1", AWS_EC2_METADATA_DISABLED="true",
               AWS_CONFIG_FILE=str(home / "aws-config"),
               AWS_SHARED_CREDENTIALS_FILE=str(home / "aws-credentials"), AWS_PAGER="",
               RCLONE_CONFIG=str(home / "rclone.conf"))
    return env


def run_client(cmd, env):
    result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, f"{cmd}\n{result.stderr[-2000:]}"
    return result.stdout


@pytest.mark.heavy
@pytest.mark.skipif(not os.path.exists(AWS), reason="AWS CLI not installed")
def test_aws_cli_lists_every_page(photos, many_keys, tmp_path):
    env = client_env(tmp_path)
    out = run_client([AWS, "--endpoint-url", photos.url, "s3", "ls", "--recursive",
                      "s3://photos/"], env)
    listed = [line.split(None, 3)[3] for line in out.splitlines()]
    assert listed == many_keys
    out = run_client([AWS, "--endpoint-url", photos.url, "s3", "ls", "s3://photos/d2/"], env)
    assert sorted(line.split()[-1] for line in out.splitlines()) == [
        f"sub{i}/" for i in range(7)]
    # The requests paged: 25 pages of the default 1000.
    assert photos.logs().count("[S3] ListObjects request for bucket: photos, prefix: ''") >= 25


@pytest.mark.heavy
@pytest.mark.skipif(not shutil.which("rclone"), reason="rclone not installed")
def test_rclone_lists_every_page(photos, many_keys, tmp_path):
    env = client_env(tmp_path)
    env.update(RCLONE_CONFIG_X_TYPE="s3", RCLONE_CONFIG_X_PROVIDER="Other",
               RCLONE_CONFIG_X_ENDPOINT=photos.url, RCLONE_CONFIG_X_ACCESS_KEY_ID="alice",
               RCLONE_CONFIG_X_SECRET_ACCESS_KEY="alice-pw",
               RCLONE_CONFIG_X_FORCE_PATH_STYLE="true", RCLONE_CONFIG_X_REGION="us-east-1")
    (tmp_path / "home" / "rclone.conf").write_text("")
    out = run_client(["rclone", "ls", "X:photos"], env)
    listed = sorted(line.split(None, 1)[1] for line in out.splitlines())
    assert listed == many_keys
    assert all(line.split()[0] == "3" for line in out.splitlines())
    for version in ("1", "2"):
        out = run_client(["rclone", "lsf", "--s3-list-version", version, "--s3-list-chunk", "300",
                          "X:photos/d3/"], env)
        assert sorted(out.split()) == [f"sub{i}/" for i in range(7)], version
