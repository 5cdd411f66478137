"""OpenCV's semi-global matching on a pair, the comparison of --compare-sgbm.

The settings are those of the benchmark (bench/sgbm_bench.cpp) that OpenCV's
documentation recommends: block size 3, P1 = 8 x 3 x block^2 and P2 = 32 x 3
x block^2 (three channels), MODE_HH (eight directions), every other
parameter at its default, and the pair's own label count N as the number of
disparities.

OpenCV wants that number to be a multiple of 16. For any other N, SGBM
searches M = N rounded up to a multiple of 16 on the pair padded on the left
with P = M - N copies of its first column, and the padding is cut off the
result: SGBM leaves its first M - 1 columns without a disparity, so on the
pair itself that is the same N - 1 columns as for our solver. A disparity
above N - 1 (outside the range the pair was given) becomes N - 1, the
nearest value in range; such values match the padding or the right image's
first column.

SGBM marks the pixels it gives no disparity (the strip above and pixels
failing its uniqueness or left-right checks) with a value below its range:
they become NaN, which kestrel.evaluate counts as bad at any threshold and
leaves out of the mean and rms errors. Valid disparities keep SGBM's 1/16
pixel.
"""
from typing import Dict

import numpy

BLOCK = 3
CHANNELS = 3
P1 = 8 * CHANNELS * BLOCK * BLOCK
P2 = 32 * CHANNELS * BLOCK * BLOCK
STEP = 16  # numDisparities must be a multiple of it


def sgbm_settings(labels: int) -> Dict[str, int]:
    """What SGBM is run with for a pair of `labels` disparities: its number
    of disparities and the columns of left padding."""
    searched = -(-labels // STEP) * STEP
    return {"block": BLOCK, "p1": P1, "p2": P2, "num_disparities": searched,
            "padding": searched - labels}


def sgbm_disparity(left: numpy.ndarray, right: numpy.ndarray, labels: int) -> numpy.ndarray:
    """The disparity map of SGBM on the 8-bit colour pair for `labels`
    disparities: float32 pixels, NaN where SGBM gives none."""
    import cv2

    settings = sgbm_settings(labels)
    padding = settings["padding"]
    if padding:
        left, right = (cv2.copyMakeBorder(image, 0, 0, padding, 0, cv2.BORDER_REPLICATE)
                       for image in (left, right))
    matcher = cv2.StereoSGBM_create(minDisparity=0, numDisparities=settings["num_disparities"],
                                    blockSize=BLOCK, P1=P1, P2=P2, mode=cv2.StereoSGBM_MODE_HH)
    fixed_point = matcher.compute(left, right)[:, padding:]
    disparity = fixed_point.astype(numpy.float32) / 16
    disparity[fixed_point < 0] = numpy.nan
    numpy.minimum(disparity, labels - 1, out=disparity)  # NaN stays NaN
    return disparity
