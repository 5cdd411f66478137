"""Ctrl-C stops a batch cleanly, with a report that says it is partial, and
the same command run again solves only what is not done."""
import html
import os
import re
import signal
import subprocess
import sys
import time

import cv2
import numpy

import kestrel

from conftest import batch_command, python_environment, write_pair
from pairs import generated_pair, read_summary, write_manifest

PAIRS = 8
WRITTEN = re.compile(r'<span id="written">[^<]*</span>')


def report_state(path):
    """The report's state line ("Complete", "Partial") and the pairs it
    lists as left."""
    page = path.read_text()
    state = re.search(r'<div id="state" class="state [a-z]+"><strong>(\w+)</strong>', page)
    listing = re.search(r'<ul id="left-pairs" class="left-pairs">(.*?)</ul>', page)
    left = [html.unescape(name) for name in re.findall(r"<li>(.*?)</li>", listing[1])] \
        if listing else []
    return state[1], left


def test_a_stopped_batch_resumes(processes, folder):
    images, rows = {}, []
    for n in range(PAIRS):
        name = f"pair-{n}"
        images[name] = generated_pair(10 + n, 64, 80)
        left, right = write_pair(folder, *images[name], stem=name + "-")
        rows.append((name, left.name, right.name))
    manifest = write_manifest(folder / "pairs.csv", rows)
    out = folder / "out"
    command = batch_command(manifest, "--out", out, "--workers", 1)

    # Ctrl-C (to the whole process group, as a terminal sends it) once the
    # first pair is done.
    first = processes.start(command, env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    while not list(out.glob("*/record.json")):
        assert first.poll() is None, first.stderr.read()
        time.sleep(0.01)
    os.killpg(first.pid, signal.SIGINT)
    stdout, stderr = first.communicate(timeout=120)
    assert first.returncode == 130, stderr
    match = re.search(r"interrupted with (\d+) of 8 pairs done; run the same command again", stderr)
    assert match, stderr
    done_first = sorted(path.parent.name for path in out.glob("*/record.json"))
    assert int(match.group(1)) == len(done_first) and 1 <= len(done_first) < PAIRS
    assert "Traceback" not in stderr and stdout == "", stderr
    assert not (out / "summary.csv").exists()
    kept = {name: os.stat(out / name / "record.json") for name in done_first}

    # The report of the stopped run says so and lists the pairs left, in the
    # manifest's order; python3 -m kestrel.report writes the same page again
    # from the records, solving nothing.
    assert f"partial report in {out / 'report.html'}" in stderr
    left = [name for name in images if name not in done_first]
    assert report_state(out / "report.html") == ("Partial", left)
    first_page = WRITTEN.sub("", (out / "report.html").read_text())
    (out / "report.html").unlink()
    again = processes.run([sys.executable, "-m", "kestrel.report", str(out)],
                          env=python_environment())
    assert again.returncode == 0, again.stderr
    assert f"partial, {len(left)} pairs left" in again.stdout
    assert WRITTEN.sub("", (out / "report.html").read_text()) == first_page

    # A pair whose images were written but not its record is not done.
    partial = next(name for name in images if name not in done_first)
    (out / partial).mkdir(exist_ok=True)
    (out / partial / "depth.png").write_bytes(b"not an image")

    second = processes.run(command, env=python_environment())
    assert second.returncode == 0, second.stderr
    assert f"8 pairs, {len(done_first)} already done in {out}, " \
           f"{PAIRS - len(done_first)} to solve" in second.stderr
    for name, before in kept.items():
        after = os.stat(out / name / "record.json")
        assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns), name
    summary = read_summary(out / "summary.csv")
    assert [row["status"] for row in summary] == ["ok"] * PAIRS + ["8 of 8 ok"]
    assert report_state(out / "report.html") == ("Complete", [])
    for name, (left, right) in images.items():
        depth = cv2.imread(str(out / name / "depth.png"), cv2.IMREAD_UNCHANGED)
        numpy.testing.assert_array_equal(depth, kestrel.solve(left, right).depth)
    assert list(out.rglob(".*")) == []

    # A third run has nothing left to do.
    third = processes.run(command, env=python_environment())
    assert third.returncode == 0 and "8 already done" in third.stderr and "none left" in third.stderr
    assert read_summary(out / "summary.csv") == summary
