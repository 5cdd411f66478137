"""kestrel.solve against the programs: the same bits, the same progress, every
error path, and the GIL released while the solver runs."""
import concurrent.futures
import pickle
import re
import signal
import sys
import threading

import numpy
import pytest

import kestrel

from conftest import (SMALL_CROP, crop, python_environment, read_pair_file, run_program,
                      without_durations, write_pair)

SOLVERS = ("hierarchical", "canonical")


def console_lines(events, solver):
    """The lines a program prints for a run's progress events (durations left
    as they come; compare with without_durations)."""
    lines = []
    energy = None  # gbp_stereo prints the energy of the current labelling again
    for event in events:
        kind = event.kind
        if solver == "hierarchical":
            if kind == "candidate_counts":
                lines.append("minimum values at each level: " + "".join(f"{n} " for n in event.counts))
            elif kind == "level_start":
                lines += [f"LEVEL: {event.level}", f"rows: {event.rows} cols: {event.cols}"]
            elif kind == "initial_energy":
                lines.append(f"initial energy: {event.energy:g}")
            elif kind == "iteration_start":
                lines.append(f"itr: {event.iteration}  ")
            elif kind == "iteration_end":
                lines[-1] += f"duration: {event.seconds * 1000:g} ms   energy: {event.energy:g}"
            elif kind == "finish":
                lines += ["final result:", f"total duration: {event.seconds:g} s"]
            else:
                raise AssertionError(f"unexpected event {event!r}")
        else:
            if kind == "initial_energy":
                energy = event.energy
                lines.append(f"energy: {energy:g}")
            elif kind == "iteration_start":
                if event.iteration > 0:
                    lines.append(f"energy: {energy:g}")
                lines.append(f"itr: {event.iteration}")
            elif kind == "pass_start":
                lines.append(str(event.pass_number))
            elif kind == "iteration_end":
                energy = event.energy
                lines += [f"energy: {energy:g}", f"duration: {event.seconds:g}s"]
            elif kind == "finish":
                lines.append(f"energy: {event.energy:g}")
            else:
                raise AssertionError(f"unexpected event {event!r}")
    return lines


@pytest.fixture(scope="module")
def small_pair(tsukuba):
    """The small crop as views into the whole images: strided arrays."""
    return crop(tsukuba[0], SMALL_CROP), crop(tsukuba[1], SMALL_CROP)


@pytest.mark.parametrize("solver", SOLVERS)
def test_gives_the_programs_bits_and_progress(solver, small_pair, program_runs):
    left, right = small_pair
    assert not left.flags.c_contiguous
    events = []
    result = kestrel.solve(left, right, solver=solver, threads=1, progress=events.append)
    program = program_runs[solver]

    numpy.testing.assert_array_equal(result.depth, program.depth)
    assert result.depth.dtype == numpy.uint8 and result.depth.shape == left.shape[:2]
    assert result.disparity.dtype == numpy.int32
    numpy.testing.assert_array_equal(result.disparity * 16, result.depth)

    # The console: a banner, the progress lines, the program's own duration line.
    expected = [without_durations(line) for line in program.lines[1:-1]]
    assert [without_durations(line) for line in console_lines(events, solver)] == expected
    assert program.lines[-1].startswith("duration: ")

    # The events, the trace and the result tell the same story.
    ends = [event for event in events if event.kind == "iteration_end"]
    assert [(r.level, r.iteration, r.energy, r.seconds) for r in result.trace] == \
           [(e.level, e.iteration, e.energy, e.seconds) for e in ends]
    assert (events[-1].kind, events[-1].energy, events[-1].seconds) == \
           ("finish", result.energy, result.seconds)
    assert result.energy == result.trace[-1].energy


@pytest.mark.parametrize("layout", ["c_contiguous", "fortran", "reversed_channels_twice"])
def test_every_array_layout_gives_the_same_bits(layout, small_pair):
    left, right = small_pair
    expected = kestrel.solve(numpy.ascontiguousarray(left), numpy.ascontiguousarray(right))
    convert = {
        "c_contiguous": numpy.ascontiguousarray,
        "fortran": numpy.asfortranarray,
        # A view with a negative channel stride, over the channels in reverse.
        "reversed_channels_twice": lambda a: numpy.ascontiguousarray(a[:, :, ::-1])[:, :, ::-1],
    }[layout]
    result = kestrel.solve(convert(left), convert(right))
    numpy.testing.assert_array_equal(result.depth, expected.depth)
    assert result.energy == expected.energy


