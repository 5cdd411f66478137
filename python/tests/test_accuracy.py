"""kestrel.evaluate, the pictures and the lossless map against the program's
own outputs, the arguments in every layout numpy has, and every error path."""
import math
import pickle
import re

import cv2
import numpy
import pytest

import kestrel

from conftest import SMALL_CROP, crop, read_pair_file, run_program, write_pair

BAD_PIXEL_LINE = re.compile(r"bad pixels: ([0-9.]+)% \((\d+) of (\d+)\), mean error: ([0-9.]+), "
                            r"rms: ([0-9.]+)")


@pytest.fixture(scope="module")
def program_accuracy(programs, tsukuba, tmp_path_factory):
    """kestrel_stereo on the small crop with its ground truth and mask, and
    every accuracy output."""
    folder = tmp_path_factory.mktemp("accuracy")
    left, right = (crop(image, SMALL_CROP) for image in tsukuba)
    truth, mask = (crop(read_pair_file("tsukuba", file, cv2.IMREAD_GRAYSCALE), SMALL_CROP)
                   for file in ("groundtruth.png", "nonocc.png"))
    for name, image in (("truth.png", truth), ("mask.png", mask)):
        assert cv2.imwrite(str(folder / name), image)
    outputs = {name: folder / f"{name}-out.png" for name in ("error", "disparity", "color")}
    lines, _ = run_program(programs["hierarchical"], *write_pair(folder, left, right),
                           folder / "depth.png", "--ground-truth", str(folder / "truth.png"),
                           "--mask", str(folder / "mask.png"),
                           *(item for name, path in outputs.items()
                             for item in (f"--{name}-output", str(path))))
    pictures = {name: cv2.imread(str(path), cv2.IMREAD_UNCHANGED) for name, path in outputs.items()}
    return (left, right, truth, mask), lines, pictures


def test_gives_the_programs_figures_and_pictures(program_accuracy):
    (left, right, truth, mask), lines, pictures = program_accuracy
    disparity = kestrel.solve(left, right, threads=1).disparity
    scale = kestrel.default_ground_truth_scale(truth, 16)
    assert scale == 16.0
    figures = kestrel.evaluate(disparity, truth, scale, mask)
    # The mask leaves some pixels out, and the map is not perfect.
    assert 0 < figures.evaluated < mask.size and 0 < figures.bad < figures.evaluated

    printed = [BAD_PIXEL_LINE.fullmatch(line) for line in lines]
    match = next(line for line in printed if line)
    assert (int(match[2]), int(match[3])) == (figures.bad, figures.evaluated)
    assert (match[1], match[4], match[5]) == (f"{figures.bad_pixels:.2f}", f"{figures.mean_error:.3f}",
                                              f"{figures.rms_error:.3f}")
    assert figures.bad_pixels == 100 * figures.bad / figures.evaluated and figures.invalid == 0

    for name, made in (("error", kestrel.error_picture(disparity, 16, truth, scale, mask)),
                       ("disparity", kestrel.disparity_for_saving(disparity, ".png")),
                       ("color", kestrel.colorize_disparity(disparity, 16))):
        assert made.dtype == pictures[name].dtype, name
        numpy.testing.assert_array_equal(made, pictures[name], err_msg=name)
    assert pictures["error"].shape == left.shape
    assert pictures["color"].shape[1:] == left.shape[1:] and pictures["color"].shape[0] > 32


def test_the_arguments_reach_the_library_in_every_layout():
    # Worked by hand: true disparities value / 2; (1, 0) unknown, (1, 2)
    # outside the mask; at threshold 0.5, |2.5 - 2| is not bad, |0 - 5| and
    # the pixel with no disparity (NaN) are.
    disparity = numpy.array([[1.0, 2.5, numpy.nan], [4.0, 0.0, 3.0]], numpy.float32)
    truth = numpy.array([[2, 4, 6], [0, 10, 6]], numpy.uint16)
    mask = numpy.array([[255, 255, 255], [255, 255, 0]], numpy.uint8)
    expected = kestrel.Evaluation(bad_pixels=50.0, bad=2, evaluated=4, invalid=1,
                                  mean_error=5.5 / 3, rms_error=math.sqrt(25.25 / 3))
    assert kestrel.evaluate(disparity, truth, 2.0, mask, threshold=0.5) == expected
    assert pickle.loads(pickle.dumps(expected)) == expected
    layouts = (numpy.asfortranarray, lambda a: a.astype(a.dtype.newbyteorder(">")),
               lambda a: numpy.repeat(a, 2, axis=1)[:, ::2])  # a strided view
    for layout in layouts:
        assert kestrel.evaluate(layout(disparity), layout(truth), 2.0, layout(mask),
                                threshold=0.5) == expected
    # Without a mask every known pixel counts; the default threshold is 1.
    unmasked = kestrel.evaluate(disparity, truth, 2)
    assert (unmasked.evaluated, unmasked.bad) == (5, 2)

    # Float maps: no disparity is NaN in PFM and 0 in the 16-bit PNG.
    pfm = kestrel.disparity_for_saving(disparity, ".PFM")
    assert pfm.dtype == numpy.float32 and numpy.isnan(pfm[0, 2])
    png = kestrel.disparity_for_saving(disparity, ".png")
    assert png.dtype == numpy.uint16 and png.tolist() == [[256, 640, 0], [1024, 0, 768]]
    assert kestrel.error_picture(disparity, 16, truth, 2.0, mask).shape == (2, 3, 3)


