"""Web panel sessions against the real binary: the signed session cookie, the trusted user
header and who may send it, credential login, single sign-on with its token file, logout,
the two page routes and their page data, and escaping in the rendered pages."""

import base64
import concurrent.futures
import fcntl
import hashlib
import hmac
import json
import os
import re
import shutil
import subprocess
import threading
import time

import pytest
import requests

from conftest import s3_error, signed_request

KEY = "test-session-key-0123456789abcdef"  # 32 bytes at least, as the service asks
COOKIE = "varnoke-s3-session"
UNTRUSTED_UID = 4242


def panel_env():
    """A known cookie signing key; and, for a developer who runs the tests under an ordinary
    account, that account as the trusted proxy (root and system accounts are by default)."""
    env = {"VARNOKE_SESSION_KEY": KEY}
    if os.geteuid() >= 1000:
        env["VARNOKE_TRUSTED_PROXY_UIDS"] = str(os.geteuid())
    return env


@pytest.fixture
def panel(stopped_service):
    stopped_service.start(**panel_env())
    return stopped_service


# --- cookie helpers (an independent implementation of the cookie format) ---

def b64(data):
    return base64.urlsafe_b64encode(data).decode()


def make_cookie(values, t=None, key=KEY, name=COOKIE):
    t = str(int(time.time()) if t is None else t)
    encoded = b64(json.dumps(values).encode())
    mac = hmac.new(key.encode(), f"{name}|{t}|{encoded}".encode(), hashlib.sha256).digest()
    return b64(f"{t}|{encoded}|".encode() + mac)


def read_cookie(value, key=KEY):
    raw = base64.urlsafe_b64decode(value)
    t, encoded, mac = raw.split(b"|", 2)
    expected = hmac.new(key.encode(), COOKIE.encode() + b"|" + t + b"|" + encoded,
                        hashlib.sha256).digest()
    assert hmac.compare_digest(mac, expected)
    return int(t), json.loads(base64.urlsafe_b64decode(encoded))


def set_cookie_of(resp):
    line = resp.headers.get("Set-Cookie")
    assert line and line.startswith(COOKIE + "="), resp.headers
    return line


def cookie_value(set_cookie):
    return set_cookie.split(";", 1)[0].split("=", 1)[1]


def page(svc, path="/", cookie=None, headers=None):
    hdrs = dict(headers or {})
    if cookie is not None:
        hdrs["Cookie"] = f"{COOKIE}={cookie}"
    return requests.get(svc.url + path, headers=hdrs, allow_redirects=False, timeout=10)


def page_user(resp):
    """The user a rendered storage page was made for, or None for a redirect to /login."""
    if resp.status_code == 302:
        assert resp.headers["Location"] == "/login"
        return None
    assert resp.status_code == 200, resp.text
    return re.search(r'<span id="user-name">(.*?)</span>', resp.text).group(1)


def page_data(resp):
    assert resp.status_code == 200, resp.text
    bucket = re.search(r"const initialBucket = '(.*?)';", resp.text).group(1)
    allow = re.search(r"const allowCreateBucket = (true|false);", resp.text).group(1)
    return bucket, allow == "true"


def add_bucket(svc, name, owner, access_key, secret_key):
    svc.sql("INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
            (name, owner, access_key, secret_key))


def bound_cookie(svc, bucket, user="alice"):
    """The cookie of a login made with the key pair of `bucket`; a bucket without a row gets
    one of `user`'s, and one without keys gets a key pair, since such a login lasts only
    while its bucket has the pair it was made with."""
    access_key = "s3" + hashlib.sha256(bucket.encode()).hexdigest()[:20]
    svc.sql("INSERT INTO buckets (name, owner) VALUES (?, ?) ON CONFLICT DO NOTHING",
            (bucket, user))
    svc.sql("UPDATE buckets SET access_key = ?, secret_key = ? "
            "WHERE name = ? AND access_key IS NULL", (access_key, "0" * 32, bucket))
    key = svc.sql("SELECT access_key FROM buckets WHERE name = ?", (bucket,))[0][0]
    return make_cookie({"authenticated": True, "user": user, "bucket": bucket,
                        "access_key": key})


