"""Real S3 clients against the real binary: the AWS CLI (sync, ls, mv, rm), s3cmd (Signature
Version 4 and 2) and rclone, each moving a tree with nested folders and odd names and getting
it back byte for byte."""

import hashlib
import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import ALICE

# External clients moving trees of files: left out of the sanitizer run.
pytestmark = pytest.mark.heavy

AWS = "/usr/bin/aws"

# Names that clients encode in different ways: blanks, "+", "%", non-ASCII, nesting.
TREE = {
    "plain.txt": b"plain\n",
    "empty.txt": b"",
    "with space/and+plus.txt": b"space and plus\n",
    "per%cent/100%.txt": b"percent\n",
    "ünïcödé/ñame ☁.txt": "unicode ☁\n".encode(),
    "deep/a/b/c/d.bin": bytes(range(256)) * 64,
    "deep/a/other.bin": os.urandom(300 * 1024),
}


def write_tree(root):
    for name, data in TREE.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def read_tree(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in root.rglob("*") if p.is_file()}


def digest(tree):
    return {name: hashlib.md5(data).hexdigest() for name, data in tree.items()}


def run(cmd, env, cwd=None):
    result = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, f"{cmd}\nstdout:\n{result.stdout}\nstderr:\n{result.stderr}"
    return result.stdout


def bucket_keys(service, bucket="photos"):
    return sorted(k for (k,) in service.sql("SELECT key FROM objects WHERE bucket = ?", (bucket,)))


@pytest.fixture
def client_env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
    env.update(HOME=str(home), AWS_ACCESS_KEY_ID=ALICE[0], AWS_SECRET_ACCESS_KEY=ALICE[1],
               AWS_DEFAULT_REGION="us-east-1", AWS_EC2_METADATA_DISABLED="true",
               AWS_CONFIG_FILE=str(home / "aws-config"),
               AWS_SHARED_CREDENTIALS_FILE=str(home / "aws-credentials"),
               AWS_PAGER="")
    return env


@pytest.mark.skipif(not os.path.exists(AWS), reason="AWS CLI not installed")
def test_aws_cli_sync_ls_mv_rm(service, alice, client_env, tmp_path):
    aws = [AWS, "--endpoint-url", service.url]
    up = tmp_path / "up"
    write_tree(up)
    run(aws + ["s3", "sync", str(up), "s3://photos/tree"], client_env)
    assert bucket_keys(service) == sorted(f"tree/{n}" for n in TREE)

    down = tmp_path / "down"
    run(aws + ["s3", "sync", "s3://photos/tree", str(down)], client_env)
    assert digest(read_tree(down)) == digest(TREE)
    # A second sync finds nothing to do in either direction.
    assert run(aws + ["s3", "sync", str(up), "s3://photos/tree"], client_env).strip() == ""
    assert run(aws + ["s3", "sync", "s3://photos/tree", str(down)], client_env).strip() == ""

    listing = run(aws + ["s3", "ls", "--recursive", "s3://photos/"], client_env)
    listed = sorted(line.split(None, 3)[3] for line in listing.splitlines() if line.strip())
    assert listed == sorted(f"tree/{n}" for n in TREE)

    run(aws + ["s3", "mv", "s3://photos/tree/deep/a/b/c/d.bin", "s3://photos/moved/x y/d.bin"],
        client_env)
    assert "tree/deep/a/b/c/d.bin" not in bucket_keys(service)
    assert alice.get_object(Bucket="photos", Key="moved/x y/d.bin")["Body"].read() == \
        TREE["deep/a/b/c/d.bin"]

    run(aws + ["s3", "rm", "--recursive", "s3://photos/"], client_env)
    assert bucket_keys(service) == []
    storage_files = [p for p in (service.user_root("alice") / "photos").rglob("*") if p.is_file()]
    assert storage_files == []


