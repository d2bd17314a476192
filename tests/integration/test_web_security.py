"""The web half against a hostile customer, with the real binary: customer files never run as
pages of the panel's origin, names never shadow another customer's bucket, a login tied to one
bucket reaches that bucket only, the account client reaches public addresses only, and the
smaller guards of sessions, logins and replies."""

import http.server
import json
import socket
import threading
import time
import urllib.parse

import pytest
import requests

from test_panel_sessions import COOKIE, KEY, add_bucket, make_cookie, panel_env

ALICE_KEYS = ("s3aaaaaaaaaaaaaaaaaaaa", "a" * 32)
BOB_KEYS = ("s3bbbbbbbbbbbbbbbbbbbb", "b" * 32)
HTML = b"<!doctype html><script>fetch('./api/buckets')</script><p>hi</p>"
SVG = (b'<svg xmlns="http://www.w3.org/2000/svg"><script>fetch("./api/buckets")</script>'
       b"</svg>")
XML = (b'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><script>'
       b"fetch('./api/buckets')</script></html>")


@pytest.fixture
def panel(stopped_service):
    stopped_service.start(**panel_env())
    return stopped_service


class FakeRemote:
    """A stand-in S3 service on loopback: answers GET /<bucket>/<key> with the object stored
    under that path and 404 otherwise, PUT and DELETE with 200; counts the connections it
    accepted."""

    def __init__(self, host="127.0.0.1"):
        self.objects = {}  # path -> (content type, body)
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def reply(self, status, ctype=None, body=b""):
                self.send_response(status)
                if ctype is not None:
                    self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def do_GET(self):
                outer.requests.append(("GET", self.path))
                path = urllib.parse.unquote(self.path.split("?", 1)[0])
                if path in outer.objects:
                    ctype, body = outer.objects[path]
                    return self.reply(200, ctype, body)
                self.reply(404, "application/xml",
                           b"<Error><Code>NoSuchKey</Code><Message>none</Message></Error>")

            def do_PUT(self):
                outer.requests.append(("PUT", self.path))
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.reply(200)

            def do_DELETE(self):
                outer.requests.append(("DELETE", self.path))
                self.reply(204)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        self.endpoint = f"http://[{host}]:{self.port}" if ":" in host else \
            f"http://{host}:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def fake_remote():
    fake = FakeRemote()
    yield fake
    fake.close()


def account_file(svc, name, endpoint, bucket="remote", token=""):
    (svc.config_dir / f"{name}.json").write_text(json.dumps({
        "s3_bucket": bucket, "s3_access_key": "k", "s3_secret_key": "s",
        "s3_endpoint": endpoint, "s3_token": token}))


def cookie(user, bucket="", access_key=None):
    values = {"authenticated": True, "user": user}
    if bucket:
        values["bucket"] = bucket
    if access_key is not None:
        values["access_key"] = access_key
    return {"Cookie": f"{COOKIE}={make_cookie(values)}"}


def api(svc, action, headers=None, method="GET", same_origin=True, **kw):
    """A panel API request as the pages send it (with their same-origin header)."""
    hdrs = {"X-Requested-With": "XMLHttpRequest"} if same_origin else {}
    hdrs.update(headers or {})
    return requests.request(method, f"{svc.url}/api/{action}", headers=hdrs,
                            allow_redirects=False, timeout=30, **kw)


def message(resp):
    assert resp.status_code == 200, resp.text
    body = resp.json()
    return body["status"], body["message"]


# --- 1. customer files never run as pages of the panel's origin ---

