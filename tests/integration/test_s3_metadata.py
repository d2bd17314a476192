"""Object metadata through boto3 against the real binary: user metadata (x-amz-meta-*) and the
standard headers a client sets on upload are stored with the object and come back on GET and
HEAD, through PutObject, CopyObject (COPY and REPLACE, also onto itself) and multipart uploads;
and object tagging, which answers an empty tag set."""

import os

import botocore.exceptions
import pytest

from conftest import ALICE, signed_request, s3_error


STANDARD = dict(ContentType="text/html", CacheControl="max-age=60",
                ContentDisposition='attachment; filename="page.html"', ContentLanguage="de",
                ContentEncoding="identity")


def error_code(excinfo):
    return excinfo.value.response["Error"]["Code"]


def stored(head):
    """The stored headers of a head_object or get_object reply."""
    return {
        "Metadata": head["Metadata"],
        **{name: head.get(name) for name in STANDARD},
    }


def test_put_stores_metadata_and_standard_headers(service, alice):
    alice.put_object(Bucket="photos", Key="page.bin", Body=b"<p>hi</p>",
                     Metadata={"mtime": "123", "Owner": "Alice"}, **STANDARD)
    want = {"Metadata": {"mtime": "123", "owner": "Alice"}, **STANDARD}
    assert stored(alice.head_object(Bucket="photos", Key="page.bin")) == want
    got = alice.get_object(Bucket="photos", Key="page.bin")
    assert stored(got) == want
    assert got["Body"].read() == b"<p>hi</p>"
    # A range read carries them as well.
    part = alice.get_object(Bucket="photos", Key="page.bin", Range="bytes=0-2")
    assert part["ContentType"] == "text/html" and part["Metadata"]["mtime"] == "123"

    # Without a Content-Type from the client the extension and sniffing rules stay.
    alice.put_object(Bucket="photos", Key="plain.html", Body=b"<p>x</p>")
    head = alice.head_object(Bucket="photos", Key="plain.html")
    assert head["ContentType"].startswith("text/html;") and head["Metadata"] == {}
    assert "CacheControl" not in head

    # A rewrite without metadata leaves none behind.
    alice.put_object(Bucket="photos", Key="page.bin", Body=b"x")
    head = alice.head_object(Bucket="photos", Key="page.bin")
    assert head["Metadata"] == {} and head["ContentType"] == "application/octet-stream"


def test_user_metadata_is_bounded(service, alice):
    fits = {"a": "v" * 1023, "b": "w" * 1023}  # names and values: exactly 2 KiB
    alice.put_object(Bucket="photos", Key="fits", Body=b"1", Metadata=fits)
    assert alice.head_object(Bucket="photos", Key="fits")["Metadata"] == fits

    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.put_object(Bucket="photos", Key="big", Body=b"1", Metadata={**fits, "c": "x"})
    assert error_code(e) == "MetadataTooLarge"
    assert e.value.response["ResponseMetadata"]["HTTPStatusCode"] == 400
    assert service.sql("SELECT key FROM objects WHERE key = 'big'") == []
    assert not (service.user_root("alice") / "photos" / "big").exists()

    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.create_multipart_upload(Bucket="photos", Key="big", Metadata={**fits, "c": "x"})
    assert error_code(e) == "MetadataTooLarge"


