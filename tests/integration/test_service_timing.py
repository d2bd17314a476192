"""The two timings an operator (and the test suite) can shorten through the environment: how
often serverconfig.json is read again (VARNOKE_CONFIG_RELOAD_SECONDS, default 5) and how long a
request head may take (VARNOKE_HEAD_DEADLINE_SECONDS, default 30). A value from 1 to 3600 is
honoured; anything else keeps the default."""

import socket
import time

# Imported here rather than on the first signed request, which must be quick.
import botocore.auth  # noqa: F401
import pytest
import requests  # noqa: F401

from conftest import signed_request


def creation_status(svc):
    """Status of a signed PUT of a new bucket by alice, who is not root."""
    name = f"b{time.monotonic_ns()}"
    return signed_request(svc, "PUT", f"/{name}", "alice", "alice-pw").status_code


def close_creation(svc):
    svc.write_config({"s3_storage_path": str(svc.storage / "{username}"),
                      "s3_allow_create_bucket": False})


def test_reload_period_is_honoured(stopped_service):
    svc = stopped_service
    svc.add_user("alice", "alice-pw")
    svc.start(VARNOKE_CONFIG_RELOAD_SECONDS="1")
    assert creation_status(svc) == 200
    close_creation(svc)
    written = time.monotonic()
    # Read again within a period or two; the default period would take up to 5 seconds.
    while creation_status(svc) != 403:
        assert time.monotonic() - written < 3, "the file was not read again within 3 s"
        time.sleep(0.1)


@pytest.mark.parametrize("value", ["0", "1.5", "-1"])
def test_reload_period_out_of_range_keeps_the_default(stopped_service, value):
    svc = stopped_service
    svc.add_user("alice", "alice-pw")
    started = time.monotonic()  # the reload clock starts after this, with the process
    svc.start(VARNOKE_CONFIG_RELOAD_SECONDS=value)
    close_creation(svc)
    # The first reload comes 5 s after the start; a shorter period would have read it by now.
    time.sleep(max(0.0, started + 2.5 - time.monotonic()))
    status = creation_status(svc)
    assert time.monotonic() - started < 5, "too slow to tell the default period from others"
    assert status == 200


def slow_head(svc):
    sock = socket.create_connection(("127.0.0.1", svc.port), timeout=15)
    sock.sendall(b"GET /photos/ HTTP/1.1\r\nHost: x\r\n")
    return sock


def test_head_deadline_is_honoured(stopped_service):
    svc = stopped_service
    svc.start(VARNOKE_HEAD_DEADLINE_SECONDS="2")
    with slow_head(svc) as sock:
        sent = time.monotonic()
        reply = sock.recv(65536)  # the default deadline (30 s) would time this read out
        waited = time.monotonic() - sent
    assert reply.startswith(b"HTTP/1.1 408 "), reply[:200]
    assert waited >= 1.5, waited


@pytest.mark.parametrize("value", ["0", "2.5", "x"])
def test_head_deadline_out_of_range_keeps_the_default(stopped_service, value):
    svc = stopped_service
    svc.start(VARNOKE_HEAD_DEADLINE_SECONDS=value)
    with slow_head(svc) as sock:
        sock.settimeout(4)  # 0 would answer at once, 2.5 read as 2 within 3 s
        with pytest.raises(TimeoutError):
            sock.recv(65536)
        # Still served: the head completes and gets its reply.
        sock.settimeout(15)
        sock.sendall(b"\r\n")
        assert sock.recv(65536).startswith(b"HTTP/1.1 ")