# The header the pages send with every request that changes something: a form or link of
# another site cannot send it.
SAME_ORIGIN = {"X-Requested-With": "XMLHttpRequest"}


def login(svc, access_key, secret_key, headers=None):
    return requests.post(svc.url + "/login", data={"access_key": access_key,
                                                   "secret_key": secret_key},
                         headers={**SAME_ORIGIN, **(headers or {})}, allow_redirects=False,
                         timeout=10)


# --- the session cookie ---

def test_cookie_codec_accepts_only_well_formed_fresh_signed_cookies(panel):
    now = int(time.time())
    alice = {"authenticated": True, "user": "alice"}
    good = make_cookie(alice)
    raw = base64.urlsafe_b64decode(good)
    tampered = b64(raw.replace(b"|", b"|X", 1)[:-1])
    encoded = b64(json.dumps(alice).encode())
    two_parts = b64(f"{now}|{encoded}".encode())
    cases = [
        ("valid", good, "alice"),
        ("29 days old", make_cookie(alice, now - 29 * 86400), "alice"),
        ("31 days old", make_cookie(alice, now - 31 * 86400), None),
        ("tampered", tampered, None),
        ("another key", make_cookie(alice, key="another-key"), None),
        ("another cookie's name signed", make_cookie(alice, name="other"), None),
        ("oversized", make_cookie({**alice, "pad": "x" * 4000}), None),
        ("bad Base64", good[:-2] + "*=", None),
        ("standard alphabet", "+/" + good[2:], None),
        ("two parts", two_parts, None),
        ("time not a number", make_cookie(alice, t="17x"), None),
        ("authenticated but no user", make_cookie({"authenticated": True, "user": ""}), None),
        ("user but not authenticated", make_cookie({"authenticated": False, "user": "alice"}), None),
        ("authenticated as text", make_cookie({"authenticated": "true", "user": "alice"}), None),
    ]
    assert len(make_cookie({**alice, "pad": "x" * 4000})) > 4096
    for name, cookie, user in cases:
        assert page_user(page(panel, cookie=cookie)) == user, name


def test_session_key_file_is_made_once_and_logins_survive_restarts(service):
    key_file = service.config_dir / "session.key"
    assert oct(key_file.stat().st_mode & 0o777) == "0o600"
    key = key_file.read_text().strip()
    assert re.fullmatch(r"[0-9a-f]{64}", key)
    cookie = make_cookie({"authenticated": True, "user": "alice"}, key=key)
    assert page_user(page(service, cookie=cookie)) == "alice"
    service.restart()
    assert key_file.read_text().strip() == key
    assert page_user(page(service, cookie=cookie)) == "alice"


# --- the trusted user header ---

def require_root():
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root (a trusted account) and setpriv to run clients under other uids")


def run_as(uid, *args):
    """Runs a command under `uid` (no groups), as the hosting machine's customers would."""
    require_root()
    return subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *args],
                          capture_output=True, text=True, timeout=30, check=True).stdout


def curl_status(svc, uid, count=1, header="X-Varnoke-User: alice"):
    """Status codes of `count` requests for / made on one connection by a client under uid."""
    targets = ["-o", "/dev/null", svc.url + "/"] * count
    out = run_as(uid, "curl", "-s", "-w", "%{http_code}\\n", "-H", header, *targets)
    return out.split()


def test_trusted_header_from_root_and_ignored_from_a_customer_uid(panel):
    require_root()
    resp = page(panel, headers={"X-Varnoke-User": "alice"})
    assert page_user(resp) == "alice"
    assert "[LOGIN] Ignored X-Varnoke-User" not in panel.logs()

    # A customer's process on the same machine: two requests on one connection, one log line.
    assert curl_status(panel, UNTRUSTED_UID, count=2) == ["302", "302"]
    assert panel.wait_for_log(f"(uid {UNTRUSTED_UID}): not a trusted proxy account")
    lines = [l for l in panel.logs().splitlines() if "[LOGIN] Ignored X-Varnoke-User" in l]
    assert len(lines) == 1, lines
    assert re.search(r"Ignored X-Varnoke-User from 127\.0\.0\.1:\d+ \(uid 4242\)", lines[0])
    # The same client without the header is simply anonymous and logs nothing.
    assert curl_status(panel, UNTRUSTED_UID, header="X-Other: 1") == ["302"]
    assert len([l for l in panel.logs().splitlines() if "Ignored X-Varnoke-User" in l]) == 1