def test_customer_content_is_sandboxed_on_every_route(panel, fake_remote):
    add_bucket(panel, "site", "bob", *BOB_KEYS)
    files = {"evil.html": HTML, "evil.svg": SVG, "evil.xml": XML, "evil.jpg": HTML}
    for key, body in files.items():
        path = panel.user_root("bob") / "site" / key
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(body)
        panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) "
                  "VALUES ('site', ?, ?, '', 'bob')", (key, len(body)))
    fake_remote.objects["/remote/evil.html"] = ("text/html", HTML)
    fake_remote.objects["/remote/evil.svg"] = ("image/svg+xml", SVG)
    account_file(panel, "acme", fake_remote.endpoint)
    bob = cookie("bob")
    cases = [
        # method, path and query, headers, status, Content-Type the reply declares
        ("GET", "/view/site.jpg?id=evil.html", {}, 200, "text/html; charset=utf-8"),
        ("GET", "/view/site.jpg?id=evil.svg", {}, 200, "image/svg+xml"),
        ("GET", "/view/site.jpg?id=evil.xml", {}, 200, "text/xml; charset=utf-8"),
        ("HEAD", "/view/site.jpg?id=evil.html", {}, 200, "text/html; charset=utf-8"),
        ("GET", "/view/site.jpg?id=evil.html", {"Range": "bytes=0-9"}, 206,
         "text/html; charset=utf-8"),
        ("GET", "/download/site.jpg?id=evil.svg", {}, 200, "image/svg+xml"),
        # a thumbnail asked for content that is no picture: the content itself comes back
        ("GET", "/view/site.jpg?id=evil.jpg&w=200", {}, 200, "image/jpeg"),
        ("GET", "/view/site.jpg?id=evil.svg&w=200", {}, 200, "image/svg+xml"),
        ("GET", "/view/acme.jpg?id=evil.html", {}, 200, "text/html"),
        ("HEAD", "/view/acme.jpg?id=evil.html", {}, 200, "text/html"),
        ("GET", "/download/acme.jpg?id=evil.svg", {}, 200, "image/svg+xml"),
        ("GET", "/view/acme.jpg?id=evil.svg&w=200", {}, 200, "image/svg+xml"),
        # the remote service's own error text is customer-chosen too
        ("GET", "/view/acme.jpg?id=missing.html", {}, 500, "text/plain; charset=utf-8"),
        ("GET", "/api/download?bucket=site&key=evil.html", bob, 200,
         "text/html; charset=utf-8"),
    ]
    for method, target, headers, status, ctype in cases:
        resp = requests.request(method, panel.url + target, headers=headers,
                                allow_redirects=False, timeout=30)
        assert (resp.status_code, resp.headers.get("Content-Type")) == (status, ctype), \
            (method, target, resp.text)
        assert resp.headers.get("Content-Security-Policy") == "sandbox", (method, target)
        assert resp.headers.get("X-Content-Type-Options") == "nosniff", (method, target)



# --- 2. names never shadow another user's bucket ---

def put_file(svc, owner, bucket, key, body):
    path = svc.user_root(owner) / bucket / key
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(body)


def add_account_row(svc, name, owner, endpoint, token="bobs-token"):
    svc.sql("INSERT INTO external_accounts (name, bucket, access_key, secret_key, endpoint, "
            "token, owner) VALUES (?, 'remote', 'k', 's', ?, ?, ?)",
            (name, endpoint, token, owner))


def test_an_account_may_not_take_a_name_another_user_holds(panel, fake_remote):
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    add_bucket(panel, "logo.jpg", "alice", None, None)
    add_bucket(panel, "bobs", "bob", *BOB_KEYS)
    account_file(panel, "admin", fake_remote.endpoint)
    form = {"bucket": "b", "access_key": "a", "secret_key": "s", "endpoint": fake_remote.endpoint}
    cases = [
        # user, account name, reply
        ("bob", "shop", ("error", "Account name is already taken")),
        ("bob", "logo", ("error", "Account name is already taken")),  # stands before logo.jpg
        ("bob", "admin", ("error", "Account name is already taken")),  # an account file
        ("alice", "admin", ("error", "Account name is already taken")),
        ("alice", "shop", ("success", "Account added/updated")),  # her own bucket
        ("bob", "bobs", ("success", "Account added/updated")),
        ("bob", "shop2", ("success", "Account added/updated")),
    ]
    for user, name, reply in cases:
        resp = api(panel, "s3-remote/add", method="POST", headers={"X-Varnoke-User": user},
                   data={"name": name, **form})
        assert message(resp) == reply, (user, name)
    owners = dict(panel.sql("SELECT name, owner FROM external_accounts"))
    assert owners == {"shop": "alice", "bobs": "bob", "shop2": "bob"}


