"""The panel API's file-manager actions against the real binary: new folders, uploads into a
folder, and moving files and folders (refusals, replacing, progress in steps, rows and files
that agree)."""

import os

from test_panel_api import api, cookie_for, envelope, make_bucket, panel, row, upload  # noqa: F401
from test_panel_sessions import SAME_ORIGIN


def put(svc, bucket, key, content, owner="alice"):
    path = svc.user_root(owner) / bucket / key
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    svc.sql("INSERT INTO objects (bucket, key, size, content_type, etag, owner) "
            "VALUES (?, ?, ?, 'text/plain', 'tag-' || ?, ?) ON CONFLICT (bucket, key) DO UPDATE "
            "SET size = excluded.size, etag = excluded.etag, owner = excluded.owner",
            (bucket, key, len(content), key, owner))


def keys(svc, bucket):
    return [r[0] for r in svc.sql("SELECT key FROM objects WHERE bucket = ? ORDER BY key", (bucket,))]


def move(svc, **query):
    return envelope(api(svc, "move", params=query))


def test_folder_action(panel):
    make_bucket(panel, "b")
    make_bucket(panel, "bobs", owner="bob")
    put(panel, "b", "file", b"x")
    created = ("success", "Folder created", None)
    assert envelope(api(panel, "folder", params={"bucket": "b", "key": "a/b/"})) == created
    assert envelope(api(panel, "folder", params={"bucket": "b", "key": "a/b/"})) == created
    assert (panel.user_root("alice") / "b" / "a" / "b").is_dir()
    assert row(panel, "b", "a/b/")[:3] == (0, "application/octet-stream",
                                            "d41d8cd98f00b204e9800998ecf8427e")
    cases = [
        ({"bucket": "b"}, "Bucket and key required"),
        ({"bucket": "b", "key": "plain"}, "Invalid folder name"),
        ({"bucket": "b", "key": "../up/"}, "Invalid folder name"),
        ({"bucket": "b", "key": "a//"}, "Invalid folder name"),
        ({"bucket": "b", "key": "file/"}, "A file of that name is in the way of the folder"),
        ({"bucket": "bobs", "key": "x/"}, "Unauthorized or bucket not found"),
    ]
    for query, message in cases:
        assert envelope(api(panel, "folder", params=query)) == ("error", message, None), query
    # Another site cannot make the browser create one.
    refused = api(panel, "folder", params={"bucket": "b", "key": "c/"}, same_origin=False)
    assert envelope(refused) == ("error", "Access denied", None)
    assert keys(panel, "b") == ["a/b/", "file"]


def test_upload_into_a_folder(panel):
    make_bucket(panel, "b")
    form = lambda prefix: api(panel, "upload", method="POST", data={"bucket": "b", "prefix": prefix},
                              files={"file": ("n.txt", b"hello")})
    assert envelope(upload(panel, "b", "top.txt", b"t"))[1] == "Uploaded"
    assert envelope(form("x/y/"))[1] == "Uploaded"
    assert envelope(form(""))[1] == "Uploaded"
    for bad in ["x", "../", "x//", "/x/", "x/../"]:
        assert envelope(form(bad)) == ("error", "Invalid folder", None), bad
    assert keys(panel, "b") == ["n.txt", "top.txt", "x/y/n.txt"]
    assert (panel.user_root("alice") / "b" / "x" / "y" / "n.txt").read_bytes() == b"hello"


