"""The public view and download routes against the real binary, for files of local buckets:
names from the path, the key from `id`, confinement, download names that cannot inject
headers, ranges and conditions, and JPEG thumbnails made from pictures."""

import io
import json
import os
import struct
import urllib.parse
import zlib

import pytest
import requests
from PIL import Image

ALICE = ("alice", "alice-secret-1")
TEXT = b"0123456789abcdefghijklmnopqrstuvwxyz\n"


@pytest.fixture
def local(service):
    """The service with alice's bucket "photos" (and "pics.tar"), whose files the tests put
    straight onto the disk; returns a function writing one file."""
    service.add_user(*ALICE)
    client = service.s3(*ALICE)
    client.create_bucket(Bucket="photos")
    client.create_bucket(Bucket="pics.tar")

    def put(key, data, bucket="photos"):
        path = service.user_root("alice") / bucket / key
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    return put


def get(service, path, key=None, method="GET", headers=None, **query):
    params = dict(query)
    if key is not None:
        params["id"] = key
    qs = urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
    return requests.request(method, service.url + path + ("?" + qs if qs else ""),
                            headers=headers or {}, allow_redirects=False, timeout=30)


def assert_text_error(resp, status, message):
    assert (resp.status_code, resp.text) == (status, message + "\n")
    assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert resp.headers["X-Content-Type-Options"] == "nosniff"


def picture(fmt, size, colour=(200, 30, 40), mode="RGB", **save):
    buf = io.BytesIO()
    Image.new(mode, size, colour).save(buf, fmt, **save)
    return buf.getvalue()


def thumbnail_of(resp):
    assert resp.status_code == 200, resp.text
    assert resp.headers["Content-Type"] == "image/jpeg"
    assert "Last-Modified" not in resp.headers
    img = Image.open(io.BytesIO(resp.content))
    assert img.format == "JPEG"
    return img


def test_names_keys_and_error_replies(service, local):
    local("a/b.txt", TEXT)
    local("c.txt", TEXT, bucket="pics.tar")
    cases = [
        # path, key, status, body or message
        ("/view/photos.jpg", "a/b.txt", 200, TEXT),
        ("/view/photos", "a/b.txt", 200, TEXT),
        ("/view/any/thing/img/photos.png", "a/b.txt", 200, TEXT),
        ("/download/photos.jpg", "a/b.txt", 200, TEXT),
        ("/view/pics.tar.gz", "c.txt", 200, TEXT),  # one extension removed
        ("/view/photos.jpg", "/a/b.txt", 200, TEXT),  # a leading "/" stays in the bucket
        ("/view/photos.jpg", "a/x/../b.txt", 200, TEXT),  # cleaned inside the bucket
        ("/view/photos.jpg", "../photos/a/b.txt", 200, TEXT),  # cleaned, then confined
        ("/view/photos.jpg", None, 400, "Parameter 'id' (S3 Key) is required"),
        ("/view/photos.jpg", "", 400, "Parameter 'id' (S3 Key) is required"),
        ("/view/nosuch.jpg", None, 400, "Parameter 'id' (S3 Key) is required"),
        ("/view/nosuch.jpg", "a/b.txt", 404, "Account or Bucket not found"),
        ("/view/photos/", "a/b.txt", 404, "Account or Bucket not found"),
        ("/view/pics.tar", "c.txt", 404, "Account or Bucket not found"),  # looks for "pics"
        ("/view/Photos.jpg", "a/b.txt", 404, "Account or Bucket not found"),
        ("/view/photos.jpg", "a/missing.txt", 404, "File not found on disk"),
        ("/view/photos.jpg", "a", 404, "File not found on disk"),  # a directory
        ("/view/photos.jpg", "a/", 404, "File not found on disk"),
        ("/view/photos.jpg", ".", 404, "File not found on disk"),
        ("/view/photos.jpg", "..", 404, "File not found on disk"),
        ("/view/photos.jpg", "a/../../pics.tar/c.txt", 404, "File not found on disk"),
        ("/view/photos.jpg", "../../../etc/passwd", 404, "File not found on disk"),
    ]
    for path, key, status, expected in cases:
        resp = get(service, path, key)
        if status == 200:
            assert (resp.status_code, resp.content) == (200, expected), (path, key)
            assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"
        else:
            assert_text_error(resp, status, expected)

    # POST is answered the same way; HEAD gets the headers alone.
    assert requests.post(service.url + "/view/photos.jpg?id=a/b.txt", timeout=10).content == TEXT
    head = get(service, "/view/photos.jpg", "a/b.txt", method="HEAD")
    assert (head.status_code, head.content) == (200, b"")
    assert head.headers["Content-Length"] == str(len(TEXT))


