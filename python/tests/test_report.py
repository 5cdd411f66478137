"""The data-set report, DIR/report.html, opened in a real headless browser
(Debian's chromium through chromedriver) from a copy of a batch's output
folder over small crops with --compare-sgbm: the rows and their figures,
sorting by a column, every thumbnail loaded, the charts, no network request,
names and messages shown as text; SGBM's figures as the benchmark's
settings give them; and python3 -m kestrel.report on folders without a run.
"""
import json
import math
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import cv2
import numpy
import pytest

import kestrel
from kestrel.batch.sgbm import sgbm_disparity, sgbm_settings

from conftest import SMALL_CROP, batch_command, crop, python_environment, read_pair_file, \
    write_pair
from pairs import generated_pair, generated_truth, write_manifest

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# Headless, as root, and without any of the browser's own traffic.
CHROMIUM_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-breakpad",
                  "--window-size=1600,1000")

COLUMNS = ("name", "left", "right", "ground_truth", "gt_scale", "mask", "disparities")
HTML_NAME = '<img src=x onerror="document.title=\'injected\'">&amp; <script>'
HEAD_CROP = (220, 60, 48, 40)  # x, y, width, height of the Tsukuba pair


@pytest.fixture(scope="module")
def report_run(tmp_path_factory, module_processes):
    """A batch with --compare-sgbm over two Tsukuba crops (with the ground
    truth, one with the mask), a generated pair named with HTML, a generated
    pair at N = 20, one without a ground truth and a pair whose left image is
    missing (a path with HTML); its output folder copied elsewhere."""
    folder = tmp_path_factory.mktemp("report")
    inputs = folder / "pairs"
    inputs.mkdir()
    rows = []
    for name, rectangle, masked in (("lamp", SMALL_CROP, True), ("head", HEAD_CROP, False)):
        images = [crop(read_pair_file("tsukuba", file), rectangle)
                  for file in ("imL.png", "imR.png")]
        left, right = write_pair(inputs, *images, stem=name + "-")
        for file, stored in (("groundtruth.png", "truth"), ("nonocc.png", "mask")):
            picture = crop(read_pair_file("tsukuba", file, cv2.IMREAD_GRAYSCALE), rectangle)
            assert cv2.imwrite(str(inputs / f"{name}-{stored}.png"), picture)
        rows.append((name, f"pairs/{left.name}", f"pairs/{right.name}", f"pairs/{name}-truth.png",
                     "16", f"pairs/{name}-mask.png" if masked else "", ""))
    for name, seed, labels in ((HTML_NAME, 1, ""), ("range-20", 2, "20")):
        left, right = write_pair(inputs, *generated_pair(seed, 32, 48), stem=f"generated-{seed}-")
        assert cv2.imwrite(str(inputs / f"truth-{seed}.png"), generated_truth(32, 48))
        rows.append((name, f"pairs/{left.name}", f"pairs/{right.name}", f"pairs/truth-{seed}.png",
                     "16", "", labels))
    rows.append(("no-truth", *rows[-1][1:3], "", "", "", ""))
    rows.append(("missing", "pairs/<b>none.png", rows[0][2], "", "", "", ""))
    manifest = write_manifest(folder / "pairs.csv", rows, COLUMNS)
    out = folder / "out"
    run = module_processes.run(batch_command(manifest, "--out", out, "--workers", 1,
                                             "--compare-sgbm"), env=python_environment())
    assert run.returncode == 1, run.stderr  # the missing pair failed
    records = {row[0]: json.loads((out / row[0] / "record.json").read_text()) for row in rows}
    copy = folder / "copy"
    shutil.copytree(out, copy)
    return folder, copy, [row[0] for row in rows], records


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture(scope="module")
def browser(module_processes, tmp_path_factory):
    """Chromium driven through chromedriver on 127.0.0.1, with a new empty
    profile and the performance log on; chromedriver (and the browser it
    starts) is ended with the module's processes."""
    from selenium import webdriver

    for path in (CHROMIUM, CHROMEDRIVER):
        assert Path(path).is_file(), f"{path} is missing (scripts/setup.sh installs it)"
    port = free_port()
    module_processes.start([CHROMEDRIVER, f"--port={port}"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            assert time.monotonic() < deadline, "chromedriver does not listen"
            time.sleep(0.05)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in CHROMIUM_FLAGS + (f"--user-data-dir={tmp_path_factory.mktemp('profile')}",):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
    try:
        yield driver
    finally:
        driver.quit()


def page_rows(driver):
    """The table's body rows as (name, [each cell's data-value])."""
    return driver.execute_script("""
        return Array.prototype.map.call(document.querySelectorAll('#pairs tbody tr'),
            function (row) {
                return [row.cells[0].textContent, Array.prototype.map.call(row.cells,
                    function (cell) { return cell.getAttribute('data-value'); })];
            });""")


def column_index(driver, heading: str, occurrence: int = 0) -> int:
    """The index of the `occurrence`th column headed `heading`."""
    indices = driver.execute_script("""
        return Array.prototype.map.call(
            document.querySelectorAll('#pairs thead th[data-column]'),
            function (th) { return [th.textContent, Number(th.getAttribute('data-column'))]; });""")
    return [index for text, index in indices if text == heading][occurrence]


def test_the_page_opens_offline_from_a_copy(report_run, browser):
    folder, copy, names, records = report_run
    shutil.rmtree(folder / "pairs")  # the page needs nothing of the inputs
    browser.get_log("performance")  # the browser's start, its own new-tab page
    browser.get(copy.joinpath("report.html").as_uri())
    # The whole page in the picture (the table scrolls within it).
    width, height = browser.execute_script(
        "return [document.getElementById('pairs').scrollWidth + 80, "
        "document.documentElement.scrollHeight + 40]")
    browser.set_window_size(max(width, 1000), height + 300)  # with the window's own bars
    assert browser.execute_script(
        "return document.documentElement.scrollHeight <= window.innerHeight")
    browser.save_screenshot(str(folder / "report.png"))
    assert cv2.imread(str(folder / "report.png")).shape[0] == \
        browser.execute_script("return window.innerHeight")

    # The rows, in the manifest's order; the name with HTML as text, and
    # nothing of it run.
    rows = page_rows(browser)
    assert [name for name, _ in rows] == names
    assert browser.title.startswith("Kestrel report") and \
        browser.execute_script("return document.scripts.length") == 1
    assert browser.find_elements("css selector", 'img[src="x"]') == []
    state = browser.find_element("id", "state").text
    assert state.startswith("Complete") and "5 ok, 1 failed" in state
    failed = browser.execute_script(
        "return document.querySelector('#pairs tbody tr.failed .message').textContent")
    assert failed == records["missing"]["message"] and "<b>none.png" in failed

    # The figures are the records', the difference is ours minus SGBM's.
    bad, sgbm_bad, difference = (column_index(browser, heading, occurrence)
                                 for heading, occurrence in (("bad\u00a0%", 0), ("bad\u00a0%", 1),
                                                             ("\u0394 bad", 0)))
    for name, cells in rows:
        record = records[name]
        if "bad_pixels" not in record["figures"]:  # failed, or no ground truth
            assert cells[bad] == cells[sgbm_bad] == cells[difference] == ""
            continue
        ours, theirs = record["figures"]["bad_pixels"], record["sgbm"]["figures"]["bad_pixels"]
        assert (float(cells[bad]), float(cells[sgbm_bad])) == (ours, theirs)
        assert float(cells[difference]) == ours - theirs

    # Every thumbnail is loaded, and every link leads to a picture in the
    # copied folder.
    images = browser.execute_script("""
        return Array.prototype.map.call(document.images,
            function (image) { return [image.complete, image.naturalWidth, image.src]; });""")
    # Four pictures for each pair evaluated; without a ground truth the left
    # image and both colour maps.
    assert len(images) == 4 * 4 + 3
    assert all(complete and width > 0 for complete, width, _ in images)
    links = browser.execute_script(
        "return Array.prototype.map.call(document.links, function (a) { return a.href; })")
    assert len(links) == 4 * 5 + 3
    for link in links:
        path = Path(urllib.parse.unquote(urllib.parse.urlparse(link).path))
        assert link.startswith("file://") and path.is_file() and copy in path.parents, link

    # The charts: a bar per pair and method, as high as its figure.
    charts = browser.find_elements("css selector", "#charts svg.chart")
    assert len(charts) == 2
    bars = browser.execute_script("""
        return Array.prototype.map.call(document.querySelectorAll('#charts svg')[0]
            .querySelectorAll('rect.bar'), function (bar) {
                return [bar.getAttribute('height'), bar.textContent]; });""")
    solved = [name for name in names if "bad_pixels" in records[name]["figures"]]
    assert [text.rsplit(" ", 1)[0] for _, text in bars] == [
        f"{name}: {method}" for name in solved for method in ("Kestrel", "StereoSGBM")]
    figures = [records[name][key]["figures"]["bad_pixels"] if key else
               records[name]["figures"]["bad_pixels"] for name in solved for key in ("", "sgbm")]
    scales = [float(height) / figure for (height, _), figure in zip(bars, figures) if figure]
    assert len(scales) > 2
    assert max(scales) == pytest.approx(min(scales), abs=0.1 / min(filter(None, figures)))
    assert len(browser.find_elements("css selector", "#charts line.mean")) == 4

    # Every request the page made: itself and its thumbnails, none over a
    # network. (The browser's own new-tab page, its first page, loads
    # chrome:// resources of its own.)
    page = copy.joinpath("report.html").as_uri()
    events = [json.loads(entry["message"])["message"] for entry in browser.get_log("performance")]
    urls = [event["params"]["request"]["url"] for event in events
            if event["method"] == "Network.requestWillBeSent"
            and event["params"].get("documentURL") == page]
    assert urls[0] == page and set(urls[1:]) == {source for _, _, source in images}
    assert all(url.startswith(("file://", "data:")) for url in urls), urls


def test_a_click_on_a_heading_sorts_the_rows(report_run, browser):
    _, copy, names, records = report_run
    browser.get(copy.joinpath("report.html").as_uri())
    index = column_index(browser, "mean error")
    heading = browser.find_elements("css selector", "#pairs th[data-column]")[index]
    errors = {name: record["figures"].get("mean_error") for name, record in records.items()}
    solved = sorted((name for name in names if errors[name] is not None), key=errors.get)
    for direction, expected in (("ascending", solved), ("descending", solved[::-1])):
        heading.click()
        assert heading.get_attribute("aria-sort") == direction
        # The pairs without figures stay last either way, in their order.
        assert [name for name, _ in page_rows(browser)] == expected + ["no-truth", "missing"]
    browser.find_elements("css selector", "#pairs th[data-column]")[0].click()  # by name
    assert [name for name, _ in page_rows(browser)] == [HTML_NAME, "head", "lamp", "missing",
                                                        "no-truth", "range-20"]


def test_sgbm_runs_with_the_benchmarks_settings(report_run):
    folder, copy, names, records = report_run
    lamp = records["lamp"]
    assert lamp["sgbm"]["settings"] == {"block": 3, "p1": 216, "p2": 864,
                                         "num_disparities": 16, "padding": 0}
    # The benchmark's own steps (bench/sgbm_bench.cpp) on the same crop.
    left, right = (crop(read_pair_file("tsukuba", file), SMALL_CROP)
                   for file in ("imL.png", "imR.png"))
    truth, mask = (crop(read_pair_file("tsukuba", file, cv2.IMREAD_GRAYSCALE), SMALL_CROP)
                   for file in ("groundtruth.png", "nonocc.png"))
    matcher = cv2.StereoSGBM_create(0, 16, 3, 216, 864, mode=cv2.StereoSGBM_MODE_HH)
    fixed_point = matcher.compute(left, right)
    disparity = numpy.where(fixed_point < 0, numpy.nan, fixed_point / 16).astype(numpy.float32)
    expected = kestrel.evaluate(disparity, truth, 16, mask)
    figures = lamp["sgbm"]["figures"]
    assert (figures["bad_pixels"], figures["mean_error"], figures["rms"], figures["invalid"]) == \
        (expected.bad_pixels, expected.mean_error, expected.rms_error, expected.invalid)
    assert expected.invalid > 0  # its left strip, counted as bad
    picture = cv2.imread(str(copy / "lamp" / "sgbm-error.png"))
    numpy.testing.assert_array_equal(
        picture, kestrel.error_picture(disparity, 16, truth, 16, mask))

    # Without the first N - 1 columns, for both methods.
    head_left, head_right = (crop(read_pair_file("tsukuba", file), HEAD_CROP)
                             for file in ("imL.png", "imR.png"))
    head_truth = crop(read_pair_file("tsukuba", "groundtruth.png", cv2.IMREAD_GRAYSCALE), HEAD_CROP)
    inside = numpy.full(head_truth.shape, 255, numpy.uint8)
    inside[:, :15] = 0
    head = records["head"]
    ours = kestrel.solve(head_left, head_right).disparity
    theirs = sgbm_disparity(head_left, head_right, 16)
    assert head["figures"]["bad_pixels_no_border"] == \
        kestrel.evaluate(ours, head_truth, 16, inside).bad_pixels
    assert head["sgbm"]["figures"]["bad_pixels_no_border"] == \
        kestrel.evaluate(theirs, head_truth, 16, inside).bad_pixels
    assert head["sgbm"]["figures"]["bad_pixels_no_border"] < head["sgbm"]["figures"]["bad_pixels"]
    assert head["sgbm"]["seconds"] > 0 and head["sgbm"]["peak_bytes"] > 0

    # N = 20: SGBM searches 32 disparities on the pair padded by 12 columns.
    assert records["range-20"]["sgbm"]["settings"]["num_disparities"] == 32
    assert records["range-20"]["sgbm"]["settings"]["padding"] == 12


@pytest.mark.parametrize("labels", [5, 16, 20, 37])
def test_sgbm_leaves_the_first_n_minus_1_columns_for_any_n(labels):
    left, right = generated_pair(7, 40, 96)
    disparity = sgbm_disparity(left, right, labels)
    assert disparity.dtype == numpy.float32 and disparity.shape == left.shape[:2]
    assert numpy.isnan(disparity[:, :labels - 1]).all()
    found = disparity[:, labels - 1:]
    assert numpy.isfinite(found).mean() > 0.5
    assert numpy.nanmax(found) <= labels - 1 and numpy.nanmin(found) >= 0
    # The pair is shifted by 2 pixels (6 on a square): most found disparities say so.
    assert numpy.mean(numpy.abs(found[numpy.isfinite(found)] - 2) <= 1) > 0.5
    settings = sgbm_settings(labels)
    assert settings["num_disparities"] % 16 == 0 and \
        settings["num_disparities"] - settings["padding"] == labels


@pytest.mark.parametrize("content, message", [
    ({}, "holds no batch run"),
    ({"a-pair/notes.txt": "not a record"}, "holds no batch run"),
    (None, "cannot read the folder"),
])
def test_the_report_needs_a_run(folder, processes, content, message):
    out = folder / "out"
    if content is not None:
        out.mkdir()
        for path, text in content.items():
            (out / path).parent.mkdir(parents=True, exist_ok=True)
            (out / path).write_text(text)
    run = processes.run([sys.executable, "-m", "kestrel.report", str(out)],
                        env=python_environment())
    assert run.returncode == 2 and message in run.stderr and "Traceback" not in run.stderr
    assert not (out / "report.html").exists()


def test_a_folder_without_a_run_description_shows_its_records(report_run, folder, processes):
    _, copy, names, records = report_run
    out = folder / "out"
    shutil.copytree(copy, out)
    (out / "run.json").unlink()
    (out / "report.html").unlink()
    run = processes.run([sys.executable, "-m", "kestrel.report", str(out)],
                        env=python_environment())
    assert run.returncode == 0, run.stderr
    page = (out / "report.html").read_text()
    assert "No run description" in page
    assert page.count("<tr class=") == len(names)
    assert math.isfinite(records["lamp"]["figures"]["bad_pixels"]) and \
        repr(records["lamp"]["figures"]["bad_pixels"]) in page
