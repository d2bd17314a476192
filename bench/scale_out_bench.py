#!/usr/bin/python3
"""Figures for the metadata engines and for several instances: the same loads against
varnoke-s3 on SQLite, on PostgreSQL (one instance), and on PostgreSQL with two instances on one
storage tree splitting the load, each beside nginx as bench/run-bench sets it up, on this
machine. Rows: PUT 4 KiB and GET 4 KiB (16 connections), the first listing page of 1000 keys
(16 connections) and a full listing of 100,000 keys (100 pages of 1000 following the
continuation tokens; with two instances the pages alternate between them, as a front proxy
spreading requests would send them). For each run the CPU time of the service processes, of the
PostgreSQL server and of the load generator is given, which says where the cost goes.

The PostgreSQL server (Debian's, started here on a loopback port in a temp dir) keeps its
defaults, fsync included. PostgreSQL is measured twice: with `synchronous_commit` on (every
commit waits for its WAL flush) and off (commits return once the WAL is written, as SQLite's
WAL with synchronous=NORMAL, which the service uses, returns before it syncs).

    VARNOKE_BENCH_BUILD=build-bench /usr/bin/python3 bench/scale_out_bench.py [--seconds S]
        [--rounds N]

Asserts nothing (not part of the test suite).
"""

import argparse
import concurrent.futures
import importlib.machinery
import importlib.util
import json
import os
import pathlib
import random
import shutil
import sqlite3
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "integration"))

from postgres_server import PostgresServer  # noqa: E402

LIST_KEYS = 100_000
TICK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(f"[scale-out-bench] {text}", file=sys.stderr, flush=True)


