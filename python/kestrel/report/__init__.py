"""The report of a data-set run: DIR/report.html, one page with the run's
options, counts and times, a bar chart of the bad pixels per pair, and a
table of the pairs (figures, thumbnails linking to the full-size pictures,
messages) sortable by any column.

The batch (kestrel.batch) writes it at the end of a run and after Ctrl-C;
python3 -m kestrel.report DIR writes it again from the run's description and
the pairs' records, without solving anything. The page is self-contained
apart from the pictures in the pair folders beside it: it opens offline, and
from a copy of the folder.
"""
import os
import sys
from typing import List, Optional

from ..batch.outputs import write_atomically
from .page import render
from .rows import LEFT, PairRow, RunView, read_folder

REPORT = "report.html"

__all__ = ["REPORT", "write_report", "read_folder", "render", "RunView", "PairRow", "LEFT",
           "main"]


def write_report(out: str) -> RunView:
    """Writes DIR/report.html for the output folder `out`; returns what it
    shows. ValueError when the folder holds no run."""
    view = read_folder(out)
    write_atomically(os.path.join(out, REPORT), render(view).encode("utf-8"))
    return view


def main(argv: Optional[List[str]] = None) -> int:
    import argparse

    parser = argparse.ArgumentParser(
        prog="python3 -m kestrel.report",
        description="Writes DIR/report.html again from the records of a batch run in DIR "
                    "(finished or stopped), without solving anything.",
        epilog="Exit status: 0 when the page is written, 2 when DIR holds no batch run or the "
               "page cannot be written.")
    parser.add_argument("out", metavar="DIR", help="the output folder of python3 -m kestrel.batch")
    arguments = parser.parse_args(argv)
    try:
        view = write_report(arguments.out)
    except (OSError, ValueError) as error:
        print(f"kestrel.report: {error}", file=sys.stderr)
        return 2
    state = "complete" if view.complete else f"partial, {len(view.left)} pairs left"
    print(f"kestrel.report: {os.path.join(arguments.out, REPORT)} ({len(view.rows)} pairs, "
          f"{state})")
    return 0
