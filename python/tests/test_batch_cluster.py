"""The batch runner on a real cluster: dask-scheduler and two dask-worker
processes on 127.0.0.1. One worker is killed while it solves a pair; the pair
is solved again on the other, and every pair gives the programs' bits."""
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import cv2
import numpy
import pytest
from distributed import Client

from conftest import batch_command, crop, python_environment, run_program, write_pair
from pairs import read_summary, write_manifest

DASK_BIN = Path(sys.executable).parent
START_TIMEOUT = 120  # seconds a process may take to come up on a loaded machine

# (x, y, width, height) in the Tsukuba pair; the first is the one to kill a
# worker on: large enough that its solve is still running when the kill comes.
CROPS = {
    "large": (96, 72, 192, 144),
    "lamp": (150, 120, 40, 32),
    "head": (200, 100, 48, 40),
    "shelf": (20, 20, 36, 30),
    "table": (250, 200, 44, 36),
}


def wait_for_file(path: Path, process):
    deadline = time.monotonic() + START_TIMEOUT
    while not path.exists():
        assert process.poll() is None, "the scheduler ended before it wrote its address"
        assert time.monotonic() < deadline, f"no {path} after {START_TIMEOUT} s"
        time.sleep(0.05)


def start_cluster(processes, folder, environments):
    """A scheduler and one single-threaded worker without a nanny (a killed
    worker stays dead) per environment, all on 127.0.0.1. Returns the
    scheduler's address, its process and {worker address: process}, the
    workers in the order of `environments`."""
    scheduler_file = folder / "scheduler.json"
    with open(folder / "cluster.log", "w") as logs:
        scheduler = processes.start(
            [str(DASK_BIN / "dask-scheduler"), "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            stdout=logs, stderr=subprocess.STDOUT)
        wait_for_file(scheduler_file, scheduler)
        address = json.loads(scheduler_file.read_text())["address"]
        workers = [processes.start(
            [str(DASK_BIN / "dask-worker"), address, "--host", "127.0.0.1", "--nthreads", "1",
             "--no-nanny", "--no-dashboard", "--name", f"worker-{n}", "--death-timeout", "60"],
            env=environment, cwd=folder, stdout=logs, stderr=subprocess.STDOUT)
            for n, environment in enumerate(environments)]
    with Client(address, timeout=START_TIMEOUT) as client:
        client.wait_for_workers(len(workers), timeout=START_TIMEOUT)
        members = sorted(((int(info["name"].split("-")[1]), worker)
                          for worker, info in client.scheduler_info()["workers"].items()))
    assert len(members) == len(workers)
    return address, scheduler, {worker: workers[n] for n, worker in members}


@pytest.fixture
def cluster(processes, folder):
    """Two workers that import kestrel: the scheduler's address and {address: process}."""
    address, _, workers = start_cluster(processes, folder, [python_environment()] * 2)
    return address, workers


def write_crops(folder, tsukuba, crops):
    """The crops {name: (x, y, width, height)} of the Tsukuba pair as a manifest."""
    rows = []
    for name, rectangle in crops.items():
        left, right = write_pair(folder, crop(tsukuba[0], rectangle), crop(tsukuba[1], rectangle),
                                 stem=name + "-")
        rows.append((name, left.name, right.name))
    return write_manifest(folder / f"{'-'.join(crops)}.csv", rows)


def wait_until_solving(address, batch, name):
    """The worker solving the pair `name` of the running batch, once it is."""
    with Client(address, timeout=START_TIMEOUT) as client:
        deadline = time.monotonic() + 300
        while True:
            assert batch.poll() is None, batch.communicate()[1]
            assert time.monotonic() < deadline, f"the pair {name} never started"
            for worker, tasks in client.call_stack().items():
                if any(str(key).startswith(f"kestrel-{name}-") for key in tasks):
                    return worker
            time.sleep(0.02)


def test_a_killed_worker_loses_no_pair(cluster, processes, folder, tsukuba, programs):
    address, workers = cluster
    manifest = write_crops(folder, tsukuba, CROPS)
    out = folder / "out"
    batch = processes.start(batch_command(manifest, "--out", out, "--scheduler", address),
                            env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)

    # Kill the worker that is solving the large pair, while it solves it.
    victim = wait_until_solving(address, batch, "large")
    os.killpg(workers[victim].pid, signal.SIGKILL)
    survivor = next(worker for worker in workers if worker != victim)

    _, stderr = batch.communicate(timeout=600)
    assert batch.returncode == 0, stderr
    summary = read_summary(out / "summary.csv")
    assert [(row["name"], row["status"]) for row in summary] == \
           [(name, "ok") for name in CROPS] + [("mean", "5 of 5 ok")]
    assert json.loads((out / "large" / "record.json").read_text())["worker"] == survivor
    for name in CROPS:
        _, expected = run_program(programs["hierarchical"], folder / f"{name}-left.png",
                                  folder / f"{name}-right.png", folder / f"{name}-program.png")
        depth = cv2.imread(str(out / name / "depth.png"), cv2.IMREAD_UNCHANGED)
        numpy.testing.assert_array_equal(depth, expected)


def batch_lines(stderr):
    """The batch's own lines on standard error, without the progress bar's."""
    return [line for line in stderr.splitlines() if not line.startswith("[")]


def test_losing_the_scheduler_is_one_line_per_pair(processes, folder, tsukuba):
    address, scheduler, _ = start_cluster(processes, folder, [python_environment()] * 2)
    crops = {name: CROPS[name] for name in ("large", "lamp", "head")}
    manifest = write_crops(folder, tsukuba, crops)
    out = folder / "out"
    batch = processes.start(batch_command(manifest, "--out", out, "--scheduler", address),
                            env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    wait_until_solving(address, batch, "large")
    os.killpg(scheduler.pid, signal.SIGKILL)
    _, stderr = batch.communicate(timeout=120)

    assert batch.returncode == 1, stderr
    records = {name: json.loads((out / name / "record.json").read_text()) for name in crops}
    lost = [name for name, record in records.items() if record["status"] == "failed"]
    assert "large" in lost
    cause = f"lost: the connection to the scheduler {address} was lost before the pair was done"
    assert all(records[name]["message"] == cause for name in lost)
    assert sorted(batch_lines(stderr)[2:]) == \
        sorted(f"kestrel.batch: {name}: {cause}" for name in lost), stderr
    # Dask's own lines about the lost connection (a traceback or a line,
    # as the timing has it) go to the run's log, none to the console.
    assert "Traceback" not in stderr
    log = (out / "batch.log").read_text()
    assert re.search(r"^\S+ \S+ (distributed|tornado|asyncio)\S* [A-Z]+: ", log, re.M), log
    summary = {row["name"]: row["status"] for row in read_summary(out / "summary.csv")}
    assert summary == {**{name: records[name]["status"] for name in crops},
                       "mean": f"{len(crops) - len(lost)} of 3 ok"}


def test_a_worker_that_cannot_import_kestrel_is_named_and_passed_over(processes, folder,
                                                                      tsukuba):
    without_kestrel = {name: value for name, value in os.environ.items()
                       if name != "PYTHONPATH"}
    address, _, workers = start_cluster(processes, folder,
                                        [python_environment(), without_kestrel])
    able, unable = workers
    crops = {name: CROPS[name] for name in ("lamp", "head", "shelf", "table")}
    manifest = write_crops(folder, tsukuba, crops)

    # With a worker that can: every pair is solved there, and the other is
    # named once.
    out = folder / "out"
    run = processes.run(batch_command(manifest, "--out", out, "--scheduler", address,
                                      "--workers", 2), env=python_environment())
    assert run.returncode == 0, run.stderr
    cause = f"the worker {unable} cannot import kestrel (No module named 'kestrel')"
    assert batch_lines(run.stderr)[2:] == [
        f"kestrel.batch: {cause}; its pairs go to the other workers (details in "
        f"{out / 'batch.log'})"], run.stderr
    for name in crops:
        assert json.loads((out / name / "record.json").read_text())["worker"] == able
    assert "ModuleNotFoundError: No module named 'kestrel'" in (out / "batch.log").read_text()

    # Without: each pair is lost, in a line, and its record names the worker.
    os.killpg(workers[able].pid, signal.SIGKILL)
    with Client(address, timeout=START_TIMEOUT) as client:
        while len(client.scheduler_info()["workers"]) > 1:
            time.sleep(0.05)
    out = folder / "alone"
    run = processes.run(batch_command(manifest, "--out", out, "--scheduler", address),
                        env=python_environment())
    assert run.returncode == 1, run.stderr
    details = f"(details in {out / 'batch.log'})"
    lines = batch_lines(run.stderr)[2:]
    assert lines[0] == f"kestrel.batch: {cause}; its pairs have no other worker {details}"
    assert sorted(lines[1:]) == sorted(f"kestrel.batch: {name}: {cause} {details}"
                                       for name in crops)
    for name in crops:
        record = json.loads((out / name / "record.json").read_text())
        assert (record["status"], record["worker"], record["message"]) == ("failed", unable, cause)
