"""What the Python benches share: the real binary (VARNOKE_BINARY) started in a temporary
directory through the integration tests' runner, with one user and one bucket, and large files
of random bytes to send it."""

import contextlib
import os
import pathlib
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "integration"))

import conftest  # noqa: E402  (the integration tests' service runner)

MIB = 1024 * 1024


@contextlib.contextmanager
def service_with_bucket(user, bucket, prefix="varnoke-bench-"):
    """Yields (temporary directory, started service) with `user` (name, secret) and its
    `bucket`; stops the service and its notification endpoint at the end."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        tmp = pathlib.Path(tmp)
        notify = conftest.NotifyEndpoint()
        service = conftest.Service(tmp / "service", notify.url)
        try:
            service.start()
            service.add_user(*user)
            service.s3(*user).create_bucket(Bucket=bucket)
            yield tmp, service
        finally:
            service.stop()
            notify.close()


def random_file(path, mib):
    """Writes `mib` MiB of random bytes to `path` and returns it."""
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(MIB))
    return path


def print_rows(rows, rate_width):
    """Prints (case, rate, time or memory) rows as a table of aligned columns."""
    width = max(len(r[0]) for r in rows)
    print(f"{'case':<{width}}  {'rate':>{rate_width}}  {'time / memory':>14}")
    for name, rate, extra in rows:
        print(f"{name:<{width}}  {rate:>{rate_width}}  {extra:>14}")
