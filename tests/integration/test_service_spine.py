"""Start-up, database set-up, notifications and hostile input at the HTTP level, against the
real binary."""

import json
import socket
import sqlite3
import subprocess
import time

import pytest
import requests

from conftest import BINARY, free_port, rss_kib


def run_to_exit(svc, timeout=10):
    svc.start(wait=False)
    svc.proc.wait(timeout=timeout)
    svc.log_file.close()
    svc.log_file = None
    return svc.proc.returncode


def test_start_up_lines_and_listening_address(service):
    logs = service.logs()
    assert "[Varnoke-s3] Starting v0.0.193..." in logs
    assert f"[SERVER] Listening on 127.0.0.1:{service.port} (API & GUI)" in logs
    # Every line of the service log carries the local date and time prefix.
    first = logs.splitlines()[0]
    assert first[4] == "/" and first[7] == "/" and first[10] == " " and first[13] == ":"


def test_first_run_without_users_file_says_where_to_put_one(stopped_service):
    svc = stopped_service
    hint = (f"[SERVER] No users file in {svc.users_dir}, so no S3 request can be signed yet: "
            f"write {svc.users_dir}/<user>.json holding {{\"password\": \"<secret>\"}} and sign "
            "with <user> as access key and <secret> as secret key")
    (svc.users_dir / "notes.txt").write_text("not a users file")
    svc.start()
    assert svc.wait_for_log("Listening on")
    assert svc.logs().count(hint) == 1

    svc.add_user("alice", "alice-pw")
    svc.restart()
    assert svc.logs().count("Listening on") == 2
    assert svc.logs().count(hint) == 1


@pytest.mark.sqlite_only
def test_database_created_with_three_tables_and_second_start_changes_nothing(stopped_service):
    svc = stopped_service
    svc.start()
    tables = {r[0] for r in svc.sql("SELECT name FROM sqlite_master WHERE type='table'")}
    assert {"buckets", "objects", "external_accounts"} <= tables
    assert svc.sql("PRAGMA journal_mode")[0][0] == "wal"
    schema_before = svc.sql("SELECT sql FROM sqlite_master ORDER BY name")
    svc.restart()
    assert svc.sql("SELECT sql FROM sqlite_master ORDER BY name") == schema_before


@pytest.mark.sqlite_only
def test_old_buckets_table_gains_key_columns(stopped_service):
    svc = stopped_service
    con = sqlite3.connect(str(svc.db_path()))
    con.execute("CREATE TABLE buckets (name TEXT PRIMARY KEY, owner TEXT, "
                "created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)")
    con.execute("INSERT INTO buckets (name, owner) VALUES ('old', 'alice')")
    con.commit()
    con.close()
    svc.start()
    columns = [r[1] for r in svc.sql("PRAGMA table_info(buckets)")]
    assert columns == ["name", "owner", "created_at", "access_key", "secret_key"]
    assert svc.sql("SELECT name, owner, access_key, secret_key FROM buckets") == [
        ("old", "alice", None, None)]


@pytest.mark.sqlite_only
def test_unusable_config_dir_stops_with_db_init_error(stopped_service, tmp_path):
    svc = stopped_service
    blocker = tmp_path / "not-a-dir"
    blocker.write_text("x")
    svc.config_dir = blocker / "config"
    assert run_to_exit(svc) == 1
    assert "[DB] Init error: " in svc.logs()


def test_port_in_use_is_fatal(stopped_service):
    svc = stopped_service
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    svc.port = holder.getsockname()[1]
    try:
        assert run_to_exit(svc) == 1
    finally:
        holder.close()
    logs = svc.logs()
    # The listening line comes before the attempt to open the port.
    assert logs.index("[SERVER] Listening on") < logs.index("[SERVER] Fatal: ")


def create_bucket_as(svc, user, bucket):
    svc.add_user(user, "pw-" + user)
    svc.s3(user, "pw-" + user).create_bucket(Bucket=bucket)


