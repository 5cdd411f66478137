"""The output folder checked before any pair is solved.

A run writes DIR/<name>/ for every pair and its own files in DIR. What would
stop it half-way is found first, each in one line: DIR is a file, or cannot
be created or written into; a pair's DIR/<name> is a file, or a folder that
cannot be written into; a name longer than the file system allows for a
file name, or a path longer than it allows for a path.
"""
import os
import tempfile
from typing import List, Optional

from .manifest import Pair

# The longest file name the runner writes inside a pair's folder: the
# temporary file of an atomic write (outputs.write_atomically).
LONGEST_FILE = ".sgbm-error.png.12345678"


def _limit(folder: str, name: str, fallback: int) -> int:
    """os.pathconf(folder, name), or `fallback` where it cannot be had."""
    try:
        value = os.pathconf(folder, name)
    except (OSError, ValueError):
        return fallback
    return value if value > 0 else fallback


def _existing_ancestor(path: str) -> str:
    path = os.path.abspath(path)
    while not os.path.isdir(path):
        path = os.path.dirname(path)
    return path


def _not_writable(folder: str) -> Optional[str]:
    """Why no file can be written into `folder`, or None: found by writing
    one, so that permissions, a read-only file system and the user's rights
    all count."""
    try:
        descriptor, probe = tempfile.mkstemp(dir=folder, prefix=".kestrel-probe-")
    except OSError as error:
        return error.strerror
    os.close(descriptor)
    os.unlink(probe)
    return None


def _pair_text(pair: Pair) -> str:
    name = pair.name if len(pair.name) <= 40 else pair.name[:37] + "..."
    return f"the pair {name!r} (line {pair.line} of the manifest)"


def output_folder_problem(out: str, pairs: List[Pair]) -> Optional[str]:
    """What keeps the run from writing its outputs into `out`, in one line,
    or None. Creates `out` when it is missing and everything else is fine."""
    if os.path.lexists(out) and not os.path.isdir(out):
        return f"the output folder {out} exists and is not a folder"
    ancestor = _existing_ancestor(out)
    name_max = _limit(ancestor, "PC_NAME_MAX", 255)
    path_max = _limit(ancestor, "PC_PATH_MAX", 4096)
    for pair in pairs:
        length = len(os.fsencode(pair.name))
        if length > name_max:
            return (f"{_pair_text(pair)}: its name is {length} bytes long, but a file name in "
                    f"{ancestor} may have at most {name_max}")
        longest = os.path.join(out, pair.name, LONGEST_FILE)
        if len(os.fsencode(longest)) >= path_max:
            return (f"{_pair_text(pair)}: its files' paths in {out} would be longer than the "
                    f"{path_max - 1} bytes a path may have")
        folder = os.path.join(out, pair.name)
        if os.path.lexists(folder) and not os.path.isdir(folder):
            return f"{_pair_text(pair)}: {folder} exists and is not a folder"
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as error:
        return f"cannot create the output folder {out}: {error.strerror}"
    reason = _not_writable(out)
    if reason:
        return f"cannot write into the output folder {out}: {reason}"
    for pair in pairs:
        folder = os.path.join(out, pair.name)
        reason = os.path.isdir(folder) and _not_writable(folder)
        if reason:
            return f"{_pair_text(pair)}: cannot write into {folder}: {reason}"
    return None