def test_copy_carries_or_replaces_metadata(service, alice):
    alice.put_object(Bucket="photos", Key="a.html", Body=b"<p>a</p>", ContentType="text/html",
                     Metadata={"mtime": "1"})
    alice.copy_object(Bucket="photos", Key="c.bin", CopySource="photos/a.html")
    head = alice.head_object(Bucket="photos", Key="c.bin")
    assert head["ContentType"] == "text/html" and head["Metadata"] == {"mtime": "1"}

    alice.copy_object(Bucket="photos", Key="d.bin", CopySource="photos/a.html",
                      MetadataDirective="REPLACE", Metadata={"mtime": "2"},
                      CacheControl="no-cache")
    head = alice.head_object(Bucket="photos", Key="d.bin")
    assert head["Metadata"] == {"mtime": "2"} and head["CacheControl"] == "no-cache"
    # REPLACE replaces everything: the source's Content-Type is not carried over.
    assert head["ContentType"] == "application/octet-stream"

    resp = signed_request(service, "PUT", "/photos/e.bin", *ALICE,
                          headers={"x-amz-copy-source": "/photos/a.html",
                                   "x-amz-metadata-directive": "MOVE"})
    assert resp.status_code == 400 and s3_error(resp)[0] == "InvalidArgument"


def test_self_copy_with_replace_changes_metadata_only(service, alice):
    body = os.urandom(64 * 1024)
    put = alice.put_object(Bucket="photos", Key="a.jpg", Body=body, Metadata={"mtime": "1"})
    path = service.user_root("alice") / "photos" / "a.jpg"
    inode = path.stat().st_ino

    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.copy_object(Bucket="photos", Key="a.jpg", CopySource="photos/a.jpg")
    assert error_code(e) == "InvalidRequest"

    service.sql("UPDATE objects SET last_modified = '2020-01-02 03:04:05' WHERE key = 'a.jpg'")
    copied = alice.copy_object(Bucket="photos", Key="a.jpg", CopySource="photos/a.jpg",
                               MetadataDirective="REPLACE", Metadata={"mtime": "2"},
                               ContentType="image/jpeg")
    assert copied["CopyObjectResult"]["LastModified"].year > 2020
    head = alice.head_object(Bucket="photos", Key="a.jpg")
    assert head["Metadata"] == {"mtime": "2"} and head["ContentType"] == "image/jpeg"
    assert head["ETag"] == put["ETag"] and head["ContentLength"] == len(body)
    assert head["LastModified"].year > 2020
    # The bytes were not copied: the same file holds them.
    assert path.stat().st_ino == inode
    assert alice.get_object(Bucket="photos", Key="a.jpg")["Body"].read() == body

    # Onto a missing object: NoSuchKey, nothing made.
    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.copy_object(Bucket="photos", Key="none", CopySource="photos/none",
                          MetadataDirective="REPLACE")
    assert error_code(e) == "NoSuchKey"


# Parts of one size complete by a rename of the assembled file; a longer last part by a copy.
@pytest.mark.parametrize("last_extra", [0, 1], ids=["in-place", "copied"])
def test_multipart_upload_applies_metadata_at_completion(service, alice, last_extra):
    up = alice.create_multipart_upload(Bucket="photos", Key="big.bin", ContentType="video/mp4",
                                       Metadata={"mtime": "7"})
    part = os.urandom(5 * 1024 * 1024)
    etags = []
    for n, body in ((1, part), (2, part + b"x" * last_extra)):
        r = alice.upload_part(Bucket="photos", Key="big.bin", UploadId=up["UploadId"],
                              PartNumber=n, Body=body)
        etags.append({"PartNumber": n, "ETag": r["ETag"]})
    # Before completion no object exists.
    with pytest.raises(botocore.exceptions.ClientError):
        alice.head_object(Bucket="photos", Key="big.bin")
    alice.complete_multipart_upload(Bucket="photos", Key="big.bin", UploadId=up["UploadId"],
                                    MultipartUpload={"Parts": etags})
    head = alice.head_object(Bucket="photos", Key="big.bin")
    assert head["ContentType"] == "video/mp4" and head["Metadata"] == {"mtime": "7"}
    assert head["ContentLength"] == 2 * len(part) + last_extra

    # An upload started without metadata completes without any.
    up = alice.create_multipart_upload(Bucket="photos", Key="plain.bin")
    r = alice.upload_part(Bucket="photos", Key="plain.bin", UploadId=up["UploadId"],
                          PartNumber=1, Body=b"abc")
    alice.complete_multipart_upload(Bucket="photos", Key="plain.bin", UploadId=up["UploadId"],
                                    MultipartUpload={"Parts": [{"PartNumber": 1,
                                                                "ETag": r["ETag"]}]})
    assert alice.head_object(Bucket="photos", Key="plain.bin")["Metadata"] == {}