def test_reference_path_and_thread_counts_give_the_same_bits(small_pair):
    left, right = small_pair
    accelerated = kestrel.solve(left, right, threads=2)
    for keywords in ({"reference": True}, {"threads": 1}, {"threads": 0}):
        result = kestrel.solve(left, right, **keywords)
        numpy.testing.assert_array_equal(result.disparity, accelerated.disparity)
        assert [r.energy for r in result.trace] == [r.energy for r in accelerated.trace]


@pytest.mark.parametrize("keywords", [{}, {"occlusions": "mark", "subpixel": True}])
def test_result_and_records_survive_pickling(small_pair, keywords):
    result = kestrel.solve(*small_pair, threads=1, **keywords)
    copy = pickle.loads(pickle.dumps(result))
    numpy.testing.assert_array_equal(copy.depth, result.depth)
    numpy.testing.assert_array_equal(copy.disparity, result.disparity)
    assert (copy.energy, copy.trace, copy.seconds) == (result.energy, result.trace, result.seconds)
    if keywords:
        numpy.testing.assert_array_equal(copy.subpixel, result.subpixel)  # NaN where NaN
    else:
        assert copy.subpixel is None


def test_subpixel_map_is_none_without_the_steps_and_float32_with_them(small_pair):
    assert kestrel.solve(*small_pair).subpixel is None
    labels = kestrel.solve(*small_pair, subpixel=True)
    refined = labels.subpixel
    assert refined.dtype == numpy.float32 and refined.shape == labels.disparity.shape
    assert numpy.all(numpy.abs(refined - labels.disparity) <= 0.5)
    assert numpy.any(refined != labels.disparity)
    # The check alone: the labels where consistent, NaN where marked; the
    # depth image shows 0 there, the labelling and its energy stay.
    marked = kestrel.solve(*small_pair, occlusions="mark")
    missing = numpy.isnan(marked.subpixel)
    assert missing.any() and not missing.all()
    numpy.testing.assert_array_equal(marked.subpixel[~missing], marked.disparity[~missing])
    assert numpy.all(marked.depth[missing] == 0)
    assert (marked.energy, marked.disparity.tolist()) == \
        (labels.energy, labels.disparity.tolist())


def test_preset_sets_its_options_and_the_keywords_given_refine_it(small_pair):
    spelled = dict(cost="ad-census", census_window=(9, 7), colour_lambda=10.0,
                   census_lambda=30.0, border="clamp", smoothness_weight=0.1875,
                   truncation=5, edge_weights=True, edge_threshold=16, edge_factor=0.5,
                   keep_best=False, occlusions="fill", subpixel=False)
    expected = kestrel.solve(*small_pair, **spelled)
    # The preset applies first, wherever it stands among the keywords.
    for result in (kestrel.solve(*small_pair, preset="real", truncation=5),
                   kestrel.solve(*small_pair, truncation=5, preset="real")):
        numpy.testing.assert_array_equal(result.subpixel, expected.subpixel)
        numpy.testing.assert_array_equal(result.depth, expected.depth)
        assert result.energy == expected.energy
    assert not numpy.isnan(expected.subpixel).any()  # filled
    with pytest.raises(ValueError, match="preset must be 'none' or 'real', not 'fast'"):
        kestrel.check_options(preset="fast")


def image(rows=20, cols=24, channels=3, dtype=numpy.uint8):
    shape = (rows, cols) if channels is None else (rows, cols, channels)
    return numpy.zeros(shape, dtype)