def test_links_and_temporary_files_are_not_served(service, local):
    local("real.txt", TEXT)
    root = service.user_root("alice")
    secret = service.root / "secret.txt"
    secret.write_bytes(b"secret")
    os.symlink(secret, root / "photos" / "link.txt")
    os.symlink(root / "pics.tar", root / "photos" / "dirlink")
    local("c.txt", TEXT, bucket="pics.tar")
    local(".varnoke-0123456789abcdef.tmp", b"half written")
    os.mkfifo(root / "photos" / "fifo")
    for key in ("link.txt", "dirlink/c.txt", ".varnoke-0123456789abcdef.tmp", "fifo"):
        assert_text_error(get(service, "/view/photos.jpg", key), 404, "File not found on disk")


def test_content_types_by_extension(service, local):
    for key, data in [("p.png", b"not really"), ("x.PDF", b"%PDF-1.4"), ("noext", b"<html>"),
                      ("s.svg", b"<svg/>"), ("d.unknownext", b"\x00\x01")]:
        local(key, data)
    expected = {"p.png": "image/png", "x.PDF": "application/pdf",
                "noext": "application/octet-stream", "s.svg": "image/svg+xml",
                "d.unknownext": "application/octet-stream"}
    for key, ctype in expected.items():
        resp = get(service, "/view/photos.jpg", key)
        assert (resp.status_code, resp.headers["Content-Type"]) == (200, ctype), key


def test_download_names_cannot_inject_headers(service, local):
    cases = [
        ("dir/report.pdf", 'attachment; filename="report.pdf"'),
        ("dir/sub/", None),  # a directory
        ("two words.txt", 'attachment; filename="two words.txt"'),
        ('say "hi".txt', 'attachment; filename="say \\"hi\\".txt"'),
        ("a.txt; filename=evil.exe", 'attachment; filename="a.txt; filename=evil.exe"'),
        ("x\r\nSet-Cookie: stolen=1\r\n.txt", 'attachment; filename="xSet-Cookie: stolen=1.txt"'),
        ("caf\u00e9.txt", "attachment; filename=\"caf_.txt\"; filename*=UTF-8''caf%C3%A9.txt"),
    ]
    for key, _ in cases:
        if key.endswith("/"):
            (service.user_root("alice") / "photos" / key).mkdir(parents=True)
        else:
            local(key, TEXT)
    for key, disposition in cases:
        resp = get(service, "/download/photos.jpg", key)
        if disposition is None:
            assert_text_error(resp, 404, "File not found on disk")
            continue
        assert (resp.status_code, resp.content) == (200, TEXT), key
        assert resp.headers["Content-Disposition"] == disposition
        assert "Set-Cookie" not in resp.headers
        assert "Content-Disposition" not in get(service, "/view/photos.jpg", key).headers


