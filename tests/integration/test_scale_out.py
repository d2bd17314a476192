"""Two instances of the service on one storage tree and one PostgreSQL database, as on several
machines behind one front proxy: what one writes the other reads, lists and deletes; listings
keep SQLite's byte order and the panel's search its LIKE rules; instances that start together
bring the schema up once."""

import contextlib
import datetime
import os
import hashlib
import signal
import threading
import time

import botocore.exceptions
import pytest
import requests

from conftest import ALICE, Service, free_port
from postgres_server import PostgresServer
from test_crash_safety import PREVIOUS
from test_panel_api import api, envelope
from test_panel_sessions import cookie_value, page, page_user, panel_env, set_cookie_of, sso


@pytest.fixture(scope="module")
def postgres():
    server = PostgresServer(free_port()).start()
    yield server
    server.stop()


def make_pair(tmp_path, notify):
    """Instances A and B (not started) with one users directory and one storage tree."""
    a = Service(tmp_path / "a", notify.url)
    b = Service(tmp_path / "b", notify.url)
    b.users_dir = a.users_dir
    b.storage = a.storage
    b.write_config({"s3_storage_path": str(a.storage / "{username}")})
    return a, b


@contextlib.contextmanager
def running_pair(tmp_path, notify, url, a_env=None, b_env=None, shared_config_dir=False):
    """Instances A and B of make_pair on the database `url` (and, with `shared_config_dir`, on
    A's config dir), started at the same moment with their own extra settings; both are
    stopped at the end, whatever the test did to them meanwhile."""
    a, b = make_pair(tmp_path, notify)
    if shared_config_dir:
        b.config_dir = a.config_dir
    try:
        a.start(wait=False, VARNOKE_DATABASE_URL=url, **(a_env or {}))
        b.start(wait=False, VARNOKE_DATABASE_URL=url, **(b_env or {}))
        a.wait_ready()
        b.wait_ready()
        yield a, b
    finally:
        a.stop()
        b.stop()


@pytest.fixture
def pair(tmp_path, notify, postgres):
    """Instances A and B with one users directory, one storage tree and one database, started
    at the same moment."""
    url = postgres.create_database()
    with running_pair(tmp_path, notify, url, panel_env(), panel_env()) as (a, b):
        yield a, b, url


KEYS = ["B", "ax", "a/b", "a%", "a_", "a-b", "Ab", "\u00e9t\u00e9", "~x"]


def test_what_one_instance_writes_the_other_reads_lists_and_deletes(pair, postgres):
    a, b, url = pair
    database = url.rsplit("/", 1)[1]
    a.add_user(*ALICE)
    via_a, via_b = a.s3(*ALICE), b.s3(*ALICE)
    via_a.create_bucket(Bucket="photos")
    for key in KEYS:
        via_a.put_object(Bucket="photos", Key=key, Body=key.encode() * 3)

    assert [x["Name"] for x in via_b.list_buckets()["Buckets"]] == ["photos"]
    listed = via_b.list_objects(Bucket="photos")["Contents"]
    assert [o["Key"] for o in listed] == sorted(KEYS, key=lambda k: k.encode())
    now = datetime.datetime.now(datetime.timezone.utc)
    for o in listed:
        assert abs((o["LastModified"] - now).total_seconds()) < 120, o
        assert o["ETag"] == '"%s"' % hashlib.md5(o["Key"].encode() * 3).hexdigest()
    got = via_b.get_object(Bucket="photos", Key="\u00e9t\u00e9")
    assert got["Body"].read() == "\u00e9t\u00e9".encode() * 3

    via_b.delete_object(Bucket="photos", Key="B")
    with pytest.raises(botocore.exceptions.ClientError) as gone:
        via_a.head_object(Bucket="photos", Key="B")
    assert gone.value.response["Error"]["Code"] == "404"
    # The rows live on the server; no instance made a database file of its own.
    assert postgres.psql("SELECT count(*) FROM objects", database).strip() == str(len(KEYS) - 1)
    assert not (a.config_dir / "varnoke-s3.db").exists()
    assert not (b.config_dir / "varnoke-s3.db").exists()


