"""The Dask cluster a batch runs on: a LocalCluster of single-threaded worker
processes on this machine, or a running cluster reached through its
scheduler.

The local cluster listens on 127.0.0.1 only: its scheduler, its nannies, its
workers and their HTTP servers. Dask's dashboard is off (the scheduler's and
the workers' HTTP servers answer only /health) unless asked for; then the
scheduler serves it on 127.0.0.1:8787 (another port when that one is taken),
and its address is printed.

A running cluster is connected to within a time-out (10 s by default: a
closed port would otherwise keep the batch waiting in silence), saying so
first.

Dask places the tasks and, when a worker dies mid-pair, runs the pair again
on another worker (up to ALLOWED_FAILURES deaths per pair on the local
cluster; a running cluster's scheduler has its own setting,
distributed.scheduler.allowed-failures).
"""
import contextlib
import importlib.util
import os
from typing import Iterator, Optional, TextIO, Tuple

import dask
from distributed import Client, LocalCluster

from .progress_bar import plural

ALLOWED_FAILURES = 3  # worker deaths a pair survives on a LocalCluster
CONNECT_TIMEOUT = 10.0  # seconds to reach a running scheduler
LOOPBACK = "127.0.0.1"
DASHBOARD_PORT = 8787  # Dask's usual one; another when it is taken
HEALTH_ONLY = ["distributed.http.health"]


class SchedulerUnreachable(Exception):
    """The --scheduler address cannot be reached (or is no address)."""


def local_worker_count() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def _dashboard_lines(link: str) -> str:
    """What to tell of the dashboard at `link` (http://127.0.0.1:PORT/status)."""
    text = f"kestrel.batch: Dask's dashboard at {link}"
    if importlib.util.find_spec("bokeh") is None:
        pages = link.rsplit("/", 1)[0] + "/info/main/workers.html"
        text += (f" needs Bokeh, which is not installed; the workers and their tasks are at "
                 f"{pages}")
    return text


@contextlib.contextmanager
def local_cluster(count: int, dashboard: bool, environment: dict) -> Iterator[LocalCluster]:
    """A LocalCluster of `count` single-threaded worker processes (with
    `environment` in theirs) on 127.0.0.1 only, with the dashboard when
    `dashboard`; closed on leaving."""
    routes = {} if dashboard else {"distributed.scheduler.http.routes": HEALTH_ONLY}
    # Set while the cluster lives: the nannies read it when they start a
    # worker, which may be later (scale(), or a worker that died replaced).
    with dask.config.set({"distributed.scheduler.allowed-failures": ALLOWED_FAILURES,
                          "distributed.nanny.pre-spawn-environ": environment,
                          "distributed.worker.http.routes": HEALTH_ONLY, **routes}):
        # No memory limit per worker: the library refuses a pair that does not
        # fit in the memory available before it allocates anything. The
        # workers' HTTP servers need an address to keep them on 127.0.0.1,
        # and LocalCluster turns the workers' dashboards on with it: they
        # are turned off again before the workers start.
        with LocalCluster(
                n_workers=0, threads_per_worker=1, processes=True, host=LOOPBACK, memory_limit=0,
                dashboard_address=f"{LOOPBACK}:{DASHBOARD_PORT if dashboard else 0}",
                scheduler_kwargs={"dashboard": dashboard},
                worker_dashboard_address=f"{LOOPBACK}:0", silence_logs=False,
                preload=["kestrel.batch.worker_setup"]) as cluster:
            cluster.new_spec["options"]["dashboard"] = False
            cluster.scale(count)
            yield cluster


@contextlib.contextmanager
def cluster_client(scheduler: Optional[str], workers: Optional[int], stderr: TextIO,
                   dashboard: bool = False, connect_timeout: float = CONNECT_TIMEOUT,
                   worker_environment: Optional[dict] = None) -> Iterator[Tuple[Client, str]]:
    """A client of the cluster and a description of it for the console.

    With `scheduler` (tcp://HOST:PORT) the running cluster there, reached
    within `connect_timeout` seconds, once at least `workers` (default 1)
    workers have joined it. Otherwise a new local cluster of `workers`
    (default: one per core) processes, with `worker_environment` added to
    theirs, closed again on leaving.
    """
    if scheduler:
        print(f"kestrel.batch: connecting to the scheduler {scheduler} (giving up after "
              f"{connect_timeout:g} s)", file=stderr, flush=True)
        try:
            client = Client(scheduler, timeout=connect_timeout)
        except (OSError, ValueError) as error:
            raise SchedulerUnreachable(f"cannot connect to the scheduler {scheduler}: {error}") \
                from None
        with client:
            if len(client.scheduler_info()["workers"]) < (workers or 1):
                print(f"kestrel.batch: waiting for {plural(workers or 1, 'worker')} to join "
                      f"{scheduler}", file=stderr, flush=True)
            client.wait_for_workers(workers or 1)
            count = len(client.scheduler_info()["workers"])
            yield client, f"the cluster at {scheduler} ({plural(count, 'worker')})"
        return
    count = workers or local_worker_count()
    # The workers' own logging is set when they import distributed: through
    # their environment, which the nanny sets before it starts each one.
    environment = {**dask.config.get("distributed.nanny.pre-spawn-environ"),
                   "DASK_LOGGING__DISTRIBUTED": "error", **(worker_environment or {})}
    with local_cluster(count, dashboard, environment) as cluster, Client(cluster) as client:
        client.wait_for_workers(count)
        if dashboard:
            print(_dashboard_lines(cluster.dashboard_link), file=stderr, flush=True)
        yield client, plural(count, "local worker process", "local worker processes")