def test_notification_reaches_endpoint_with_exact_body(service, notify):
    create_bucket_as(service, "alice", "photos")
    msgs = notify.wait_for(1)
    assert len(msgs) == 1
    path, content_type, body = notify.bodies[0]
    assert path == "/api/internal/notify"
    assert content_type == "application/json"
    assert body == ('{"message":"☁️ *S3 Bucket Created*\\nBucket: `photos`\\nOwner: `alice`",'
                    '"notify_type":"login_s3","username":"alice"}').encode()


def test_notification_failure_logged_once_per_notification(stopped_service):
    svc = stopped_service
    svc.notify_url = f"http://127.0.0.1:{free_port()}/api/internal/notify"
    svc.start()
    create_bucket_as(svc, "alice", "b1")
    svc.s3("alice", "pw-alice").create_bucket(Bucket="b2")
    deadline = time.time() + 5
    line = "[NOTIFY] Error sending internal notification: "
    while time.time() < deadline and svc.logs().count(line) < 2:
        time.sleep(0.05)
    time.sleep(0.3)
    assert svc.logs().count(line) == 2


def raw_exchange(port, data, read_timeout=5):
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                b = s.recv(65536)
                if not b:
                    break
                chunks.append(b)
        except (socket.timeout, ConnectionResetError):
            pass
        return b"".join(chunks)


BAD_INPUT = [
    ("garbage bytes", b"\x00\xff\x13garbage\r\n\r\n", b"400"),
    ("oversized header block", b"GET / HTTP/1.1\r\nHost: x\r\n" +
     b"".join(b"X-Pad-%d: %s\r\n" % (i, b"a" * 1000) for i in range(80)) + b"\r\n", b"431"),
    ("request line of 1 MiB", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\nHost: x\r\n\r\n", b"431"),
]


@pytest.mark.parametrize("name,data,status", BAD_INPUT, ids=[c[0] for c in BAD_INPUT])
def test_bad_input_gets_error_reply_and_server_survives(service, name, data, status):
    reply = raw_exchange(service.port, data)
    assert reply.split(b" ", 2)[1] == status, name
    assert requests.get(service.url + "/nosuchbucket/").status_code == 403


def test_two_thousand_idle_connections(service):
    socks = []
    try:
        for _ in range(2000):
            s = socket.create_connection(("127.0.0.1", service.port))
            socks.append(s)
        # Half of them stop in the middle of a request head.
        for s in socks[::2]:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        time.sleep(0.5)
        assert service.proc.poll() is None
        assert rss_kib(service.proc.pid) < 512 * 1024
    finally:
        for s in socks:
            s.close()
    time.sleep(0.5)
    assert requests.get(service.url + "/nosuchbucket/").status_code == 403


# The structured log writes every S3 request's headers at debug level, its default; the level
# setting leaves them out, and a value it does not know keeps the default.
LOG_LEVEL_CASES = [
    (None, True),
    ("debug", True),
    ("info", False),
    ("error", False),
    ("loud", True),
]


@pytest.mark.parametrize("level,headers_logged", LOG_LEVEL_CASES,
                         ids=[str(c[0]) for c in LOG_LEVEL_CASES])
def test_log_level_setting_decides_the_header_lines(stopped_service, level, headers_logged):
    env = {"VARNOKE_LOG_LEVEL": level} if level else {}
    stopped_service.add_user("logger", "logger-secret-0123")
    stopped_service.start(**env)
    s3 = stopped_service.s3("logger", "logger-secret-0123")
    s3.create_bucket(Bucket="levels")
    s3.put_object(Bucket="levels", Key="a.txt", Body=b"x", Metadata={"marker": "level-test"})
    assert stopped_service.wait_for_log("[S3]", timeout=2)
    time.sleep(0.3)  # the request's lines are written when it ends
    logs = stopped_service.logs()
    assert ("level-test" in logs) == headers_logged, logs[-2000:]
