"""Runs the pairs of a data set on a Dask cluster and keeps the output
folder: the pairs already done are skipped, the others are submitted to the
cluster one task each, and every outcome is written as it arrives.

The cluster is Dask's: a LocalCluster of single-threaded worker processes
(one per core by default) or a running cluster reached through its
scheduler. Dask places the tasks and, when a worker dies mid-pair, runs the
pair again on another worker (up to ALLOWED_FAILURES deaths per pair on a
LocalCluster; a running cluster's scheduler has its own setting,
distributed.scheduler.allowed-failures).

The run's description (run.json) is written when the solving starts, and
again at the end or after Ctrl-C, followed then by the report
(kestrel.report, report.html) and the summary (summary.csv) built from it
and the records. Those of an earlier run are removed when the solving
starts, so that neither ever shows figures the pairs' folders no longer
hold.
"""
import contextlib
import datetime
import logging
import os
import sys
import time
import uuid
from typing import Any, Dict, Iterator, List, Optional, TextIO, Tuple

import dask
from distributed import Client, LocalCluster, as_completed
from distributed.scheduler import KilledWorker

from .. import report
from .manifest import Pair
from .outputs import (SUMMARY, done_record, job_of, remove_summary_and_report, store_outcome,
                      summary_rows, summary_table, write_run, write_summary)
from .output_folder import output_folder_problem
from .pair_options import PairOptionsError, pair_keywords
from .pair_task import solve_pair
from .progress_bar import ProgressBar, duration_text

class SchedulerUnreachable(Exception):
    """The --scheduler address cannot be reached (or is no address)."""


ALLOWED_FAILURES = 3  # worker deaths a pair survives on a LocalCluster

INTERRUPTED = 130  # the exit status of a run stopped by Ctrl-C
UNUSABLE = 2  # as for a bad command line: options or an output folder that do not suit a pair
UNREACHABLE = 2  # as for a bad command line: the scheduler address does not work


def plural(count: int, one: str, many: Optional[str] = None) -> str:
    return f"{count} {one if count == 1 else many or one + 's'}"


def local_worker_count() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


@contextlib.contextmanager
def cluster_client(scheduler: Optional[str], workers: Optional[int],
                   stderr: TextIO) -> Iterator[Tuple[Client, str]]:
    """A client of the cluster and a description of it for the console.

    With `scheduler` (tcp://HOST:PORT) the running cluster there, once at
    least `workers` (default 1) workers have joined it. Otherwise a new
    LocalCluster of `workers` (default: one per core) single-threaded worker
    processes, closed again on leaving.
    """
    # The runner reports what happens to the pairs; Dask's own warnings (a
    # worker restarted, a connection closed) would only break the progress bar.
    logging.getLogger("distributed").setLevel(logging.ERROR)
    if scheduler:
        try:
            client = Client(scheduler)
        except (OSError, ValueError) as error:
            raise SchedulerUnreachable(f"cannot connect to the scheduler {scheduler}: {error}") \
                from None
        with client:
            if len(client.scheduler_info()["workers"]) < (workers or 1):
                print(f"kestrel.batch: waiting for {plural(workers or 1, 'worker')} to join "
                      f"{scheduler}", file=stderr, flush=True)
            client.wait_for_workers(workers or 1)
            count = len(client.scheduler_info()["workers"])
            yield client, f"the cluster at {scheduler} ({count} workers)"
        return
    count = workers or local_worker_count()
    # The workers' own logging is set when they import distributed: through
    # their environment, which the nanny sets before it starts each one.
    environment = {**dask.config.get("distributed.nanny.pre-spawn-environ"),
                   "DASK_LOGGING__DISTRIBUTED": "error"}
    with dask.config.set({"distributed.scheduler.allowed-failures": ALLOWED_FAILURES,
                          "distributed.nanny.pre-spawn-environ": environment}):
        # No memory limit per worker: the library refuses a pair that does not
        # fit in the memory available before it allocates anything.
        cluster = LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                               memory_limit=0, dashboard_address=None,
                               silence_logs=logging.ERROR,
                               preload=["kestrel.batch.worker_setup"])
    with cluster, Client(cluster) as client:
        yield client, plural(count, "local worker process", "local worker processes")


def lost_pair_outcome(error: KilledWorker) -> Dict[str, Any]:
    return {"status": "failed", "worker": None,
            "message": f"the pair was lost: every worker that tried it died ({error})"}