@pytest.mark.parametrize("left, right, keywords, error, message", [
    (image(dtype=numpy.float64), image(), {}, ValueError, "left must have dtype uint8, not float64"),
    (image(), image(dtype=numpy.int8), {}, ValueError, "right must have dtype uint8, not int8"),
    (image(channels=None), image(), {}, ValueError,
     "left must have the shape H x W x 3 (three channels in BGR order), not (20, 24)"),
    (image(), image(channels=4), {}, ValueError, "not (20, 24, 4)"),
    (image(), image(cols=23), {}, ValueError,
     "the left image (24x20) and the right image (23x20) differ in size"),
    (image(rows=0), image(rows=0), {}, ValueError, "the left image is empty"),
    (image(), image(), {"threads": -1}, ValueError,
     "threads must be 0 (every core) or 1 to 1024, not -1"),
    (image(), image(), {"threads": 1025}, ValueError, "not 1025"),
    (image(), image(), {"threads": 2**40}, ValueError, "threads is out of range: 1099511627776"),
    (image(), image(), {"solver": "exact"}, ValueError,
     "solver must be 'hierarchical' or 'canonical', not 'exact'"),
    (image().tolist(), image(), {}, TypeError, "left must be a numpy array"),
    (image(), image(), {"threads": "2"}, TypeError, "threads must be an int, not str"),
    (image(), image(), {"threads": True}, TypeError, "threads must be an int, not bool"),
    (image(), image(), {"reference": 1}, TypeError, "reference must be a bool, not int"),
    (image(), image(), {"solver": 1}, TypeError, "solver must be a str, not int"),
    (image(), image(), {"disparity": 16}, TypeError,
     "solve() got an unexpected keyword argument 'disparity'"),
    (image(), image(), {"progress": 5}, TypeError, "progress must be None or callable, not int"),
    # The energy's options, checked against the label count they come with.
    (image(), image(), {"disparities": 1}, ValueError, "disparities must be 2 to 256, not 1"),
    (image(), image(), {"disparities": 257}, ValueError, "disparities must be 2 to 256, not 257"),
    (image(), image(), {"truncation": 0}, ValueError,
     "truncation must be 1 to 15 (disparities - 1), not 0"),
    (image(), image(), {"truncation": 16}, ValueError, "not 16"),
    (image(), image(), {"disparities": 64, "truncation": 64}, ValueError,
     "truncation must be 1 to 63 (disparities - 1), not 64"),
    (image(), image(), {"smoothness_weight": 0}, ValueError,
     "smoothness weight must be above 0 and at most 1.2e+32 (the largest that keeps every "
     "message finite in single precision at 16 disparities, truncation 10 and costs up to "
     "26.1), not 0"),
    (image(), image(), {"disparities": 256, "truncation": 255, "smoothness_weight": 1e30},
     ValueError, "at most 1.9e+28 (the largest that keeps every message finite in single "
     "precision at 256 disparities, truncation 255 and costs up to 26.1), not 1e+30"),
    (image(), image(), {"smoothness_weight": -0.5}, ValueError, "not -0.5"),
    (image(), image(), {"smoothness_weight": float("nan")}, ValueError, "not nan"),
    (image(), image(), {"smoothness_weight": 1e40}, ValueError, "not 1e+40"),
    (image(), image(), {"smoothness_weight": 1e-50}, ValueError, "not 1e-50"),
    (image(), image(), {"smoothness_weight": 10**400}, ValueError,
     "smoothness_weight is too large for a float"),
    (image(), image(), {"candidates": [4, 7, 10, 13]}, ValueError,
     "candidates must be 5 counts n0,...,n4 with 1 <= n0 <= n1 <= ... <= n4 <= 16 "
     "(disparities), not 4,7,10,13"),
    (image(), image(), {"candidates": (0, 7, 10, 13, 16)}, ValueError, "not 0,7,10,13,16"),
    (image(), image(), {"candidates": [4, 7, 13, 10, 16]}, ValueError, "not 4,7,13,10,16"),
    (image(), image(), {"candidates": [4, 7, 10, 13, 17]}, ValueError, "not 4,7,10,13,17"),
    (image(), image(), {"disparities": 64, "candidates": [4, 8, 16, 32, 65]}, ValueError,
     "<= 64 (disparities), not 4,8,16,32,65"),
    (image(), image(), {"edge_threshold": 256}, ValueError,
     "edge threshold must be 0 to 255, not 256"),
    (image(), image(), {"edge_factor": 1.25}, ValueError,
     "edge factor must be above 0 and at most 1, with W x factor above 0 in single precision, "
     "not 1.25"),
    (image(), image(), {"edge_weights": 1}, TypeError, "edge_weights must be a bool, not int"),
    (image(), image(), {"disparities": 16.0}, TypeError, "disparities must be an int, not float"),
    (image(), image(), {"smoothness_weight": "1"}, TypeError,
     "smoothness_weight must be a float, not str"),
    (image(), image(), {"smoothness_weight": True}, TypeError,
     "smoothness_weight must be a float, not bool"),
    (image(), image(), {"cost": "sad"}, ValueError,
     "cost must be 'default', 'lab', 'intensity', 'census' or 'ad-census', not 'sad'"),
    (image(), image(), {"border": 0}, TypeError, "border must be a str, not int"),
    (image(), image(), {"census_window": (7,)}, ValueError,
     "census_window must be two whole numbers, width and height, not 7"),
    (image(), image(), {"census_window": (8, 8)}, ValueError,
     "census window must have an odd width and height and 3 to 65 pixels"),
    (image(), image(), {"colour_lambda": -2.0}, ValueError,
     "colour lambda must be positive and finite, not -2"),
    (image(), image(), {"candidates": 16}, TypeError,
     "candidates must be a sequence of ints, not int"),
    (image(), image(), {"candidates": "4,7,10,13,16"}, TypeError, "not str"),
    (image(), image(), {"candidates": [4, 7, 10.0, 13, 16]}, TypeError,
     "candidates[2] must be an int, not float"),
])
def test_bad_input_raises_with_the_message(left, right, keywords, error, message):
    with pytest.raises(error) as raised:
        kestrel.solve(left, right, **keywords)
    assert message in str(raised.value)