def test_move_refusals(panel):
    make_bucket(panel, "b")
    make_bucket(panel, "bobs", owner="bob")
    put(panel, "b", "a.txt", b"a")
    put(panel, "b", "dir/k.txt", b"k")
    put(panel, "bobs", "x.txt", b"x", owner="bob")
    make_bucket(panel, "other")
    cases = [
        ({"from": "a.txt", "to": "b.txt"}, "Bucket required"),
        ({"bucket": "b", "from": "a.txt"}, "from and to required"),
        ({"bucket": "b", "from": "a.txt", "to": "dir/"}, "A file moves to a file name, a folder to a folder name (ending in \"/\")"),
        ({"bucket": "b", "from": "dir/", "to": "dir/sub/"}, "A folder cannot move into itself"),
        ({"bucket": "b", "from": "a.txt", "to": "a.txt"}, "The new place is the old one"),
        ({"bucket": "b", "from": "a.txt", "to": "b", "limit": "0"}, "limit must be a whole number from 1 to 10000"),
        ({"bucket": "b", "from": "a.txt", "to": "../out.txt"}, "Invalid name"),
        ({"bucket": "b", "from": "a.txt", "to": "x//y"}, "Invalid name"),
        ({"bucket": "b", "from": "nope.txt", "to": "n.txt"}, "Nothing to move: nope.txt not found"),
        ({"bucket": "b", "from": "a.txt", "to": "dir/k.txt"}, "dir/k.txt exists already"),
        ({"bucket": "bobs", "from": "x.txt", "to": "y.txt"}, "Unauthorized or bucket not found"),
    ]
    for query, message in cases:
        status, got, _ = move(panel, **query)
        assert (status, got) == ("error", message), query
    assert envelope(api(panel, "move", params={"bucket": "b", "from": "a.txt", "to": "c.txt"},
                        same_origin=False)) == ("error", "Access denied", None)
    assert envelope(api(panel, "move", bucket="other", params={"bucket": "b", "from": "a.txt", "to": "c.txt"})) \
        == ("error", "Access denied to this bucket", None)
    assert keys(panel, "b") == ["a.txt", "dir/k.txt"]
    assert (panel.user_root("alice") / "b" / "a.txt").read_bytes() == b"a"
    assert not (panel.user_root("alice") / "out.txt").exists()


def test_move_keeps_rows_and_replaces_only_when_asked(panel):
    make_bucket(panel, "b")
    put(panel, "b", "src/one.txt", b"1")
    put(panel, "b", "src/deep/two.txt", b"22")
    put(panel, "b", "dst/one.txt", b"old one")
    panel.sql("INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ('b', 'src/', 0, '', 'alice')")
    (panel.user_root("alice") / "b" / "src").mkdir(exist_ok=True)
    status, message, data = move(panel, bucket="b", **{"from": "src/", "to": "dst/"})
    assert (status, message, data) == ("error", "dst/one.txt exists already",
                                       {"conflict_count": 1, "conflicts": ["dst/one.txt"]})
    assert keys(panel, "b") == ["dst/one.txt", "src/", "src/deep/two.txt", "src/one.txt"]
    before = row(panel, "b", "src/deep/two.txt")
    # In steps of two keys: the reply says how many are left.
    status, message, data = move(panel, bucket="b", replace="1", limit="2", **{"from": "src/", "to": "dst/"})
    assert (status, message, data) == ("success", "Moved", {"moved": ["src/one.txt", "src/deep/two.txt"], "remaining": 1})
    status, message, data = move(panel, bucket="b", replace="1", limit="2", **{"from": "src/", "to": "dst/"})
    assert (status, message, data) == ("success", "Moved", {"moved": ["src/"], "remaining": 0})
    assert keys(panel, "b") == ["dst/", "dst/deep/two.txt", "dst/one.txt"]
    # The row moves whole: size, type, tag and date stay.
    assert row(panel, "b", "dst/deep/two.txt") == before
    root = panel.user_root("alice") / "b"
    assert (root / "dst" / "one.txt").read_bytes() == b"1"
    assert (root / "dst" / "deep" / "two.txt").read_bytes() == b"22"
    assert not (root / "src").exists()
    assert sorted(os.listdir(root)) == ["dst"]


def test_moves_and_uploads_of_the_same_keys_never_leave_a_row_without_its_file(panel):
    """Moves back and forth race uploads of both keys: at every pause, each row has the file
    its size says, and no file lacks its row."""
    import concurrent.futures
    import random

    make_bucket(panel, "race")
    assert envelope(upload(panel, "race", "x.txt", b"start"))[1] == "Uploaded"
    root = panel.user_root("alice") / "race"
    stop = False

    def mover():
        n = 0
        while not stop:
            a, b = ("x.txt", "y.txt") if n % 2 == 0 else ("y.txt", "x.txt")
            envelope(api(panel, "move", params={"bucket": "race", "from": a, "to": b, "replace": "1"}))
            n += 1

    def uploader(seed):
        rng = random.Random(seed)
        for i in range(40):
            name = rng.choice(["x.txt", "y.txt"])
            assert envelope(upload(panel, "race", name, os.urandom(rng.randrange(1, 5000))))[1] == "Uploaded"

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        moving = [pool.submit(mover), pool.submit(mover)]
        uploads = [pool.submit(uploader, s) for s in range(2)]
        for f in uploads:
            f.result()
        stop = True
        for f in moving:
            f.result()
    rows = dict(panel.sql("SELECT key, size FROM objects WHERE bucket = 'race'"))
    files = {p.name: p.stat().st_size for p in root.iterdir() if p.is_file()}
    assert rows == files
