"""Ctrl-C during a long solve: a real SIGINT to a Python process whose solve
sends no event for minutes (the canonical solver's reference path at N = 64
on a 90 x 120 crop: one pass of an iteration takes well over a minute) ends
the solve at once, whether it runs on the main thread or on another one."""
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import kestrel

from conftest import SMALL_CROP, crop, pair_folder, python_environment

# The child solves the crop and reports on standard output: "started" once
# the run is inside its second pass (over a minute of work without an event),
# then "interrupted" when the solve raised KeyboardInterrupt.
CHILD = textwrap.dedent("""
    import sys
    import threading

    import cv2
    import kestrel

    folder, where = sys.argv[1], sys.argv[2]
    left, right = (cv2.imread(folder + "/" + name)[100:190, 100:220] for name in ("imL.png", "imR.png"))

    def progress(event):
        if event.kind == "pass_start" and event.pass_number == 2:
            print("started", flush=True)

    done = threading.Event()

    def solve():
        try:
            kestrel.solve(left, right, solver="canonical", reference=True, disparities=64,
                          progress=progress)
            print("finished", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        finally:
            done.set()

    if where == "main thread":
        solve()
    else:
        # Waiting on an event rather than join(): a join that Ctrl-C
        # interrupted takes the thread for ended.
        threading.Thread(target=solve).start()
        try:
            done.wait()
        except KeyboardInterrupt:
            print("main thread interrupted", flush=True)
            done.wait()
""")

# Far less than the rest of the run (five iterations of three passes, each
# pass over a minute), far more than a reaction needs.
DEADLINE_SECONDS = 60


@pytest.mark.parametrize("where", ["main thread", "other thread"])
def test_sigint_stops_a_long_solve_at_once(processes, where):
    child = processes.start([sys.executable, "-c", CHILD, str(pair_folder("tsukuba")), where],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=python_environment())
    assert child.stdout.readline() == "started\n", child.stderr.read()
    child.send_signal(signal.SIGINT)
    try:
        stdout, stderr = child.communicate(timeout=DEADLINE_SECONDS)
    except subprocess.TimeoutExpired:
        pytest.fail(f"the solve on the {where} went on after SIGINT")
    expected = "interrupted\n" if where == "main thread" else "main thread interrupted\ninterrupted\n"
    assert stdout == expected, stderr
    assert child.returncode == 0, stderr


def test_interrupt_stops_the_solves_running_now_and_not_later_ones(tsukuba):
    small_pair = crop(tsukuba[0], SMALL_CROP), crop(tsukuba[1], SMALL_CROP)
    started = threading.Event()
    outcome = []

    def progress(event):
        if event.kind == "iteration_start":
            started.set()

    def solve():
        try:
            kestrel.solve(*small_pair, solver="canonical", reference=True, disparities=64,
                          progress=progress)
            outcome.append("finished")
        except KeyboardInterrupt:
            outcome.append("interrupted")

    worker = threading.Thread(target=solve)
    worker.start()
    assert started.wait(60)
    kestrel.interrupt()
    worker.join()
    assert outcome == ["interrupted"]
    # A solve that starts afterwards is not affected.
    assert kestrel.solve(*small_pair).depth.shape == small_pair[0].shape[:2]
