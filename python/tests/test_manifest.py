"""The manifest: columns, paths relative to its folder, and every malformed
line named before anything is solved."""
import re
import socket
from pathlib import Path

import cv2
import pytest

import kestrel
from kestrel.batch import ManifestError, Pair, main, read_manifest
from kestrel.batch.command_line import parse
from kestrel.batch.pair_options import PairOptionsError, pair_keywords

from conftest import SOURCE_ROOT, read_pair_file


def write(folder, text, name="pairs.csv"):
    path = folder / name
    path.write_text(text)
    return path


def test_paths_resolve_against_the_manifest_folder(folder):
    (folder / "set").mkdir()
    path = write(folder / "set",
                 "name,left,right,ground_truth,gt_scale,mask,disparities\n"
                 "a,a/l.png,a/r.png,,,,\n"
                 "\n"
                 " b , /data/l.png , ../r.png , gt.png , 16 , nonocc.png , 64 \n")
    assert read_manifest(str(path)) == [
        Pair("a", str(folder / "set/a/l.png"), str(folder / "set/a/r.png"), line=2),
        Pair("b", "/data/l.png", str(folder / "r.png"), ground_truth=str(folder / "set/gt.png"),
             gt_scale=16.0, mask=str(folder / "set/nonocc.png"), disparities=64, line=4),
    ]


def test_a_byte_order_mark_before_the_header_is_no_part_of_it(folder):
    path = folder / "pairs.csv"
    path.write_bytes("\ufeffname,left,right\na,l.png,r.png\n".encode("utf-8"))
    assert read_manifest(str(path)) == [
        Pair("a", str(folder / "l.png"), str(folder / "r.png"), line=2)]


def test_columns_may_come_in_any_order(folder):
    path = write(folder, "right,disparities,name,left\nr.png,16,a,l.png\n")
    assert read_manifest(str(path)) == [
        Pair("a", str(folder / "l.png"), str(folder / "r.png"), disparities=16, line=2)]


@pytest.mark.parametrize("text, message", [
    ("", "line 1: the manifest is empty"),
    ("name,left\n", "line 1: the header has no column 'right'"),
    ("name,left,right,depth\n", "line 1: unknown column 'depth'; the columns are "
                                "name,left,right,ground_truth,gt_scale,mask,disparities"),
    ("name,left,right,left\n", "line 1: the column 'left' appears twice"),
    ("name,left,right\n", "line 2: the manifest lists no pair"),
    ("name,left,right\na,l.png\n", "line 2: 2 fields, but the header has 3"),
    ("name,left,right\n,l.png,r.png\n", "line 2: the name is empty"),
    ("name,left,right\nx/y,l.png,r.png\n", "line 2: the name 'x/y' contains a path separator"),
    ("name,left,right\n..,l.png,r.png\n", "line 2: the name '..' starts with a dot"),
    ('name,left,right\n"a\nb",l.png,r.png\n',
     "line 2: the name 'a\\nb' contains a control character (a line break, a tab ...)"),
    ("name,left,right\na\tb,l.png,r.png\n", "the name 'a\\tb' contains a control character"),
    ("name,left,right\nsummary.csv,l.png,r.png\n", "the name 'summary.csv' is the runner's own file"),
    ("name,left,right\nreport.html,l.png,r.png\n", "the name 'report.html' is the runner's own file"),
    ("name,left,right\nrun.json,l.png,r.png\n", "the name 'run.json' is the runner's own file"),
    ("name,left,right\na,l.png,r.png\na,l.png,r.png\n", "line 3: the name 'a' is also on line 2"),
    ("name,left,right\na,,r.png\n", "line 2: no left image"),
    ("name,left,right,gt_scale\na,l.png,r.png,4\n", "line 2: gt_scale is given without ground_truth"),
    ("name,left,right,mask\na,l.png,r.png,m.png\n", "line 2: mask is given without ground_truth"),
    ("name,left,right,ground_truth,gt_scale\na,l.png,r.png,g.png,0\n",
     "line 2: gt_scale must be a positive number, not '0'"),
    ("name,left,right,ground_truth,gt_scale\na,l.png,r.png,g.png,inf\n", "not 'inf'"),
    ("name,left,right,disparities\na,l.png,r.png,1\n",
     "line 2: disparities must be 2 to 256, not 1"),
    ("name,left,right,disparities\na,l.png,r.png,257\n", "not 257"),
    ("name,left,right,disparities\na,l.png,r.png,16.5\n", "not '16.5'"),
])
def test_a_malformed_manifest_names_its_line(folder, text, message):
    path = write(folder, text)
    with pytest.raises(ManifestError) as raised:
        read_manifest(str(path))
    assert f"{path}, " in str(raised.value) and message in str(raised.value)