def test_panel_search_keeps_its_like_rules_on_the_server(pair):
    a, b, _ = pair
    a.add_user(*ALICE)
    via_a = a.s3(*ALICE)
    via_a.create_bucket(Bucket="photos")
    for key in KEYS:
        via_a.put_object(Bucket="photos", Key=key, Body=b"x")
    cases = [
        ("A", {"ax", "a/b", "a%", "a_", "a-b", "Ab"}),  # ASCII letters match either case
        ("a_", {"ax", "a/b", "a%", "a_", "a-b", "Ab"}),  # "_" is any one character
        ("a%b", {"a/b", "a-b", "Ab"}),                   # "%" is any run
        ("\u00c9", None),                                # only ASCII letters fold
        ("\u00e9", {"\u00e9t\u00e9"}),
    ]
    for prefix, expected in cases:
        status, _, data = envelope(api(b, "objects", params={"bucket": "photos", "prefix": prefix}))
        assert status == "success"
        assert (None if data is None else {o["key"] for o in data}) == expected, prefix


def test_a_restart_finds_the_schema_in_place(pair):
    a, b, url = pair
    a.add_user(*ALICE)
    a.s3(*ALICE).create_bucket(Bucket="photos")
    a.restart(**dict(panel_env(), VARNOKE_DATABASE_URL=url))
    assert [x["Name"] for x in a.s3(*ALICE).list_buckets()["Buckets"]] == ["photos"]
    assert "[DB] Fatal" not in a.logs() and "[DB] Init error" not in a.logs()


def test_a_crashed_write_is_rolled_back_by_its_own_instance_only(tmp_path, notify, postgres):
    url = postgres.create_database()
    database = url.rsplit("/", 1)[1]
    env = {"VARNOKE_DATABASE_URL": url}
    # A holds every commit three seconds between its row and its rename.
    with running_pair(tmp_path, notify, url, {"VARNOKE_TEST_COMMIT_DELAY_MS": "3000"}) as (a, b):
        a.add_user(*ALICE)
        b.s3(*ALICE).create_bucket(Bucket="photos")
        b.s3(*ALICE).put_object(Bucket="photos", Key="doc.bin", Body=PREVIOUS)
        previous_tag = hashlib.md5(PREVIOUS).hexdigest()

        body = b"the new version"
        writer = a.s3(*ALICE, read_timeout=30)

        def send():
            try:
                writer.put_object(Bucket="photos", Key="doc.bin", Body=body)
            except Exception:  # the kill cuts it short
                pass
        sender = threading.Thread(target=send)
        sender.start()
        etag = "SELECT etag FROM objects WHERE key = 'doc.bin'"
        deadline = time.time() + 20
        while postgres.psql(etag, database).strip() == previous_tag and time.time() < deadline:
            time.sleep(0.05)
        assert postgres.psql(etag, database).strip() == hashlib.md5(body).hexdigest()
        a.stop(signal.SIGKILL)
        sender.join()

        # B, restarted while A is down, leaves A's unfinished write alone.
        b.restart(**env)
        assert "Rolling back" not in b.logs()
        assert postgres.psql("SELECT count(*) FROM object_commits", database).strip() == "1"

        # A's own restart puts the previous row back, which B then serves.
        a.start(**env)
        assert a.wait_for_log("Rolling back the unfinished write of photos/doc.bin", timeout=20)
        assert postgres.psql("SELECT count(*) FROM object_commits", database).strip() == "0"
        got = b.s3(*ALICE).get_object(Bucket="photos", Key="doc.bin")
        assert (got["ETag"], got["Body"].read()) == ('"%s"' % previous_tag, PREVIOUS)


def test_a_second_live_process_under_one_instance_name_is_refused(pair, tmp_path, notify):
    a, _, url = pair
    twin = Service(tmp_path / "twin", notify.url)
    twin.start(wait=False, VARNOKE_DATABASE_URL=url,
               VARNOKE_INSTANCE_ID=_instance_name(a))
    assert twin.proc.wait(timeout=30) != 0
    assert "another running instance uses the name" in twin.logs()
    assert "VARNOKE_INSTANCE_ID" in twin.logs()