# s3cmd signs Signature Version 2 with an x-amz-date header and an empty date line, and signs
# the path as sent (percent-encoded).
@pytest.mark.parametrize("signature_v2", [False, True], ids=["sigv4", "sigv2"])
def test_s3cmd_put_get_sync(service, alice, client_env, tmp_path, signature_v2):
    if not shutil.which("s3cmd"):
        pytest.skip("s3cmd not installed")
    cfg = tmp_path / "s3cfg"
    host = f"127.0.0.1:{service.port}"
    cfg.write_text("\n".join([
        "[default]", f"access_key = {ALICE[0]}", f"secret_key = {ALICE[1]}",
        f"host_base = {host}", f"host_bucket = {host}", "use_https = False",
        "check_ssl_certificate = False", "bucket_location = us-east-1",
        f"signature_v2 = {signature_v2}", ""]))
    s3cmd = ["s3cmd", "-c", str(cfg), "--no-progress"]

    single = tmp_path / "single file.txt"
    single.write_bytes(b"one file\n" * 1000)
    run(s3cmd + ["put", str(single), "s3://photos/s3cmd/single file.txt"], client_env)
    fetched = tmp_path / "fetched.txt"
    run(s3cmd + ["get", "s3://photos/s3cmd/single file.txt", str(fetched)], client_env)
    assert fetched.read_bytes() == single.read_bytes()

    up = tmp_path / "up"
    write_tree(up)
    run(s3cmd + ["sync", str(up) + "/", "s3://photos/synced/"], client_env)
    assert [k for k in bucket_keys(service) if k.startswith("synced/")] == sorted(
        f"synced/{n}" for n in TREE)
    down = tmp_path / "down"
    down.mkdir()
    run(s3cmd + ["sync", "s3://photos/synced/", str(down) + "/"], client_env)
    assert digest(read_tree(down)) == digest(TREE)

    run(s3cmd + ["del", "s3://photos/s3cmd/single file.txt"], client_env)
    assert "s3cmd/single file.txt" not in bucket_keys(service)


def test_rclone_copy_and_check(service, alice, client_env, tmp_path):
    if not shutil.which("rclone"):
        pytest.skip("rclone not installed")
    env = dict(client_env)
    rclone_config = tmp_path / "rclone.conf"
    rclone_config.write_text("")
    env.update(RCLONE_CONFIG=str(rclone_config), RCLONE_CONFIG_X_TYPE="s3",
               RCLONE_CONFIG_X_PROVIDER="Other", RCLONE_CONFIG_X_ENDPOINT=service.url,
               RCLONE_CONFIG_X_ACCESS_KEY_ID=ALICE[0],
               RCLONE_CONFIG_X_SECRET_ACCESS_KEY=ALICE[1],
               RCLONE_CONFIG_X_FORCE_PATH_STYLE="true", RCLONE_CONFIG_X_REGION="us-east-1")
    up = tmp_path / "up"
    write_tree(up)
    run(["rclone", "copy", str(up), "X:photos/rc"], env)
    # check compares sizes and MD5 hashes (our entity tags) of every file.
    run(["rclone", "check", str(up), "X:photos/rc"], env)
    down = tmp_path / "down"
    run(["rclone", "copy", "X:photos/rc", str(down)], env)
    assert digest(read_tree(down)) == digest(TREE)


JS_DIR = pathlib.Path(__file__).resolve().parent / "js"


def test_aws_sdk_for_javascript(service, alice, client_env):
    if not shutil.which("node") or not (JS_DIR / "node_modules" / "@aws-sdk" / "client-s3").exists():
        pytest.skip("node or the AWS SDK for JavaScript (npm install in tests/integration/js) missing")
    env = dict(client_env, VARNOKE_S3_ENDPOINT=service.url, VARNOKE_S3_ACCESS_KEY=ALICE[0],
               VARNOKE_S3_SECRET_KEY=ALICE[1], VARNOKE_S3_BUCKET="photos")
    run(["node", "--test", "objects_sdk.test.mjs"], env, cwd=JS_DIR)
