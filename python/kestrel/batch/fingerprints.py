"""What a pair's input files are now: each file's size, modification time
and SHA-256 of its content, read by the batch's own process.

A pair's record keeps the fingerprints its result was made from, and a
second run solves the pair again when one differs: an image or a ground
truth replaced at the same path, even by a file of the same size and time.
Hashing costs little next to a solve (the images are read once more), and
a file that cannot be read has no fingerprint (its pair fails when solved,
and a failed pair is never done).
"""
import hashlib
import os
from typing import Any, Dict, Optional

from .manifest import Pair

CHUNK = 1 << 20

# The manifest's columns that name a file.
FILE_COLUMNS = ("left", "right", "ground_truth", "mask")


def file_fingerprint(path: str) -> Optional[Dict[str, Any]]:
    """{"size", "mtime_ns", "sha256"} of the file at `path`, None when it
    cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as file:
            status = os.fstat(file.fileno())
            for chunk in iter(lambda: file.read(CHUNK), b""):
                digest.update(chunk)
    except OSError:
        return None
    return {"size": status.st_size, "mtime_ns": status.st_mtime_ns, "sha256": digest.hexdigest()}


def input_fingerprints(pair: Pair) -> Dict[str, Optional[Dict[str, Any]]]:
    """The fingerprint of each file the pair names, by column."""
    return {column: file_fingerprint(getattr(pair, column)) for column in FILE_COLUMNS
            if getattr(pair, column) is not None}