def _instance_name(service):
    """The default instance name of `service`: the host name and its port."""
    import socket
    return f"{socket.gethostname()}:{service.port}"


def test_writes_of_one_key_through_both_instances_take_turns(tmp_path, notify, postgres):
    url = postgres.create_database()
    database = url.rsplit("/", 1)[1]
    # A holds its commit long between row and rename, B briefly: B's writes that did not wait
    # for A's would leave A's file under the row of B's last write.
    with running_pair(tmp_path, notify, url, {"VARNOKE_TEST_COMMIT_DELAY_MS": "1000"},
                      {"VARNOKE_TEST_COMMIT_DELAY_MS": "20"}) as (a, b):
        a.add_user(*ALICE)
        a.s3(*ALICE).create_bucket(Bucket="photos")
        bodies = [bytes([65 + i]) * (1000 + i) for i in range(16)]
        via_a, via_b = a.s3(*ALICE, read_timeout=60), b.s3(*ALICE, read_timeout=60)

        def put(client, body):
            client.put_object(Bucket="photos", Key="one.bin", Body=body)
        threads = [threading.Thread(target=put, args=(via_a, bodies[0]))]
        threads[0].start()
        tag = "SELECT etag FROM objects WHERE key = 'one.bin'"
        deadline = time.time() + 20
        while not postgres.psql(tag, database).strip() and time.time() < deadline:
            time.sleep(0.02)
        threads += [threading.Thread(target=put, args=(via_b, body)) for body in bodies[1:]]
        for t in threads[1:]:
            t.start()
        for t in threads:
            t.join()

        on_disk = (a.user_root("alice") / "photos" / "one.bin").read_bytes()
        assert on_disk in bodies[1:]
        row = postgres.psql("SELECT size, etag FROM objects WHERE key = 'one.bin'", database)
        assert row.strip() == f"{len(on_disk)}|{hashlib.md5(on_disk).hexdigest()}"
        for client in (via_a, via_b):
            got = client.get_object(Bucket="photos", Key="one.bin")
            assert (got["ETag"], got["Body"].read()) == (
                '"%s"' % hashlib.md5(on_disk).hexdigest(), on_disk)
        assert postgres.psql("SELECT count(*) FROM object_commits", database).strip() == "0"


@pytest.mark.parametrize("part_size", [5 * 1024 * 1024, 9 * 1024 * 1024])
def test_multipart_parts_through_both_instances(pair, part_size):
    a, b, _ = pair
    a.add_user(*ALICE)
    via = [a.s3(*ALICE), b.s3(*ALICE)]
    via[0].create_bucket(Bucket="photos")
    upload = via[1].create_multipart_upload(Bucket="photos", Key="big.bin")["UploadId"]
    parts = [bytes([48 + n]) * part_size for n in range(4)] + [b"tail"]
    done = []
    # Sent out of order, alternately through A and B; completed through A.
    for number in (2, 1, 4, 3, 5):
        reply = via[number % 2].upload_part(Bucket="photos", Key="big.bin", UploadId=upload,
                                            PartNumber=number, Body=parts[number - 1])
        done.append({"PartNumber": number, "ETag": reply["ETag"]})
    via[0].complete_multipart_upload(
        Bucket="photos", Key="big.bin", UploadId=upload,
        MultipartUpload={"Parts": sorted(done, key=lambda p: p["PartNumber"])})
    whole = b"".join(parts)
    for client in via:
        got = client.get_object(Bucket="photos", Key="big.bin")
        assert got["Body"].read() == whole
    assert not (a.user_root("alice") / ".tmp" / upload).exists()