def test_a_bucket_may_not_take_the_name_of_another_users_account(panel, fake_remote):
    panel.add_user("alice", "alice-secret-123")
    add_account_row(panel, "shop", "bob", fake_remote.endpoint)
    add_account_row(panel, "mine", "alice", fake_remote.endpoint)
    s3 = panel.s3("alice", "alice-secret-123")
    cases = [
        # bucket name, S3 CreateBucket error code (None: created), panel `create` reply
        ("shop", "BucketAlreadyExists", ("error", "Bucket already exists")),
        ("shop.jpg", "BucketAlreadyExists", ("error", "Bucket already exists")),  # reached as "shop"
        ("mine", None, ("success", "Created")),  # her own account's name
        ("free", None, ("success", "Created")),
    ]
    for name, code, reply in cases:
        try:
            s3.create_bucket(Bucket=name)
            got = None
        except s3.exceptions.ClientError as err:
            got = err.response["Error"]["Code"]
        assert got == code, name
        if code is None:
            s3.delete_bucket(Bucket=name)
        resp = api(panel, "create", headers={"X-Varnoke-User": "alice"}, params={"name": name})
        assert message(resp) == reply, name
    assert sorted(r[0] for r in panel.sql("SELECT name FROM buckets")) == ["free", "mine"]


def test_routes_serve_the_bucket_when_another_users_account_shares_its_name(panel, fake_remote):
    """A pair made before names were checked: bob's account "shop" beside alice's bucket."""
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    put_file(panel, "alice", "shop", "logo.png", b"alices logo")
    add_bucket(panel, "mine", "alice", None, None)
    add_account_row(panel, "shop", "bob", fake_remote.endpoint)
    add_account_row(panel, "mine", "alice", fake_remote.endpoint, token="alices-token")
    fake_remote.objects["/remote/logo.png"] = ("image/png", b"bobs page")
    # bob's row of the name of the administrator's account file
    account_file(panel, "admin", fake_remote.endpoint, bucket="adminb", token="admin-token")
    add_account_row(panel, "admin", "bob", fake_remote.endpoint)
    fake_remote.objects["/adminb/logo.png"] = ("image/png", b"admins logo")
    token = ALICE_KEYS[0]
    cases = [
        # method, path, form, expected body or envelope
        ("GET", "/view/shop.jpg?id=logo.png", None, b"alices logo"),
        ("GET", "/download/shop.jpg?id=logo.png", None, b"alices logo"),
        ("POST", "/delete", {"account": "shop", "token": token, "id": "nothing"}, "error"),
        ("POST", "/rename", {"account": "shop", "token": token, "oldname": "logo.png",
                             "newname": "logo2.png"}, "File renamed in local bucket"),
        ("POST", "/delete", {"account": "shop", "token": token, "id": "logo2.png"},
         "File deleted from local bucket"),
        ("GET", "/view/admin.jpg?id=logo.png", None, b"admins logo"),
        ("POST", "/delete", {"account": "admin", "token": "bobs-token", "id": "logo.png"},
         "Invalid authentication token"),
        ("POST", "/delete", {"account": "admin", "token": "admin-token", "id": "old.png"},
         "File deleted from external S3"),
        # alice's own account keeps its place in front of her own bucket
        ("GET", "/view/mine.jpg?id=logo.png", None, b"bobs page"),
        ("POST", "/delete", {"account": "mine", "token": "alices-token", "id": "x"},
         "File deleted from external S3"),
    ]
    for method, path, form, expected in cases:
        resp = requests.request(method, panel.url + path, data=form, timeout=30)
        if isinstance(expected, bytes):
            assert (resp.status_code, resp.content) == (200, expected), path
        elif expected == "error":
            # a local error names the bucket's key, not bob's token check
            assert resp.json()["message"].startswith("Local Delete Error: "), resp.text
        else:
            assert resp.json()["message"] == expected, (path, form, resp.text)
    upload = requests.post(panel.url + "/upload", data={"account": "shop", "token": token},
                           files={"file": ("up.txt", b"up")}, timeout=30)
    assert upload.json()["message"] == "File 'up.txt' uploaded successfully to LOCAL bucket shop"
    assert (panel.user_root("alice") / "shop" / "up.txt").read_bytes() == b"up"


