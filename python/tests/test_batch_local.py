"""The batch runner on a LocalCluster of two worker processes: good pairs,
broken pairs and pairs that ask for what this version cannot do yet."""
import json

import cv2
import numpy
import pytest

import kestrel
from kestrel.batch.pair_task import EVALUATION_MISSING

from conftest import batch_command, python_environment, write_pair
from pairs import generated_pair, read_summary, write_manifest

COLUMNS = ("name", "left", "right", "ground_truth", "disparities")


@pytest.fixture(scope="module")
def batch(tmp_path_factory, module_processes):
    folder = tmp_path_factory.mktemp("batch")
    (folder / "pairs").mkdir()
    good = {"plane-a": (1, 32, 40), "plane-b": (2, 40, 48), "tiny": (3, 12, 20),
            "labelled": (4, 24, 30)}
    rows, images = [], {}
    for name, (seed, height, width) in good.items():
        images[name] = generated_pair(seed, height, width)
        left, right = write_pair(folder / "pairs", *images[name], stem=name + "-")
        rows.append((name, f"pairs/{left.name}", f"pairs/{right.name}", "",
                     "16" if name == "labelled" else ""))
    left, right = generated_pair(5, 24, 30)
    write_pair(folder / "pairs", left, right[:, :29], stem="mismatch-")
    rows += [
        ("mismatch", "pairs/mismatch-left.png", "pairs/mismatch-right.png", "", ""),
        ("missing", "pairs/none.png", "pairs/tiny-right.png", "", ""),
        ("with-truth", "pairs/tiny-left.png", "pairs/tiny-right.png", "pairs/tiny-left.png", ""),
        ("wide-range", "pairs/tiny-left.png", "pairs/tiny-right.png", "", "64"),
    ]
    manifest = write_manifest(folder / "pairs.csv", rows, COLUMNS)
    out = folder / "out"
    run = module_processes.run(batch_command(manifest, "--out", out, "--workers", 2),
                               env=python_environment())
    return run, out, images, folder


def test_reports_every_pair_and_ends_with_a_mean_row(batch):
    run, out, images, folder = batch
    assert run.returncode == 1, run.stderr  # a pair failed
    summary = read_summary(out / "summary.csv")
    assert [row["name"] for row in summary] == list(images) + [
        "mismatch", "missing", "with-truth", "wide-range", "mean"]
    assert [row["status"] for row in summary] == ["ok"] * 4 + ["failed"] * 4 + ["4 of 8 ok"]
    failures = {row["name"]: row["message"] for row in summary if row["status"] == "failed"}
    assert failures == {
        "mismatch": "the left image (30x24) and the right image (29x24) differ in size",
        "missing": f"cannot read the left image {folder}/pairs/none.png: No such file or directory",
        "with-truth": EVALUATION_MISSING,
        "wide-range": "disparities 64: this version of kestrel solves 16 disparities only",
    }
    energies = []
    for row in summary[:4]:
        result = kestrel.solve(*images[row["name"]])
        assert float(row["energy"]) == result.energy
        assert float(row["seconds"]) > 0 and row["message"] == ""
        energies.append(result.energy)
    assert float(summary[-1]["energy"]) == pytest.approx(numpy.mean(energies), rel=1e-12)

    # Standard output ends with the table; standard error has the progress.
    table = run.stdout.splitlines()
    assert table[0].split() == ["pair", "status", "energy", "seconds", "bad", "pixels", "message"]
    assert table[1].split()[:3] == ["plane-a", "ok", f"{energies[0]:g}"]
    assert table[-2].split()[:4] == ["mean", "4", "of", "8"]
    assert table[-1].startswith("wall time ")
    assert "4 done, 4 failed, 0 left" in run.stderr.splitlines()[-1]


def test_writes_the_images_and_a_record_per_pair(batch):
    run, out, images, _ = batch
    for name, (left, right) in images.items():
        result = kestrel.solve(left, right)
        depth = cv2.imread(str(out / name / "depth.png"), cv2.IMREAD_UNCHANGED)
        numpy.testing.assert_array_equal(depth, result.depth)
        disparity = cv2.imread(str(out / name / "disparity.png"), cv2.IMREAD_UNCHANGED)
        assert disparity.dtype == numpy.uint16
        numpy.testing.assert_array_equal(disparity, result.disparity * 256)
        record = json.loads((out / name / "record.json").read_text())
        assert (record["status"], record["energy"]) == ("ok", result.energy)
        assert record["worker"].startswith("tcp://127.0.0.1:")
    for name in ("mismatch", "missing", "with-truth", "wide-range"):
        assert sorted(path.name for path in (out / name).iterdir()) == ["record.json"]
    leftovers = [path for path in out.rglob(".*")]
    assert leftovers == []
