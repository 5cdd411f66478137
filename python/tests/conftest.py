"""Shared fixtures of the Python tests: where the programs and the stereo
pairs are, small crops of the Tsukuba pair, the programs run on them, and
processes that are always ended.

The build's ctest entry sets PYTHONPATH, KESTREL_STEREO, GBP_STEREO and
STEREO_DATA_DIR. Run by hand, from the source tree:
  PYTHONPATH=build/python /usr/bin/python3 -m pytest python/tests
finds the programs beside the package in the build and the pairs in
../shared/stereo-pairs.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import cv2
import numpy
import pytest

import kestrel

SOURCE_ROOT = Path(__file__).resolve().parents[2]
BUILD_ROOT = Path(kestrel.__file__).resolve().parents[2]

# Textured crops of the Tsukuba pair (x, y, width, height): the lamp and the head.
SMALL_CROP = (150, 120, 40, 32)


def _path_from(variable: str, fallback: Path) -> Path:
    return Path(os.environ.get(variable) or fallback)


@pytest.fixture(scope="session")
def programs():
    paths = {
        "hierarchical": _path_from("KESTREL_STEREO", BUILD_ROOT / "apps" / "kestrel_stereo"),
        "canonical": _path_from("GBP_STEREO", BUILD_ROOT / "apps" / "gbp_stereo"),
    }
    for path in paths.values():
        assert path.is_file(), f"{path} is not built"
    return paths


def pair_folder(name: str) -> Path:
    """The folder of a shared stereo pair ("tsukuba", "venus", ...)."""
    return _path_from("STEREO_DATA_DIR", SOURCE_ROOT.parent / "shared" / "stereo-pairs") / name


def read_pair_file(name: str, file: str, flags: int = cv2.IMREAD_COLOR) -> numpy.ndarray:
    """A file of a shared stereo pair, read with `flags`; missing data fails."""
    path = pair_folder(name) / file
    image = cv2.imread(str(path), flags)
    assert image is not None, f"{path} is missing"
    return image


@pytest.fixture(scope="session")
def tsukuba():
    return read_pair_file("tsukuba", "imL.png"), read_pair_file("tsukuba", "imR.png")


def crop(image: numpy.ndarray, rectangle) -> numpy.ndarray:
    """A view (not a copy) of `image` inside `rectangle` = (x, y, width, height)."""
    x, y, width, height = rectangle
    return image[y:y + height, x:x + width]


@pytest.fixture
def folder():
    with tempfile.TemporaryDirectory(prefix="kestrel-test-") as path:
        yield Path(path)


def write_pair(folder: Path, left: numpy.ndarray, right: numpy.ndarray, stem: str = ""):
    """Writes a pair as PNG files; returns their paths."""
    paths = folder / f"{stem}left.png", folder / f"{stem}right.png"
    for path, image in zip(paths, (left, right)):
        assert cv2.imwrite(str(path), image)
    return paths


def run_program(program: Path, left: Path, right: Path, output: Path, *options: str):
    """Runs a program on a pair, with more options if given; returns its
    standard output lines and its depth image."""
    run = subprocess.run([str(program), "--left", str(left), "--right", str(right),
                          "--output", str(output), "--no-window", "--threads", "1", *options],
                         capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, DISPLAY=""))
    assert run.returncode == 0, run.stderr
    depth = cv2.imread(str(output), cv2.IMREAD_UNCHANGED)
    assert depth is not None
    return run.stdout.splitlines(), depth


class ProgramRun:
    def __init__(self, lines, depth):
        self.lines = lines
        self.depth = depth


@pytest.fixture(scope="session")
def program_runs(programs, tsukuba, tmp_path_factory):
    """Each program once on the small crop: {solver: ProgramRun}."""
    folder = tmp_path_factory.mktemp("programs")
    left, right = write_pair(folder, crop(tsukuba[0], SMALL_CROP), crop(tsukuba[1], SMALL_CROP))
    return {solver: ProgramRun(*run_program(program, left, right, folder / f"{solver}.png"))
            for solver, program in programs.items()}


class Processes:
    """Processes a test starts, each in a session of its own; all that are
    still running at the end, with their children, are killed."""

    def __init__(self):
        self.started = []

    def start(self, arguments, **keywords) -> subprocess.Popen:
        process = subprocess.Popen(arguments, start_new_session=True, **keywords)
        self.started.append(process)
        return process

    def end_all(self):
        for process in self.started:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()


    def run(self, arguments, timeout=300, **keywords) -> subprocess.CompletedProcess:
        """Runs a process to its end; its output as text."""
        process = self.start(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, **keywords)
        stdout, stderr = process.communicate(timeout=timeout)
        return subprocess.CompletedProcess(arguments, process.returncode, stdout, stderr)


@pytest.fixture
def processes():
    started = Processes()
    yield started
    started.end_all()


@pytest.fixture(scope="module")
def module_processes():
    started = Processes()
    yield started
    started.end_all()


def python_environment() -> dict:
    """The environment for a Python process that imports kestrel."""
    path = str(Path(kestrel.__file__).resolve().parents[1])
    current = os.environ.get("PYTHONPATH")
    return dict(os.environ, PYTHONPATH=path if not current else path + os.pathsep + current)


def batch_command(*arguments) -> list:
    return [sys.executable, "-m", "kestrel.batch", *map(str, arguments)]


DURATION = re.compile(r"(duration: )[-+0-9.e]+")


def without_durations(line: str) -> str:
    return DURATION.sub(r"\1#", line)
