"""Ctrl-C stops a batch cleanly, with a summary and a report that say it is
partial, and the same command run again solves only what is not done: a
pair whose input files changed is not."""
import html
import json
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
from pairs import generated_pair, generated_truth, read_summary, write_manifest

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


def records_of(out, smoothness_weight):
    """The names of the pairs whose record is for `smoothness_weight`."""
    names = []
    for path in out.glob("*/record.json"):
        try:
            record = json.loads(path.read_text())
        except ValueError:
            continue  # read between two writes of another file: not this one
        if record["job"]["options"]["smoothness_weight"] == smoothness_weight:
            names.append(path.parent.name)
    return sorted(names)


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

    # An earlier run with another weight leaves its records and summary.
    earlier = processes.run(command + ["--smoothness-weight", "2"], env=python_environment())
    assert earlier.returncode == 0, earlier.stderr
    assert records_of(out, 2.0) == sorted(images)

    # Ctrl-C (to the whole process group, as a terminal sends it) once the
    # first pair is done with the default weight.
    first = processes.start(command, env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    while not records_of(out, 1.0):
        assert first.poll() is None, first.stderr.read()
        time.sleep(0.01)
    os.killpg(first.pid, signal.SIGINT)
    stdout, stderr = first.communicate(timeout=120)
    assert first.returncode == 130, stderr
    match = re.search(r"interrupted with (\d+) of 8 pairs done; run the same command again", stderr)
    assert match, stderr
    done_first = records_of(out, 1.0)
    assert int(match.group(1)) == len(done_first) and 1 <= len(done_first) < PAIRS
    assert "Traceback" not in stderr and stdout == "", stderr
    kept = {name: os.stat(out / name / "record.json") for name in done_first}

    # The summary of the stopped run holds this run's figures and the pairs
    # left, never the earlier run's figures that their folders still hold.
    assert f"partial summary in {out / 'summary.csv'} and report in {out / 'report.html'}" \
        in stderr
    summary = {row["name"]: row for row in read_summary(out / "summary.csv")}
    assert summary.pop("mean")["status"] == f"{len(done_first)} of 8 ok"
    for name, row in summary.items():
        if name in done_first:
            assert (row["status"], float(row["energy"])) == \
                   ("ok", kestrel.solve(*images[name]).energy), name
        else:
            assert (row["status"], row["energy"], row["bad_pixels"]) == ("left", "", ""), name
    assert list(summary) == list(images)

    # The report of the stopped run says so and lists the pairs left, in the
    # manifest's order; python3 -m kestrel.report writes the same page again
    # from the records, solving nothing.
    left = [name for name in images if name not in done_first]
    assert report_state(out / "report.html") == ("Partial", left)
    first_page = WRITTEN.sub("", (out / "report.html").read_text())
    (out / "report.html").unlink()
    again = processes.run([sys.executable, "-m", "kestrel.report", str(out)],
                          env=python_environment())
    assert again.returncode == 0, again.stderr
    assert f"partial, {len(left)} pairs left" in again.stdout
    assert WRITTEN.sub("", (out / "report.html").read_text()) == first_page

    # A pair whose images were written but not its record (for this run's
    # job) is not done.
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


def test_a_changed_input_is_solved_again(processes, folder):
    """Files replaced at the same path, of the same size and with the same
    modification time: only their content tells."""
    rows = []
    pairs = {"same": generated_pair(1, 32, 48), "image": generated_pair(2, 32, 48),
             "truth": generated_pair(3, 32, 48)}
    for name, (left, right) in pairs.items():
        for side, image in (("left", left), ("right", right)):
            assert cv2.imwrite(str(folder / f"{name}-{side}.bmp"), image)  # size from the shape
        truth = generated_truth(32, 48)
        assert cv2.imwrite(str(folder / f"{name}-truth.bmp"), truth)
        rows.append((name, f"{name}-left.bmp", f"{name}-right.bmp", f"{name}-truth.bmp"))
    manifest = write_manifest(folder / "pairs.csv", rows,
                              ("name", "left", "right", "ground_truth"))
    out = folder / "out"
    command = batch_command(manifest, "--out", out, "--workers", 1)
    first = processes.run(command, env=python_environment())
    assert first.returncode == 0, first.stderr
    same = os.stat(out / "same" / "record.json")

    new_left = generated_pair(4, 32, 48)[0]
    new_truth = generated_truth(32, 48)
    new_truth[:, :24] = 3 * 16
    for path, image in ((folder / "image-left.bmp", new_left),
                        (folder / "truth-truth.bmp", new_truth)):
        before = os.stat(path)
        assert cv2.imwrite(str(path), image)
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        after = os.stat(path)
        assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)

    second = processes.run(command, env=python_environment())
    assert second.returncode == 0, second.stderr
    assert f"3 pairs, 1 already done in {out}, 2 to solve" in second.stderr
    after = os.stat(out / "same" / "record.json")
    assert (after.st_ino, after.st_mtime_ns) == (same.st_ino, same.st_mtime_ns)
    summary = {row["name"]: row for row in read_summary(out / "summary.csv")}
    result = kestrel.solve(new_left, pairs["image"][1])
    numpy.testing.assert_array_equal(
        cv2.imread(str(out / "image" / "depth.png"), cv2.IMREAD_UNCHANGED), result.depth)
    assert float(summary["image"]["energy"]) == result.energy
    result = kestrel.solve(*pairs["truth"])
    figures = kestrel.evaluate(result.disparity, new_truth, 16)
    assert float(summary["truth"]["bad_pixels"]) == figures.bad_pixels
    assert figures.bad_pixels != kestrel.evaluate(result.disparity, generated_truth(32, 48),
                                                  16).bad_pixels