def solve_on_cluster(client: Client, pairs: List[Pair],
                     prepared: Dict[str, Tuple[Dict[str, Any], str]], compare_sgbm: bool,
                     jobs: Dict[str, Dict[str, Any]], out: str,
                     records: Dict[str, Dict[str, Any]], stderr: TextIO) -> bool:
    """Submits the pairs, each with its keywords (`prepared`: keywords and
    note by name), and stores each outcome as it arrives. Returns False when
    Ctrl-C stopped it first (the pairs not stored are cancelled)."""
    run = uuid.uuid4().hex[:8]
    futures = {client.submit(solve_pair, pair, prepared[pair.name][0], compare_sgbm,
                             key=f"kestrel-{pair.name}-{run}", retries=0): pair
               for pair in pairs}
    bar = ProgressBar(len(pairs), stderr)
    bar.show()
    try:
        for future in as_completed(futures):
            pair = futures[future]
            try:
                outcome = future.result()
            except KilledWorker as error:
                outcome = lost_pair_outcome(error)
            except Exception as error:  # a fault of the task itself
                outcome = {"status": "failed", "worker": None,
                           "message": f"{type(error).__name__}: {error}"}
            future.release()
            records[pair.name] = store_outcome(out, pair, jobs[pair.name], outcome,
                                               prepared[pair.name][1])
            bar.add(outcome["status"] == "ok")
    except KeyboardInterrupt:
        bar.close()
        print("kestrel.batch: stopping; the pairs not done are cancelled", file=stderr, flush=True)
        client.cancel(list(futures))
        return False
    bar.close()
    return True


def write_run_and_report(out: str, description: Dict[str, Any], stderr: TextIO) -> None:
    """Writes the run's description and, from it and the records, the
    report; a report that cannot be written is said, and the run goes on."""
    write_run(out, description)
    try:
        report.write_report(out)
    except (OSError, ValueError) as error:
        print(f"kestrel.batch: cannot write the report: {error}", file=stderr, flush=True)


def run(pairs: List[Pair], out: str, options: Dict[str, Any], scheduler: Optional[str] = None,
        workers: Optional[int] = None, stdout: Optional[TextIO] = None,
        stderr: Optional[TextIO] = None, compare_sgbm: bool = False) -> int:
    """Solves every pair of the data set not yet done in `out` (with
    `compare_sgbm`, OpenCV's StereoSGBM too), writes the summary and the
    report and prints the summary's table. Returns the exit status: 0 when
    every pair is ok, 1 when one failed, UNUSABLE when the options do not
    suit a pair (checked against each pair's label count) or the outputs
    cannot be written into `out` (output_folder.py), both found before
    anything is solved, UNREACHABLE when the scheduler cannot be reached,
    INTERRUPTED after Ctrl-C (the report is written then too, and says it
    is partial)."""
    stdout = stdout or sys.stdout
    stderr = stderr or sys.stderr
    try:
        prepared = {pair.name: pair_keywords(pair, options) for pair in pairs}
    except PairOptionsError as error:
        print(f"kestrel.batch: {error}", file=stderr, flush=True)
        return UNUSABLE
    problem = output_folder_problem(out, pairs)
    if problem:
        print(f"kestrel.batch: {problem}", file=stderr, flush=True)
        return UNUSABLE
    jobs = {pair.name: job_of(pair, prepared[pair.name][0], compare_sgbm) for pair in pairs}
    records: Dict[str, Dict[str, Any]] = {}
    todo = []
    for pair in pairs:
        record = done_record(out, pair, jobs[pair.name])
        if record is not None:
            records[pair.name] = record
        else:
            todo.append(pair)
    start = time.monotonic()
    description = {"pairs": [{"name": pair.name, "job": jobs[pair.name]} for pair in pairs],
                   "options": dict(options), "compare_sgbm": compare_sgbm,
                   "started": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
                   "state": "running", "wall_seconds": None, "solved": len(todo),
                   "already_done": len(records)}
    finished = True
    message = f"kestrel.batch: {plural(len(pairs), 'pair')}"
    if records:
        message += f", {len(records)} already done in {out}"
    try:
        if todo:
            with cluster_client(scheduler, workers, stderr) as (client, where):
                print(f"{message}, {len(todo)} to solve on {where}", file=stderr, flush=True)
                remove_summary_and_report(out, report.REPORT)
                write_run(out, description)
                finished = solve_on_cluster(client, todo, prepared, compare_sgbm, jobs, out,
                                            records, stderr)
        else:
            print(f"{message}, none left to solve", file=stderr, flush=True)
    except KeyboardInterrupt:  # while the cluster starts or closes
        finished = False
    except SchedulerUnreachable as error:
        print(f"kestrel.batch: {error}", file=stderr, flush=True)
        return UNREACHABLE
    wall = time.monotonic() - start
    complete = finished and len(records) == len(pairs)
    description.update(state="finished" if complete else "stopped", wall_seconds=wall)
    write_run_and_report(out, description, stderr)
    rows = summary_rows([(pair.name, records.get(pair.name)) for pair in pairs])
    write_summary(out, rows)
    if not complete:
        done = sum(record["status"] == "ok" for record in records.values())
        print(f"kestrel.batch: interrupted with {done} of {plural(len(pairs), 'pair')} done; run "
              "the same command again to solve the rest; partial summary in "
              f"{os.path.join(out, SUMMARY)} and report in {os.path.join(out, report.REPORT)}",
              file=stderr, flush=True)
        return INTERRUPTED
    stdout.write(summary_table(rows))
    stdout.write(f"wall time {duration_text(wall)} ({wall:.2f} s) for {plural(len(todo), 'pair')} "
                 f"solved; summary in {os.path.join(out, SUMMARY)}, report in "
                 f"{os.path.join(out, report.REPORT)}\n")
    stdout.flush()
    return 0 if all(record["status"] == "ok" for record in records.values()) else 1
