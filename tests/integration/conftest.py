"""Fixtures shared by the integration tests: the real binary on a free loopback port, with
temporary config, users and storage directories, and a fake notification endpoint that
records every POST it receives.

The tests run in parallel (pytest-xdist, see the Makefile): each test has its own service,
port and directories. Tests marked `heavy` (large transfers, thousands of connections,
external clients) run one after another on one worker, started first."""

import http.server
import json
import os
import pathlib
import random
import socket
import subprocess
import threading
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BINARY = os.environ.get("VARNOKE_BINARY", str(REPO / "build" / "varnoke-s3"))

ALICE = ("alice", "alice-secret-1")


# --- ports ---

def _port_slice():
    """The ports this test process hands out: a slice of its own below the kernel's ephemeral
    range, so that no outgoing connection (a test opening thousands of them included) can take
    a port between free_port() and the service's bind, or while a service restarts on it.
    VARNOKE_TEST_PORT_BASE (default 10000) gives every concurrent pass (release, sanitizer)
    its own base; each xdist worker takes the next 400 ports of it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    base = int(os.environ.get("VARNOKE_TEST_PORT_BASE", "10000"))
    worker = os.environ.get("PYTEST_XDIST_WORKER", "gw0")
    index = int(worker[2:]) if worker[2:].isdigit() else 0
    first = base + 400 * index
    last = min(first + 400, ephemeral_low)
    return range(first, last) if last - first >= 50 else None


_PORTS = _port_slice()
# A random place in the slice to start from, so that two runs of the suite side by side (two
# checkouts on one machine) rarely meet; from there the ports are handed out in turn.
_next_port = random.randrange(len(_PORTS)) if _PORTS else 0


def free_port():
    """A loopback port that nothing listens on now (see _port_slice)."""
    global _next_port
    for _ in range(len(_PORTS) if _PORTS else 0):
        port = _PORTS[_next_port % len(_PORTS)]
        _next_port += 1
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class NotifyEndpoint:
    """A stand-in for the hosting panel's notification endpoint."""

    def __init__(self):
        self.bodies = []
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                with outer.lock:
                    outer.bodies.append((self.path, self.headers.get("Content-Type"), body))
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/api/internal/notify"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def messages(self):
        with self.lock:
            return [json.loads(b) for _, _, b in self.bodies]

    def wait_for(self, count, timeout=5.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.bodies) >= count:
                return self.messages()
            time.sleep(0.02)
        return self.messages()

    def clear(self):
        with self.lock:
            self.bodies.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# --- the metadata database ---

# VARNOKE_TEST_DATABASE=postgresql gives every service a database of its own on a PostgreSQL
# server of this test process (started on first use) in place of its SQLite file, so the same
# suite checks both engines. Tests that look at the SQLite file itself are marked sqlite_only.
TEST_DATABASE = os.environ.get("VARNOKE_TEST_DATABASE", "sqlite")
_postgres = None


def postgres_server():
    global _postgres
    if _postgres is None:
        from postgres_server import PostgresServer
        _postgres = PostgresServer(free_port()).start()
    return _postgres


def pytest_sessionfinish(session, exitstatus):
    """The PostgreSQL server of this test process stops and its files go with the session
    (each parallel worker has a session of its own)."""
    if _postgres is not None:
        _postgres.stop()


def _skip_sqlite_only(items):
    if TEST_DATABASE == "sqlite":
        return
    skip = pytest.mark.skip(reason="looks at the SQLite file itself")
    for item in items:
        if item.get_closest_marker("sqlite_only"):
            item.add_marker(skip)