# --- 3. a login made with one bucket's keys reaches that bucket only ---

LIST_XML = (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult '
            b'xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>remote</Name>'
            b"<KeyCount>1</KeyCount><IsTruncated>false</IsTruncated><Contents><Key>x.txt</Key>"
            b"<Size>1</Size><LastModified>2024-01-01T00:00:00.000Z</LastModified></Contents>"
            b"</ListBucketResult>")


def key_login(svc, access_key, secret_key):
    resp = requests.post(svc.url + "/login", data={"access_key": access_key,
                                                   "secret_key": secret_key},
                         headers={"X-Requested-With": "XMLHttpRequest"}, timeout=10)
    assert resp.json()["status"] == "success", resp.text
    return {"Cookie": resp.headers["Set-Cookie"].split(";", 1)[0]}


def test_a_bucket_bound_login_reaches_no_remote_account(panel, fake_remote):
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    add_account_row(panel, "acct", "alice", fake_remote.endpoint, token="alices-token")
    fake_remote.objects["/remote"] = ("application/xml", LIST_XML)
    bound = key_login(panel, *ALICE_KEYS)
    form = {"bucket": "shop", "name": "newacct", "access_key": "a", "secret_key": "s",
            "endpoint": fake_remote.endpoint}
    cases = [
        # action, method, query, form
        ("s3-remote", "GET", {"bucket": "shop"}, None),
        ("s3-remote", "GET", {}, None),
        ("s3-remote/add", "POST", {}, form),
        ("s3-remote/delete", "GET", {"bucket": "shop", "name": "acct"}, None),
        ("external/objects", "GET", {"bucket": "shop", "account": "acct"}, None),
        ("external/delete", "GET", {"bucket": "shop", "account": "acct", "key": "x.txt"}, None),
    ]
    for action, method, query, data in cases:
        resp = api(panel, action, method=method, headers=bound, params=query, data=data)
        assert resp.json() == {"status": "error", "message": "Access denied", "data": None}, \
            (action, resp.text)
    assert panel.sql("SELECT name FROM external_accounts") == [("acct",)]
    assert fake_remote.requests == []
    # The same login still works on its own bucket.
    assert message(api(panel, "buckets", headers=bound)) == ("success", "OK")


def test_a_bucket_bound_login_ends_with_the_key_pair_it_was_made_with(panel):
    alice = {"X-Varnoke-User": "alice"}

    def renew_by_owner():
        assert message(api(panel, "bucket/keys", headers=alice, params={"name": "shop"}))[0] \
            == "success"

    def delete_bucket():
        assert message(api(panel, "bucket/delete", headers=alice,
                           params={"name": "shop"}))[0] == "success"

    def give_bucket_to_bob():
        panel.sql("UPDATE buckets SET owner = 'bob' WHERE name = 'shop'")

    cases = [
        # what happens after the login, whether the login still stands
        ("nothing", lambda: None, True),
        ("the owner renews the keys", renew_by_owner, False),
        ("the bucket is deleted", delete_bucket, False),
        ("the bucket changes hands", give_bucket_to_bob, False),
    ]
    for name, change, stands in cases:
        add_bucket(panel, "shop", "alice", *ALICE_KEYS)
        bound = key_login(panel, *ALICE_KEYS)
        change()
        listed = api(panel, "buckets", headers=bound).json()
        assert (listed["status"] == "success") == stands, (name, listed)
        page = requests.get(panel.url + "/", headers=bound, allow_redirects=False, timeout=10)
        assert (page.status_code == 200) == stands, name
        panel.sql("DELETE FROM buckets")

    # A cookie tied to a bucket without the key pair it was made with is no login.
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    for values in ({"bucket": "shop"}, {"bucket": "shop", "access_key": "s3other"}):
        forged = {"Cookie": f"{COOKIE}=" + make_cookie({"authenticated": True, "user": "alice",
                                                        **values})}
        assert api(panel, "buckets", headers=forged).json()["message"] == "Unauthorized", values


