"""The manifest of a data set: a CSV file with a header, one pair a row.

Columns: name,left,right and, optionally, ground_truth,gt_scale,mask,disparities.
Paths are relative to the manifest's own folder (absolute ones stay as they
are). Every row is checked before any pair is solved; a malformed manifest
stops the run with ManifestError naming the line.
"""
import csv
import math
import os
from dataclasses import dataclass
from typing import List, Optional

import kestrel

REQUIRED_COLUMNS = ("name", "left", "right")
OPTIONAL_COLUMNS = ("ground_truth", "gt_scale", "mask", "disparities")

# Names the runner writes in the output folder itself.
RESERVED_NAMES = ("summary.csv", "run.json", "report.html", "batch.log")


class ManifestError(Exception):
    """A manifest that cannot be used: unreadable, or a malformed line."""


@dataclass(frozen=True)
class Pair:
    """One row of the manifest, its paths resolved."""

    name: str  # the output folder's name: DIR/<name>/
    left: str
    right: str
    ground_truth: Optional[str] = None
    # disparity = ground-truth value / gt_scale; None: the conventional scale
    # of the file (kestrel.default_ground_truth_scale)
    gt_scale: Optional[float] = None
    mask: Optional[str] = None  # evaluate where the mask is 255
    disparities: Optional[int] = None  # labels to solve with (N); None: the run's
    line: int = 0  # in the manifest, for messages


def _check_name(name: str) -> Optional[str]:
    """Why `name` cannot name an output folder, or None."""
    if not name:
        return "the name is empty"
    if "/" in name or "\\" in name or "\0" in name:
        return f"the name {name!r} contains a path separator"
    if name.startswith("."):
        return f"the name {name!r} starts with a dot"
    if any(ord(character) < 32 or 127 <= ord(character) < 160 or character in "\u2028\u2029"
           for character in name):
        return f"the name {name!r} contains a control character (a line break, a tab ...)"
    if name in RESERVED_NAMES:
        return f"the name {name!r} is the runner's own file"
    return None


def _scale(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise ValueError(f"gt_scale must be a positive number, not {text!r}")
    return value


def _disparities(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise ValueError(f"disparities must be a whole number, not {text!r}") from None
    # The library's range and message for the label count alone: truncation 1
    # fits every count, where the default 10 would refuse N <= 10 (a pair's
    # other options are checked against its N when the run starts).
    kestrel.check_options(disparities=value, truncation=1)
    return value


def read_manifest(path: str) -> List[Pair]:
    """The pairs of the manifest at `path`, in its order."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        # utf-8-sig: a byte-order mark that an editor put before the header is
        # no part of the first column's name.
        with open(path, newline="", encoding="utf-8-sig") as file:
            rows = list(csv.reader(file))
    except (OSError, UnicodeDecodeError, csv.Error) as error:
        raise ManifestError(f"cannot read the manifest {path}: {error}") from None

    def fail(line: int, message: str):
        raise ManifestError(f"{path}, line {line}: {message}")

    if not rows:
        fail(1, "the manifest is empty; the first line must be the header "
                "name,left,right[,ground_truth,gt_scale,mask,disparities]")
    header = [column.strip() for column in rows[0]]
    for column in header:
        if column not in REQUIRED_COLUMNS + OPTIONAL_COLUMNS:
            fail(1, f"unknown column {column!r}; the columns are "
                    + ",".join(REQUIRED_COLUMNS + OPTIONAL_COLUMNS))
        if header.count(column) > 1:
            fail(1, f"the column {column!r} appears twice")
    for column in REQUIRED_COLUMNS:
        if column not in header:
            fail(1, f"the header has no column {column!r}")

    def resolve(text: str) -> str:
        return os.path.normpath(os.path.join(folder, text))

    pairs: List[Pair] = []
    names = {}
    for line, row in enumerate(rows[1:], start=2):
        if not any(field.strip() for field in row):
            continue  # a blank line
        if len(row) != len(header):
            fail(line, f"{len(row)} fields, but the header has {len(header)}")
        fields = {column: value.strip() for column, value in zip(header, row)}
        name = fields["name"]
        problem = _check_name(name)
        if problem:
            fail(line, problem)
        if name in names:
            fail(line, f"the name {name!r} is also on line {names[name]}")
        names[name] = line
        for column in ("left", "right"):
            if not fields[column]:
                fail(line, f"no {column} image")
        ground_truth = fields.get("ground_truth") or None
        for column in ("gt_scale", "mask"):
            if fields.get(column) and not ground_truth:
                fail(line, f"{column} is given without ground_truth")
        try:
            gt_scale = _scale(fields["gt_scale"]) if fields.get("gt_scale") else None
            disparities = _disparities(fields["disparities"]) if fields.get("disparities") else None
        except ValueError as error:
            fail(line, str(error))
        pairs.append(Pair(
            name=name,
            left=resolve(fields["left"]),
            right=resolve(fields["right"]),
            ground_truth=resolve(ground_truth) if ground_truth else None,
            gt_scale=gt_scale,
            mask=resolve(fields["mask"]) if fields.get("mask") else None,
            disparities=disparities,
            line=line,
        ))
    if not pairs:
        fail(len(rows) + 1, "the manifest lists no pair")
    return pairs
