"""Symbolic links at and in a storage root, as a hosting customer can make them: the root and its
staging area `.tmp` usually lie in the customer's own home. The service runs as root, so a link
it followed would let the customer's requests remove or write any file. Each case makes the
links the way the customer would (owned by the customer's uid) and checks that a directory
outside every root is left exactly as it was, that the requests get their usual replies for a
file that cannot be found or created, and that one log line names the user and the link. An
administrator's links (owned by root) on the way to the roots keep working."""

import hashlib
import os
import socket
import time
import xml.etree.ElementTree as ET

import pytest
import requests
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

ALICE = ("alice", "alice-links-secret")
BOB = ("bob", "bob-links-secret")
CUSTOMER_UID = 4242  # the uid of the hosting customer who makes the links
MIB = 1024 * 1024
PART = b"a part\n" * 1000


def snapshot(top):
    """Every entry below `top`: kind, mode, owner and content digest (or link target)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(top):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = ("link", os.readlink(path))
            elif os.path.isdir(path):
                what = ("dir",)
            else:
                with open(path, "rb") as f:
                    what = ("file", hashlib.sha256(f.read()).hexdigest())
            found[os.path.relpath(path, top)] = what + (st.st_mode, st.st_uid, st.st_mtime_ns)
    return found


def customer_link(target, path):
    """`path` -> `target`, owned by the customer as a link made from their shell is."""
    os.symlink(target, path)
    os.lchown(path, CUSTOMER_UID, CUSTOMER_UID)


def signed_headers(service, method, target, headers=None, creds=ALICE):
    class Auth(S3SigV4Auth):
        def payload(self, request):
            return "UNSIGNED-PAYLOAD"

    request = AWSRequest(method=method, url=service.url + target, headers=dict(headers or {}))
    Auth(Credentials(*creds), "s3", "us-east-1").add_auth(request)
    out = dict(request.headers.items())
    out.setdefault("Host", f"127.0.0.1:{service.port}")
    return out


def call(service, method, target, body=b"", creds=ALICE):
    """One signed request; (status, S3 error code or None)."""
    resp = requests.request(method, service.url + target, data=body, allow_redirects=False,
                            headers=signed_headers(service, method, target, creds=creds),
                            timeout=60)
    code = None
    if resp.status_code >= 300 and resp.content:
        code = ET.fromstring(resp.content).findtext("Code")
    return resp.status_code, code


def complete_document(etag):
    return (f"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>{etag}</ETag>"
            "</Part></CompleteMultipartUpload>").encode()


@pytest.fixture
def outside(tmp_path):
    """A directory outside every storage root, holding what an attacker would aim at: names a
    bucket or an upload could take, and leftovers that start-up cleaning removes."""
    top = tmp_path / "outside"
    for d in ["important", "etc", "cfg", "abc123", ".varnoke-retired-abc"]:
        (top / d).mkdir(parents=True)
        (top / d / "data.txt").write_text(f"{d} must stay\n")
    (top / ".varnoke-0123.tmp").write_text("an old temporary name, kept\n")
    (top / "app.conf").write_text("root's own configuration\n")
    return top


@pytest.fixture
def alice(service):
    service.add_user(*ALICE)
    service.add_user(*BOB)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.put_object(Bucket="photos", Key="keep.txt", Body=b"keep")
    service.s3(*BOB).create_bucket(Bucket="bobs")
    return client


def refusal_logged(service, component):
    return service.wait_for_log(
        f"[S3] storage root of alice refused: {component} is a symbolic link not owned by root")


def run_cases(service, outside, cases):
    """Runs (name, method, target, body, status, code) cases; after each, the outside directory
    is as it was and the request logged at most one refusal."""
    before = snapshot(outside)
    for name, method, target, body, status, code in cases:
        logged = service.logs().count("storage root of alice refused")
        assert call(service, method, target, body) == (status, code), name
        assert snapshot(outside) == before, name
        assert service.logs().count("storage root of alice refused") - logged <= 1, name
    return before


# --- links at the root and at .tmp ---

def test_staging_area_swapped_for_a_link(service, alice, outside):
    root = service.user_root("alice")
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    os.rename(root / ".tmp", root / "tmp-old")
    customer_link(str(outside), root / ".tmp")

    cases = [
        # (name, method, target, body, status, code)
        ("abort, id naming a directory outside", "DELETE", "/photos/x?uploadId=important", b"",
         400, "InvalidArgument"),
        ("abort, id etc", "DELETE", "/photos/x?uploadId=etc", b"", 400, "InvalidArgument"),
        ("abort, a hexadecimal id", "DELETE", "/photos/x?uploadId=abc123", b"", 204, None),
        ("abort, the real upload", "DELETE", f"/photos/x?uploadId={upload_id}", b"", 204, None),
        ("part, a hexadecimal id", "PUT", "/photos/x?uploadId=abc123&partNumber=1", PART, 500,
         "InternalError"),
        ("complete, a hexadecimal id", "POST", "/photos/x?uploadId=abc123",
         complete_document(hashlib.md5(PART).hexdigest()), 400, "InvalidArgument"),
        ("start an upload", "POST", "/photos/new.bin?uploads", b"", 200, None),
        ("put an object", "PUT", "/photos/new.txt", b"new", 500, "InternalError"),
    ]
    before = run_cases(service, outside, cases)
    assert refusal_logged(service, root / ".tmp")

    # Start-up cleaning of leftover temporary files and retired uploads does not follow it.
    service.restart()
    assert snapshot(outside) == before
    # The upload itself was never reached: it is still where it was.
    assert (root / "tmp-old" / upload_id).is_dir()
    assert alice.get_object(Bucket="photos", Key="keep.txt")["Body"].read() == b"keep"


def test_storage_root_swapped_for_a_link(service, alice, outside):
    root = service.user_root("alice")
    alice.create_bucket(Bucket="important")
    service.s3(*BOB).create_bucket(Bucket="etc")
    os.rename(root, root.with_name("alice-old"))
    customer_link(str(outside), root)
    # Rows that would let the reads and removals below reach the files outside.
    service.sql("INSERT INTO objects (bucket, key, size, etag, owner) VALUES (?, ?, ?, ?, ?)",
                ("cfg", "data.txt", 12, "e", "alice"))

    cases = [
        ("delete a bucket of hers", "DELETE", "/important", b"", 204, None),
        ("delete another user's bucket", "DELETE", "/etc", b"", 403, "AccessDenied"),
        ("delete a bucket without row", "DELETE", "/abc123", b"", 404, "NoSuchBucket"),
        ("create a bucket", "PUT", "/cfg", b"", 200, None),
        ("put into it", "PUT", "/cfg/app.conf", b"alice's bytes\n", 500, "InternalError"),
        ("put a folder marker", "PUT", "/cfg/sub/", b"", 500, "InternalError"),
        ("get a file outside", "GET", "/cfg/data.txt", b"", 404, "NoSuchKey"),
        ("delete a file outside", "DELETE", "/cfg/data.txt", b"", 204, None),
        ("start an upload", "POST", "/cfg/big.bin?uploads", b"", 200, None),
        ("abort, a directory outside", "DELETE", "/cfg/x?uploadId=abc123", b"", 204, None),
    ]
    run_cases(service, outside, cases)
    assert refusal_logged(service, root)


def test_root_owned_links_keep_working(service, alice, outside, tmp_path):
    """An administrator's links (owned by root) on the way to the roots are followed: the
    storage parent as a link, a user's root as a link, and .tmp as a link."""
    real = tmp_path / "data" / "storage"
    real.mkdir(parents=True)
    linked = tmp_path / "linked-storage"
    os.symlink(real, linked)
    (tmp_path / "data" / "carol").mkdir()
    os.symlink(tmp_path / "data" / "carol", real / "carol")
    (tmp_path / "data" / "carol-tmp").mkdir()
    service.write_config({"s3_storage_path": str(linked / "{username}")})
    service.restart()
    service.add_user("carol", "carol-links-secret")
    before = snapshot(outside)

    for user, secret, bucket in [("alice", ALICE[1], "linked"), ("carol", "carol-links-secret",
                                                                  "carols")]:
        client = service.s3(user, secret)
        client.create_bucket(Bucket=bucket)
        client.put_object(Bucket=bucket, Key="a/b.txt", Body=b"through links")
        upload = client.create_multipart_upload(Bucket=bucket, Key="big.bin")["UploadId"]
        etag = client.upload_part(Bucket=bucket, Key="big.bin", UploadId=upload, PartNumber=1,
                                  Body=PART)["ETag"]
        client.complete_multipart_upload(
            Bucket=bucket, Key="big.bin", UploadId=upload,
            MultipartUpload={"Parts": [{"PartNumber": 1, "ETag": etag}]})
        assert client.get_object(Bucket=bucket, Key="a/b.txt")["Body"].read() == b"through links"
        assert client.get_object(Bucket=bucket, Key="big.bin")["Body"].read() == PART
        if user == "carol":
            # The administrator moves carol's staging area elsewhere with a link of root's.
            os.rename(real / "carol" / ".tmp", tmp_path / "data" / "carol-tmp" / ".tmp")
            os.symlink(tmp_path / "data" / "carol-tmp" / ".tmp", real / "carol" / ".tmp")
            client.put_object(Bucket=bucket, Key="after.txt", Body=b"after")
            assert client.get_object(Bucket=bucket, Key="after.txt")["Body"].read() == b"after"
        client.delete_object(Bucket=bucket, Key="a/b.txt")
        client.delete_object(Bucket=bucket, Key="big.bin")
        client.delete_object(Bucket=bucket, Key="after.txt")
        client.delete_bucket(Bucket=bucket)
        assert not (real / user / bucket).exists()
    assert (tmp_path / "data" / "carol").is_dir()
    assert "refused" not in service.logs()
    assert snapshot(outside) == before