def test_more_memory_than_available_raises_memory_error():
    # 2 * 10^8 pixels need far more than any machine has; zeros are not
    # touched, so the arrays cost address space only.
    huge = numpy.zeros((100_000, 2_000, 3), numpy.uint8)
    with pytest.raises(MemoryError, match=r"images of 2000x100000 need .* of memory, but only .* is available"):
        kestrel.solve(huge, huge)


# Run under a 3 GiB address-space limit: views of one pixel broadcast to a
# huge image, which solve() or evaluate() would have to copy. Each must be
# refused from its shape, before any copy: the process's peak stays small.
ADDRESS_SPACE_SCRIPT = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import numpy, kestrel
calls = {
    "solve 40000": lambda: kestrel.solve(*[numpy.broadcast_to(numpy.zeros(3, numpy.uint8),
                                                              (40000, 40000, 3))] * 2),
    "solve 20000": lambda: kestrel.solve(*[numpy.broadcast_to(numpy.zeros(3, numpy.uint8),
                                                              (20000, 20000, 3))] * 2),
    "evaluate 40000": lambda: kestrel.evaluate(
        numpy.broadcast_to(numpy.int32(1), (40000, 40000)),
        numpy.broadcast_to(numpy.uint8(16), (40000, 40000)), 16),
}
for name, call in calls.items():
    try:
        call()
        print(name, "returned")
    except BaseException as error:
        print(name, type(error).__name__, error)
