"""The service killed with SIGKILL in the middle of a large PUT, a copy, part uploads and a
multipart completion (copying or in place), and between a commit's row and its rename: after
a restart the previous object (file and row) is intact, nothing partial is listed or served,
the temporary files of the interrupted write are gone, and a multipart upload's staging
directory is still there so that its completion can be repeated."""

import hashlib
import os
import shutil
import signal
import socket
import threading
import time

import pytest
import requests
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

# Hundreds of MiB per case: left out of the sanitizer run.
pytestmark = pytest.mark.heavy

ALICE = ("alice", "alice-crash-secret")
MIB = 1024 * 1024
PREVIOUS = b"the previous version of the object\n" * 3000


def signed_headers(service, method, target, headers=None):
    """Headers of a SigV4 request for `target` (path and query) with an unsigned payload."""
    class Auth(S3SigV4Auth):
        def payload(self, request):
            return "UNSIGNED-PAYLOAD"

    request = AWSRequest(method=method, url=service.url + target, headers=dict(headers or {}))
    Auth(Credentials(*ALICE), "s3", "us-east-1").add_auth(request)
    return dict(request.headers.items())


def temp_files(service):
    """Sizes of the temporary files (.varnoke-*.tmp) anywhere under alice's storage root."""
    found = {}
    for dirpath, _, names in os.walk(service.user_root("alice")):
        for name in names:
            if name.startswith(".varnoke-") and name.endswith(".tmp"):
                path = os.path.join(dirpath, name)
                try:
                    found[path] = os.path.getsize(path)
                except FileNotFoundError:
                    pass
    return found


