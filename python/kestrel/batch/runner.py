"""Runs the pairs of a data set on a Dask cluster (cluster.py) and keeps the
output folder: the pairs already done are skipped, the others are submitted
to the cluster one task each, and every outcome is written as it arrives.

A pair lost to the cluster rather than failed for a reason of its own (the
scheduler gone, a worker that cannot import kestrel, every worker that tried
it dead, a fault of the task) gets one line on standard error naming the
cause, its record says it (and names the worker where one is known), and
the details go to the run's log (run_log.py, DIR/batch.log).

The run's description (run.json) is written when the solving starts, and
again at the end or after Ctrl-C, followed then by the report
(kestrel.report, report.html) and the summary (summary.csv) built from it
and the records. Those of an earlier run are removed when the solving
starts, so that neither ever shows figures the pairs' folders no longer
hold.
"""
import datetime
import os
import sys
import time
import traceback
import uuid
from concurrent.futures import CancelledError
from dataclasses import asdict
from typing import Any, Dict, List, Optional, TextIO, Tuple

import cloudpickle
from distributed import Client, Future, as_completed
from distributed.scheduler import KilledWorker

from .. import report
from . import remote_task
from .cluster import ALLOWED_FAILURES, CONNECT_TIMEOUT, SchedulerUnreachable, cluster_client
from .manifest import Pair
from .outputs import (SUMMARY, done_record, job_of, read_record, remove_summary_and_report,
                      store_outcome, summary_rows, summary_table, write_run, write_summary)
from .output_folder import output_folder_problem
from .pair_options import PairOptionsError, pair_keywords
from .progress_bar import ProgressBar, duration_text, plural
from .run_log import LOG_VARIABLE, LOGGER, run_log

INTERRUPTED = 130  # the exit status of a run stopped by Ctrl-C
UNUSABLE = 2  # as for a bad command line: options or an output folder that do not suit a pair
UNREACHABLE = 2  # as for a bad command line: the scheduler address does not work

# The task travels by value, so that a worker without kestrel runs it too.
cloudpickle.register_pickle_by_value(remote_task)


def lost_outcome(cause: str, log: str = "") -> Dict[str, Any]:
    """A pair lost to the cluster: failed, with the cause for the console."""
    return {"status": "failed", "worker": None, "message": cause, "problem": cause, "log": log}


def outcome_of(future: Future, client: Client, scheduler: str) -> Dict[str, Any]:
    """The outcome of a pair's finished future, whatever became of it."""
    try:
        return future.result()
    except KilledWorker as error:
        return lost_outcome(f"lost: every worker that tried it died ({error})")
    except CancelledError:
        if client.status != "running":
            return lost_outcome(f"lost: the connection to the scheduler {scheduler} was lost "
                                "before the pair was done")
        return lost_outcome("lost: cancelled on the cluster")
    except Exception as error:  # a fault Dask reports instead of the task
        return lost_outcome(f"{type(error).__name__}: {error}",
                            "".join(traceback.format_exception(error)))


def solve_on_cluster(client: Client, pairs: List[Pair],
                     prepared: Dict[str, Tuple[Dict[str, Any], str]], compare_sgbm: bool,
                     jobs: Dict[str, Dict[str, Any]], out: str, log: str,
                     records: Dict[str, Dict[str, Any]], stderr: TextIO) -> bool:
    """Submits the pairs, each with its keywords (`prepared`: keywords and
    note by name), and stores each outcome as it arrives; a pair lost to
    the cluster is said in a line, its details in the log at `log`. A pair
    that met a worker unable to import kestrel goes to the other workers
    (the first time such a worker is met, a line says so): only to them,
    since an idle worker may otherwise take a waiting task from a busy one,
    and such a worker is idle the most. Returns False
    when Ctrl-C stopped it first (the pairs not stored are cancelled)."""
    run = uuid.uuid4().hex[:8]
    scheduler = client.scheduler.address
    attempts = {pair.name: 0 for pair in pairs}
    unable = set()  # the workers that cannot import kestrel

    def submit(pair: Pair, workers: Optional[List[str]] = None) -> Future:
        attempts[pair.name] += 1
        return client.submit(remote_task.run_pair, asdict(pair), prepared[pair.name][0],
                             compare_sgbm, key=f"kestrel-{pair.name}-{run}-{attempts[pair.name]}",
                             retries=0, workers=workers)

    futures = {submit(pair): pair for pair in pairs}
    pending = as_completed(futures)
    bar = ProgressBar(len(pairs), stderr)
    bar.show()
    try:
        for future in pending:
            pair = futures.pop(future)
            outcome = outcome_of(future, client, scheduler)
            future.release()
            if outcome.get("cause") == remote_task.CANNOT_IMPORT:
                others = [worker for worker in client.scheduler_info()["workers"]
                          if worker not in unable | {outcome["worker"]}]
                if outcome["worker"] not in unable:
                    unable.add(outcome["worker"])
                    LOGGER.warning("%s\n%s", outcome["problem"], outcome["log"])
                    where = "go to the other workers" if others else "have no other worker"
                    bar.say(f"kestrel.batch: {outcome['problem']}; its pairs {where} "
                            f"(details in {log})")
                if others and attempts[pair.name] <= ALLOWED_FAILURES:
                    retry = submit(pair, others)
                    futures[retry] = pair
                    pending.add(retry)
                    continue
            if outcome.get("log"):
                LOGGER.warning("%s: %s\n%s", pair.name, outcome["message"], outcome["log"])
            if outcome.get("problem"):
                details = f" (details in {log})" if outcome.get("log") else ""
                bar.say(f"kestrel.batch: {pair.name}: {outcome['problem']}{details}")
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
        stderr: Optional[TextIO] = None, compare_sgbm: bool = False, dashboard: bool = False,
        connect_timeout: float = CONNECT_TIMEOUT) -> int:
    """Solves every pair of the data set not yet done in `out` (with
    `compare_sgbm`, OpenCV's StereoSGBM too), writes the summary and the
    report and prints the summary's table. The cluster: cluster.py's
    cluster_client with `scheduler`, `workers`, `dashboard` and
    `connect_timeout`. Returns the exit status: 0 when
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
            with run_log(out) as log, \
                    cluster_client(scheduler, workers, stderr, dashboard, connect_timeout,
                                   {LOG_VARIABLE: os.path.abspath(log)}) as (client, where):
                print(f"{message}, {len(todo)} to solve on {where}", file=stderr, flush=True)
                remove_summary_and_report(out, report.REPORT)
                write_run(out, description)
                finished = solve_on_cluster(client, todo, prepared, compare_sgbm, jobs, out, log,
                                            records, stderr)
        else:
            print(f"{message}, none left to solve", file=stderr, flush=True)
    except KeyboardInterrupt:  # while the cluster starts or closes
        finished = False
    except SchedulerUnreachable as error:
        print(f"kestrel.batch: {error}", file=stderr, flush=True)
        return UNREACHABLE
    # A record written just before Ctrl-C came, whose pair the loop did not
    # get to count: the folder holds it, so the summary and the count do too.
    for pair in pairs:
        record = read_record(out, pair) if pair.name not in records else None
        if record is not None and record.get("job") == jobs[pair.name] and \
                record.get("status") in ("ok", "failed"):
            records[pair.name] = record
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