def test_the_command_stops_on_a_bad_manifest_before_it_starts_a_cluster(folder, capsys):
    path = write(folder, "name,left,right\na,l.png\n")
    assert main([str(path), "--out", str(folder / "out")]) == 2
    assert "line 2: 2 fields" in capsys.readouterr().err
    assert not (folder / "out").exists()
    assert main([str(folder / "none.csv"), "--out", str(folder / "out")]) == 2
    assert "cannot read the manifest" in capsys.readouterr().err


@pytest.mark.parametrize("arguments, message", [
    (["--workers", "0"], "--workers must be at least 1, not 0"),
    (["--connect-timeout", "0"], "--connect-timeout must be a positive number of seconds, not 0"),
    (["--dashboard", "--scheduler", "tcp://127.0.0.1:1"],
     "--dashboard is for the local cluster; a running cluster's scheduler serves its own"),
    (["--solver", "exact"], "argument --solver: invalid choice: 'exact'"),
    (["--threads", "two"], "argument --threads: invalid int value: 'two'"),
    (["--threads", "-1"], "threads must be 0 (every core) or 1 to 1024, not -1"),
    (["--candidates", "4,x"],
     "argument --candidates: '4,x' is not a comma-separated list of whole numbers"),
    (["--candidates", "4,7,10,13,17"], "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 "
                                       "<= ... <= n4 <= 16 (disparities), not 4,7,10,13,17"),
    (["--disparities", "300"], "disparities must be 2 to 256, not 300"),
    (["--truncation", "16"], "the pair 'a' (line 2 of the manifest, 16 labels): truncation must "
                             "be 1 to 15 (disparities - 1), not 16"),
    (["--smoothness-weight", "0"],
     "smoothness weight must be above 0 and at most 1.2e+32 (the largest that keeps every "
     "message finite in single precision at 16 disparities, truncation 10 and costs up to "
     "26.1), not 0"),
    ([], "the following arguments are required: --out"),
])
def test_a_bad_command_line_exits_with_status_2(folder, capsys, arguments, message):
    path = write(folder, "name,left,right\na,l.png,r.png\n")
    if "--out" not in arguments and arguments:
        arguments = arguments + ["--out", str(folder / "out")]
    try:
        status = main([str(path)] + arguments)
    except SystemExit as exit:
        status = exit.code
    assert status == 2
    assert message in capsys.readouterr().err


def test_the_energy_options_become_keywords_of_solve():
    _, options = parse(["pairs.csv", "--out", "out", "--disparities", "64", "--truncation", "20",
                        "--smoothness-weight", "2.5", "--candidates", "4,8,16,32,64"])
    assert {name: options[name] for name in ("disparities", "truncation", "smoothness_weight",
                                             "candidates")} == \
           {"disparities": 64, "truncation": 20, "smoothness_weight": 2.5,
            "candidates": (4, 8, 16, 32, 64)}
    _, costs = parse(["pairs.csv", "--out", "out", "--cost", "ad-census", "--border", "clamp",
                      "--census-window", "9,7", "--colour-lambda", "12", "--census-lambda", "25"])
    assert {name: costs[name] for name in ("cost", "border", "census_window", "colour_lambda",
                                           "census_lambda")} == \
           {"cost": "ad-census", "border": "clamp", "census_window": (9, 7),
            "colour_lambda": 12.0, "census_lambda": 25.0}
    # Blanks around a number, before or after, as in the manifest.
    _, blanks = parse(["pairs.csv", "--out", "out", "--truncation", " 20 ", "--candidates",
                       " 4, 8 ,16,32,64 ", "--smoothness-weight", "2.5 "])
    assert (blanks["truncation"], blanks["candidates"], blanks["smoothness_weight"]) == \
           (20, (4, 8, 16, 32, 64), 2.5)
    _, defaults = parse(["pairs.csv", "--out", "out"])
    assert defaults == {**{option.name: option.default for option in kestrel.OPTIONS},
                        "threads": 1, "truncation": None}