@pytest.mark.parametrize("setting, root_trusted, customer_trusted", [
    ("4242", False, True),
    ("0, 4242", True, True),
    ("any", True, True),
])
def test_trusted_proxy_uids_setting_replaces_the_default(stopped_service, setting, root_trusted,
                                                        customer_trusted):
    require_root()
    svc = stopped_service
    svc.start(VARNOKE_TRUSTED_PROXY_UIDS=setting)
    assert (page_user(page(svc, headers={"X-Varnoke-User": "alice"})) == "alice") == root_trusted
    expected = "200" if customer_trusted else "302"
    assert curl_status(svc, UNTRUSTED_UID) == [expected]


def test_malformed_trusted_proxy_uids_setting_stops_the_start(stopped_service):
    svc = stopped_service
    svc.start(wait=False, VARNOKE_TRUSTED_PROXY_UIDS="root")
    assert svc.proc.wait(timeout=10) == 1
    assert "[SERVER] Fatal: VARNOKE_TRUSTED_PROXY_UIDS" in svc.logs()


# --- credential login ---

def test_login_success_sets_the_cookie_logs_and_notifies(panel, notify):
    add_bucket(panel, "photos", "alice", "s3aaaa", "secretA")
    resp = login(panel, "s3aaaa", "secretA")
    assert resp.status_code == 200
    assert resp.headers["Content-Type"] == "application/json"
    assert resp.content == b'{"data":{"user":"alice"},"message":"Login successful","status":"success"}\n'
    line = set_cookie_of(resp)
    assert re.fullmatch(COOKIE + r"=[A-Za-z0-9_=-]+; Path=/; Expires=[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} "
                        r"\d{4} \d\d:\d\d:\d\d GMT; Max-Age=2592000; HttpOnly; SameSite=Lax", line)
    written, values = read_cookie(cookie_value(line))
    assert abs(written - time.time()) < 60
    assert values == {"authenticated": True, "user": "alice", "bucket": "photos",
                      "access_key": "s3aaaa"}
    assert panel.wait_for_log("[LOGIN] User 'alice' logged in via S3 credentials")
    msgs = notify.wait_for(1)
    assert msgs == [{"message": "☁️ *S3 Storage Access*\nUser `alice` has logged into the S3 web "
                                "interface via credentials.",
                     "notify_type": "login_s3", "username": "alice"}]
    # The cookie is a login tied to photos.
    assert page_data(page(panel, cookie=cookie_value(line))) == ("photos", False)


def test_login_reads_the_query_and_prefers_the_body(panel):
    add_bucket(panel, "photos", "alice", "s3aaaa", "secretA")
    via_query = requests.post(panel.url + "/login?access_key=s3aaaa&secret_key=secretA",
                              headers=SAME_ORIGIN, timeout=10)
    assert via_query.json()["status"] == "success"
    body_first = requests.post(panel.url + "/login?access_key=s3aaaa&secret_key=secretA",
                               data={"secret_key": "wrong"}, headers=SAME_ORIGIN, timeout=10)
    assert body_first.json()["status"] == "error"
    # A multipart form is read like an urlencoded one, after the query.
    multipart = requests.post(panel.url + "/login", timeout=10, headers=SAME_ORIGIN,
                              files={"access_key": (None, "s3aaaa"), "secret_key": (None, "secretA")})
    assert multipart.json()["status"] == "success"
    query_first = requests.post(panel.url + "/login?secret_key=wrong", timeout=10,
                                headers=SAME_ORIGIN,
                                files={"access_key": (None, "s3aaaa"),
                                       "secret_key": (None, "secretA")})
    assert query_first.json()["status"] == "error"


