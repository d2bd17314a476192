"""A PostgreSQL server of Debian's package for the tests: a cluster made by initdb in a
temporary directory, listening on a loopback port, run as the `postgres` account when the tests
run as root (the server refuses root). Each test takes a database of its own from it."""

import os
import pathlib
import shutil
import subprocess
import tempfile

PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")


class PostgresServer:
    def __init__(self, port, durable=False):
        """`durable`: keep the server's default fsync (benchmarks); tests run without it."""
        self.port = port
        self.durable = durable
        # Under /tmp rather than the test's directory: the server's account must reach it.
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="varnoke-pg-"))
        self.data = self.root / "data"
        self._databases = 0
        if os.geteuid() == 0:
            shutil.chown(self.root, "postgres", "postgres")
            self._as = ["runuser", "-u", "postgres", "--"]
        else:
            self._as = []

    def _run(self, *args, timeout=120):
        return subprocess.run(self._as + [str(a) for a in args], check=True, timeout=timeout,
                              capture_output=True, text=True)

    def start(self):
        # Keys are bytes to the service, as in SQLite: no encoding check, byte order.
        self._run(PG_BIN / "initdb", "-D", self.data, "-E", "SQL_ASCII", "--locale=C",
                  "-A", "trust", "-U", "postgres")
        options = (f"-p {self.port} -c listen_addresses=127.0.0.1 -k {self.root} "
                   "-c max_connections=200" + ("" if self.durable else " -c fsync=off"))
        self._run(PG_BIN / "pg_ctl", "-D", self.data, "-o", options, "-l", self.root / "log",
                  "-w", "-t", "60", "start")
        return self

    def create_database(self):
        """A new empty database; its libpq URI."""
        self._databases += 1
        name = f"t{os.getpid()}_{self._databases}"
        self.psql(f"CREATE DATABASE {name}")
        return f"postgresql://postgres@127.0.0.1:{self.port}/{name}"

    def psql(self, statement, database="postgres"):
        return self._run("psql", "-h", "127.0.0.1", "-p", self.port, "-U", "postgres", "-d",
                         database, "-v", "ON_ERROR_STOP=1", "-At", "-c", statement).stdout

    def pids(self):
        """The server's processes: the postmaster and its children."""
        try:
            main = int((self.data / "postmaster.pid").read_text().split()[0])
            children = pathlib.Path(f"/proc/{main}/task/{main}/children").read_text().split()
        except (OSError, ValueError, IndexError):
            return []
        return [main] + [int(p) for p in children]

    def stop(self):
        try:
            self._run(PG_BIN / "pg_ctl", "-D", self.data, "-m", "immediate", "-w", "stop",
                      timeout=60)
        except (subprocess.SubprocessError, OSError):
            pass
        shutil.rmtree(self.root, ignore_errors=True)
