"""The service configuration (serverconfig.json) as S3 clients feel it: where bucket directories
are created (the storage root template) and whether users other than root may create buckets,
at start and after the reload every 5 seconds."""

import time

import pytest

from conftest import signed_request

RELOAD_SECONDS = 1  # the reload period the reload test sets (the service's default is 5 s)
RELOAD_WAIT = 10.0  # how long a change may take to be seen: several periods, on a busy machine


def create(service, user, bucket):
    """Status of a signed PUT /bucket as `user` (password "<user>-pw")."""
    return signed_request(service, "PUT", f"/{bucket}", user, f"{user}-pw").status_code


def wait_until(predicate, timeout=RELOAD_WAIT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def test_defaults_without_config_file(stopped_service, tmp_path):
    svc = stopped_service
    (svc.config_dir / "serverconfig.json").unlink()
    svc.start()
    # The default root is /home/<user>/.varnoke/s3, joined and cleaned. A user name that climbs
    # out of /home puts it below the test directory instead, so nothing is written to /home.
    home = tmp_path / "home-of-carol"
    owner = "../" + str(home).lstrip("/")
    svc.sql("INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (?, ?, ?, ?)",
            ("carols-key", owner, "s3" + "c" * 20, "d" * 32))
    client = svc.s3("s3" + "c" * 20, "d" * 32)

    client.create_bucket(Bucket="photos")  # open to every user by default

    assert (home / ".varnoke" / "s3" / "photos").is_dir()
    assert svc.sql("SELECT owner FROM buckets WHERE name = 'photos'") == [(owner,)]


def test_values_read_at_start(stopped_service):
    svc = stopped_service
    for name in ("alice", "root"):
        svc.add_user(name, f"{name}-pw")
    template = str(svc.storage / "t" / "{username}" / "data" / "{username}")
    cases = [
        # name, config file text, may alice create, where alice's bucket lands (None: nowhere)
        ("closed by boolean false", {"s3_storage_path": template, "s3_allow_create_bucket": False},
         403, None),
        ("string false leaves it open", {"s3_storage_path": template,
                                         "s3_allow_create_bucket": "false"},
         200, svc.storage / "t" / "alice" / "data" / "alice"),
        ("null leaves it open, template used", {"s3_storage_path": template,
                                                "s3_allow_create_bucket": None},
         200, svc.storage / "t" / "alice" / "data" / "alice"),
        ("template without placeholder is shared", {"s3_storage_path": str(svc.storage / "shared"),
                                                    "s3_allow_create_bucket": True},
         200, svc.storage / "shared"),
    ]
    for i, (name, config, status, root) in enumerate(cases):
        svc.write_config(config)
        if svc.proc:
            svc.restart()
        else:
            svc.start()
        bucket = f"bucket{i}"
        assert create(svc, "alice", bucket) == status, name
        if root is None:
            assert not list(svc.storage.rglob(bucket)), name
        else:
            assert (root / bucket).is_dir(), name
        # root may always create buckets.
        assert create(svc, "root", f"rootbucket{i}") == 200, name


@pytest.mark.service_env(VARNOKE_CONFIG_RELOAD_SECONDS=str(RELOAD_SECONDS))
def test_reload_merges_changes_and_keeps_last_values(service):
    for name in ("alice", "root"):
        service.add_user(name, f"{name}-pw")
    first = service.storage / "first" / "{username}"
    second = service.storage / "second" / "{username}"
    service.write_config({"s3_storage_path": str(first), "s3_allow_create_bucket": False})
    assert wait_until(lambda: create(service, "alice", "probe") == 403), "no reload seen"
    assert create(service, "root", "r1") == 200
    assert (service.storage / "first" / "root" / "r1").is_dir()

    # A new template without the allow key: the template changes, the flag keeps its last value.
    service.write_config({"s3_storage_path": str(second)})
    assert wait_until(lambda: create(service, "root", "r2") == 200
                      and (service.storage / "second" / "root" / "r2").is_dir())
    assert create(service, "alice", "probe") == 403

    # Invalid JSON changes nothing, however many reloads read it.
    service.write_config(None, raw="{ this is not json")
    time.sleep(3 * RELOAD_SECONDS)
    assert create(service, "root", "r3") == 200
    assert (service.storage / "second" / "root" / "r3").is_dir()
    assert create(service, "alice", "probe") == 403

    # Opening creation again takes effect within one reload.
    service.write_config({"s3_allow_create_bucket": True})
    assert wait_until(lambda: create(service, "alice", "opened") == 200)
    assert (service.storage / "second" / "alice" / "opened").is_dir()