def test_login_failures_envelopes_log_lines_and_notifications(panel, notify):
    add_bucket(panel, "photos", "alice", "s3aaaa", "secretA")
    add_bucket(panel, "plain", "bob", None, None)  # made through S3: no key pair
    required = b'{"data":null,"message":"Access Key and Secret Key are required","status":"error"}\n'
    invalid = (b'{"data":null,"message":"Invalid credentials. Check your Access Key and Secret Key.",'
               b'"status":"error"}\n')
    for access, secret in [("", "secretA"), ("s3aaaa", ""), ("", "")]:
        resp = login(panel, access, secret)
        assert (resp.status_code, resp.content) == (200, required)
        assert "Set-Cookie" not in resp.headers
    assert notify.messages() == []

    resp = login(panel, "s3aaaa", "SECRETA")  # letter case counts
    assert (resp.status_code, resp.content) == (200, invalid)
    assert "Set-Cookie" not in resp.headers
    msgs = notify.wait_for(1)
    ip = re.search(r"IP: `(.*?)`", msgs[0]["message"]).group(1)
    assert re.fullmatch(r"127\.0\.0\.1:\d+", ip)
    assert msgs[0] == {"message": "🚫 *S3 Login Failed*\nAttempted Key: `s3aaaa`\n🌐 IP: "
                                  f"`{ip}`\n🕐 Status: `Unauthorized`",
                       "notify_type": "login_s3", "username": "root"}
    assert panel.wait_for_log("[LOGIN] Failed login attempt with access_key: s3aaaa")

    notify.clear()
    login(panel, "s3none\nFORGED LINE", "x", headers={"X-Forwarded-For": "203.0.113.9, 10.0.0.1"})
    msg = notify.wait_for(1)[0]["message"]
    assert "Attempted Key: `s3none\nFORGED LINE`" in msg
    assert "🌐 IP: `203.0.113.9, 10.0.0.1`" in msg
    assert panel.wait_for_log("[LOGIN] Failed login attempt with access_key: s3none\\x0aFORGED LINE")
    assert not any(l.startswith("FORGED") for l in panel.logs().splitlines())


def test_a_flood_of_failed_logins_never_crowds_out_other_notifications(panel, notify):
    """Failed-login notifications are coalesced per source and minute in a lane of their own:
    thousands of wrong logins give one notification per source, and a real login and an S3
    change after them are still told."""
    add_bucket(panel, "photos", "alice", "s3aaaa", "secretA")
    panel.add_user("alice", "alice-password-1")
    sources = ["198.51.100.1", "198.51.100.2", "198.51.100.3"]

    def flood(worker):
        with requests.Session() as session:
            for i in range(600):
                session.post(panel.url + "/login", timeout=30,
                             data={"access_key": f"s3wrong{i}", "secret_key": "x"},
                             headers={**SAME_ORIGIN,
                                      "X-Forwarded-For": sources[(worker + i) % 3]})

    with concurrent.futures.ThreadPoolExecutor(5) as pool:
        list(pool.map(flood, range(5)))
    # Sources made up per request are bounded too: beyond a few dozen they share one count.
    with requests.Session() as session:
        for i in range(300):
            session.post(panel.url + "/login", data={"access_key": "s3x", "secret_key": "x"},
                         headers={**SAME_ORIGIN, "X-Forwarded-For": f"203.0.113.{i}"},
                         timeout=30)
    assert login(panel, "s3aaaa", "secretA").json()["status"] == "success"
    panel.s3("alice", "alice-password-1").put_object(Bucket="photos", Key="after.txt", Body=b"x")

    deadline = time.time() + 20
    while time.time() < deadline:
        messages = [m["message"] for m in notify.messages()]
        if any("has logged into" in m for m in messages) and \
                any("S3 File Uploaded" in m for m in messages):
            break
        time.sleep(0.1)
    messages = [m["message"] for m in notify.messages()]
    assert any("User `alice` has logged into" in m for m in messages), messages[-5:]
    assert any("S3 File Uploaded" in m and "after.txt" in m for m in messages), messages[-5:]
    failed = [m for m in messages if m.startswith("🚫 *S3 Login Failed*")]
    for source in sources:
        assert sum(f"🌐 IP: `{source}`" in m for m in failed) == 1, source
    assert len(failed) <= 64, len(failed)