# --- the spooled body of a large upload ---

@pytest.mark.parametrize("swap", ["before the request", "while the body arrives"])
@pytest.mark.parametrize("target", ["/photos/big.bin", "/photos/big.bin?uploadId={id}&partNumber=1"])
def test_staging_area_swapped_for_a_link_around_a_large_body(service, alice, outside, target,
                                                             swap):
    """Object bodies over 8 MiB are spooled into .tmp; large parts are written straight into
    their upload's assembly file under .tmp. With .tmp a link of the customer's when the
    request comes, the spool or the upload is refused; swapped while the body arrives, the
    spooled file or the part stays where it was begun and no later step follows the link.
    Either way no byte of the body reaches the link's target, not even for a moment."""
    root = service.user_root("alice")
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    is_part = "uploadId" in target
    target = target.format(id=upload_id)
    before = snapshot(outside)
    body = (b"client bytes " * MIB)[: 9 * MIB]
    headers = signed_headers(service, "PUT", target, {"Content-Length": str(len(body))})
    head = f"PUT {target} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())

    def spool_files(directory):
        return [n for n in os.listdir(directory) if n.startswith(".varnoke-")]

    def part_begun(directory):
        try:
            with open(directory / upload_id / "assembly", "rb") as f:
                return f.read(MIB) == body[:MIB]
        except FileNotFoundError:
            return False

    begun = part_begun if is_part else spool_files

    def swap_in_link():
        os.rename(root / ".tmp", root / "tmp-old")
        customer_link(str(outside), root / ".tmp")

    if swap == "before the request":
        swap_in_link()
    sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    try:
        sock.sendall(head.encode() + b"\r\n" + body[:MIB])
        if swap == "while the body arrives":
            deadline = time.monotonic() + 5
            while not begun(root / ".tmp") and time.monotonic() < deadline:
                time.sleep(0.001)
            assert begun(root / ".tmp"), "the body was not spooled or begun in place"
            swap_in_link()
        else:
            time.sleep(0.3)
        assert snapshot(outside) == before, "while the body arrives"
        # A refused spool is answered at once; otherwise the service waits for the rest.
        sock.settimeout(1)
        try:
            reply = sock.recv(65536)
        except socket.timeout:
            sock.settimeout(30)
            sock.sendall(body[MIB:])
            reply = sock.recv(65536)
    finally:
        sock.close()
    assert snapshot(outside) == before
    if is_part and swap == "while the body arrives":
        # The part is whole and recorded in the upload it was begun in, which the link's
        # target never saw; later requests meet the link and are refused.
        assert reply.startswith(b"HTTP/1.1 200"), reply[:200]
        staged = root / "tmp-old" / upload_id
        assert (staged / "part.1.md5").read_text().split()[:2] == [
            hashlib.md5(body).hexdigest(), str(len(body))]
        assert (staged / "assembly").read_bytes() == body
        return
    assert reply.startswith(b"HTTP/1.1 500"), reply[:200]
    assert refusal_logged(service, root / ".tmp")
    # A spooled body is removed where it was made.
    deadline = time.monotonic() + 5
    while spool_files(root / "tmp-old") and time.monotonic() < deadline:
        time.sleep(0.01)
    assert spool_files(root / "tmp-old") == []


def test_spooled_body_stays_in_the_staging_area_it_was_made_in(service, alice, outside):
    """A staging area renamed away (no link) while the body arrives: the object is written
    from the file where it was spooled, and nothing lands where the name now points."""
    root = service.user_root("alice")
    body = os.urandom(9 * MIB)
    target = "/photos/moved.bin"
    headers = signed_headers(service, "PUT", target, {"Content-Length": str(len(body))})
    head = f"PUT {target} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    sock = socket.create_connection(("127.0.0.1", service.port), timeout=30)
    try:
        sock.sendall(head.encode() + b"\r\n" + body[:MIB])
        deadline = time.monotonic() + 5
        while not [n for n in os.listdir(root / ".tmp") if n.startswith(".varnoke-")]:
            assert time.monotonic() < deadline, "the body was not spooled"
            time.sleep(0.001)
        os.rename(root / ".tmp", root / "tmp-old")
        os.mkdir(root / ".tmp", 0o700)
        sock.sendall(body[MIB:])
        reply = sock.recv(65536)
    finally:
        sock.close()
    assert reply.startswith(b"HTTP/1.1 200"), reply[:200]
    assert (root / "photos" / "moved.bin").read_bytes() == body
    assert os.listdir(root / ".tmp") == []