def test_renewing_the_keys_ends_other_logins_and_keeps_the_renewing_one(panel):
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    leaked = key_login(panel, *ALICE_KEYS)
    mine = key_login(panel, *ALICE_KEYS)
    renewed = api(panel, "bucket/keys", headers=mine, params={"name": "shop"})
    assert message(renewed)[0] == "success"
    new_key = renewed.json()["data"]["access_key"]
    rewritten = {"Cookie": renewed.headers["Set-Cookie"].split(";", 1)[0]}
    assert message(api(panel, "buckets", headers=rewritten)) == ("success", "OK")
    for cookie in (leaked, mine):
        assert api(panel, "buckets", headers=cookie).json()["message"] == "Unauthorized"
    # The new keys sign in; the old ones do not.
    assert key_login(panel, new_key, renewed.json()["data"]["secret_key"])
    old = requests.post(panel.url + "/login", data=dict(zip(("access_key", "secret_key"),
                                                           ALICE_KEYS)), timeout=10)
    assert old.json()["status"] == "error"


# --- 4. the account client reaches public addresses only, unless allowed ---

COULD_NOT_CONNECT = "RequestError: send request failed: {}: Couldn't connect to server"


def test_remote_accounts_reach_no_local_address_by_default(stopped_service, tmp_path):
    svc = stopped_service
    svc.start(VARNOKE_REMOTE_ALLOW_PRIVATE="", **panel_env())
    v4 = FakeRemote()
    v6 = FakeRemote("::1")
    try:
        for fake in (v4, v6):
            fake.objects["/remote/secret"] = ("text/plain", b"db_password=hunter2")
        p4, p6 = v4.port, v6.port
        endpoints = [
            f"http://127.0.0.1:{p4}",
            f"127.0.0.1:{p4}",  # no scheme: https
            f"http://127.1:{p4}",
            f"http://2130706433:{p4}",  # 127.0.0.1 as one number
            f"http://0x7f000001:{p4}",
            f"http://0.0.0.0:{p4}",  # Linux connects that to this machine
            f"http://localhost:{p4}",  # a name that resolves to loopback
            f"http://[::1]:{p6}",
            f"http://[::]:{p6}",
            f"http://[::ffff:127.0.0.1]:{p4}",
            f"http://[::ffff:7f00:1]:{p4}",
        ]
        for i, endpoint in enumerate(endpoints):
            name = f"acct{i}"
            account_file(svc, name, endpoint, token="tok")
            add_account_row(svc, f"row{i}", "alice", endpoint, token="tok")
            view = requests.get(f"{svc.url}/view/{name}.jpg?id=secret", timeout=30)
            assert (view.status_code, view.text) == (
                500, "S3 GetObject error: " + COULD_NOT_CONNECT.format("GET") + "\n"), endpoint
            replies = [
                requests.post(svc.url + "/upload", data={"account": name, "token": "tok"},
                              files={"file": ("a.txt", b"a")}, timeout=30).json(),
                requests.post(svc.url + "/delete", data={"account": name, "token": "tok",
                                                         "id": "secret"}, timeout=30).json(),
                requests.post(svc.url + "/rename", data={"account": name, "token": "tok",
                                                         "oldname": "secret", "newname": "x"},
                              timeout=30).json(),
                api(svc, "external/objects", headers={"X-Varnoke-User": "alice"},
                    params={"account": f"row{i}"}).json(),
            ]
            expected = [
                "S3 Provider Error: " + COULD_NOT_CONNECT.format("PUT"),
                "External S3 Delete Error: " + COULD_NOT_CONNECT.format("DELETE"),
                "External S3 Rename Error (Copy): " + COULD_NOT_CONNECT.format("PUT"),
                "S3 List Error: " + COULD_NOT_CONNECT.format("GET"),
            ]
            assert [r["message"] for r in replies] == expected, endpoint
            for text in [view.text] + [r["message"] for r in replies]:
                for leak in ("127.", "::", "localhost", str(p4), str(p6), "0x7f", "2130706433"):
                    assert leak not in text, (endpoint, text)
        assert v4.requests == [] and v6.requests == []
    finally:
        v4.close()
        v6.close()


