"""Small stereo pairs made up for the batch tests, and their manifests."""
import csv
from pathlib import Path

import cv2
import numpy


def generated_pair(seed: int, rows: int, cols: int):
    """A textured left image and the right image that sees it shifted by 2
    pixels, with a square in front shifted by 6."""
    generator = numpy.random.default_rng(seed)
    left = generator.integers(0, 256, (rows, cols, 3), dtype=numpy.uint8)
    left = cv2.GaussianBlur(left, (3, 3), 0)
    right = generator.integers(0, 256, (rows, cols, 3), dtype=numpy.uint8)
    right[:, :cols - 2] = left[:, 2:]
    top, side = rows // 4, cols // 3
    right[top:top + side, side - 6:2 * side - 6] = left[top:top + side, side:2 * side]
    return left, right


def generated_truth(rows: int, cols: int, scale: int = 16) -> numpy.ndarray:
    """The true disparities of generated_pair x scale, 8-bit: 2 everywhere, 6
    on the square."""
    truth = numpy.full((rows, cols), 2 * scale, numpy.uint8)
    top, side = rows // 4, cols // 3
    truth[top:top + side, side:2 * side] = 6 * scale
    return truth


def write_manifest(path: Path, rows, columns=("name", "left", "right")):
    with open(path, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(columns)
        writer.writerows(rows)
    return path


def read_summary(path: Path):
    with open(path, newline="") as file:
        return list(csv.DictReader(file))