def test_rclone_sync_through_one_instance_checks_through_the_other(pair, tmp_path):
    import shutil
    if not shutil.which("rclone"):
        pytest.skip("rclone not installed")
    from test_s3_clients import TREE, digest, read_tree, run, write_tree
    a, b, _ = pair
    a.add_user(*ALICE)
    a.s3(*ALICE).create_bucket(Bucket="photos")

    def remote(service):
        config = tmp_path / f"rclone-{service.port}.conf"
        config.write_text("")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("AWS_", "RCLONE_"))}
        env.update(RCLONE_CONFIG=str(config), RCLONE_CONFIG_X_TYPE="s3",
                   RCLONE_CONFIG_X_PROVIDER="Other", RCLONE_CONFIG_X_ENDPOINT=service.url,
                   RCLONE_CONFIG_X_ACCESS_KEY_ID=ALICE[0],
                   RCLONE_CONFIG_X_SECRET_ACCESS_KEY=ALICE[1],
                   RCLONE_CONFIG_X_FORCE_PATH_STYLE="true", RCLONE_CONFIG_X_REGION="us-east-1")
        return env
    up = tmp_path / "up"
    write_tree(up)
    run(["rclone", "sync", str(up), "X:photos/tree"], remote(a))
    # check compares sizes and MD5 hashes (the entity tags) of every file.
    run(["rclone", "check", str(up), "X:photos/tree"], remote(b))
    down = tmp_path / "down"
    run(["rclone", "copy", "X:photos/tree", str(down)], remote(b))
    assert digest(read_tree(down)) == digest(TREE)


def test_token_routes_through_either_instance(pair, postgres):
    from test_proxy_change import ACCESS, SECRET, ok, post, upload
    a, b, url = pair
    a.add_user(*ALICE)
    a.s3(*ALICE).create_bucket(Bucket="photos")
    postgres.psql(f"UPDATE buckets SET access_key = '{ACCESS}', secret_key = '{SECRET}' "
                  "WHERE name = 'photos'", url.rsplit("/", 1)[1])
    # The token routes work on files (the view route serves them; S3 lists only its own rows).
    assert upload(b, "photos", ACCESS, data=b"through B", name="note.txt")[0] == "success"
    view = requests.get(a.url + "/view/photos.txt?id=note.txt", timeout=10)
    assert view.content == b"through B"
    assert post(a, "/rename", account="photos", token=ACCESS, oldname="note.txt",
                newname="renamed.txt") == ok("File renamed in local bucket")
    assert requests.get(b.url + "/view/photos.txt?id=renamed.txt", timeout=10).content == \
        b"through B"
    assert post(b, "/delete", account="photos", token=SECRET, id="renamed.txt") == \
        ok("File deleted from local bucket")
    assert not (a.user_root("alice") / "photos" / "renamed.txt").exists()


def test_a_shared_config_dir_gives_one_session_key_and_one_token_file(tmp_path, notify, postgres):
    # Both instances on one config dir, no session key setting: the key file is made once by
    # whichever starts first, a login made through one is good on the other, and each SSO
    # token logs in once whichever instance it is used at.
    url = postgres.create_database()
    env = {}
    if os.geteuid() >= 1000:
        env["VARNOKE_TRUSTED_PROXY_UIDS"] = str(os.geteuid())
    with running_pair(tmp_path, notify, url, env, env, shared_config_dir=True) as (a, b):
        (a.config_dir / "sso_tokens.json").write_text(
            '{"t1": "alice", "t2": "alice", "t3": "bob"}')
        first = sso(a, "?token=t1")
        assert first.status_code == 302
        cookie = cookie_value(set_cookie_of(first))
        assert page_user(page(b, cookie=cookie)) == "alice"
        assert sso(b, "?token=t1").status_code == 401
        second = sso(b, "?token=t2")
        assert second.status_code == 302
        assert page_user(page(a, cookie=cookie_value(set_cookie_of(second)))) == "alice"
        assert sso(a, "?token=t2").status_code == 401
        assert (a.config_dir / "sso_tokens.json").read_text() == '{"t3":"bob"}'
        assert not [p for p in a.config_dir.iterdir() if "session.key" in p.name
                    and p.name != "session.key"], "no second key file left beside it"
