"""The batch runner on a LocalCluster of two worker processes: good pairs,
broken pairs, pairs with a ground truth and a pair with its own label count."""
import concurrent.futures
import http.client
import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.request

import cv2
import numpy
import psutil
import pytest

import kestrel

from conftest import batch_command, python_environment, write_pair
from pairs import generated_pair, generated_truth, read_summary, write_manifest

COLUMNS = ("name", "left", "right", "ground_truth", "gt_scale", "mask", "disparities")
GOOD = {"plane-a": (1, 32, 40), "plane-b": (2, 40, 48), "tiny": (3, 12, 20), "labelled": (4, 24, 30)}


@pytest.fixture(scope="module")
def batch(tmp_path_factory, module_processes):
    folder = tmp_path_factory.mktemp("batch")
    (folder / "pairs").mkdir()
    rows, images = [], {}
    for name, (seed, height, width) in GOOD.items():
        images[name] = generated_pair(seed, height, width)
        left, right = write_pair(folder / "pairs", *images[name], stem=name + "-")
        rows.append((name, f"pairs/{left.name}", f"pairs/{right.name}", "", "", "",
                     "16" if name == "labelled" else ""))
    left, right = generated_pair(5, 24, 30)
    write_pair(folder / "pairs", left, right[:, :29], stem="mismatch-")
    # Ground truths: plane-b's at the default scale with a mask that leaves
    # out the columns without a match for every label; plane-a's at scale 10;
    # one unknown everywhere; one of another size; one of another type.
    mask = numpy.full((40, 48), 255, numpy.uint8)
    mask[:, :15] = 0
    truths = {"b-truth.png": generated_truth(40, 48), "b-mask.png": mask,
              "a-truth.png": generated_truth(32, 40, scale=10),
              "unknown.png": numpy.zeros((12, 20), numpy.uint8),
              "signed.tif": numpy.zeros((12, 20), numpy.int16)}
    for file, image in truths.items():
        assert cv2.imwrite(str(folder / "pairs" / file), image)
    # A ground truth cut short, as by an interrupted copy.
    whole = (folder / "pairs" / "b-truth.png").read_bytes()
    (folder / "pairs" / "cut.png").write_bytes(whole[:len(whole) // 2])
    b, a, tiny = (("pairs/" + name + "-left.png", "pairs/" + name + "-right.png")
                  for name in ("plane-b", "plane-a", "tiny"))
    rows += [
        ("mismatch", "pairs/mismatch-left.png", "pairs/mismatch-right.png", "", "", "", ""),
        ("missing", "pairs/none.png", "pairs/tiny-right.png", "", "", "", ""),
        ("with-truth", *b, "pairs/b-truth.png", "", "pairs/b-mask.png", ""),
        ("truth-scaled", *a, "pairs/a-truth.png", "10", "", ""),
        ("truth-unknown", *tiny, "pairs/unknown.png", "", "", ""),
        ("truth-size", *tiny, "pairs/b-truth.png", "", "", ""),
        ("truth-type", *tiny, "pairs/signed.tif", "", "", ""),
        ("truth-missing", *tiny, "pairs/gone.png", "", "", ""),
        ("truth-cut", *b, "pairs/cut.png", "", "", ""),
        ("wide-range", *tiny, "", "", "", "64"),
        ("narrow-range", *tiny, "", "", "", "8"),
    ]
    manifest = write_manifest(folder / "pairs.csv", rows, COLUMNS)
    out = folder / "out"
    run = module_processes.run(batch_command(manifest, "--out", out, "--workers", 2),
                               env=python_environment())
    return run, out, images, truths


def solve_outcome(left, right, **keywords):
    """("ok", energy) or ("failed", message) of kestrel.solve in this process."""
    try:
        return "ok", kestrel.solve(left, right, **keywords).energy
    except ValueError as error:
        return "failed", str(error)


def test_reports_every_pair_and_ends_with_a_mean_row(batch):
    run, out, images, truths = batch
    assert run.returncode == 1, run.stderr  # a pair failed
    summary = {row["name"]: row for row in read_summary(out / "summary.csv")}
    assert list(summary) == list(images) + [
        "mismatch", "missing", "with-truth", "truth-scaled", "truth-unknown", "truth-size",
        "truth-type", "truth-missing", "truth-cut", "wide-range", "narrow-range", "mean"]

    # The pair with 64 labels is what kestrel.solve makes of it.
    wide = solve_outcome(*images["tiny"], disparities=64)
    assert wide != solve_outcome(*images["tiny"])
    row = summary.pop("wide-range")
    assert (row["status"], float(row["energy"]) if wide[0] == "ok" else row["message"]) == wide
    # The pair with 8 labels, for which the default truncation 10 is too
    # large, is solved with 7 and says so.
    narrow = kestrel.solve(*images["tiny"], disparities=8, truncation=7).energy
    row = summary.pop("narrow-range")
    assert (row["status"], float(row["energy"]), row["message"]) == (
        "ok", narrow, "solved with truncation 7 (N - 1): the default 10 does not fit 8 labels")

    statuses = {name: row["status"] for name, row in summary.items()}
    assert statuses == {**{name: "ok" for name in images}, "mismatch": "failed",
                        "missing": "failed", "with-truth": "ok", "truth-scaled": "ok",
                        "truth-unknown": "ok", "truth-size": "failed", "truth-type": "failed",
                        "truth-missing": "failed", "truth-cut": "failed",
                        "mean": f"{8 + (wide[0] == 'ok')} of 15 ok"}
    messages = {name: row["message"] for name, row in summary.items() if row["message"]}
    pairs = out.parent / "pairs"
    assert messages == {
        "mismatch": "the left image (30x24) and the right image (29x24) differ in size",
        "missing": f"cannot read the left image {pairs}/none.png: No such file or directory",
        "truth-unknown": "no pixel was evaluated: the ground truth is unknown (0) everywhere",
        "truth-size": "the ground truth (48x40) and the left image (20x12) differ in size",
        "truth-type": f"cannot use the ground truth {pairs}/signed.tif: a ground truth holds "
                      "8-bit, 16-bit or float values (uint8, uint16 or float32), not int16",
        "truth-missing": f"cannot read the ground truth {pairs}/gone.png: No such file or "
                         "directory",
        "truth-cut": f"cannot read the ground truth {pairs}/cut.png: its PNG data cannot be "
                     "decoded (the file is truncated or damaged)",
    }
    # OpenCV's own complaints about the file stay off the console.
    assert "libpng" not in run.stderr and "imdecode" not in run.stderr, run.stderr
    assert "" not in run.stderr.splitlines(), run.stderr

    energies = []
    for name in images:
        result = kestrel.solve(*images[name])
        assert float(summary[name]["energy"]) == result.energy
        assert float(summary[name]["seconds"]) > 0
        energies.append(result.energy)

    # Figures against the ground truth: those of kestrel.evaluate, for the
    # default and a given scale, with and without a mask.
    cases = {"with-truth": (images["plane-b"], truths["b-truth.png"], 16, truths["b-mask.png"]),
             "truth-scaled": (images["plane-a"], truths["a-truth.png"], 10, None)}
    bad_pixels = []
    for name, (pair, truth, scale, mask) in cases.items():
        result = kestrel.solve(*pair)
        figures = kestrel.evaluate(result.disparity, truth, scale, mask)
        assert 0 < figures.bad < figures.evaluated
        assert [float(summary[name][column]) for column in ("bad_pixels", "mean_error", "rms")] \
            == [figures.bad_pixels, figures.mean_error, figures.rms_error]
        # Without the first N - 1 columns: with plane-b's mask (which leaves
        # them out already) the same figure, else another.
        inside = numpy.full(truth.shape, 255, numpy.uint8) if mask is None else mask.copy()
        inside[:, :15] = 0
        without_border = kestrel.evaluate(result.disparity, truth, scale, inside).bad_pixels
        assert float(summary[name]["bad_pixels_no_border"]) == without_border
        assert (without_border == figures.bad_pixels) == (mask is not None)
        assert float(summary[name]["energy"]) == result.energy
        energies.append(result.energy)
        bad_pixels.append(figures.bad_pixels)
        picture = cv2.imread(str(out / name / "error.png"), cv2.IMREAD_UNCHANGED)
        numpy.testing.assert_array_equal(
            picture, kestrel.error_picture(result.disparity, 16, truth, scale, mask))
    assert summary["truth-unknown"]["bad_pixels"] == ""
    energies.append(kestrel.solve(*images["tiny"]).energy)  # truth-unknown
    if wide[0] == "ok":
        energies.append(wide[1])
    energies.append(narrow)
    mean = summary["mean"]
    assert "sgbm_bad_pixels" not in mean  # SGBM's columns come with --compare-sgbm only
    assert float(mean["energy"]) == pytest.approx(numpy.mean(energies), rel=1e-12)
    assert float(mean["bad_pixels"]) == pytest.approx(numpy.mean(bad_pixels), rel=1e-12)

    # Standard output ends with the table; standard error has the progress.
    table = run.stdout.splitlines()
    assert table[0].split() == ["pair", "status", "energy", "seconds", "bad", "pixels", "message"]
    assert table[1].split()[:3] == ["plane-a", "ok", f"{energies[0]:g}"]
    assert [line.split()[4] for line in table if line.startswith("with-truth ")] == \
           [f"{bad_pixels[0]:.2f}%"]
    assert table[-2].split()[:4] == ["mean", f"{8 + (wide[0] == 'ok')}", "of", "15"]
    assert table[-1].startswith("wall time ")
    failed = 7 - (wide[0] == "ok")
    assert f"{15 - failed} done, {failed} failed, 0 left" in run.stderr.splitlines()[-1]


def test_writes_the_images_and_a_record_per_pair(batch):
    run, out, images, _ = batch
    for name, (left, right) in images.items():
        result = kestrel.solve(left, right)
        depth = cv2.imread(str(out / name / "depth.png"), cv2.IMREAD_UNCHANGED)
        numpy.testing.assert_array_equal(depth, result.depth)
        disparity = cv2.imread(str(out / name / "disparity.png"), cv2.IMREAD_UNCHANGED)
        assert disparity.dtype == numpy.uint16
        numpy.testing.assert_array_equal(disparity, result.disparity * 256)
        labels = 16
        for file, picture in (("color.png", kestrel.colorize_disparity(result.disparity, labels)),
                              ("left.png", left)):
            numpy.testing.assert_array_equal(
                cv2.imread(str(out / name / file), cv2.IMREAD_UNCHANGED), picture, err_msg=file)
        record = json.loads((out / name / "record.json").read_text())
        assert (record["status"], record["energy"]) == ("ok", result.energy)
        assert record["disparities"] == labels
        # The worker's peak holds at least the interpreter and the pair.
        assert record["peak_bytes"] > 10 * 2 ** 20
        assert record["worker"].startswith("tcp://127.0.0.1:")
        assert "sgbm" not in record
    for name in ("with-truth", "truth-scaled", "truth-unknown"):
        assert sorted(path.name for path in (out / name).iterdir()) == [
            "color.png", "depth.png", "disparity.png", "error.png", "left.png", "record.json"]
    for name in ("mismatch", "missing", "truth-size", "truth-type", "truth-missing", "truth-cut"):
        assert sorted(path.name for path in (out / name).iterdir()) == ["record.json"]
    leftovers = [path for path in out.rglob(".*")]
    assert leftovers == []


def listening_ports(pid):
    """{(address, port)} of the sockets that process `pid` and its
    descendants listen on (TCP, IPv4 and IPv6)."""
    root = psutil.Process(pid)
    ports = set()
    for process in [root] + root.children(recursive=True):
        try:
            ports |= {(connection.laddr.ip, connection.laddr.port)
                      for connection in process.connections(kind="inet")
                      if connection.status == psutil.CONN_LISTEN}
        except psutil.NoSuchProcess:
            pass
    return ports


def http_status(port, path):
    """The HTTP status of GET http://127.0.0.1:port/path, None when the port
    speaks no HTTP (Dask's own protocol)."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=2) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except (OSError, http.client.HTTPException):
        return None


@pytest.mark.parametrize("dashboard", [False, True])
def test_the_local_cluster_listens_on_127_0_0_1_only(processes, folder, dashboard):
    rows = []
    for n in range(4):
        left, right = write_pair(folder, *generated_pair(n, 200, 220), stem=f"p{n}-")
        rows.append((f"p{n}", left.name, right.name))
    manifest = write_manifest(folder / "pairs.csv", rows)
    out = folder / "out"
    batch = processes.start(batch_command(manifest, "--out", out, "--workers", 1,
                                          *(["--dashboard"] if dashboard else [])),
                            env=python_environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    while not (out / "run.json").exists():  # written once the workers have joined
        assert batch.poll() is None, batch.communicate()[1]
        time.sleep(0.02)
    ports = listening_ports(batch.pid)
    with concurrent.futures.ThreadPoolExecutor(len(ports)) as pool:
        pages = dict(zip(ports, pool.map(
            lambda port: (http_status(port[1], "/health"),
                          http_status(port[1], "/info/main/workers.html")), ports)))
    os.killpg(batch.pid, signal.SIGINT)
    _, stderr = batch.communicate(timeout=120)

    # The scheduler, a nanny and a worker (each on its port), and the HTTP
    # servers of the scheduler and the worker.
    assert len(ports) >= 5 and {address for address, _ in ports} == {"127.0.0.1"}, ports
    http = {port: info for (_, port), (health, info) in pages.items() if health == 200}
    assert len(http) == 2, pages
    lines = [line for line in stderr.splitlines() if "dashboard" in line]
    if dashboard:
        link = re.fullmatch(r"kestrel\.batch: Dask's dashboard at http://127\.0\.0\.1:(\d+)/status"
                            r"( needs Bokeh.*)?", lines[0])
        assert link and len(lines) == 1, stderr
        assert http[int(link[1])] == 200 and sorted(http.values()) == [200, 404]
    else:
        assert lines == [] and sorted(http.values()) == [404, 404], stderr


def test_a_pair_solved_with_the_preset_saves_and_evaluates_its_subpixel_map(tmp_path):
    # One pair through the worker's function in this process: the batch's
    # keywords of --preset real, with a ground truth.
    from kestrel.batch.command_line import parse
    from kestrel.batch.manifest import Pair
    from kestrel.batch.pair_options import pair_keywords
    from kestrel.batch.pair_task import solve_pair

    pair_images = generated_pair(6, 32, 40)
    left, right = write_pair(tmp_path, *pair_images)
    truth = tmp_path / "truth.png"
    assert cv2.imwrite(str(truth), generated_truth(32, 40))
    _, options = parse(["pairs.csv", "--out", str(tmp_path / "out"), "--preset", "real",
                        "--occlusions", "mark"])
    keywords, _ = pair_keywords(Pair("p", str(left), str(right), ground_truth=str(truth)), options)
    outcome = solve_pair(Pair("p", str(left), str(right), ground_truth=str(truth)), keywords)
    assert outcome["status"] == "ok", outcome.get("message")

    result = kestrel.solve(*pair_images, **keywords)
    missing = numpy.isnan(result.subpixel)
    assert missing.any()
    disparity = cv2.imdecode(numpy.frombuffer(outcome["files"]["disparity.png"], numpy.uint8),
                             cv2.IMREAD_UNCHANGED)
    numpy.testing.assert_array_equal(disparity, kestrel.disparity_for_saving(result.subpixel, ".png"))
    assert numpy.all(disparity[missing] == 0)
    figures = kestrel.evaluate(result.subpixel, generated_truth(32, 40), 16)
    assert figures.invalid > 0
    assert (outcome["figures"]["bad"], outcome["figures"]["invalid"]) == \
        (figures.bad, figures.invalid)
