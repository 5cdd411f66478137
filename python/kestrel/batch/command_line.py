"""The command line of python3 -m kestrel.batch. The solver options come from
kestrel.OPTIONS, so every keyword of kestrel.solve is an option here too
(threads defaults to 1: one single-threaded solve per worker process;
candidates is a comma-separated list, --candidates 4,8,16,32,64). --preset
sets its options first, wherever it stands; the others given refine it."""
import argparse
import math
import re
from typing import Any, Dict, List, Optional, Tuple

import kestrel

from .cluster import CONNECT_TIMEOUT, DASHBOARD_PORT
from .pair_options import library_default

# None: per pair (pair_options.py), the library's default as far as the
# pair's label count allows.
BATCH_DEFAULTS = {"threads": 1, "truncation": None}


def flag_of(option: "kestrel.OptionInfo") -> str:
    return "--" + option.name.replace("_", "-")


def first_sentence(text: str) -> str:
    end = re.search(r"\.\s+[A-Z]", text)
    return text if end is None else text[:end.start() + 1]


def counts(text: str) -> Tuple[int, ...]:
    """A comma-separated list of whole numbers ("4,8,16,32,64"); the library
    checks how many and which."""
    try:
        return tuple(int(part) for part in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a comma-separated list of whole numbers") from None


# How a value of each option type is written on the command line.
ARGUMENT_TYPES = {int: (int, "INT"), float: (float, "FLOAT"), str: (str, None),
                  tuple: (counts, "N0,N1,...")}


def parser() -> argparse.ArgumentParser:
    result = argparse.ArgumentParser(
        prog="python3 -m kestrel.batch",
        description="Solves every pair of a data set on the cores of this machine or on a "
                    "running Dask cluster, and writes per pair DIR/<name>/depth.png (the "
                    "depth image), DIR/<name>/disparity.png (the disparity map x 256, 16-bit), "
                    "with a ground truth DIR/<name>/error.png (bad pixels in red), and "
                    "DIR/<name>/record.json, then DIR/summary.csv and DIR/report.html (a page "
                    "with the figures and pictures of every pair, also after Ctrl-C). Run it "
                    "again with the same --out to solve only what is not done.",
        epilog="Exit status: 0 when every pair is ok, 1 when a pair failed (or was lost to the "
               "cluster; the details in DIR/batch.log), 2 for a bad command line or manifest, "
               "options that do not suit a pair, an output folder that cannot be written into "
               "or a scheduler that cannot be reached, 130 when stopped by Ctrl-C.")
    result.add_argument("manifest", metavar="MANIFEST",
                        help="CSV with the header name,left,right and, optionally, "
                             "ground_truth,gt_scale,mask,disparities; paths relative to its "
                             "folder")
    result.add_argument("--out", metavar="DIR", required=True, help="the output folder")
    result.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://HOST:PORT) instead of a local "
                             "cluster; its workers must see the manifest's files at the same "
                             "paths and import kestrel")
    result.add_argument("--workers", metavar="K", type=int,
                        help="local worker processes (default: one per core); with --scheduler, "
                             "the workers to wait for before starting (default 1)")
    result.add_argument("--connect-timeout", metavar="SECONDS", type=float, default=CONNECT_TIMEOUT,
                        help="with --scheduler, how long to try reaching it before giving up "
                             f"(default {CONNECT_TIMEOUT:g})")
    result.add_argument("--dashboard", action="store_true",
                        help="serve Dask's dashboard of the local cluster on 127.0.0.1 (port "
                             f"{DASHBOARD_PORT}, or another when it is taken; the address is "
                             "printed); without it the local cluster serves none")
    result.add_argument("--compare-sgbm", action="store_true",
                        help="also run OpenCV's StereoSGBM on each pair (block 3, P1 = 8 x 3 x 9, "
                             "P2 = 32 x 3 x 9, MODE_HH, the pair's N disparities) and show its "
                             "figures and error picture beside the solver's in the report")
    solver = result.add_argument_group("solver options (as the keywords of kestrel.solve)")
    for option in kestrel.OPTIONS:
        default = BATCH_DEFAULTS.get(option.name, option.default)
        help_text = f"{first_sentence(option.doc)} (default {default!r})"
        if option.name == "candidates":
            help_text = f"{first_sentence(option.doc)} (default: kestrel.default_candidates(N))"
        if option.name == "truncation":
            help_text = (f"{first_sentence(option.doc)} (default {option.default}, or N - 1 for a "
                         f"pair of N <= {option.default} labels)")
        if option.name == "disparities":
            help_text = help_text[:-1] + "; the manifest's disparities column sets it per pair)"
        # Not given is None, so that a preset can tell the options given from
        # the defaults (parse() fills those in).
        if option.type is bool:
            solver.add_argument(flag_of(option), dest=option.name, default=None,
                                action=argparse.BooleanOptionalAction, help=help_text)
        else:
            convert, metavar = ARGUMENT_TYPES[option.type]
            solver.add_argument(flag_of(option), dest=option.name, default=None,
                                type=convert, choices=option.choices or None,
                                metavar=None if option.choices else metavar, help=help_text)
    return result


def parse(argv: Optional[List[str]]) -> Tuple[argparse.Namespace, Dict[str, Any]]:
    """The parsed arguments and the keywords of kestrel.solve among them: the
    value of every option, those given applied after a preset, the others
    the preset's or the defaults (BATCH_DEFAULTS, then the library's)."""
    arguments = parser().parse_args(argv)
    if arguments.workers is not None and arguments.workers < 1:
        parser().error(f"--workers must be at least 1, not {arguments.workers}")
    if not 0 < arguments.connect_timeout < math.inf:
        parser().error(f"--connect-timeout must be a positive number of seconds, not "
                       f"{arguments.connect_timeout:g}")
    if arguments.dashboard and arguments.scheduler:
        parser().error("--dashboard is for the local cluster; a running cluster's scheduler "
                       "serves its own")
    given = {option.name: getattr(arguments, option.name) for option in kestrel.OPTIONS
             if getattr(arguments, option.name) is not None}
    try:
        options = kestrel._kestrel._resolved_options(
            **{**{name: value for name, value in BATCH_DEFAULTS.items() if value is not None},
               **given})
    except (TypeError, ValueError) as error:
        parser().error(str(error))
    # An option that neither was given nor a preset set keeps the batch's
    # default (a truncation of None is decided per pair).
    for name, value in BATCH_DEFAULTS.items():
        if name not in given and options[name] == library_default(name):
            options[name] = value
    return arguments, options
