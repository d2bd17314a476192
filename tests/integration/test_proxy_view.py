"""The public view and download routes against the real binary, for files of local buckets:
names from the path, the key from `id`, confinement, download names that cannot inject
headers, ranges and conditions, and JPEG thumbnails made from pictures."""

import io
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
