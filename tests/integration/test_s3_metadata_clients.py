"""Clients that rely on object metadata, at their default settings: rclone sync (it keeps
modification times in x-amz-meta-mtime and sets them by a copy onto itself) and the AWS CLI's
server-side cp and mv (it reads the source's tags first), each against the real binary."""

import os
import shutil
import subprocess
import time

import pytest

from conftest import ALICE

# External clients moving trees and large files: left out of the sanitizer run.
pytestmark = pytest.mark.heavy

AWS = "/usr/bin/aws"


def run(cmd, env):
    result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, f"{cmd}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout + result.stderr


@pytest.fixture
def client_env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
    env.update(HOME=str(home), AWS_ACCESS_KEY_ID=ALICE[0], AWS_SECRET_ACCESS_KEY=ALICE[1],
               AWS_DEFAULT_REGION="us-east-1", AWS_EC2_METADATA_DISABLED="true",
               AWS_CONFIG_FILE=str(home / "aws-config"),
               AWS_SHARED_CREDENTIALS_FILE=str(home / "aws-credentials"), AWS_PAGER="")
    return env


def remote_tree(client, prefix):
    out = {}
    for obj in client.list_objects(Bucket="photos", Prefix=prefix).get("Contents", []):
        name = obj["Key"][len(prefix):]
        out[name] = client.get_object(Bucket="photos", Key=obj["Key"])["Body"].read()
    return out


def local_tree(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


ACTIVITY = ("Copied", "Updated modification time", "Deleted")


def test_rclone_sync_propagates_changes_and_then_does_nothing(service, alice, client_env,
                                                              tmp_path):
    if not shutil.which("rclone"):
        pytest.skip("rclone not installed")
    env = dict(client_env)
    (tmp_path / "rclone.conf").write_text("")
    env.update(RCLONE_CONFIG=str(tmp_path / "rclone.conf"), RCLONE_CONFIG_X_TYPE="s3",
               RCLONE_CONFIG_X_PROVIDER="Other", RCLONE_CONFIG_X_ENDPOINT=service.url,
               RCLONE_CONFIG_X_ACCESS_KEY_ID=ALICE[0],
               RCLONE_CONFIG_X_SECRET_ACCESS_KEY=ALICE[1],
               RCLONE_CONFIG_X_FORCE_PATH_STYLE="true", RCLONE_CONFIG_X_REGION="us-east-1")
    sync = ["rclone", "sync", "-v", str(tmp_path / "up"), "X:photos/tree"]

    up = tmp_path / "up"
    files = {"same.txt": b"unchanged\n", "edited.txt": b"old text\n", "touched.bin": b"t" * 5000,
             "gone.txt": b"to be removed\n", "dir/nested.txt": b"nested\n"}
    for name, data in files.items():
        (up / name).parent.mkdir(parents=True, exist_ok=True)
        (up / name).write_bytes(data)
    run(sync, env)
    assert remote_tree(alice, "tree/") == local_tree(up)
    # The modification time travels as user metadata.
    head = alice.head_object(Bucket="photos", Key="tree/same.txt")
    assert float(head["Metadata"]["mtime"]) == pytest.approx((up / "same.txt").stat().st_mtime)

    out = run(sync, env)
    assert not any(word in out for word in ACTIVITY), out

    # A change, an addition, a removal, and a file whose time alone changed.
    (up / "edited.txt").write_bytes(b"new text, longer\n")
    (up / "added.txt").write_bytes(b"added\n")
    (up / "gone.txt").unlink()
    later = time.time() + 3600
    os.utime(up / "touched.bin", (later, later))
    out = run(sync, env)
    assert "gone.txt: Deleted" in out, out
    assert "touched.bin: Updated modification time in destination" in out, out
    assert "ERROR" not in out, out
    assert remote_tree(alice, "tree/") == local_tree(up)
    head = alice.head_object(Bucket="photos", Key="tree/touched.bin")
    assert float(head["Metadata"]["mtime"]) == pytest.approx(later)

    out = run(sync, env)
    assert not any(word in out for word in ACTIVITY), out


@pytest.mark.skipif(not os.path.exists(AWS), reason="AWS CLI not installed")
@pytest.mark.parametrize("size", [1024, 9 * 1024 * 1024], ids=["small", "multipart"])
def test_aws_cli_server_side_cp_and_mv(service, alice, client_env, size):
    aws = [AWS, "--endpoint-url", service.url]
    data = os.urandom(size)
    alice.put_object(Bucket="photos", Key="src/a.dat", Body=data, ContentType="image/png",
                     Metadata={"mtime": "5"})

    run(aws + ["s3", "cp", "s3://photos/src/a.dat", "s3://photos/copy/a.dat"], client_env)
    copy = alice.get_object(Bucket="photos", Key="copy/a.dat")
    assert copy["Body"].read() == data
    assert copy["ContentType"] == "image/png" and copy["Metadata"] == {"mtime": "5"}

    run(aws + ["s3", "mv", "s3://photos/copy/a.dat", "s3://photos/moved/a.dat"], client_env)
    assert alice.get_object(Bucket="photos", Key="moved/a.dat")["Body"].read() == data
    keys = [o["Key"] for o in alice.list_objects(Bucket="photos")["Contents"]]
    assert sorted(keys) == ["moved/a.dat", "src/a.dat"]