@pytest.mark.parametrize("disparities, options, keywords, note", [
    # Checked against the pair's own label count, not the default 16.
    (64, {"truncation": 20, "candidates": (4, 8, 16, 32, 64)},
     {"disparities": 64, "truncation": 20, "candidates": (4, 8, 16, 32, 64)}, ""),
    (None, {"disparities": 32, "truncation": None}, {"disparities": 32, "truncation": 10}, ""),
    # The default truncation where it does not fit: N - 1, and said.
    (8, {"truncation": None}, {"disparities": 8, "truncation": 7},
     "solved with truncation 7 (N - 1): the default 10 does not fit 8 labels"),
    (2, {}, {"disparities": 2, "truncation": 1},
     "solved with truncation 1 (N - 1): the default 10 does not fit 2 labels"),
    (16, {"truncation": 20},
     "the pair 'a' (line 3 of the manifest, 16 labels): truncation must be 1 to 15 "
     "(disparities - 1), not 20", None),
    (8, {"candidates": (4, 8, 16, 32, 64)}, "candidates must be 5 counts", None),
])
def test_options_are_checked_against_each_pair_s_label_count(disparities, options, keywords, note):
    pair = Pair("a", "l.png", "r.png", disparities=disparities, line=3)
    if note is None:
        with pytest.raises(PairOptionsError, match=re.escape(keywords)):
            pair_keywords(pair, options)
    else:
        assert pair_keywords(pair, options) == (keywords, note)


@pytest.mark.parametrize("arguments", [
    ["--preset", "real", "--truncation", "5"],
    ["--truncation", "5", "--preset", "real"],  # a preset first, wherever it stands
])
def test_a_preset_sets_its_options_and_those_given_refine_it(arguments):
    _, options = parse(["pairs.csv", "--out", "out", *arguments])
    expected = kestrel._kestrel._resolved_options(preset="real", truncation=5, threads=1)
    assert options == expected
    assert (options["cost"], options["occlusions"], options["census_window"],
            options["truncation"], options["threads"]) == ("ad-census", "fill", (9, 7), 5, 1)
    # What the batch passes on is what solve() would make of the preset.
    assert kestrel._kestrel._resolved_options(**options) == options


def test_the_example_manifest_lists_the_shared_pairs_at_their_conventional_scales():
    pairs = read_manifest(str(SOURCE_ROOT / "python" / "examples" / "stereo_pairs.csv"))
    assert [(pair.name, pair.disparities, pair.mask and Path(pair.mask).name) for pair in pairs] \
        == [("tsukuba", 16, "nonocc.png"), ("venus", 32, "nonocc.png"),
            ("teddy", 64, "nonocc.png"), ("art", 80, None)]
    for pair in pairs:
        for path in (pair.left, pair.right, pair.ground_truth) + ((pair.mask,) if pair.mask else ()):
            assert Path(path).parent.name == pair.name
        truth = read_pair_file(pair.name, Path(pair.ground_truth).name, cv2.IMREAD_UNCHANGED)
        assert pair.gt_scale == kestrel.default_ground_truth_scale(truth, pair.disparities)


def test_a_closed_scheduler_port_is_said_at_once_and_given_up_on(folder, capsys):
    path = write(folder, "name,left,right\na,l.png,r.png\n")
    with socket.socket() as closed:  # a port nothing listens on
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    address = f"tcp://127.0.0.1:{port}"
    status = main([str(path), "--out", str(folder / "out"), "--scheduler", address,
                   "--connect-timeout", "0.5"])
    lines = capsys.readouterr().err.splitlines()
    assert status == 2
    assert lines[0] == f"kestrel.batch: connecting to the scheduler {address} (giving up after " \
                       "0.5 s)"
    assert lines[1].startswith(f"kestrel.batch: cannot connect to the scheduler {address}: ")
    assert len(lines) == 2, lines
    assert parse([str(path), "--out", "out"])[0].connect_timeout == 10