def test_ranges_and_conditions_on_local_files(service, local):
    local("r.bin", bytes(range(256)) * 4)
    resp = get(service, "/view/photos.jpg", "r.bin", headers={"Range": "bytes=0-9"})
    assert (resp.status_code, resp.content) == (206, bytes(range(10)))
    assert resp.headers["Content-Range"] == "bytes 0-9/1024"
    assert "ETag" not in resp.headers

    full = get(service, "/view/photos.jpg", "r.bin")
    assert full.headers["Accept-Ranges"] == "bytes"
    assert full.headers["Content-Length"] == "1024"
    modified = full.headers["Last-Modified"]
    assert "ETag" not in full.headers
    assert get(service, "/view/photos.jpg", "r.bin",
               headers={"If-Modified-Since": modified}).status_code == 304
    assert get(service, "/view/photos.jpg", "r.bin",
               headers={"If-Unmodified-Since": "Mon, 01 Jan 2001 00:00:00 GMT"}).status_code == 412
    assert get(service, "/view/photos.jpg", "r.bin",
               headers={"Range": "bytes=5000-"}).status_code == 416
    # A Range with a thumbnail that fails to decode still gets its range.
    resp = get(service, "/view/photos.jpg", "r.bin", headers={"Range": "bytes=1-2"}, w="200")
    assert (resp.status_code, resp.content) == (206, b"\x01\x02")


def test_thumbnail_sizes_and_widths(service, local):
    big = picture("PNG", (1000, 750))
    local("big.png", big)
    local("small.png", picture("PNG", (100, 50)))
    local("flat.png", picture("PNG", (1000, 3)))
    local("photo.jpg", picture("JPEG", (640, 480), quality=90))

    for w in ("0", "4000", "abc", "12px", "-5", ""):
        resp = get(service, "/view/photos.jpg", "big.png", w=w)
        assert (resp.status_code, resp.content) == (200, big), w
        assert resp.headers["Content-Type"] == "image/png"

    for key, w, size in [("big.png", "200", (200, 150)), ("small.png", "200", (200, 100)),
                         ("photo.jpg", "64", (64, 48)), ("photo.jpg", "+3999", (3999, 2999)),
                         ("big.png", "1", (1, 0))]:
        resp = get(service, "/view/photos.jpg", key, w=w)
        if size[1] == 0:
            # A thumbnail of no height is no picture: the content goes unchanged.
            assert (resp.status_code, resp.content) == (200, big)
            continue
        assert thumbnail_of(resp).size == size, (key, w)

    # 1000 x 3 at 200 would be 200 x 0: sent unchanged.
    resp = get(service, "/view/photos.jpg", "flat.png", w="200")
    assert (resp.status_code, resp.headers["Content-Type"]) == (200, "image/png")
    assert resp.content == (service.user_root("alice") / "photos" / "flat.png").read_bytes()

    # Download mode keeps the key's file name on the thumbnail; HEAD gets its headers.
    resp = get(service, "/download/photos.jpg", "big.png", w="200")
    assert thumbnail_of(resp).size == (200, 150)
    assert resp.headers["Content-Disposition"] == 'attachment; filename="big.png"'
    head = get(service, "/download/photos.jpg", "big.png", method="HEAD", w="200")
    assert (head.status_code, head.content) == (200, b"")
    assert head.headers["Content-Type"] == "image/jpeg"
    assert head.headers["Content-Length"] == resp.headers["Content-Length"]


def test_thumbnail_pixels_and_formats(service, local):
    # Transparent areas come out black.
    local("clear.png", picture("PNG", (40, 20), colour=(255, 255, 255, 0), mode="RGBA"))
    img = thumbnail_of(get(service, "/view/photos.jpg", "clear.png", w="20")).convert("RGB")
    assert max(img.getpixel((10, 5))) < 8

    # An animated GIF gives its first frame.
    frames = [Image.new("RGB", (30, 30), c) for c in ((0, 0, 255), (255, 0, 0))]
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0)
    local("anim.gif", buf.getvalue())
    r, g, b = thumbnail_of(get(service, "/view/photos.jpg", "anim.gif", w="60")).getpixel((30, 30))
    assert b > 200 and r < 40, (r, g, b)

    # Recognised by content, not by name; but the type must be an image type.
    png = picture("PNG", (100, 50))
    local("looks.jpg", png)
    assert thumbnail_of(get(service, "/view/photos.jpg", "looks.jpg", w="50")).size == (50, 25)
    local("png.txt", png)
    resp = get(service, "/view/photos.jpg", "png.txt", w="50")
    assert (resp.content, resp.headers["Content-Type"]) == (png, "text/plain; charset=utf-8")