def load_module(name, path):
    loader = importlib.machinery.SourceFileLoader(name, str(path))
    spec = importlib.util.spec_from_loader(name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


rb = load_module("run_bench", HERE / "run-bench")
lb = load_module("listing_bench", HERE / "listing_bench.py")


def cpu_seconds(pids):
    """User + system CPU seconds of each of `pids` (0 for one that is gone)."""
    out = {}
    for pid in pids:
        try:
            fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            out[pid] = (int(fields[11]) + int(fields[12])) / TICK
        except (OSError, IndexError, ValueError):
            out[pid] = 0.0
    return out


class CpuMeter:
    """CPU seconds spent by groups of processes between start() and stop(); a group is a
    function giving its pids (asked at both ends: PostgreSQL starts backends as connections
    open)."""

    def __init__(self, groups):
        self.groups = groups

    def start(self):
        self.before = {g: cpu_seconds(f()) for g, f in self.groups.items()}

    def stop(self):
        spent = {}
        for g, f in self.groups.items():
            after = cpu_seconds(f())
            spent[g] = sum(v - self.before[g].get(p, 0.0) for p, v in after.items())
        return spent


class Setup:
    """One way of running the service: its instances (Server objects for the load generator)
    and how its metadata is reached."""

    def __init__(self, name, bench, instances, database_url=None, postgres_pids=None):
        self.name = name
        self.bench = bench
        self.instances = instances
        self.database_url = database_url
        self.postgres_pids = postgres_pids or (lambda: [])


def start_instance(bench, root, port, env):
    log_path = root / f"service-{port}.log"
    with open(log_path, "wb") as out:
        proc = subprocess.Popen([str(rb.SERVICE_BINARY)], env=env, stdout=out,
                                stderr=subprocess.STDOUT)
    bench.procs.append((f"varnoke-s3:{port}", proc))
    rb.wait_listening(port, proc, "varnoke-s3", timeout=60)
    return rb.Server(f"varnoke-s3:{port}", port, [proc.pid])


def make_setup(bench, name, count, database_url, postgres_pids):
    """Starts `count` instances sharing one config dir layout, users dir and storage tree."""
    root = bench.tmp / name.replace(" ", "-").replace(",", "")
    config, users, storage = root / "config", root / "users", root / "storage"
    for d in (config, users, storage):
        d.mkdir(parents=True)
    (config / "serverconfig.json").write_text(
        json.dumps({"s3_storage_path": str(storage / "{username}")}))
    (users / f"{rb.USER}.json").write_text(json.dumps({"password": rb.SECRET}))
    instances = []
    for i in range(count):
        port = rb.free_port()
        env = dict(os.environ, VARNOKE_CONFIG_DIR=str(config), VARNOKE_USERS_DIR=str(users),
                   VARNOKE_LISTEN=f"127.0.0.1:{port}", VARNOKE_NOTIFY_URL=bench.notify[1],
                   TZ="UTC")
        if database_url:
            env["VARNOKE_DATABASE_URL"] = database_url
        instances.append(start_instance(bench, root, port, env))
    setup = Setup(name, bench, instances, database_url, postgres_pids)
    setup.storage = storage / rb.USER
    setup.sqlite_path = config / "varnoke-s3.db"
    return setup


def seed(setup, nginx_root):
    """The bucket, 1000 objects of 4 KiB to GET (copied for nginx once) and the listing rows,
    written straight into the metadata (a listing reads only rows)."""
    bench, first = setup.bench, setup.instances[0]
    bench.loadgen(first, "mkbucket", sample=False, count=1)
    r = bench.loadgen(first, "put", sample=False, key_prefix="g4k/", keys=1000, size=4 * rb.KIB,
                      count=1000, connections=8)
    if r["ops"] != 1000:
        raise RuntimeError(f"seeding stored {r['ops']} of 1000 objects")
    target = nginx_root / rb.BUCKET / "g4k"
    if not target.exists():
        shutil.copytree(setup.storage / rb.BUCKET / "g4k", target)
    rows = [(rb.BUCKET, f"list/obj-{i:06d}", 1024, "application/octet-stream", f"{i:032x}",
             rb.USER) for i in range(LIST_KEYS)]
    random.Random(4032).shuffle(rows)  # uploads arrive in no key order
    if setup.database_url:
        import psycopg2
        with psycopg2.connect(setup.database_url) as db, db.cursor() as cur:
            cur.executemany("INSERT INTO objects (bucket, key, size, content_type, etag, owner) "
                            "VALUES (%s, %s, %s, %s, %s, %s)", rows)
            cur.execute("ANALYZE objects")
    else:
        with sqlite3.connect(setup.sqlite_path, timeout=60) as db:
            db.execute("PRAGMA busy_timeout = 60000")
            db.executemany("INSERT INTO objects (bucket, key, size, content_type, etag, owner) "
                           "VALUES (?, ?, ?, ?, ?, ?)", rows)
        db.close()


def split_load(setup, op, connections, **options):
    """`op` with `connections` spread evenly over the setup's instances, all at once; the
    summed figures."""
    share = connections // len(setup.instances)

    def one(i, server):
        extra = dict(options)
        if op == "put":  # each instance's writers have keys of their own
            extra["key_prefix"] = f"{options['key_prefix']}{i}/"
        return setup.bench.loadgen(server, op, sample=False, connections=share, **extra)

    with concurrent.futures.ThreadPoolExecutor(len(setup.instances)) as pool:
        results = list(pool.map(lambda a: one(*a), enumerate(setup.instances)))
    return dict(ops_per_s=sum(r["ops_per_s"] for r in results),
                errors=sum(r.get("errors", 0) for r in results),
                loadgen_cpu_s=sum(r["loadgen_cpu"]["user_s"] + r["loadgen_cpu"]["sys_s"]
                                  for r in results),
                seconds=max(r["seconds"] for r in results))


class SetupLister:
    """Listing pages through the setup's instances in turn, one keep-alive connection each."""

    def __init__(self, setup):
        self.listers = []
        for server in setup.instances:
            service = type("S", (), {"port": server.port})()
            lister = lb.Lister(service)
            lister.keys = {}
            self.listers.append(lister)
        self.turn = 0

    def get(self, **params):
        lister = self.listers[self.turn % len(self.listers)]
        self.turn += 1
        return lister.get(**params)

    def close(self):
        for lister in self.listers:
            lister.close()


def full_listing(lister):
    keys = pages = 0
    params = {"list-type": "2", "max-keys": "1000", "prefix": "list/"}
    while True:
        body = lister.get(**params)
        pages += 1
        keys += body.count(b"<Key>")
        m = lb.TOKEN.search(body)
        if not m:
            return keys, pages
        params["continuation-token"] = m.group(1).decode()


def measure(setup, seconds, rounds):
    """Each row's best round for the setup, with the CPU split of that round."""
    service_pids = lambda: [p for s in setup.instances for p in s.pids]  # noqa: E731
    meter = CpuMeter({"service": service_pids, "postgres": setup.postgres_pids})
    figures = {}

    def keep(row, value, cpu, higher_is_better=True):
        old = figures.get(row)
        if old is None or (value > old["value"] if higher_is_better else value < old["value"]):
            figures[row] = dict(value=value, cpu=cpu)

    for _ in range(rounds):
        for row, op, options in (
                ("PUT 4 KiB", "put", dict(key_prefix="p4k/", keys=10000, size=4 * rb.KIB)),
                ("GET 4 KiB", "get", dict(key_prefix="g4k/", keys=1000)),
                ("LIST first page", "list", dict(key_prefix="list/", keys=1))):
            meter.start()
            r = split_load(setup, op, 16, duration=seconds, **options)
            cpu = meter.stop()
            cpu["loadgen"] = r["loadgen_cpu_s"]
            cpu = {k: v / r["seconds"] for k, v in cpu.items()}  # cores busy
            if r["errors"]:
                log(f"{setup.name} {row}: {r['errors']} failed requests")
            keep(row, r["ops_per_s"], cpu)
        lister = SetupLister(setup)
        lister.get(**{"list-type": "2", "max-keys": "1"})
        meter.start()
        start = time.perf_counter()
        listed, pages = full_listing(lister)
        ms = (time.perf_counter() - start) * 1000
        cpu = meter.stop()
        lister.close()
        if listed != LIST_KEYS:
            raise RuntimeError(f"{setup.name}: the full listing gave {listed} keys")
        keep("LIST 100,000 keys", ms, {k: v / (ms / 1000) for k, v in cpu.items()},
             higher_is_better=False)
    return figures


def nginx_reference(bench, seconds, rounds):
    best = {}
    for _ in range(rounds):
        for row, op, options in (
                ("PUT 4 KiB", "put", dict(key_prefix="p4k/", keys=10000, size=4 * rb.KIB)),
                ("GET 4 KiB", "get", dict(key_prefix="g4k/", keys=1000))):
            r = bench.loadgen(bench.nginx, op, sample=False, connections=16, duration=seconds,
                              **options)
            best[row] = max(best.get(row, 0.0), r["ops_per_s"])
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=5, help="seconds per measured load")
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    if not rb.LOADGEN.exists():
        sys.exit(f"scale-out-bench: {rb.LOADGEN} is missing (build with -DVARNOKE_BENCH=ON)")

    load_start = os.getloadavg()
    bench = rb.Bench(quick=False)
    postgres = PostgresServer(rb.free_port(), durable=True).start()
    results = {}
    try:
        bench.start_notify_endpoint()
        bench.start_nginx()
        pg_pids = postgres.pids
        setups = [("SQLite, one instance", 1, None)]
        for sync in ("on", "off"):
            for count in (1, 2):
                url = postgres.create_database()
                postgres.psql(f"ALTER DATABASE {url.rsplit('/', 1)[1]} "
                              f"SET synchronous_commit = {sync}")
                instances = "one instance" if count == 1 else "two instances"
                setups.append((f"PostgreSQL sync {sync}, {instances}", count, url))
        for name, count, url in setups:
            log(f"{name}: starting")
            setup = make_setup(bench, name, count, url, pg_pids if url else None)
            seed(setup, bench.nginx_root)
            results[name] = measure(setup, args.seconds, args.rounds)
            for _, proc in [p for p in bench.procs if p[0].startswith("varnoke-s3:")]:
                proc.terminate()
                proc.wait(timeout=30)
            bench.procs = [p for p in bench.procs if not p[0].startswith("varnoke-s3:")]
        reference = nginx_reference(bench, args.seconds, args.rounds)
    finally:
        bench.cleanup()
        postgres.stop()

    load_end = os.getloadavg()
    print(f"load average at start {load_start[0]:.1f}, at end {load_end[0]:.1f} on "
          f"{os.cpu_count()} cores; best of {args.rounds} rounds of {args.seconds} s; "
          "CPU: cores busy on average during the best round")
    header = f"{'setup':<36} {'row':<18} {'figure':>12} {'/nginx':>7} " \
             f"{'svc CPU':>8} {'pg CPU':>7} {'gen CPU':>8}"
    print(header)
    print("-" * len(header))
    for name, rows in results.items():
        for row, f in rows.items():
            unit = "ms" if row.startswith("LIST 100") else "/s"
            ratio = f"{f['value'] / reference[row]:.2f}" if row in reference else "-"
            cpu = f["cpu"]
            print(f"{name:<36} {row:<18} {f['value']:>9,.0f} {unit:<2} {ratio:>7} "
                  f"{cpu.get('service', 0):>8.2f} {cpu.get('postgres', 0):>7.2f} "
                  f"{cpu.get('loadgen', 0):>8.2f}")
    for row, v in reference.items():
        print(f"{'nginx':<36} {row:<18} {v:>9,.0f} /s")


if __name__ == "__main__":
    main()
