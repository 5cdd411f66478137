"""The batch runner on a real cluster: dask-scheduler and two dask-worker
processes on 127.0.0.1. One worker is killed while it solves a pair; the pair
is solved again on the other, and every pair gives the programs' bits."""
import json
import os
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


@pytest.fixture
def cluster(processes, folder):
    """A scheduler and two single-threaded workers without nannies (a killed
    worker stays dead). Returns the scheduler's address and {address: process}."""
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
            env=python_environment(), stdout=logs, stderr=subprocess.STDOUT)
            for n in range(2)]
    with Client(address, timeout=START_TIMEOUT) as client:
        client.wait_for_workers(2, timeout=START_TIMEOUT)
        members = {worker: workers[int(info["name"].split("-")[1])]
                   for worker, info in client.scheduler_info()["workers"].items()}
    assert len(members) == 2
    return address, members


def test_a_killed_worker_loses_no_pair(cluster, processes, folder, tsukuba, programs):
    address, workers = cluster
    rows = []
    for name, rectangle in CROPS.items():
        left, right = write_pair(folder, crop(tsukuba[0], rectangle), crop(tsukuba[1], rectangle),
                                 stem=name + "-")
        rows.append((name, left.name, right.name))
    manifest = write_manifest(folder / "pairs.csv", rows)
    out = folder / "out"
    batch = processes.start(batch_command(manifest, "--out", out, "--scheduler", address),
                            env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)

    # Kill the worker that is solving the large pair, while it solves it.
    with Client(address, timeout=START_TIMEOUT) as client:
        victim = None
        deadline = time.monotonic() + 300
        while victim is None:
            assert batch.poll() is None, batch.communicate()[1]
            assert time.monotonic() < deadline, "the large pair never started"
            for worker, tasks in client.call_stack().items():
                if any(str(key).startswith("kestrel-large-") for key in tasks):
                    victim = worker
            if victim is None:
                time.sleep(0.02)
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