def test_rows_without_metadata_read_as_none(service, alice):
    alice.put_object(Bucket="photos", Key="a.txt", Body=b"abc", Metadata={"x": "1"})
    service.sql("UPDATE objects SET metadata = NULL WHERE key = 'a.txt'")
    head = alice.head_object(Bucket="photos", Key="a.txt")
    assert head["Metadata"] == {} and head["ContentType"].startswith("text/plain")


def test_object_tagging_answers_an_empty_tag_set(service, alice):
    alice.put_object(Bucket="photos", Key="a.txt", Body=b"abc")
    assert alice.get_object_tagging(Bucket="photos", Key="a.txt")["TagSet"] == []
    resp = alice.put_object_tagging(Bucket="photos", Key="a.txt", Tagging={"TagSet": []})
    assert resp["ResponseMetadata"]["HTTPStatusCode"] == 200
    resp = alice.delete_object_tagging(Bucket="photos", Key="a.txt")
    assert resp["ResponseMetadata"]["HTTPStatusCode"] == 204

    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.put_object_tagging(Bucket="photos", Key="a.txt",
                                 Tagging={"TagSet": [{"Key": "k", "Value": "v"}]})
    assert error_code(e) == "NotImplemented"
    for call in (lambda: alice.get_object_tagging(Bucket="photos", Key="missing"),
                 lambda: alice.put_object_tagging(Bucket="photos", Key="missing",
                                                  Tagging={"TagSet": []})):
        with pytest.raises(botocore.exceptions.ClientError) as e:
            call()
        assert error_code(e) == "NoSuchKey"
    with pytest.raises(botocore.exceptions.ClientError) as e:
        alice.get_bucket_tagging(Bucket="photos")
    assert error_code(e) == "NotImplemented"

    resp = signed_request(service, "PUT", "/photos/a.txt", *ALICE, query="tagging",
                          body=b"<Tagging><TagSet>")
    assert resp.status_code == 400 and s3_error(resp)[0] == "MalformedXML"


def test_folded_header_line_is_stored_without_line_breaks(service, alice):
    """An obsolete folded header line carries a line break into the value as sent; what is
    stored and served again must not hold one, or it would split the reply's headers."""
    import socket

    import botocore.auth
    import botocore.awsrequest
    import botocore.credentials

    port = int(service.url.rsplit(":", 1)[1])
    req = botocore.awsrequest.AWSRequest(method="PUT", url=service.url + "/photos/folded",
                                         data=b"abc",
                                         headers={"x-amz-meta-a": "x\r\n Set-Cookie: y=1"})
    botocore.auth.S3SigV4Auth(botocore.credentials.Credentials(*ALICE), "s3",
                              "us-east-1").add_auth(req)
    raw = b"PUT /photos/folded HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 3\r\n" % port
    for name, value in req.headers.items():
        if name.lower() != "host":
            raw += name.encode() + b": " + (value if isinstance(value, bytes)
                                            else value.encode()) + b"\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(raw + b"\r\nabc")
        status = s.recv(4096).split(b"\r\n")[0]
    if status.startswith(b"HTTP/1.1 200"):
        head = alice.head_object(Bucket="photos", Key="folded")
        assert "\r" not in head["Metadata"]["a"] and "\n" not in head["Metadata"]["a"]
        assert "set-cookie" not in {k.lower() for k in head["ResponseMetadata"]["HTTPHeaders"]}
    else:
        assert status.startswith(b"HTTP/1.1 400"), status
        assert service.sql("SELECT key FROM objects WHERE key = 'folded'") == []
