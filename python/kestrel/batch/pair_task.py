"""One pair of a data set, solved on a Dask worker.

solve_pair() runs where Dask places it: it reads the pair's images by path
(so every worker must see the manifest's folder at the same path), solves it
with one thread, evaluates it against its ground truth if it has one (over
every evaluated pixel, and without the first N - 1 columns, where some
labels have no match), with --compare-sgbm runs OpenCV's StereoSGBM on it
too (sgbm.py), and returns the outputs as encoded files together with the
figures and the peak memory of each solve. The client writes them
(outputs.py), so a worker that dies mid-pair leaves nothing behind, and
Dask runs the pair again on another worker.

A pair that cannot be solved (an unreadable image or ground truth, two
sizes, too large for the memory) is an outcome like any other: status
"failed" with the message, never an exception, so that Dask does not retry
what would fail again.
"""
import time
from typing import Any, Dict, Optional

import numpy

import kestrel

from .image_files import UnreadableFile, read_image
from .manifest import Pair
from .peak_memory import PeakMemory
from .sgbm import sgbm_disparity, sgbm_settings


class PairFailed(Exception):
    """The pair cannot be solved; the message says why, in one line."""


def _read_ground_truth(pair: Pair, shape):
    """The pair's ground truth and mask (None without one) as the programs
    read them: the ground truth as stored (8-bit, 16-bit or float; a colour
    file made grey), the mask as 8-bit grey. Each is checked to be of the
    left image's size."""
    import cv2

    images = []
    for what, path, flags in (("ground truth", pair.ground_truth, cv2.IMREAD_UNCHANGED),
                              ("mask", pair.mask, cv2.IMREAD_GRAYSCALE)):
        image = None
        if path is not None:
            image = read_image(path, flags, what)
            if image.ndim == 3 and image.shape[2] in (3, 4):
                image = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY if image.shape[2] == 3
                                     else cv2.COLOR_BGRA2GRAY)
            if image.shape[:2] != shape[:2]:
                raise PairFailed(f"the {what} ({image.shape[1]}x{image.shape[0]}) and the left "
                                 f"image ({shape[1]}x{shape[0]}) differ in size")
        images.append(image)
    return images


def _without_border(mask: Optional[numpy.ndarray], shape, labels: int) -> numpy.ndarray:
    """`mask` (every pixel without one) less the first N - 1 columns, where
    some labels have no match in the right image."""
    inside = numpy.full(shape[:2], 255, numpy.uint8) if mask is None else mask.copy()
    inside[:, :labels - 1] = 0
    return inside


def _evaluation(disparity: numpy.ndarray, labels: int, truth, scale: float, mask):
    """The figures of a disparity map against the ground truth, over every
    evaluated pixel and without the first N - 1 columns, and its error
    picture, PNG-encoded; no figures (and a note) when no pixel could be
    evaluated."""
    try:
        evaluation = kestrel.evaluate(disparity, truth, scale, mask)
        inside = kestrel.evaluate(disparity, truth, scale,
                                  _without_border(mask, disparity.shape, labels))
        picture = kestrel.error_picture(disparity, labels, truth, scale, mask)
    except ValueError as error:
        raise PairFailed(f"cannot evaluate the result: {error}") from None
    if evaluation.evaluated == 0:
        where = " inside the mask" if mask is not None else ""
        return {}, f"no pixel was evaluated: the ground truth is unknown (0) everywhere{where}", \
            _png(picture)
    figures = {"bad_pixels": evaluation.bad_pixels,
               "bad_pixels_no_border": inside.bad_pixels if inside.evaluated else None,
               "mean_error": evaluation.mean_error, "rms": evaluation.rms_error,
               "bad": evaluation.bad, "evaluated": evaluation.evaluated,
               "invalid": evaluation.invalid}
    return figures, "", _png(picture)


def _png(image: numpy.ndarray) -> bytes:
    import cv2

    ok, encoded = cv2.imencode(".png", image)
    if not ok:
        raise PairFailed("cannot encode an output image as PNG")
    return encoded.tobytes()


def _worker_address() -> Optional[str]:
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return None  # not on a Dask worker