def test_a_refused_address_reads_like_an_unreachable_one(stopped_service):
    svc = stopped_service
    # A port nobody listens on, reached with the local network allowed ...
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    svc.start(VARNOKE_REMOTE_ALLOW_PRIVATE="1")
    account_file(svc, "closed", f"http://127.0.0.1:{closed}")
    unreachable = requests.get(svc.url + "/view/closed.jpg?id=k", timeout=30)
    svc.stop()
    # ... answers as a listening port does when the local network is not allowed.
    fake = FakeRemote()
    try:
        svc.start(VARNOKE_REMOTE_ALLOW_PRIVATE="0")
        account_file(svc, "open", fake.endpoint)
        refused = requests.get(svc.url + "/view/open.jpg?id=k", timeout=30)
        assert (refused.status_code, refused.text) == (unreachable.status_code, unreachable.text)
        assert fake.requests == []
        svc.stop()
        # The setting lets the same account reach the service on the local network.
        fake.objects["/remote/k"] = ("text/plain", b"local")
        svc.start(VARNOKE_REMOTE_ALLOW_PRIVATE="1")
        served = requests.get(svc.url + "/view/open.jpg?id=k", timeout=30)
        assert (served.status_code, served.content) == (200, b"local")
    finally:
        fake.close()



# --- 5. sessions, logins and replies ---

def test_single_sign_on_lands_on_this_host_whatever_the_bucket(panel):
    cases = [
        # bucket query value (raw), Location
        ("photos", "/photos"),
        ("./%5Chost", "/.%2F%5Chost"),
        ("%2F%5Chost%2Fx", "/%2F%5Chost%2Fx"),
        ("%5C%5Cevil.test", "/%5C%5Cevil.test"),
        ("//evil.test", "/%2F%2Fevil.test"),
        ("https://evil.test", "/https%3A%2F%2Fevil.test"),
        ("a%20b%3Fc%23d", "/a%20b%3Fc%23d"),
        ("..", "/"),
    ]
    tokens = {f"t{i}": "alice" for i in range(len(cases))}
    (panel.config_dir / "sso_tokens.json").write_text(json.dumps(tokens))
    for i, (bucket, location) in enumerate(cases):
        resp = requests.get(f"{panel.url}/sso-login?token=t{i}&bucket={bucket}",
                            allow_redirects=False, timeout=10)
        assert (resp.status_code, resp.headers["Location"]) == (302, location), bucket
        # Resolved the way a browser resolves it, the location stays on this host.
        resolved = urllib.parse.urljoin(panel.url + "/sso-login", location.replace("\\", "/"))
        assert urllib.parse.urlsplit(resolved).netloc == f"127.0.0.1:{panel.port}", bucket


