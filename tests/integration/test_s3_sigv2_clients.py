"""Clients that sign with Signature Version 2 and the sub-resources they sign beyond the
classic list: s3cmd's multi-object deletes (sync --delete-removed, del --recursive,
rb --recursive --force) and boto3's multipart uploads."""

import shutil

import pytest

from test_s3_clients import ALICE, TREE, bucket_keys, client_env, run, write_tree  # noqa: F401


def s3cmd_v2(service, tmp_path):
    cfg = tmp_path / "s3cfg"
    host = f"127.0.0.1:{service.port}"
    cfg.write_text("\n".join([
        "[default]", f"access_key = {ALICE[0]}", f"secret_key = {ALICE[1]}",
        f"host_base = {host}", f"host_bucket = {host}", "use_https = False",
        "check_ssl_certificate = False", "bucket_location = us-east-1",
        "signature_v2 = True", ""]))
    return ["s3cmd", "-c", str(cfg), "--no-progress", "--signature-v2"]


@pytest.mark.heavy
def test_s3cmd_v2_deletes_with_sync_del_and_rb(service, alice, client_env, tmp_path):
    if not shutil.which("s3cmd"):
        pytest.skip("s3cmd not installed")
    s3cmd = s3cmd_v2(service, tmp_path)
    up = tmp_path / "up"
    write_tree(up)
    run(s3cmd + ["sync", str(up) + "/", "s3://photos/t/"], client_env)
    assert bucket_keys(service) == sorted(f"t/{n}" for n in TREE)

    # A file removed locally goes from the bucket with the next sync.
    (up / "plain.txt").unlink()
    (up / "deep" / "a" / "other.bin").unlink()
    run(s3cmd + ["sync", "--delete-removed", str(up) + "/", "s3://photos/t/"], client_env)
    assert bucket_keys(service) == sorted(
        f"t/{n}" for n in TREE if n not in ("plain.txt", "deep/a/other.bin"))

    run(s3cmd + ["del", "--recursive", "--force", "s3://photos/t/deep/"], client_env)
    assert not [k for k in bucket_keys(service) if k.startswith("t/deep/")]

    run(s3cmd + ["rb", "--recursive", "--force", "s3://photos"], client_env)
    assert bucket_keys(service) == []
    assert service.sql("SELECT name FROM buckets WHERE name = 'photos'") == []


def test_boto3_v2_multipart_upload(service, alice):
    client = service.s3(*ALICE, signature="s3")
    parts_data = [b"a" * (5 * 1024 * 1024), b"tail of the upload"]
    upload = client.create_multipart_upload(Bucket="photos", Key="mp/v2.bin")["UploadId"]
    parts = []
    for number, data in enumerate(parts_data, start=1):
        etag = client.upload_part(Bucket="photos", Key="mp/v2.bin", UploadId=upload,
                                  PartNumber=number, Body=data)["ETag"]
        parts.append({"PartNumber": number, "ETag": etag})
    client.complete_multipart_upload(Bucket="photos", Key="mp/v2.bin", UploadId=upload,
                                     MultipartUpload={"Parts": parts})
    got = client.get_object(Bucket="photos", Key="mp/v2.bin")["Body"].read()
    assert got == b"".join(parts_data)

    # Abort and multi-object delete, signed the same way.
    upload = client.create_multipart_upload(Bucket="photos", Key="mp/gone.bin")["UploadId"]
    client.abort_multipart_upload(Bucket="photos", Key="mp/gone.bin", UploadId=upload)
    client.delete_objects(Bucket="photos", Delete={"Objects": [{"Key": "mp/v2.bin"}]})
    assert bucket_keys(service) == []