def test_default_ground_truth_scale_takes_an_array_a_dtype_or_a_depth():
    assert kestrel.default_ground_truth_scale(numpy.zeros((2, 2), numpy.uint8), 80) == 3.0
    assert kestrel.default_ground_truth_scale(numpy.uint16, 80) == 256.0
    assert kestrel.default_ground_truth_scale("float32", 80) == 1.0
    assert kestrel.default_ground_truth_scale(cv2.CV_8U, 32) == 8.0


MAP = numpy.zeros((4, 5), numpy.int32)
TRUTH = numpy.zeros((4, 5), numpy.uint8)


@pytest.mark.parametrize("call, error, message", [
    (lambda: kestrel.evaluate(MAP.astype(numpy.float64), TRUTH, 1), ValueError,
     "the disparity map must be CV_32SC1 (labels) or CV_32FC1 (pixels), not CV_64FC1"),
    (lambda: kestrel.evaluate(MAP.astype(numpy.int64), TRUTH, 1), ValueError,
     "disparity cannot be of dtype int64: no OpenCV image holds it"),
    (lambda: kestrel.evaluate(MAP, numpy.zeros((4, 5, 3), numpy.uint8), 1), ValueError,
     "the ground truth must be one channel of 8-bit, 16-bit or float values (CV_8UC1, CV_16UC1 "
     "or CV_32FC1), not CV_8UC3"),
    (lambda: kestrel.evaluate(MAP, TRUTH[:3], 1), ValueError,
     "the ground truth (5x3) and the disparity map (5x4) differ in size"),
    (lambda: kestrel.evaluate(MAP[:0], TRUTH, 1), ValueError, "the disparity map is empty"),
    (lambda: kestrel.evaluate(MAP, TRUTH, 0), ValueError,
     "the ground-truth scale must be a finite number above 0, not 0"),
    (lambda: kestrel.evaluate(MAP, TRUTH, 1, threshold=-1), ValueError,
     "the bad-pixel threshold must be a finite number of 0 or more, not -1"),
    (lambda: kestrel.evaluate(MAP, TRUTH, 1, TRUTH > 0), ValueError,
     "mask cannot be of dtype bool"),
    (lambda: kestrel.evaluate(MAP, TRUTH, 1, TRUTH.astype(numpy.uint16)), ValueError,
     "the mask must be 8-bit with one channel (CV_8UC1), not CV_16UC1"),
    (lambda: kestrel.evaluate(MAP, TRUTH, 1, TRUTH[:, :4]), ValueError,
     "the mask (4x4) and the disparity map (5x4) differ in size"),
    (lambda: kestrel.evaluate(MAP.ravel(), TRUTH, 1), ValueError,
     "disparity must have the shape H x W or H x W x C, not (20,)"),
    (lambda: kestrel.evaluate(MAP.tolist(), TRUTH, 1), TypeError,
     "disparity must be a numpy array, not list"),
    (lambda: kestrel.error_picture(MAP, 16, TRUTH, 1, threshold=float("nan")), ValueError,
     "the bad-pixel threshold must be a finite number of 0 or more, not nan"),
    (lambda: kestrel.colorize_disparity(MAP, 1), ValueError,
     "disparities must be 2 to 256, not 1"),
    (lambda: kestrel.colorize_disparity(MAP, 257), ValueError, "not 257"),
    (lambda: kestrel.error_picture(MAP, 0, TRUTH, 1), ValueError, "not 0"),
    (lambda: kestrel.disparity_for_saving(MAP, ".jpg"), ValueError,
     'a disparity map is saved without loss as .png (16-bit, 256 x disparity) or .pfm (float), '
     'not as ".jpg"'),
    (lambda: kestrel.disparity_for_saving(MAP.astype(numpy.uint8), ".png"), ValueError,
     "not CV_8UC1"),
    (lambda: kestrel.default_ground_truth_scale(numpy.int16, 16), ValueError,
     "a ground truth holds 8-bit, 16-bit or float values (uint8, uint16 or float32), not int16"),
    (lambda: kestrel.default_ground_truth_scale(TRUTH, 300), ValueError,
     "disparities must be 2 to 256, not 300"),
    (lambda: kestrel.default_ground_truth_scale([1, 2], 16), TypeError,
     "ground_truth_or_depth must be a numpy array, a dtype or an OpenCV depth, not list"),
])
def test_bad_arguments_raise_with_the_message(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


WIDE = numpy.zeros((30, 40), numpy.int32)  # more numbers than a message should hold


@pytest.mark.parametrize("call, message", [
    (lambda: kestrel.evaluate(WIDE, WIDE.astype(numpy.uint8), "16"),
     "scale must be a float, not str"),
    (lambda: kestrel.evaluate(WIDE, WIDE.astype(numpy.uint8), 16, threshold="1"),
     "threshold must be a float, not str"),
    (lambda: kestrel.error_picture(WIDE, 16, WIDE.astype(numpy.uint8), None),
     "scale must be a float, not NoneType"),
    (lambda: kestrel.disparity_for_saving(WIDE, 5), "extension must be a str, not int"),
    (lambda: kestrel.colorize_disparity(WIDE, WIDE), "disparities must be an int, not ndarray"),
    (lambda: kestrel.estimate_bytes(WIDE, 3), "rows must be an int, not ndarray"),
])
def test_a_wrong_type_names_the_parameter_not_the_arrays(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message