def test_login_other_methods_and_get_while_logged_in(panel):
    for method in ["PUT", "DELETE", "PATCH", "HEAD"]:
        resp = requests.request(method, panel.url + "/login", timeout=10)
        assert resp.status_code == 405, method
        assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"
        if method != "HEAD":
            assert resp.content == b"Method not allowed\n"
    resp = page(panel, "/login", cookie=make_cookie({"authenticated": True, "user": "alice"}))
    assert resp.status_code == 200
    assert resp.headers["Content-Type"] == "text/html"
    assert "<title>Login - Varnoke S3</title>" in resp.text
    assert "Set-Cookie" not in resp.headers


# --- single sign-on ---

def write_tokens(svc, tokens):
    (svc.config_dir / "sso_tokens.json").write_text(json.dumps(tokens))


def read_tokens(svc):
    return json.loads((svc.config_dir / "sso_tokens.json").read_text())


def sso(svc, query, cookie=None):
    return page(svc, "/sso-login" + query, cookie=cookie)


def test_sso_token_logs_in_once_and_leaves_the_others(panel, notify):
    write_tokens(panel, {"t1": "alice", "t2": "bob"})
    resp = sso(panel, "?token=t1")
    assert resp.status_code == 302 and resp.headers["Location"] == "/"
    _, values = read_cookie(cookie_value(set_cookie_of(resp)))
    assert values == {"authenticated": True, "user": "alice"}
    assert (panel.config_dir / "sso_tokens.json").read_text() == '{"t2":"bob"}'
    assert notify.messages() == []

    again = sso(panel, "?token=t1", cookie=None)
    assert (again.status_code, again.content) == (401, b"Invalid token\n")
    assert "Set-Cookie" not in again.headers
    msg = notify.wait_for(1)[0]
    assert msg["username"] == "root" and msg["notify_type"] == "login_s3"
    assert re.fullmatch(r"🚫 \*S3 SSO Token Failure\*\n🌐 IP: `127\.0\.0\.1:\d+`\n"
                        r"Status: `Invalid or Expired Token`", msg["message"])

    for query in ["", "?token=", "?bucket=photos"]:
        resp = sso(panel, query)
        assert (resp.status_code, resp.content) == (400, b"Token required\n"), query
    assert read_tokens(panel) == {"t2": "bob"}


def test_sso_bucket_redirect_and_kept_credential_bucket(panel):
    write_tokens(panel, {"a": "alice", "b": "bob", "c": "carol", "d": "dave", "e": "alice"})
    assert sso(panel, "?token=a&bucket=photos").headers["Location"] == "/photos"
    # A bucket name never makes the redirect leave this host: it is one encoded segment.
    assert sso(panel, "?token=b&bucket=//evil.test/x").headers["Location"] == \
        "/%2F%2Fevil.test%2Fx"
    assert sso(panel, "?token=c&bucket=%5C%5Cevil.test").headers["Location"] == \
        "/%5C%5Cevil.test"
    # The same user's limit to one bucket stays; another user's goes with that user.
    bound = {"authenticated": True, "user": "alice", "bucket": "photos", "access_key": "s3k"}
    resp = sso(panel, "?token=e", cookie=make_cookie(bound))
    assert read_cookie(cookie_value(set_cookie_of(resp)))[1] == bound
    resp = sso(panel, "?token=d", cookie=make_cookie(bound))
    _, values = read_cookie(cookie_value(set_cookie_of(resp)))
    assert values == {"authenticated": True, "user": "dave"}


@pytest.mark.parametrize("content", [None, "not json", '["t1"]', '"t1"'])
def test_sso_unusable_token_file_rejects_every_token(panel, content):
    if content is not None:
        (panel.config_dir / "sso_tokens.json").write_text(content)
    assert sso(panel, "?token=t1").status_code == 401


