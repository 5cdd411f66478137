"""One pair of a data set, solved on a Dask worker.

solve_pair() runs where Dask places it: it reads the pair's images by path
(so every worker must see the manifest's folder at the same path), solves it
with one thread, and returns the outputs as encoded files together with the
figures. The client writes them (outputs.py), so a worker that dies mid-pair
leaves nothing behind, and Dask runs the pair again on another worker.

A pair that cannot be solved (an unreadable image, two sizes, too large for
the memory, an option out of range) is an outcome like any other: status
"failed" with the message, never an exception, so that Dask does not retry
what would fail again.
"""
from typing import Any, Dict, Optional

import numpy

import kestrel

from .manifest import Pair


class PairFailed(Exception):
    """The pair cannot be solved; the message says why, in one line."""


def solver_keywords(pair: Pair, options: Dict[str, Any]) -> Dict[str, Any]:
    """The keywords of kestrel.solve for `pair`: the run's options with the
    pair's own label count.

    The manifest's disparities column reaches the solver through the option
    "disparities" when kestrel.solve has it. Until then the solvers know 16
    labels only, and a pair that asks for another count fails.
    """
    keywords = dict(options)
    if pair.disparities is not None:
        if any(option.name == "disparities" for option in kestrel.OPTIONS):
            keywords["disparities"] = pair.disparities
        elif pair.disparities != 16:
            raise PairFailed(f"disparities {pair.disparities}: this version of kestrel "
                             "solves 16 disparities only")
    return keywords


def _read_image(path: str, flags: int, what: str) -> numpy.ndarray:
    """The image at `path` decoded as cv2.imread would with `flags` (read here
    first, so that a missing file is reported as such, without OpenCV's own
    warning on standard error)."""
    import cv2  # here, not at the top: the batch's own process never needs it

    try:
        with open(path, "rb") as file:
            data = numpy.frombuffer(file.read(), numpy.uint8)
    except OSError as error:
        raise PairFailed(f"cannot read the {what} {path}: {error.strerror}") from None
    image = cv2.imdecode(data, flags) if data.size else None
    if image is None:
        raise PairFailed(f"cannot read the {what} {path}: not an image OpenCV can decode")
    return image


def _read_ground_truth(pair: Pair, shape):
    """The pair's ground truth and mask (None without one) as stored, each
    checked to be readable and of the left image's size."""
    import cv2

    images = []
    for what, path in (("ground truth", pair.ground_truth), ("mask", pair.mask)):
        image = None
        if path is not None:
            image = _read_image(path, cv2.IMREAD_UNCHANGED, what)
            if image.shape[:2] != shape[:2]:
                raise PairFailed(f"the {what} ({image.shape[1]}x{image.shape[0]}) and the left "
                                 f"image ({shape[1]}x{shape[0]}) differ in size")
        images.append(image)
    return images


# Evaluation against the ground truth connects here, in solve_pair, and only
# here. Once kestrel has evaluate() and the error picture:
#   - drop the PairFailed(EVALUATION_MISSING) after the ground truth and the
#     mask are read (truth, mask);
#   - after the solve: figures = kestrel.evaluate(result.disparity, truth,
#     scale, mask) with scale = pair.gt_scale or the library's default for
#     the file, and outcome["figures"] = {"bad_pixels": ..., "mean_error":
#     ..., "rms": ...} (the summary's columns, outputs.FIGURES);
#   - files["error.png"] = the error picture, PNG-encoded.
# Until then a pair with ground truth fails, before it is solved, rather
# than report figures that were not measured.
EVALUATION_MISSING = ("this version of kestrel cannot evaluate a disparity map against a "
                      "ground truth yet; remove the ground_truth column to solve the pair "
                      "without it")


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


def solve_pair(pair: Pair, options: Dict[str, Any]) -> Dict[str, Any]:
    """Solves `pair` with the keywords `options` of kestrel.solve.

    Returns {"status": "ok", "energy", "seconds", "files": {file name:
    bytes}, "figures": {...}, "worker"} or {"status": "failed", "message",
    "worker"}.
    """
    import cv2

    outcome: Dict[str, Any] = {"worker": _worker_address()}
    try:
        keywords = solver_keywords(pair, options)
        if keywords.get("threads") == 1:
            cv2.setNumThreads(1)  # OpenCV's own threads, in the library too
        # As the programs read their inputs: 8-bit colour, whatever the file holds.
        left = _read_image(pair.left, cv2.IMREAD_COLOR, "left image")
        right = _read_image(pair.right, cv2.IMREAD_COLOR, "right image")
        if pair.ground_truth is not None:
            truth, mask = _read_ground_truth(pair, left.shape)  # noqa: F841 (see above)
            raise PairFailed(EVALUATION_MISSING)
        try:
            result = kestrel.solve(left, right, **keywords)
        except (ValueError, MemoryError) as error:
            raise PairFailed(str(error)) from None
        # The disparity map without loss: 16-bit, d x 256 (the KITTI convention).
        disparity = (result.disparity.astype(numpy.uint32) * 256).astype(numpy.uint16)
        outcome.update(
            status="ok",
            energy=result.energy,
            seconds=result.seconds,
            files={"depth.png": _png(result.depth), "disparity.png": _png(disparity)},
            figures={},
        )
    except PairFailed as error:
        outcome.update(status="failed", message=str(error))
    return outcome