def wait_for_temp_file(service, timeout, min_size=0):
    """Polls for a temporary file of at least `min_size` bytes; its path, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for path, size in temp_files(service).items():
            if size >= min_size:
                return path
        time.sleep(0.0005)
    return None


def kill_and_restart(service):
    service.stop(signal.SIGKILL)
    assert service.proc.returncode == -signal.SIGKILL
    leftovers = temp_files(service)
    service.start()
    return leftovers


def assert_only_previous(service, client, key="doc.bin"):
    """The previous object is the only one, whole, on disk, in its row, listed and served,
    and no temporary file is left anywhere under the storage root."""
    md5 = hashlib.md5(PREVIOUS).hexdigest()
    assert (service.user_root("alice") / "photos" / key).read_bytes() == PREVIOUS
    rows = service.sql("SELECT key, size, etag FROM objects WHERE bucket = 'photos' "
                       "AND key != 'src.bin'")
    assert rows == [(key, len(PREVIOUS), md5)]
    listed = client.list_objects(Bucket="photos").get("Contents", [])
    assert [(o["Key"], o["Size"]) for o in listed if o["Key"] != "src.bin"] == \
        [(key, len(PREVIOUS))]
    reply = client.get_object(Bucket="photos", Key=key)
    assert reply["Body"].read() == PREVIOUS
    assert reply["ETag"] == f'"{md5}"'
    assert temp_files(service) == {}


@pytest.fixture
def alice(service):
    service.add_user(*ALICE)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.put_object(Bucket="photos", Key="doc.bin", Body=PREVIOUS)
    yield client
    # pytest keeps the directories of recent runs: do not leave gigabytes behind.
    shutil.rmtree(service.storage, ignore_errors=True)


def test_kill_during_large_put(service, alice):
    total = 300 * MIB
    target = "/photos/doc.bin"
    headers = signed_headers(service, "PUT", target, {"Content-Length": str(total)})
    headers.setdefault("Host", f"127.0.0.1:{service.port}")
    head = f"PUT {target} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers.items())
    chunk = os.urandom(MIB)
    sock = socket.create_connection(("127.0.0.1", service.port), timeout=10)
    try:
        sock.sendall(head.encode() + b"\r\n")
        spool = None
        for _ in range(64):
            sock.sendall(chunk)
            found = [p for p, size in temp_files(service).items() if size >= 16 * MIB]
            if found:
                spool = found[0]
                break
        assert spool, "the body was not spooled to a temporary file"
        # While the body arrives, readers still get the previous object.
        assert alice.get_object(Bucket="photos", Key="doc.bin")["Body"].read() == PREVIOUS
        leftovers = kill_and_restart(service)
    finally:
        sock.close()
    assert spool in leftovers, "the kill should have left the spooled body behind"
    assert_only_previous(service, alice)


def write_copy_source(service, size):
    """A large object src.bin, written straight to the storage root with its row."""
    path = service.user_root("alice") / "photos" / "src.bin"
    block = os.urandom(MIB)
    with open(path, "wb") as f:
        for _ in range(size // MIB):
            f.write(block)
    service.sql("INSERT INTO objects (bucket, key, size, content_type, etag, owner) "
                "VALUES ('photos', 'src.bin', ?, 'application/octet-stream', "
                "'0123456789abcdef0123456789abcdef', 'alice')", (size,))


def test_kill_during_copy(service, alice):
    write_copy_source(service, 1024 * MIB)
    target = "/photos/doc.bin"
    landed = False
    # The copy runs in the kernel and takes well under a second: catch it while its temporary
    # file exists, and try again when the copy was quicker than the poll.
    for _ in range(5):
        headers = signed_headers(service, "PUT", target,
                                 {"x-amz-copy-source": "/photos/src.bin", "Content-Length": "0"})
        sender = threading.Thread(target=lambda: _quietly(
            lambda: requests.put(service.url + target, headers=headers, timeout=30)))
        sender.start()
        temp = wait_for_temp_file(service, timeout=10)
        leftovers = kill_and_restart(service)
        sender.join()
        if temp and temp in leftovers:
            landed = True
            break
        # The copy finished first: put the previous version back and try again.
        alice.put_object(Bucket="photos", Key="doc.bin", Body=PREVIOUS)
    if not landed:
        pytest.skip("every copy finished before the kill landed")
    assert_only_previous(service, alice)


def _quietly(call):
    try:
        call()
    except requests.RequestException:
        pass


@pytest.fixture
def slow_completion_service(stopped_service):
    # Completions wait a second before they start, so the kill lands while one is running.
    stopped_service.start(VARNOKE_TEST_ASSEMBLY_DELAY_MS="1000")
    stopped_service.add_user(*ALICE)
    client = stopped_service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.put_object(Bucket="photos", Key="doc.bin", Body=PREVIOUS)
    yield stopped_service
    shutil.rmtree(stopped_service.storage, ignore_errors=True)


def test_kill_during_multipart_completion(slow_completion_service):
    service = slow_completion_service
    client = service.s3(*ALICE)
    upload_id = client.create_multipart_upload(Bucket="photos", Key="doc.bin")["UploadId"]
    # Part 2 is larger than part 1: the parts are assembled by copying.
    parts = [os.urandom(MIB) * n for n in (96, 97, 96)]
    entries = []
    for number, body in enumerate(parts, start=1):
        reply = client.upload_part(Bucket="photos", Key="doc.bin", UploadId=upload_id,
                                   PartNumber=number, Body=body)
        entries.append({"PartNumber": number, "ETag": reply["ETag"]})
    staging = service.user_root("alice") / ".tmp" / upload_id
    staged_before = sorted(p.name for p in staging.iterdir())

    # A plain request: an SDK client would send the completion again after the kill.
    document = ("<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{e['PartNumber']}</PartNumber><ETag>{e['ETag']}</ETag></Part>"
        for e in entries) + "</CompleteMultipartUpload>").encode()
    target = f"/photos/doc.bin?uploadId={upload_id}"
    headers = signed_headers(service, "POST", target, {"Content-Length": str(len(document))})
    sender = threading.Thread(target=lambda: _quietly(lambda: requests.post(
        service.url + target, headers=headers, data=document, timeout=30)))
    sender.start()
    # Kill while the assembled object is being written (the client does not retry).
    assembling = wait_for_temp_file(service, timeout=10)
    assert assembling, "the completion did not start assembling"
    leftovers = kill_and_restart(service)
    sender.join()
    assert assembling in leftovers, "the kill should have cut the assembly short"

    assert_only_previous(service, client)
    assert sorted(p.name for p in staging.iterdir()) == staged_before

    # The completion can be repeated and gives the whole object.
    client = service.s3(*ALICE)
    reply = client.complete_multipart_upload(Bucket="photos", Key="doc.bin", UploadId=upload_id,
                                             MultipartUpload={"Parts": entries})
    digest = hashlib.md5(b"".join(hashlib.md5(p).digest() for p in parts)).hexdigest()
    assert reply["ETag"] == f'"{digest}-3"'
    whole = hashlib.md5()
    body = client.get_object(Bucket="photos", Key="doc.bin")["Body"]
    for piece in iter(lambda: body.read(8 * MIB), b""):
        whole.update(piece)
    assert whole.hexdigest() == hashlib.md5(b"".join(parts)).hexdigest()
    assert not staging.exists()
    assert temp_files(service) == {}


# --- the in-place path and the window between a commit's row and its rename ---

def staged_part(staging, number):
    """The content of part `number` as its record names it, checked against the recorded MD5;
    None when the part has no record."""
    record = staging / f"part.{number}.md5"
    if not record.exists():
        return None
    fields = record.read_text().split()
    if len(fields) == 4 and fields[2] == "at":
        with open(staging / "assembly", "rb") as f:
            f.seek(int(fields[3]))
            content = f.read(int(fields[1]))
    else:
        content = (staging / f"part.{number}").read_bytes()
    assert hashlib.md5(content).hexdigest() == fields[0], number
    return content


def wait_for_row_change(service, key, timeout=10):
    md5 = hashlib.md5(PREVIOUS).hexdigest()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        rows = service.sql("SELECT etag FROM objects WHERE bucket = 'photos' AND key = ?", (key,))
        if rows and rows[0][0] != md5:
            return True
        time.sleep(0.005)
    return False


@pytest.fixture
def slow_commit_service(stopped_service):
    # Every commit waits two seconds between its row and its rename.
    stopped_service.start(VARNOKE_TEST_COMMIT_DELAY_MS="2000")
    stopped_service.add_user(*ALICE)
    client = stopped_service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.put_object(Bucket="photos", Key="doc.bin", Body=PREVIOUS)
    yield stopped_service
    shutil.rmtree(stopped_service.storage, ignore_errors=True)


def put_in_background(service, key, body):
    """Starts a plain signed PUT of photos/<key> on a thread of its own (an SDK client would
    send it again after a kill); the thread."""
    target = f"/photos/{key}"
    headers = signed_headers(service, "PUT", target, {"Content-Length": str(len(body))})
    sender = threading.Thread(target=lambda: _quietly(lambda: requests.put(
        service.url + target, headers=headers, data=body, timeout=30)))
    sender.start()
    return sender


def test_kill_between_row_and_rename_of_a_put(slow_commit_service):
    service = slow_commit_service
    sender = put_in_background(service, "doc.bin", b"the new version")
    assert wait_for_row_change(service, "doc.bin"), "the new row was not written"
    kill_and_restart(service)
    sender.join()
    assert service.wait_for_log("Rolling back the unfinished write of photos/doc.bin")
    assert_only_previous(service, service.s3(*ALICE))
    assert service.sql("SELECT COUNT(*) FROM object_commits") == [(0,)]


def test_kill_between_rename_and_row_of_a_new_key(slow_commit_service):
    # A new key's file lands first and its row after: killed in between, the file is there
    # without a row, which no S3 listing or read shows, and nothing is journalled.
    service = slow_commit_service
    sender = put_in_background(service, "new.bin", b"a key that had no row")
    path = service.user_root("alice") / "photos" / "new.bin"
    deadline = time.monotonic() + 10
    while not path.exists() and time.monotonic() < deadline:
        time.sleep(0.005)
    assert path.exists(), "the file was not renamed into place"
    assert service.sql("SELECT COUNT(*) FROM object_commits") == [(0,)]
    kill_and_restart(service)
    sender.join()
    assert "Rolling back" not in service.logs()
    assert_only_previous(service, service.s3(*ALICE))
    client = service.s3(*ALICE)
    with pytest.raises(client.exceptions.NoSuchKey):
        client.get_object(Bucket="photos", Key="new.bin")
    # Sent again, the write completes as any other.
    client.put_object(Bucket="photos", Key="new.bin", Body=b"again")
    assert client.get_object(Bucket="photos", Key="new.bin")["Body"].read() == b"again"


def test_kill_between_row_and_rename_of_an_in_place_completion(slow_commit_service):
    service = slow_commit_service
    client = service.s3(*ALICE)
    upload_id = client.create_multipart_upload(Bucket="photos", Key="doc.bin")["UploadId"]
    parts = [os.urandom(8 * MIB) for _ in range(3)] + [os.urandom(MIB + 3)]
    entries = []
    for number, body in enumerate(parts, start=1):
        reply = client.upload_part(Bucket="photos", Key="doc.bin", UploadId=upload_id,
                                   PartNumber=number, Body=body)
        entries.append({"PartNumber": number, "ETag": reply["ETag"]})
    staging = service.user_root("alice") / ".tmp" / upload_id
    staged_before = sorted(p.name for p in staging.iterdir())
    assert "part.1" not in staged_before and "assembly" in staged_before
    inode = (staging / "assembly").stat().st_ino

    document = ("<CompleteMultipartUpload>" + "".join(
        f"<Part><PartNumber>{e['PartNumber']}</PartNumber><ETag>{e['ETag']}</ETag></Part>"
        for e in entries) + "</CompleteMultipartUpload>").encode()
    target = f"/photos/doc.bin?uploadId={upload_id}"
    headers = signed_headers(service, "POST", target, {"Content-Length": str(len(document))})
    sender = threading.Thread(target=lambda: _quietly(lambda: requests.post(
        service.url + target, headers=headers, data=document, timeout=30)))
    sender.start()
    assert wait_for_row_change(service, "doc.bin"), "the completion did not write its row"
    kill_and_restart(service)
    sender.join()

    assert_only_previous(service, service.s3(*ALICE))
    assert sorted(p.name for p in staging.iterdir()) == staged_before
    client = service.s3(*ALICE)
    reply = client.complete_multipart_upload(Bucket="photos", Key="doc.bin", UploadId=upload_id,
                                             MultipartUpload={"Parts": entries})
    digest = hashlib.md5(b"".join(hashlib.md5(p).digest() for p in parts)).hexdigest()
    assert reply["ETag"] == f'"{digest}-4"'
    path = service.user_root("alice") / "photos" / "doc.bin"
    assert path.stat().st_ino == inode
    assert hashlib.sha256(path.read_bytes()).digest() == hashlib.sha256(b"".join(parts)).digest()
    assert not staging.exists()


@pytest.mark.parametrize("kill_after", [0.2, 0.6, 1.2])
def test_kill_during_parts_in_place(service, alice, kill_after):
    """Parts of 8 MiB sent four at a time, some of them twice, when the kill lands: every part
    with a record is whole, and sending the rest completes the upload by rename."""
    upload_id = alice.create_multipart_upload(Bucket="photos", Key="doc.bin")["UploadId"]
    staging = service.user_root("alice") / ".tmp" / upload_id
    parts = [os.urandom(8 * MIB) for _ in range(40)] + [os.urandom(MIB)]
    again = {n: os.urandom(8 * MIB) for n in (3, 7, 20)}
    sends = list(enumerate(parts, start=1)) + list(again.items())

    def send(item):
        number, body = item
        _quietly(lambda: requests.put(
            service.url + f"/photos/doc.bin?uploadId={upload_id}&partNumber={number}",
            headers=signed_headers(service, "PUT",
                                   f"/photos/doc.bin?uploadId={upload_id}&partNumber={number}",
                                   {"Content-Length": str(len(body))}),
            data=body, timeout=30))

    pool = [threading.Thread(target=lambda i=i: [send(x) for x in sends[i::4]])
            for i in range(4)]
    for t in pool:
        t.start()
    time.sleep(kill_after)
    kill_and_restart(service)
    for t in pool:
        t.join()

    assert_only_previous(service, alice)
    client = service.s3(*ALICE)
    tags = {}
    for number, body in enumerate(parts, start=1):
        stored = staged_part(staging, number)
        assert stored in (None, body, again.get(number)), number
        if stored != body:
            reply = client.upload_part(Bucket="photos", Key="doc.bin", UploadId=upload_id,
                                       PartNumber=number, Body=body)
            tags[number] = reply["ETag"]
        else:
            tags[number] = f'"{hashlib.md5(body).hexdigest()}"'
    inode = (staging / "assembly").stat().st_ino
    client.complete_multipart_upload(
        Bucket="photos", Key="doc.bin", UploadId=upload_id,
        MultipartUpload={"Parts": [{"PartNumber": n, "ETag": t} for n, t in tags.items()]})
    path = service.user_root("alice") / "photos" / "doc.bin"
    assert path.stat().st_ino == inode
    assert hashlib.sha256(path.read_bytes()).digest() == hashlib.sha256(b"".join(parts)).digest()