print("peak", resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
"""


def test_a_view_too_large_to_copy_raises_memory_error_before_copying(processes):
    run = processes.run([sys.executable, "-c", ADDRESS_SPACE_SCRIPT],
                        env=python_environment())
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    budget = r"of memory, but only [0-9.]+ [GM]iB is available"
    for line, pattern in zip(lines, [
            rf"solve 40000 MemoryError images of 40000x40000 need [0-9.]+ [GT]iB {budget}",
            rf"solve 20000 MemoryError images of 20000x20000 need [0-9.]+ [GT]iB {budget}",
            rf"evaluate 40000 MemoryError a copy of the disparity view \(40000, 40000\) needs "
            rf"6\.0 GiB {budget}"]):
        assert re.fullmatch(pattern, line), line
    assert len(lines) == 4 and int(lines[3].split()[1]) < 512 << 20, lines


def test_numpy_integers_are_accepted_as_options(small_pair):
    result = kestrel.solve(*small_pair, threads=numpy.int64(1))
    assert result.depth.shape == small_pair[0].shape[:2]


def test_the_energy_options_reach_the_solver(small_pair):
    default = kestrel.solve(*small_pair)
    # The system's own energy, every option spelled out (numpy scalars and
    # arrays too), is the default run.
    spelled = kestrel.solve(*small_pair, disparities=numpy.int32(16), truncation=10,
                            smoothness_weight=numpy.float32(1),
                            candidates=numpy.array(kestrel.default_candidates(16)))
    numpy.testing.assert_array_equal(spelled.disparity, default.disparity)
    assert [r.energy for r in spelled.trace] == [r.energy for r in default.trace]
    # Other candidate counts: the solver announces and uses them.
    events = []
    wide = kestrel.solve(*small_pair, candidates=(16, 16, 16, 16, 16), progress=events.append)
    assert events[0].kind == "candidate_counts" and events[0].counts == [16] * 5
    assert [r.energy for r in wide.trace] != [r.energy for r in default.trace]
    # The accelerated path holds the candidate pairs only: fewer candidates, less memory.
    narrow = kestrel.estimate_bytes(288, 384, candidates=[4, 4, 4, 4, 4])
    assert narrow < kestrel.estimate_bytes(288, 384) < kestrel.estimate_bytes(288, 384, candidates=[16] * 5)


def test_default_candidates():
    # 4, 7, 10, 13, 16 at N = 16; otherwise doubling from 4, each at most N,
    # all N at the coarsest level.
    expected = {16: [4, 7, 10, 13, 16], 2: [2, 2, 2, 2, 2], 5: [4, 5, 5, 5, 5],
                20: [4, 8, 16, 20, 20], 32: [4, 8, 16, 32, 32], 64: [4, 8, 16, 32, 64],
                80: [4, 8, 16, 32, 80], 256: [4, 8, 16, 32, 256]}
    for labels, counts in expected.items():
        assert kestrel.default_candidates(labels) == counts, labels
    for labels in (1, 257):
        with pytest.raises(ValueError, match=f"disparities must be 2 to 256, not {labels}"):
            kestrel.default_candidates(labels)


# The programs' bits at other energies: the keywords and the command line
# set the same options.
ENERGIES = [
    ({"disparities": 32, "truncation": 12, "smoothness_weight": 2.0},
     ["--disparities", "32", "--truncation", "12", "--smoothness-weight", "2"]),
    ({"disparities": 32, "truncation": 4, "smoothness_weight": 4.0, "cost": "census",
      "border": "clamp", "census_window": (9, 7)},
     ["--disparities", "32", "--truncation", "4", "--smoothness-weight", "4", "--cost", "census",
      "--border", "clamp", "--census-window", "9,7"]),
    ({"disparities": 32, "truncation": 4, "smoothness_weight": 0.25, "cost": "ad-census",
      "border": "cap", "colour_lambda": 7.5, "census_lambda": 20.0},
     ["--disparities", "32", "--truncation", "4", "--smoothness-weight", "0.25", "--cost",
      "ad-census", "--border", "cap", "--colour-lambda", "7.5", "--census-lambda", "20"]),
    ({"disparities": 32, "truncation": 12, "smoothness_weight": 2.0, "edge_weights": True,
      "edge_threshold": 12, "edge_factor": 0.25},
     ["--disparities", "32", "--truncation", "12", "--smoothness-weight", "2", "--edge-weights",
      "--edge-threshold", "12", "--edge-factor", "0.25"]),
]


@pytest.mark.parametrize("solver, energy, arguments",
                         [(solver, *ENERGIES[0]) for solver in SOLVERS] +
                         [("hierarchical", *ENERGIES[1]), ("canonical", *ENERGIES[2])] +
                         [(solver, *ENERGIES[3]) for solver in SOLVERS])
def test_gives_the_programs_bits_at_32_disparities(solver, energy, arguments, programs, folder):
    # Where Venus's disparities are largest (up to 18.8 pixels).
    left, right = (crop(read_pair_file("venus", file), (30, 330, 80, 40))
                   for file in ("imL.png", "imR.png"))
    events = []
    result = kestrel.solve(left, right, solver=solver, threads=1, progress=events.append, **energy)
    lines, depth = run_program(programs[solver], *write_pair(folder, left, right),
                               folder / "depth.png", *arguments)
    numpy.testing.assert_array_equal(result.depth, depth)
    numpy.testing.assert_array_equal(result.disparity * 8, result.depth)  # floor(256 / 32)
    assert [without_durations(line) for line in console_lines(events, solver)] == \
           [without_durations(line) for line in lines[1:-1]]


def test_estimate_bytes_follows_the_pair_and_the_solver():
    # The README's figures for the Tsukuba pair: about 329 MiB (693 MiB on
    # the reference path) and 566 MiB.
    mib = 1 << 20
    assert 300 * mib < kestrel.estimate_bytes(288, 384) < 360 * mib
    assert 650 * mib < kestrel.estimate_bytes(288, 384, reference=True) < 740 * mib
    assert 510 * mib < kestrel.estimate_bytes(288, 384, solver="canonical") < 620 * mib
    assert kestrel.estimate_bytes(288, 384, threads=4) == kestrel.estimate_bytes(288, 384)
    with pytest.raises(ValueError, match="an image of 384x0 pixels has no pixels"):
        kestrel.estimate_bytes(0, 384)
    with pytest.raises(ValueError, match="threads must be"):
        kestrel.estimate_bytes(1, 1, threads=-3)
    with pytest.raises(TypeError, match="estimate_bytes\\(\\) got an unexpected keyword argument 'progress'"):
        kestrel.estimate_bytes(1, 1, progress=print)
    # Absurd sizes saturate at 2**64 - 1 rather than wrap.
    largest = 2**31 - 1
    assert kestrel.estimate_bytes(largest, largest, solver="canonical", disparities=256) == 2**64 - 1


def test_an_exception_in_the_progress_function_ends_the_run(small_pair):
    class Stop(Exception):
        pass

    seen = []

    def progress(event):
        seen.append(event.kind)
        if event.kind == "level_start" and event.level == 2:
            raise Stop("enough")

    with pytest.raises(Stop, match="enough"):
        kestrel.solve(*small_pair, progress=progress)
    assert seen[-1] == "level_start" and "finish" not in seen
    # The module is in order afterwards.
    assert kestrel.solve(*small_pair).depth.shape == small_pair[0].shape[:2]


def test_ctrl_c_ends_a_run_without_a_python_progress_function(tsukuba):
    # list.append runs no Python code, so the signal reaches Python only
    # through the solver's own check at its next event. The helper sends it
    # once the run has begun, and never after the run has ended.
    events = []
    main = threading.get_ident()
    lock = threading.Lock()
    finished = False

    def interrupt_once_started():
        while True:
            with lock:
                if finished:
                    return
                if events:
                    signal.pthread_kill(main, signal.SIGINT)
                    return
            threading.Event().wait(0.001)

    def solve():
        nonlocal finished
        try:
            kestrel.solve(*tsukuba, progress=events.append)
        finally:
            with lock:
                finished = True

    helper = threading.Thread(target=interrupt_once_started)
    helper.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            solve()
    finally:
        helper.join()
    assert events and events[-1].kind != "finish"


def test_other_threads_run_while_the_solver_does(tsukuba):
    # A second thread counts its loops that find the solver inside an
    # iteration. The progress function is list.append, which runs no Python
    # code: while an iteration runs, nothing on the solving thread would give
    # the GIL away, so the count can only move if the solver released it.
    events = []
    during = 0
    stop = threading.Event()

    def counter():
        nonlocal during
        while not stop.is_set():
            if events and events[-1].kind == "iteration_start":
                during += 1

    thread = threading.Thread(target=counter)
    thread.start()
    try:
        left, right = (crop(image, (100, 80, 160, 128)) for image in tsukuba)
        kestrel.solve(left, right, threads=1, progress=events.append)
    finally:
        stop.set()
        thread.join()
    assert events[-1].kind == "finish"
    assert during > 0


def test_solves_on_several_threads_at_once_give_the_same_bits(small_pair, tsukuba):
    pairs = [small_pair, tuple(crop(image, (30, 200, 48, 40)) for image in tsukuba)] * 2
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda pair: kestrel.solve(*pair, threads=1), pairs))
    for pair, result in zip(pairs, results):
        alone = kestrel.solve(*pair)
        numpy.testing.assert_array_equal(result.depth, alone.depth)
        assert result.energy == alone.energy


def test_help_reads_like_the_header():
    doc = kestrel.solve.__doc__
    assert doc.startswith("solve(left: numpy.ndarray, right: numpy.ndarray, *, solver: str = "
                          "'hierarchical', threads: int = 0, reference: bool = False, "
                          "preset: str = 'none', disparities: int = 16, truncation: int = 10, smoothness_weight: float "
                          "= 1.0, candidates: Sequence[int] = (), cost: str = 'default', "
                          "border: str = 'zero', census_window: Sequence[int] = (7, 7), "
                          "colour_lambda: float = 10.0, census_lambda: float = 30.0, "
                          "edge_weights: bool = False, edge_threshold: int = 16, "
                          "edge_factor: float = 0.75, keep_best: bool = False, "
                          "occlusions: str = 'off', subpixel: bool = False, progress: ")
    for option in kestrel.OPTIONS:
        assert f"    {option.name}: " in doc
    assert "Computes the disparity map of a rectified pair." in doc
    assert kestrel.estimate_bytes.__doc__.startswith("estimate_bytes(rows: int, cols: int, *, solver")
    assert "E(L) = sum over pixels p" in kestrel.__doc__
