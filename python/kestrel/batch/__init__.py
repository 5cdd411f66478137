"""Solves a whole data set: python3 -m kestrel.batch MANIFEST --out DIR
[--scheduler ADDRESS [--connect-timeout SECONDS]] [--workers K] [--dashboard]
[--compare-sgbm] [solver options].

MANIFEST is a CSV file with the header name,left,right and, optionally,
ground_truth,gt_scale,mask,disparities; paths are relative to its folder.
Each pair is one Dask task: by default on a LocalCluster with one
single-threaded worker process per core (each solve on one thread), on
127.0.0.1 only and without Dask's dashboard unless --dashboard, or with
--scheduler on a running cluster (cluster.py).

The disparities column gives a pair its own label count (else --disparities
holds), and the options are checked against it, per pair, before anything
is solved (pair_options.py), as is the output folder (output_folder.py).
With a ground truth the pair is evaluated as the programs do it: gt_scale
divides its values (default: kestrel.default_ground_truth_scale of
the file for the pair's label count), the mask limits the evaluation to
where it is 255, and a pixel is bad when off by more than 1.

Per pair it writes DIR/<name>/depth.png (the depth image), disparity.png (the
disparity map without loss: 16-bit, d x 256), color.png (the colour map),
left.png (the left image, for the report), with a ground truth error.png
(kestrel.error_picture: bad pixels in red), and record.json (written last:
status, N, energy, solver seconds, peak memory, the figures, message), then
DIR/summary.csv with a mean row (bad_pixels and bad_pixels_no_border, which
leaves out the first N - 1 columns, mean_error and rms against the ground
truth), and prints the summary as a table. Progress goes to standard error.
DIR/report.html (kestrel.report) shows it all on one page, at the end and
after Ctrl-C (then marked partial). --compare-sgbm runs OpenCV's StereoSGBM
on each pair too (sgbm.py: its figures, sgbm-color.png and sgbm-error.png).
A pair that cannot be solved is recorded as failed with its message and the
others go on; a worker that dies mid-pair does not lose the pair; a pair
lost to the cluster gets a line naming the cause, the details going to
DIR/batch.log; every file is written atomically; a second run with the same
--out skips the pairs already done for the same options and input files
(fingerprints.py), also after Ctrl-C.
"""
import sys
from typing import List, Optional

from .command_line import parse
from .manifest import ManifestError, Pair, read_manifest
from .runner import run

__all__ = ["main", "run", "read_manifest", "Pair", "ManifestError"]


def main(argv: Optional[List[str]] = None) -> int:
    arguments, options = parse(argv)
    try:
        pairs = read_manifest(arguments.manifest)
    except ManifestError as error:
        print(f"kestrel.batch: {error}", file=sys.stderr)
        return 2
    return run(pairs, arguments.out, options, scheduler=arguments.scheduler,
               workers=arguments.workers, compare_sgbm=arguments.compare_sgbm,
               dashboard=arguments.dashboard, connect_timeout=arguments.connect_timeout)