def test_logins_and_state_changes_need_a_sign_of_the_panels_pages(panel):
    add_bucket(panel, "shop", "alice", *ALICE_KEYS)
    host = f"127.0.0.1:{panel.port}"
    login_form = dict(zip(("access_key", "secret_key"), ALICE_KEYS))
    signals = [
        # request headers, whether they show the panel's own pages
        ({}, False),  # an older browser submitting a form or following a link
        ({"Sec-Fetch-Site": "none"}, False),
        ({"Sec-Fetch-Site": "cross-site"}, False),
        ({"Origin": "https://evil.example"}, False),
        ({"Origin": "null"}, False),
        ({"Origin": "https://evil.example", "X-Requested-With": "XMLHttpRequest"}, False),
        ({"Sec-Fetch-Site": "same-origin"}, True),
        ({"Origin": f"http://{host}"}, True),
        ({"X-Requested-With": "XMLHttpRequest"}, True),
    ]
    alice = {"X-Varnoke-User": "alice"}
    for headers, ok in signals:
        resp = requests.post(panel.url + "/login", data=login_form, headers=headers, timeout=10)
        assert message(resp) == (("success", "Login successful") if ok
                                 else ("error", "Access denied")), headers
        assert ("Set-Cookie" in resp.headers) == ok, headers
        # GET state changes of the API: the storage page sends them as GET.
        for action, query in [("bucket/keys", {"name": "shop"}), ("create", {"name": "new1"}),
                              ("delete", {"bucket": "shop", "key": "k"}),
                              ("s3-remote", {}), ("s3-remote/delete", {"name": "x"})]:
            reply = api(panel, action, headers={**alice, **headers}, same_origin=False,
                        params=query)
            assert (message(reply) != ("error", "Access denied")) == ok, (action, headers)
        panel.sql("DELETE FROM buckets WHERE name = 'new1'")
        panel.sql("UPDATE buckets SET access_key = ?, secret_key = ? WHERE name = 'shop'",
                  ALICE_KEYS)
    # Reads need no sign.
    assert message(api(panel, "buckets", headers=alice, same_origin=False))[0] == "success"


@pytest.mark.parametrize("where", ["setting", "file"])
def test_short_session_keys_stop_the_start(stopped_service, where):
    svc = stopped_service
    cases = [
        # key, whether the service starts
        ("k", False),
        ("x" * 31, False),
        ("x" * 32, True),
    ]
    for key, starts in cases:
        env = {}
        if where == "setting":
            env["VARNOKE_SESSION_KEY"] = key
        else:
            (svc.config_dir / "session.key").write_text(key + "\n")
        svc.start(wait=False, **env)
        if starts:
            svc.wait_ready()
            svc.stop()
            continue
        assert svc.proc.wait(timeout=10) == 1, key
        lines = [line for line in svc.logs().splitlines() if "[SERVER] Fatal:" in line]
        assert lines and "at least 32" in lines[-1], svc.logs()
        assert "xxxx" not in lines[-1], "the key itself is not logged"
        svc.proc = None


def test_internal_errors_name_no_path_on_disk(service):
    import os

    from conftest import signed_request
    service.add_user("alice", "alice-secret-123")
    client = service.s3("alice", "alice-secret-123")
    client.create_bucket(Bucket="photos")
    root = service.user_root("alice")
    client.put_object(Bucket="photos", Key="k", Body=b"x")
    # The staging area swapped for a link of the customer's: writes fail unexpectedly.
    os.rename(root / ".tmp", root / "tmp-old")
    os.symlink(service.root / "outside", root / ".tmp")
    os.lchown(root / ".tmp", 4242, 4242)
    resp = signed_request(service, "PUT", "/photos/new.txt", "alice", "alice-secret-123",
                          body=b"x")
    assert resp.status_code == 500 and b"<Code>InternalError</Code>" in resp.content
    text = resp.content.decode()
    assert str(service.root) not in text and "/storage/" not in text, text
    assert "<Message>.../.tmp is a symbolic link not owned by root</Message>" in text
    # The log keeps the whole text for the administrator.
    assert service.wait_for_log(str(root / ".tmp") + " is a symbolic link")


def test_the_listener_takes_a_bracketed_ipv6_address(stopped_service):
    from conftest import free_port
    svc = stopped_service
    svc.port = free_port()
    svc.start(wait=False, VARNOKE_LISTEN=f"[::1]:{svc.port}", **panel_env())
    deadline = time.time() + 10
    while True:
        assert svc.proc.poll() is None, svc.logs()
        try:
            resp = requests.get(f"http://[::1]:{svc.port}/login", timeout=2)
            break
        except requests.ConnectionError:
            assert time.time() < deadline, svc.logs()
            time.sleep(0.05)
    assert resp.status_code == 200 and "<title>" in resp.text
    assert f"[SERVER] Listening on [::1]:{svc.port} (API & GUI)" in svc.logs()