def panel_adds_token(path, token, user):
    """Adds a token the way the hosting panel does: under the lock, by a renamed new file."""
    with open(str(path) + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            tokens = json.loads(path.read_text())
        except (FileNotFoundError, ValueError):
            tokens = {}
        tokens[token] = user
        tmp = path.with_name(path.name + ".panel-tmp")
        tmp.write_text(json.dumps(tokens))
        os.replace(tmp, path)


def test_concurrent_sso_and_a_panel_writer_lose_no_token(panel):
    path = panel.config_dir / "sso_tokens.json"
    write_tokens(panel, {f"tok{i}": f"user{i}" for i in range(50)})
    added = []
    stop = threading.Event()

    def writer():
        n = 0
        while not stop.is_set() and n < 400:
            panel_adds_token(path, f"new{n}", "panel")
            added.append(f"new{n}")
            n += 1

    session = requests.Session()
    adapter = requests.adapters.HTTPAdapter(pool_connections=50, pool_maxsize=50)
    session.mount("http://", adapter)

    def use(token):
        return session.get(panel.url + "/sso-login", params={"token": token},
                           allow_redirects=False, timeout=30)

    w = threading.Thread(target=writer)
    w.start()
    with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
        results = list(pool.map(use, [f"tok{i}" for i in range(50)]))
    stop.set()
    w.join()

    for i, resp in enumerate(results):
        assert resp.status_code == 302, (i, resp.status_code, resp.text)
        assert read_cookie(cookie_value(set_cookie_of(resp)))[1]["user"] == f"user{i}"
    assert added, "the writer ran"
    assert read_tokens(panel) == {t: "panel" for t in added}, "no added token lost, no used one left"
    # Every used token is refused from now on.
    with concurrent.futures.ThreadPoolExecutor(max_workers=10) as pool:
        again = list(pool.map(use, [f"tok{i}" for i in range(0, 50, 5)]))
    assert [r.status_code for r in again] == [401] * 10


def test_one_token_used_twice_at_the_same_moment_logs_in_once(panel):
    write_tokens(panel, {f"dup{i}": "alice" for i in range(10)})
    barrier = threading.Barrier(20)

    def use(token):
        barrier.wait()
        return requests.get(panel.url + "/sso-login", params={"token": token},
                            allow_redirects=False, timeout=30).status_code

    with concurrent.futures.ThreadPoolExecutor(max_workers=20) as pool:
        codes = list(pool.map(use, [f"dup{i % 10}" for i in range(20)]))
    for i in range(10):
        assert sorted([codes[i], codes[i + 10]]) == [302, 401], (i, codes)
    assert read_tokens(panel) == {}


# --- logout and the page routes ---

def test_logout_expires_the_cookie_with_or_without_one(panel):
    for cookie in [None, make_cookie({"authenticated": True, "user": "alice", "bucket": "b"})]:
        resp = page(panel, "/logout", cookie=cookie)
        assert resp.status_code == 302 and resp.headers["Location"] == "/login"
        line = set_cookie_of(resp)
        assert "; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; SameSite=Lax" in line
        _, values = read_cookie(cookie_value(line))
        assert values["authenticated"] is False and values["user"] == ""
        if cookie:
            assert values["bucket"] == "b"
    resp = requests.post(panel.url + "/logout", allow_redirects=False, timeout=10)
    assert resp.status_code == 302


def test_page_routes_redirect_anonymous_and_bucket_bound_callers(panel):
    bound = bound_cookie(panel, "photos")
    whole = make_cookie({"authenticated": True, "user": "alice"})
    cases = [
        ("/", None, 302, "/login"),
        ("/s3", None, 302, "/login"),
        ("/s3-remote", None, 302, "/login"),
        ("/s3/s3-remote", None, 302, "/login"),
        ("/s3-remote", bound, 302, "/"),
        ("/s3-remote", whole, 200, None),
        ("/", bound, 200, None),
    ]
    for path, cookie, status, location in cases:
        resp = page(panel, path, cookie=cookie)
        assert resp.status_code == status, (path, cookie)
        assert resp.headers.get("Location") == location, (path, cookie)
    remote = page(panel, "/s3-remote", headers={"X-Varnoke-User": "alice"})
    assert remote.headers["Content-Type"] == "text/html"
    assert "<title>Remote S3 Accounts - Varnoke</title>" in remote.text
    assert '<span id="user-name">alice</span>' in remote.text
    post = requests.post(panel.url + "/", allow_redirects=False, timeout=10,
                         headers={"X-Varnoke-User": "alice"})
    assert post.status_code == 200, "the page routes do not look at the method"


def test_storage_page_data(panel):
    bound = bound_cookie(panel, "photos")
    alice = {"X-Varnoke-User": "alice"}
    root = {"X-Varnoke-User": "root"}
    panel.write_config({"s3_storage_path": str(panel.storage / "{username}"),
                        "s3_allow_create_bucket": True})
    # The configuration is read again every 5 seconds; a restart applies it at once.
    panel.restart(**panel_env())
    assert page_data(page(panel, cookie=bound)) == ("photos", False)
    assert page_data(page(panel, headers=alice)) == ("", True)
    panel.write_config({"s3_storage_path": str(panel.storage / "{username}"),
                        "s3_allow_create_bucket": False})
    panel.restart(**panel_env())
    assert page_data(page(panel, cookie=bound)) == ("photos", False)
    assert page_data(page(panel, headers=alice)) == ("", False)
    assert page_data(page(panel, headers=root)) == ("", True)
    assert page_data(page(panel, "/login/", headers=alice)) == ("login", False)
    assert page_data(page(panel, "/favicon.ico", headers=alice)) == ("favicon.ico", False)
    resp = page(panel, headers=alice)
    assert resp.headers["Content-Type"] == "text/html"
    assert "<title>Varnoke S3 Storage - Varnoke</title>" in resp.text


def test_values_are_escaped_for_where_they_land(panel):
    user = "</script><script>alert(1)</script>"
    resp = page(panel, headers={"X-Varnoke-User": user})
    assert user not in resp.text
    assert ('<span id="user-name">&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</span>'
            in resp.text)
    assert '<span class="avatar" aria-hidden="true">&lt;</span>' in resp.text
    for bucket, escaped in [("';alert(1);//", "\\u0027;alert(1);\\/\\/"),
                            ('"><img src=x onerror=alert(1)>',
                             "\\u0022\\u003E\\u003Cimg src=x onerror=alert(1)\\u003E")]:
        cookie = bound_cookie(panel, bucket)
        text = page(panel, cookie=cookie).text
        assert f"const initialBucket = '{escaped}';" in text
        assert bucket not in text


# --- single sign-on landing on a bucket ---

def test_bucket_landing_goes_to_the_page_only_for_signed_in_browsers(panel):
    panel.add_user("alice", "alicesecret")
    s3 = panel.s3("alice", "alicesecret")
    s3.create_bucket(Bucket="photos")
    s3.put_object(Bucket="photos", Key="a.txt", Body=b"x")
    write_tokens(panel, {"t1": "alice"})

    resp = sso(panel, "?token=t1&bucket=photos")
    assert resp.headers["Location"] == "/photos"
    cookie = cookie_value(set_cookie_of(resp))
    landed = page(panel, "/photos", cookie=cookie)
    assert page_data(landed) == ("photos", True)
    assert "[COMBINED] GUI Request: GET /photos" in panel.logs()
    assert requests.head(panel.url + "/photos", cookies={COOKIE: cookie}, timeout=10).status_code == 200

    # Anonymous: the S3 side's refusal, as for any unsigned request.
    anonymous = page(panel, "/photos")
    assert anonymous.status_code == 403
    assert s3_error(anonymous)[0] == "AccessDenied"
    # A forged or stale cookie is anonymous too.
    assert page(panel, "/photos", cookie=cookie[:-4] + "AAA=").status_code == 403
    # A signed S3 request that also carries the cookie is served by S3.
    signed = signed_request(panel, "GET", "/photos", "alice", "alicesecret",
                            headers={"Cookie": f"{COOKIE}={cookie}"})
    assert signed.status_code == 200
    assert b"<ListBucketResult" in signed.content and b"<Key>a.txt</Key>" in signed.content
    # Object paths and writes are never pages.
    assert page(panel, "/photos/a.txt", cookie=cookie).status_code == 403
    put = requests.put(panel.url + "/newbucket", cookies={COOKIE: cookie}, timeout=10)
    assert put.status_code == 403