class Service:
    """One running instance of the binary with its own directories."""

    def __init__(self, tmp_path, notify_url):
        self.root = tmp_path
        self.config_dir = tmp_path / "config"
        self.users_dir = tmp_path / "users"
        self.storage = tmp_path / "storage"
        for d in (self.config_dir, self.users_dir, self.storage):
            d.mkdir(parents=True, exist_ok=True)
        self.notify_url = notify_url
        self.port = None
        self.proc = None
        self.log_path = tmp_path / "service.log"
        self.write_config({"s3_storage_path": str(self.storage / "{username}")})
        self.database_url = (postgres_server().create_database()
                             if TEST_DATABASE == "postgresql" else None)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def env(self, **extra):
        env = dict(os.environ)
        env.update(
            VARNOKE_CONFIG_DIR=str(self.config_dir),
            VARNOKE_USERS_DIR=str(self.users_dir),
            VARNOKE_LISTEN=f"127.0.0.1:{self.port}",
            VARNOKE_NOTIFY_URL=self.notify_url,
            # The remote S3 services of the tests (s3rver, a second instance, stand-ins)
            # listen on loopback, which remote accounts reach only when this allows it.
            VARNOKE_REMOTE_ALLOW_PRIVATE="1",
            TZ="UTC",
        )
        if self.database_url:
            env["VARNOKE_DATABASE_URL"] = self.database_url
        env.update(extra)
        return env

    def start(self, wait=True, **env):
        if self.port is None:
            self.port = free_port()
        self.log_file = open(self.log_path, "ab")
        self.proc = subprocess.Popen([BINARY], env=self.env(**env), stdout=self.log_file,
                                     stderr=subprocess.STDOUT)
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=30.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited with {self.proc.returncode}:\n{self.logs()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.02)
        # A service that never listened is stopped, so no process outlives the test.
        self.proc.kill()
        self.proc.wait()
        raise RuntimeError("service did not start listening:\n" + self.logs())

    def stop(self, sig=None):
        if self.proc and self.proc.poll() is None:
            if sig is None:
                self.proc.terminate()
            else:
                self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if getattr(self, "log_file", None):
            self.log_file.close()
            self.log_file = None

    def restart(self, **env):
        self.stop()
        return self.start(**env)

    def logs(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=5.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.logs():
                return True
            time.sleep(0.02)
        return False

    def write_config(self, value, raw=None):
        path = self.config_dir / "serverconfig.json"
        tmp = path.with_suffix(".tmp")
        tmp.write_text(raw if raw is not None else json.dumps(value))
        os.replace(tmp, path)

    def add_user(self, name, password):
        (self.users_dir / f"{name}.json").write_text(json.dumps({"password": password}))

    def user_root(self, user):
        return self.storage / user

    def db_path(self):
        return self.config_dir / "varnoke-s3.db"

    def sql(self, statement, params=()):
        """Runs one statement on the service's database ("?" marks its parameters); the rows
        as tuples, times as the text the service reads."""
        if self.database_url:
            return _postgres_sql(self.database_url, statement, params)
        import sqlite3
        con = sqlite3.connect(str(self.db_path()), timeout=10)
        try:
            cur = con.execute(statement, params)
            rows = cur.fetchall()
            con.commit()
            return rows
        finally:
            con.close()

    def sql_many(self, statement, rows):
        """Runs one statement for each parameter tuple of `rows`, in one transaction."""
        if self.database_url:
            return _postgres_sql(self.database_url, statement, rows, many=True)
        import sqlite3
        con = sqlite3.connect(str(self.db_path()), timeout=10)
        try:
            con.executemany(statement, rows)
            con.commit()
        finally:
            con.close()

    def s3(self, access_key, secret_key, signature="s3v4", **config):
        import boto3
        import botocore.config
        cfg = botocore.config.Config(signature_version=signature, s3={"addressing_style": "path"},
                                     retries={"max_attempts": 1}, **config)
        return boto3.client("s3", endpoint_url=self.url, aws_access_key_id=access_key,
                            aws_secret_access_key=secret_key, region_name="us-east-1", config=cfg)


def _postgres_sql(url, statement, params, many=False):
    import psycopg2
    import psycopg2.extensions
    con = psycopg2.connect(url)
    try:
        # The test server keeps bytes as they come (SQL_ASCII); texts here are UTF-8.
        con.set_client_encoding("UTF8")
        # Times as text, as SQLite hands them out ("YYYY-MM-DD HH:MM:SS").
        as_text = psycopg2.extensions.new_type((1114,), "TIMESTAMP_TEXT", lambda v, _: v)
        psycopg2.extensions.register_type(as_text, con)
        with con.cursor() as cur:
            cur.execute("SET TimeZone = 'UTC'")
            if params:
                statement = statement.replace("%", "%%").replace("?", "%s")
            if many:
                cur.executemany(statement, [tuple(p) for p in params])
                rows = []
            else:
                cur.execute(statement, tuple(params) if params else None)
                rows = cur.fetchall() if cur.description else []
        con.commit()
        return rows
    finally:
        con.close()


@pytest.fixture
def notify():
    endpoint = NotifyEndpoint()
    yield endpoint
    endpoint.close()


@pytest.fixture
def service(request, tmp_path, notify):
    """The service, started. A test marked `service_env(NAME="value", ...)` starts it with
    those environment variables (test-only settings such as a short reload period)."""
    svc = Service(tmp_path, notify.url)
    marker = request.node.get_closest_marker("service_env")
    svc.start(**(marker.kwargs if marker else {}))
    yield svc
    svc.stop()


@pytest.fixture
def stopped_service(tmp_path, notify):
    """A service prepared but not started, for start-up tests."""
    svc = Service(tmp_path, notify.url)
    yield svc
    svc.stop()


@pytest.fixture
def alice(service):
    """Alice's boto3 client; she has a bucket `photos`."""
    service.add_user(*ALICE)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    return client


def rss_kib(pid):
    """The resident set size of process `pid` in KiB (0 once it has gone)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


# --- scheduling on parallel workers ---

@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    """Heavy tests go into one xdist group (one worker runs them one after another, so two
    floods or large transfers never compete) and to the front, so that the longest chain of
    work starts first."""
    _skip_sqlite_only(items)
    for item in items:
        if item.get_closest_marker("heavy"):
            item.add_marker(pytest.mark.xdist_group("heavy"))
    items.sort(key=lambda item: 0 if item.get_closest_marker("heavy") else 1)


# --- helpers for S3 tests that need full control of one request ---

S3_NS = "{http://s3.amazonaws.com/doc/2006-03-01/}"


def signed_request(svc, method, path, access_key=None, secret_key=None, *, query="",
                   headers=None, body=b"", signature="v4", host=None, clock=None):
    """Sends one request, signed by botocore's own signers unless `access_key` is None.

    `path` and `query` are sent as given (already URL-encoded). `signature` is "v4" (S3
    SigV4) or "v2" (HMAC-SHA1). `host` replaces the Host header (the connection still goes
    to the service). `clock` (a naive UTC datetime) is the signer's idea of now (SigV4).
    Returns the `requests` response."""
    import datetime
    from unittest import mock

    import botocore.auth
    import botocore.awsrequest
    import botocore.credentials
    import requests

    url = svc.url + path + (f"?{query}" if query else "")
    hdrs = dict(headers or {})
    if host is not None:
        hdrs["Host"] = host
    req = botocore.awsrequest.AWSRequest(method=method, url=url, data=body, headers=hdrs)
    if access_key is not None:
        creds = botocore.credentials.Credentials(access_key, secret_key)
        if signature == "v4":
            signer = botocore.auth.S3SigV4Auth(creds, "s3", "us-east-1")
        else:
            signer = botocore.auth.HmacV1Auth(creds)
        if clock is None:
            signer.add_auth(req)
        else:
            class Shifted(datetime.datetime):
                @classmethod
                def utcnow(cls):
                    return clock

            with mock.patch.object(botocore.auth, "datetime",
                                   mock.Mock(datetime=Shifted)):
                signer.add_auth(req)
    prepared = req.prepare()
    return requests.request(method, prepared.url, headers=dict(prepared.headers),
                            data=prepared.body, allow_redirects=False, timeout=30)


def s3_error(resp):
    """(Code, Message, RequestId) of an S3 error document."""
    import xml.etree.ElementTree as ET
    root = ET.fromstring(resp.content)
    assert root.tag == "Error", resp.text
    return root.findtext("Code"), root.findtext("Message"), root.findtext("RequestId")
