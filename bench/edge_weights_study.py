"""Edge weights and the best labelling on the shared pairs: bad pixels of
kestrel_stereo (the hierarchical solver, all threads) at the default energy
and at W = 2, T = 4, without edge weights and with each two-level rule of a
list (threshold D, factor F), with and without keep_best. Bad = off by more
than 1 pixel over the evaluated pixels (Tsukuba, Venus and Teddy: their
non-occluded pixels; Art: every pixel of known disparity), and the same
without the first N - 1 columns. Never run by the tests.

    PYTHONPATH=build/python /usr/bin/python3 bench/edge_weights_study.py \
        [--energies 1:10,2:4] [--rules off,8:0.5,16:0.25] [--keep-best]

(--energies: W:T pairs; --rules: off, or D:F for edge weights with
threshold D and factor F.)

    PYTHONPATH=build/python /usr/bin/python3 bench/edge_weights_study.py --speed [--runs 3]

times the solvers (all threads) with edge weights off, on with F = 1 (the
same terms on every edge, so the same result, with each edge's table looked
up), on with the default rule, and with keep_best, in turn: kestrel_stereo
on Tsukuba (N = 16) and Teddy (N = 64) at W = 2, T = 4, gbp_stereo on
Tsukuba: the least solver
time of the runs and the least mean time per iteration (edge weights change
how many iterations a level runs), each with its ratio to the run without
either.
"""
import argparse
import pathlib

import cv2
import numpy

import kestrel

DATA = pathlib.Path(__file__).resolve().parents[1].parent / "shared" / "stereo-pairs"
PAIRS = [("tsukuba", 16, "nonocc.png"), ("venus", 32, "nonocc.png"),
         ("teddy", 64, "nonocc.png"), ("art", 80, None)]


def energy_of(text):
    weight, truncation = text.split(":")
    return (f"W = {weight}, T = {truncation}",
            {"smoothness_weight": float(weight), "truncation": int(truncation)})


def rule_of(text):
    if text == "off":
        return "off", {}
    threshold, factor = text.split(":")
    return (f"D = {threshold}, F = {factor}",
            {"edge_weights": True, "edge_threshold": int(threshold), "edge_factor": float(factor)})


def speed(runs):
    edge = {"edge_weights": True}  # the default rule
    cases = [("kestrel_stereo, Tsukuba", "tsukuba", 16, {}),
             ("kestrel_stereo, Teddy", "teddy", 64, {}),
             ("gbp_stereo, Tsukuba", "tsukuba", 16, {"solver": "canonical"})]
    # F = 1: two tables of the same terms, so the same numbers and iterations
    # as without edge weights, with every table looked up per edge.
    lookup = {"edge_weights": True, "edge_threshold": 8, "edge_factor": 1.0}
    names = ["off", "lookup, F = 1", "edge weights", "keep_best"]
    print(f"{'':26} {'variant':13} {'solver (s)':>10} {'ratio':>6} {'per iteration (s)':>18} "
          f"{'ratio':>6} {'iterations':>10}")
    for label, name, labels, solver in cases:
        folder = DATA / name
        left, right = cv2.imread(str(folder / "imL.png")), cv2.imread(str(folder / "imR.png"))
        variants = [{}, lookup, edge] + ([{"keep_best": True}] if not solver else [])
        totals = [[] for _ in variants]
        perIteration = [[] for _ in variants]
        iterations = [0] * len(variants)
        for _ in range(runs):
            for i, variant in enumerate(variants):  # in turn, so that load hits all alike
                result = kestrel.solve(left, right, disparities=labels, smoothness_weight=2.0,
                                       truncation=4, **solver, **variant)
                totals[i].append(result.seconds)
                perIteration[i].append(sum(r.seconds for r in result.trace) / len(result.trace))
                iterations[i] = len(result.trace)
        best = [min(t) for t in totals]
        bestIteration = [min(t) for t in perIteration]
        for i in range(len(variants)):
            print(f"{label if i == 0 else '':26} {names[i]:13} {best[i]:10.2f} "
                  f"{best[i] / best[0]:6.3f} {bestIteration[i]:18.3f} "
                  f"{bestIteration[i] / bestIteration[0]:6.3f} {iterations[i]:10d}", flush=True)
    print(f"the least of {runs} runs each, taken in turn: the solver time (Result.seconds) and the "
          "mean time of an iteration's message passes (the trace)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--energies", default="1:10,2:4")
    parser.add_argument("--rules", default="off,4:0.25,4:0.5,8:0.25,8:0.5,16:0.25,16:0.5,32:0.5")
    parser.add_argument("--keep-best", action="store_true",
                        help="also every setting with keep_best")
    parser.add_argument("--speed", action="store_true", help="time the options instead")
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    if arguments.speed:
        speed(arguments.runs)
        return
    energies = [energy_of(text) for text in arguments.energies.split(",")]
    rules = [rule_of(text) for text in arguments.rules.split(",")]
    keep = [False, True] if arguments.keep_best else [False]

    pairs = []
    for name, labels, mask_file in PAIRS:
        folder = DATA / name
        left, right = cv2.imread(str(folder / "imL.png")), cv2.imread(str(folder / "imR.png"))
        truth = cv2.imread(str(folder / "groundtruth.png"), cv2.IMREAD_GRAYSCALE)
        mask = (cv2.imread(str(folder / mask_file), cv2.IMREAD_GRAYSCALE) if mask_file
                else numpy.full(truth.shape, 255, numpy.uint8))
        inner = mask.copy()
        inner[:, :labels - 1] = 0
        scale = kestrel.default_ground_truth_scale(truth, labels)
        pairs.append((name, labels, left, right, truth, scale, mask, inner))

    print(f"{'energy':14} {'rule':18} {'keep':5} " +
          " ".join(f"{name:>15}" for name, *_ in pairs) + f" {'mean':>15} {'seconds':>8}")
    for energy_name, energy in energies:
        for rule_name, rule in rules:
            for keep_best in keep:
                cells, all_bad, inner_bad, seconds = [], [], [], 0.0
                for name, labels, left, right, truth, scale, mask, inner in pairs:
                    result = kestrel.solve(left, right, disparities=labels, keep_best=keep_best,
                                           **energy, **rule)
                    seconds += result.seconds
                    whole = kestrel.evaluate(result.disparity, truth, scale, mask).bad_pixels
                    strip = kestrel.evaluate(result.disparity, truth, scale, inner).bad_pixels
                    all_bad.append(whole)
                    inner_bad.append(strip)
                    cells.append(f"{whole:6.2f} / {strip:6.2f}")
                mean = f"{numpy.mean(all_bad):6.2f} / {numpy.mean(inner_bad):6.2f}"
                print(f"{energy_name:14} {rule_name:18} {str(keep_best):5} " +
                      " ".join(f"{cell:>15}" for cell in cells) + f" {mean:>15} {seconds:8.1f}",
                      flush=True)
    print("cells: bad pixels in % over the evaluated pixels / without the first N - 1 columns")


if __name__ == "__main__":
    main()