def test_content_that_does_not_decode_is_sent_whole(service, local):
    jpeg = picture("JPEG", (320, 240))
    cases = {
        "notapicture.jpg": b"plain text that only looks like a picture by its name\n" * 50,
        "truncated.jpg": jpeg[: len(jpeg) // 3],
        "empty.jpg": b"",
        "drawing.svg": b'<svg xmlns="http://www.w3.org/2000/svg"/>',
        "garbage.png": b"\x89PNG\r\n\x1a\n" + b"\xff" * 100,
    }
    for key, data in cases.items():
        local(key, data)
        resp = get(service, "/view/photos.jpg", key, w="200")
        assert (resp.status_code, resp.content) == (200, data), key
        assert resp.headers["Content-Length"] == str(len(data))
        assert "Last-Modified" in resp.headers


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_decompression_bombs_are_refused_without_memory(service, local):
    # A few hundred bytes declaring 60,000 x 60,000 (14 GB of pixels once decoded).
    rows = zlib.compress(b"\x00" + b"\x00" * 3 * 60000, 9)
    bomb = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", rows) + png_chunk(b"IEND", b""))
    local("bomb.png", bomb)
    # 1 x 20,000 asks for a 200 x 4,000,000 canvas at w=200.
    local("needle.png", picture("PNG", (1, 20000)))
    for key in ("bomb.png", "needle.png"):
        resp = get(service, "/view/photos.jpg", key, w="200")
        assert resp.status_code == 200 and resp.headers["Content-Type"] == "image/png", key
        assert resp.content == (service.user_root("alice") / "photos" / key).read_bytes()
    assert vm_hwm_kib(service.proc.pid) < 200 * 1024


# --- remote accounts: the same routes for objects of a bucket on another S3 service ---

@pytest.fixture
def remote(service, tmp_path):
    """s3rver as the remote service, registered as the account file "acme.json"; returns a
    boto3 client of its bucket "remote"."""
    import boto3
    import botocore.config

    from test_remote_accounts import start_s3rver
    proc, port = start_s3rver(tmp_path)
    endpoint = f"http://127.0.0.1:{port}"
    (service.config_dir / "acme.json").write_text(json.dumps({
        "s3_bucket": "remote", "s3_access_key": "S3RVER", "s3_secret_key": "S3RVER",
        "s3_endpoint": endpoint}))
    yield boto3.client("s3", endpoint_url=endpoint, aws_access_key_id="S3RVER",
                       aws_secret_access_key="S3RVER", region_name="us-east-1",
                       config=botocore.config.Config(s3={"addressing_style": "path"}))
    proc.terminate()
    proc.wait(timeout=10)


def put_remote(remote, key, data, content_type=None):
    extra = {"ContentType": content_type} if content_type is not None else {}
    remote.put_object(Bucket="remote", Key=key, Body=data, **extra)


def test_remote_names_types_and_errors(service, remote):
    put_remote(remote, "a/b.png", b"png-ish", "binary/octet-stream")
    put_remote(remote, "a/c.pdf", b"%PDF", "application/octet-stream")
    put_remote(remote, "notes", b"typed", "text/x-custom")
    put_remote(remote, "noext", b"untyped")
    cases = [
        # path, key, status, Content-Type, body
        ("/view/acme.jpg", "a/b.png", 200, "image/png", b"png-ish"),
        ("/view/acme", "a/b.png", 200, "image/png", b"png-ish"),
        ("/view/acme.jpg.jpg", "a/b.png", 200, "image/png", b"png-ish"),
        ("/view/acme.jpg", "a/c.pdf", 200, "application/pdf", b"%PDF"),
        ("/view/acme.jpg", "notes", 200, "text/x-custom", b"typed"),
        ("/view/img/acme.jpg", "noext", 200, "image/jpeg", b"untyped"),
        ("/view/x/doc/acme.jpg", "noext", 200, "application/pdf", b"untyped"),
        ("/view/acme.jpg", "noext", 200, "", b"untyped"),
        ("/view/ACME.jpg", "noext", 404, None, "Account or Bucket not found"),
        ("/view/acme.jpg", None, 400, None, "Parameter 'id' (S3 Key) is required"),
    ]
    for path, key, status, ctype, expected in cases:
        resp = get(service, path, key)
        if status != 200:
            assert_text_error(resp, status, expected)
            continue
        assert (resp.status_code, resp.content) == (200, expected), (path, key)
        assert resp.headers["Content-Type"] == ctype, (path, key)
        for name in ("ETag", "Last-Modified", "Accept-Ranges"):
            assert name not in resp.headers

    # No ranges for remote objects: the whole object.
    resp = get(service, "/view/acme.jpg", "a/b.png", headers={"Range": "bytes=0-2"})
    assert (resp.status_code, resp.content) == (200, b"png-ish")
    head = get(service, "/view/acme.jpg", "a/b.png", method="HEAD")
    assert (head.status_code, head.content, head.headers["Content-Type"]) == (200, b"", "image/png")

    # A key the remote bucket does not have: the remote's code in a 500.
    resp = get(service, "/view/acme.jpg", "missing/key.txt")
    assert resp.status_code == 500
    assert resp.text.startswith("S3 GetObject error: NoSuchKey: "), resp.text
    assert "404" in resp.text and resp.text.endswith("\n") and resp.text.count("\n") == 1
    assert resp.headers["Content-Type"] == "text/plain; charset=utf-8"


def test_remote_account_hides_a_local_bucket_of_the_same_name(service, remote):
    service.add_user(*ALICE)
    service.s3(*ALICE).create_bucket(Bucket="acme")
    (service.user_root("alice") / "acme" / "k.txt").write_bytes(b"local")
    put_remote(remote, "k.txt", b"remote")
    assert get(service, "/view/acme.jpg", "k.txt").content == b"remote"
    (service.config_dir / "acme.json").unlink()
    assert get(service, "/view/acme.jpg", "k.txt").content == b"local"


def test_remote_downloads_and_thumbnails(service, remote):
    big = picture("PNG", (1000, 750))
    jpeg = picture("JPEG", (320, 240))
    text = b"plain text that only looks like a picture by its name\n" * 50
    put_remote(remote, "pics/big.png", big, "image/png")
    put_remote(remote, "x\r\nSet-Cookie: a=1;\"caf\u00e9\".txt".replace("\r\n", "-"), text)
    put_remote(remote, "notapicture.jpg", text)
    put_remote(remote, "truncated.jpg", jpeg[: len(jpeg) // 3])
    put_remote(remote, "clear.png", picture("PNG", (40, 20), colour=(255, 255, 255, 0),
                                            mode="RGBA"))

    resp = get(service, "/download/acme.jpg", "pics/big.png", w="200")
    assert thumbnail_of(resp).size == (200, 150)
    assert resp.headers["Content-Disposition"] == 'attachment; filename="big.png"'
    for w in ("0", "4000", "abc", "12px"):
        resp = get(service, "/view/acme.jpg", "pics/big.png", w=w)
        assert (resp.status_code, resp.content) == (200, big), w
    img = thumbnail_of(get(service, "/view/acme.jpg", "clear.png", w="20")).convert("RGB")
    assert max(img.getpixel((10, 5))) < 8
    put_remote(remote, "small.png", picture("PNG", (100, 50)))
    assert thumbnail_of(get(service, "/view/acme.jpg", "small.png", w="200")).size == (200, 100)

    flat = picture("PNG", (1000, 3))
    put_remote(remote, "flat.png", flat)
    for key, data in (("flat.png", flat), ("notapicture.jpg", text), ("truncated.jpg", jpeg[: len(jpeg) // 3])):
        resp = get(service, "/view/acme.jpg", key, w="200")
        assert (resp.status_code, resp.content) == (200, data), key
        assert resp.headers["Content-Type"] == ("image/png" if key == "flat.png" else "image/jpeg")
        assert resp.headers["Content-Length"] == str(len(data))

    # Thumbnails of remote objects are made anew each time: none is kept on disk.
    assert cached_thumbnails(service) == []

    key = "x-Set-Cookie: a=1;\"caf\u00e9\".txt"
    resp = get(service, "/download/acme.jpg", key)
    assert resp.content == text
    assert resp.headers["Content-Disposition"] == (
        'attachment; filename="x-Set-Cookie: a=1;\\"caf_\\".txt"; '
        "filename*=UTF-8''x-Set-Cookie%3A%20a%3D1%3B%22caf%C3%A9%22.txt")


@pytest.mark.heavy
def test_large_remote_objects_are_streamed_not_held(service, remote, tmp_path):
    # 100 MiB starting like a PNG: declared longer than any picture that is decoded, so it
    # flows through even with w; a non-picture .jpg is passed on once its first bytes show it.
    size = 100 << 20
    blob = tmp_path / "blob"
    with open(blob, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(os.urandom(1 << 20) * 100)
        f.truncate(size)
    remote.upload_file(str(blob), "remote", "huge.png")
    remote.upload_file(str(blob), "remote", "huge.bin")
    for key, w in (("huge.png", "200"), ("huge.bin", "")):
        with requests.get(f"{service.url}/view/acme.jpg", params={"id": key, "w": w},
                          stream=True, timeout=120) as resp:
            assert resp.status_code == 200
            total = sum(len(chunk) for chunk in resp.iter_content(1 << 20))
        assert total == size, key
    # Holding either object (64 MiB at most) would show here; streaming stays near 20 MiB.
    assert vm_hwm_kib(service.proc.pid) < 48 * 1024


def test_a_remote_that_breaks_off_gives_a_cut_short_reply(service):
    """A remote that stops after part of the object: the client must see a short reply, never
    a complete one holding less."""
    import http.client
    import http.server
    import threading

    class Breaking(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Breaking)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        (service.config_dir / "broken.json").write_text(json.dumps({
            "s3_bucket": "b", "s3_access_key": "k", "s3_secret_key": "s",
            "s3_endpoint": f"http://127.0.0.1:{server.server_address[1]}"}))
        conn = http.client.HTTPConnection("127.0.0.1", service.port, timeout=30)
        conn.request("GET", "/view/broken.jpg?id=file.txt")
        resp = conn.getresponse()
        assert resp.status == 200
        with pytest.raises(http.client.IncompleteRead):
            resp.read()
        conn.close()
    finally:
        server.shutdown()
        server.server_close()


# --- the memory thumbnails take ---

def flat_png(width, height, colours):
    """An RGBA PNG of vertical bands of `colours`, written row by row: tiny on disk, width x
    height x 4 bytes once decoded whole."""
    band = width // len(colours)
    row = b"\x00" + b"".join(bytes(c) * band for c in colours)
    row += bytes(colours[-1]) * (width - band * len(colours))
    compressor = zlib.compressobj(9)
    data = b"".join(compressor.compress(row) for _ in range(height)) + compressor.flush()
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", data) + png_chunk(b"IEND", b""))


@pytest.mark.heavy
def test_concurrent_thumbnails_of_a_large_picture_take_little_memory(service, local):
    """Pictures are decoded row by row: four requests at once for a 25-megapixel PNG (100 MB
    decoded whole, each) hold a few rows each, not the picture."""
    import concurrent.futures
    red, blue = (220, 30, 30, 255), (30, 30, 220, 255)
    local("huge.png", flat_png(5000, 5000, [red, blue]))

    def one(_):
        return thumbnail_of(get(service, "/view/photos.jpg", "huge.png", w="200"))

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        thumbnails = list(pool.map(one, range(4)))
    for img in thumbnails:
        assert img.size == (200, 200)
        assert img.getpixel((50, 100))[0] > 180 and img.getpixel((150, 100))[2] > 180
    assert vm_hwm_kib(service.proc.pid) < 100 * 1024


def test_a_thumbnail_whose_memory_is_not_free_is_sent_unchanged(service, local, remote):
    """With 16 MiB for all thumbnails: one that needs more (w=3999 of a picture, whose JPEG may
    take 3 bytes a pixel) is not made, nor is a remote object held beyond half of the budget;
    their content goes out unchanged. Small ones are still made."""
    service.restart(VARNOKE_THUMBNAIL_MEMORY_MIB="16")
    gif = picture("GIF", (2000, 2000))
    local("wide.gif", gif)
    resp = get(service, "/view/photos.jpg", "wide.gif", w="3999")
    assert (resp.status_code, resp.headers["Content-Type"], resp.content) == \
        (200, "image/gif", gif)
    assert thumbnail_of(get(service, "/view/photos.jpg", "wide.gif", w="200")).size == (200, 200)

    # 10 MB of noise as a PNG: held whole to decode it, more than 8 MiB.
    noise = io.BytesIO()
    Image.frombytes("RGB", (1900, 1800), os.urandom(1900 * 1800 * 3)).save(noise, "PNG")
    noise = noise.getvalue()
    assert len(noise) > 9 << 20
    put_remote(remote, "noise.png", noise, "image/png")
    put_remote(remote, "small.png", picture("PNG", (100, 50)))
    resp = get(service, "/view/acme.jpg", "noise.png", w="200")
    assert (resp.status_code, resp.headers["Content-Type"]) == (200, "image/png")
    assert resp.content == noise
    assert thumbnail_of(get(service, "/view/acme.jpg", "small.png", w="200")).size == (200, 100)


# --- the disk cache of finished thumbnails of local files ---------------------------------

RED, BLUE = (220, 20, 20), (20, 20, 220)


def cached_thumbnails(service):
    folder = service.config_dir / "thumbnails"
    return sorted(p for p in folder.iterdir() if p.name.endswith(".jpg")) if folder.exists() else []


def colour_of(resp):
    return thumbnail_of(resp).convert("RGB").getpixel((10, 10))


def near(colour, expected):
    return all(abs(a - b) <= 12 for a, b in zip(colour, expected))


def rewrite_in_place(path, data, mtime_ns):
    with open(path, "r+b") as f:
        f.write(data)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def replace_by_new_file(path, data, mtime_ns):
    fresh = path.with_name("fresh.tmp-test")
    fresh.write_bytes(data)
    os.utime(fresh, ns=(mtime_ns, mtime_ns))
    os.replace(fresh, path)


# How a file changes under a kept thumbnail; each keeps the file's size (pictures of the same
# size) and some keep its modification time too.
CHANGES = [
    ("in place, new modification time", rewrite_in_place, 5_000_000_000),
    ("in place, modification time set back", rewrite_in_place, 0),
    ("replaced by a new file with the old time", replace_by_new_file, 0),
]


@pytest.mark.parametrize("name,change,later", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_kept_thumbnail_is_never_served_for_a_changed_file(service, local, name, change, later):
    red, blue = picture("GIF", (300, 200), colour=RED), picture("GIF", (300, 200), colour=BLUE)
    assert len(red) == len(blue)
    path = local("pic.gif", red)
    assert near(colour_of(get(service, "/view/photos.jpg", "pic.gif", w="100")), RED)
    assert len(cached_thumbnails(service)) == 1
    # Served from the disk now: the same picture again.
    assert near(colour_of(get(service, "/view/photos.jpg", "pic.gif", w="100")), RED)

    change(path, blue, path.stat().st_mtime_ns + later)
    assert path.stat().st_size == len(red)
    assert near(colour_of(get(service, "/view/photos.jpg", "pic.gif", w="100")), BLUE), name
    assert near(colour_of(get(service, "/view/photos.jpg", "pic.gif", w="100")), BLUE), name


def test_a_kept_thumbnail_is_sent_with_the_same_reply(service, local):
    local("photo.jpg", picture("JPEG", (640, 480), quality=90))
    for mode in ("view", "download"):
        first = get(service, f"/{mode}/photos.jpg", "photo.jpg", w="120")
        again = get(service, f"/{mode}/photos.jpg", "photo.jpg", w="120")
        assert thumbnail_of(first).size == (120, 90)
        assert again.content == first.content, mode
        headers = [{k: v for k, v in r.headers.items() if k != "Date"} for r in (first, again)]
        assert headers[0] == headers[1], mode
        assert "sandbox" in again.headers["Content-Security-Policy"]
        assert again.headers["X-Content-Type-Options"] == "nosniff"
    assert again.headers["Content-Disposition"] == 'attachment; filename="photo.jpg"'
    # A different width is a thumbnail of its own.
    assert thumbnail_of(get(service, "/view/photos.jpg", "photo.jpg", w="64")).size == (64, 48)
    assert len(cached_thumbnails(service)) == 2


def test_a_damaged_kept_thumbnail_is_made_again(service, local):
    local("photo.jpg", picture("JPEG", (640, 480), quality=90))
    first = get(service, "/view/photos.jpg", "photo.jpg", w="120").content
    [kept] = cached_thumbnails(service)
    kept.write_bytes(first[: len(first) // 2])  # as a power loss might leave it
    again = get(service, "/view/photos.jpg", "photo.jpg", w="120")
    assert again.content == first
    assert cached_thumbnails(service)[0].read_bytes() == first


def test_the_kept_thumbnails_stay_within_their_bound(service, local):
    service.restart(VARNOKE_THUMBNAIL_CACHE_MIB="1")
    noise = io.BytesIO()
    Image.frombytes("RGB", (800, 600), os.urandom(800 * 600 * 3)).save(noise, "JPEG", quality=95)
    local("noise.jpg", noise.getvalue())
    widths = list(range(600, 1000, 25))
    sizes = {}
    for w in widths:
        sizes[w] = len(get(service, "/view/photos.jpg", "noise.jpg", w=str(w)).content)
        total = sum(p.stat().st_size for p in cached_thumbnails(service))
        assert total <= 1 << 20, (w, total)
    assert sum(sizes.values()) > 2 << 20  # far more was made than fits
    kept = {p.name for p in cached_thumbnails(service)}
    assert any(n.endswith(f"-w{widths[-1]}.jpg") for n in kept)  # the latest stays
    assert not any(n.endswith(f"-w{widths[0]}.jpg") for n in kept)  # the oldest went
    # Counted again after a restart, leftovers of an interrupted write removed.
    (service.config_dir / "thumbnails" / ".varnoke-leftover.tmp").write_bytes(b"half")
    service.restart(VARNOKE_THUMBNAIL_CACHE_MIB="1")
    for w in widths[:4]:
        get(service, "/view/photos.jpg", "noise.jpg", w=str(w))
    assert sum(p.stat().st_size for p in cached_thumbnails(service)) <= 1 << 20
    assert not (service.config_dir / "thumbnails" / ".varnoke-leftover.tmp").exists()


@pytest.mark.service_env(VARNOKE_THUMBNAIL_CACHE_MIB="0")
def test_no_thumbnails_are_kept_with_the_cache_off(service, local):
    local("photo.jpg", picture("JPEG", (640, 480), quality=90))
    for _ in range(2):
        assert thumbnail_of(get(service, "/view/photos.jpg", "photo.jpg", w="120")).size == \
            (120, 90)
    assert cached_thumbnails(service) == []