def _compare_with_sgbm(left, right, labels: int, truth, scale: float, mask) -> Dict[str, Any]:
    """SGBM on the pair (sgbm.py): {"settings", "seconds", "peak_bytes",
    "figures", "message", "files"}, or {"message"} when OpenCV fails."""
    import cv2

    try:
        with PeakMemory() as peak:
            start = time.perf_counter()
            disparity = sgbm_disparity(left, right, labels)
            seconds = time.perf_counter() - start
    except (cv2.error, MemoryError) as error:
        return {"message": f"StereoSGBM failed: {str(error).strip()}"}
    comparison = {"settings": sgbm_settings(labels), "seconds": seconds,
                  "peak_bytes": peak.bytes, "figures": {}, "message": "",
                  "files": {"sgbm-color.png": _png(kestrel.colorize_disparity(disparity, labels))}}
    if truth is not None:
        comparison["figures"], comparison["message"], comparison["files"]["sgbm-error.png"] = \
            _evaluation(disparity, labels, truth, scale, mask)
    return comparison


def solve_pair(pair: Pair, keywords: Dict[str, Any], compare_sgbm: bool = False) -> Dict[str, Any]:
    """Solves `pair` with `keywords` of kestrel.solve (pair_options.py: the
    pair's own, disparities among them), and with `compare_sgbm` runs
    OpenCV's StereoSGBM on it too.

    Returns {"status": "ok", "disparities", "energy", "seconds",
    "peak_bytes", "files": {file name: bytes}, "figures": {...}, "worker"}
    (and "sgbm": {...} when compared) or {"status": "failed",
    "disparities", "message", "worker"}.
    """
    import cv2

    labels = keywords["disparities"]
    outcome: Dict[str, Any] = {"worker": _worker_address(), "disparities": labels}
    try:
        if keywords.get("threads") == 1:
            cv2.setNumThreads(1)  # OpenCV's own threads, in the library too
        # As the programs read their inputs: 8-bit colour, whatever the file holds.
        left = read_image(pair.left, cv2.IMREAD_COLOR, "left image")
        right = read_image(pair.right, cv2.IMREAD_COLOR, "right image")
        truth = mask = scale = None
        if pair.ground_truth is not None:
            # Read and checked before the solve, so that a bad one costs no work.
            truth, mask = _read_ground_truth(pair, left.shape)
            try:
                scale = pair.gt_scale or kestrel.default_ground_truth_scale(truth, labels)
                kestrel.evaluate(numpy.zeros(left.shape[:2], numpy.int32), truth, scale, mask)
            except ValueError as error:
                raise PairFailed(f"cannot use the ground truth {pair.ground_truth}: {error}") \
                    from None
        try:
            with PeakMemory() as peak:
                result = kestrel.solve(left, right, **keywords)
        except (ValueError, MemoryError) as error:
            raise PairFailed(str(error)) from None
        # The map the figures and pictures are of: the sub-pixel map when the
        # run made one (subpixel, occlusions; NaN = no disparity), else the labels.
        disparity = result.disparity if result.subpixel is None else result.subpixel
        files = {"depth.png": _png(result.depth),
                 # The disparity map without loss: 16-bit, d x 256 (the KITTI
                 # convention; 0 = unknown).
                 "disparity.png": _png(kestrel.disparity_for_saving(disparity, ".png")),
                 "color.png": _png(kestrel.colorize_disparity(disparity, labels)),
                 # The left image beside the results, for the report (as decoded).
                 "left.png": _png(left)}
        figures: Dict[str, Any] = {}
        message = ""
        if truth is not None:
            figures, message, files["error.png"] = _evaluation(disparity, labels, truth, scale,
                                                               mask)
        outcome.update(status="ok", energy=result.energy, seconds=result.seconds,
                       peak_bytes=peak.bytes, files=files, figures=figures, message=message)
        if compare_sgbm:
            comparison = _compare_with_sgbm(left, right, labels, truth, scale, mask)
            files.update(comparison.pop("files", {}))
            outcome["sgbm"] = comparison
    except PairFailed as error:
        outcome.update(status="failed", message=str(error))
    except UnreadableFile as error:
        outcome.update(status="failed", message=str(error))
        if error.decoder_output:
            outcome["log"] = f"OpenCV on {pair.name}:\n{error.decoder_output}"
    return outcome
